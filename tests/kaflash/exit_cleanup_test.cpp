// kaflash's clean-up when the library ends the process in the middle of a job.
#include <gtest/gtest.h>

#include "host/host.h"
#include "kaflash/cli/exit_cleanup.h"
#include "libtune.h"
#include "models/smu_mailbox.h"
#include "platform/platform.h"
#include "spi_flash.h"
#include "testsupport.h"

namespace {

// A fatal exit while the SPI bus is taken from the firmware hands it back before
// the process ends; without a claim nothing is sent.
TEST(ExitCleanupDeathTest, FatalExitHandsTheSpiBusBack)
{
    for (const bool claimed : {true, false}) {
        SCOPED_TRACE(claimed ? "claimed" : "not claimed");
        testsupport::VirtualHost vh;
        vh.use_in_process();
        EXPECT_EXIT(
            {
                if (drv_smn_init() != 0)
                    std::exit(1);
                if (claimed && drv_spi_bus_req() != 0)
                    std::exit(2);
                install_exit_cleanup();
                plat::fatal_exit(-1);
            },
            ::testing::ExitedWithCode(255), "");
        sim::Host host(vh.dir());
        EXPECT_FALSE(sim::smu_spi_released(*host.card_at(0)));
        // Claim and release, or nothing at all.
        EXPECT_EQ(sim::smu_messages(*host.card_at(0)).size(), claimed ? 3u : 0u);
        plat::reset_for_tests();
    }
}

}  // namespace

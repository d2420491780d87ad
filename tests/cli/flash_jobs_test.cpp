// Jobs on one card's flash from several processes: a status or post-code read
// during an update, and two updates, leave the flash with exactly one image and
// the card with nothing to complain about.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "kaflash_cards.h"
#include "models/spi_controller.h"

using namespace kaflash_cards;

namespace {

class FlashJobs : public KaflashTest {
protected:
    std::string image(const std::string& name, const std::string& version)
    {
        return file(name, sim::make_vbios_image({.family = sim::VbiosFamily::rt, .version = version}));
    }
    static std::vector<uint8_t> flash_of(const VirtualHost& vh)
    {
        sim::Host h(vh.dir());
        return sim::flash_contents(*h.card_at(0));
    }
    // What an update alone leaves in the flash of a fresh card.
    std::vector<uint8_t> after_lone_update(const std::string& file)
    {
        VirtualHost vh(host({card(R740)}));
        const RunResult r = kaflash(vh, {"--update", file});
        EXPECT_EQ(r.status, 0) << r.out;
        return flash_of(vh);
    }
};

TEST_F(FlashJobs, OneJobAtATimeOnACard)
{
    const std::string a = image("a.bin", "111.111.111.111"), b = image("b.bin", "222.222.222.222");
    const std::vector<uint8_t> flash_a = after_lone_update(a), flash_b = after_lone_update(b);
    ASSERT_NE(flash_a, flash_b);

    struct Case {
        const char* name;
        bool second_update;   // else status and post-code reads until the update ends
    };
    for (const Case c : {Case{"reads during an update", false}, Case{"two updates", true}}) {
        SCOPED_TRACE(c.name);
        VirtualHost vh(host({card(R740)}));
        std::atomic<bool> done{false};
        RunResult update;
        std::thread t([&] {
            update = kaflash(vh, {"--update", a});
            done = true;
        });
        if (c.second_update) {
            const RunResult second = kaflash(vh, {"--update", b});
            EXPECT_EQ(second.status, 0) << second.out;
        } else {
            // Each read waits for the update rather than take the bus from under it.
            for (int i = 0; !done && i < 1000; ++i) {
                const RunResult r = vh.zeltune({i % 2 ? "-zelstatus" : "-postcode"});
                EXPECT_EQ(r.status, 0) << r.out;
            }
        }
        t.join();
        EXPECT_EQ(update.status, 0) << update.out;
        const std::vector<uint8_t> flash = flash_of(vh);
        if (c.second_update)
            EXPECT_TRUE(flash == flash_a || flash == flash_b);
        else
            EXPECT_TRUE(flash == flash_a);
        // The virtual host checks that the card's misuse log is empty.
    }
}

}  // namespace

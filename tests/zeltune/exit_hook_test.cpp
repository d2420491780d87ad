// A command that ends the program runs the exit hook a caller installed (kaflash
// hands the SPI bus back there), with the status the program ends with.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/platform.h"
#include "simfixture.h"
#include "zeltune/common/common_commands.h"

namespace {

void report_hook(int status) { std::fprintf(stderr, "hook ran with %d\n", status); }

class ExitHook : public testsupport::SimLibrary {};

TEST_F(ExitHook, RunsWhenAdapterSelectionEndsTheProgram)
{
    open();
    ASSERT_EQ(init_result, 0);
    struct Case {
        const char* arg;
    };
    // A number that is none, and one beyond the single card present.
    for (const Case& c : {Case{"abc"}, Case{"1"}}) {
        SCOPED_TRACE(c.arg);
        EXPECT_EXIT(
            {
                plat::set_exit_hook(report_hook);
                action_i(c.arg);
            },
            ::testing::ExitedWithCode(255), "^hook ran with -1\n$");
    }
}

}  // namespace

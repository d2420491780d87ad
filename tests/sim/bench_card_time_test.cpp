// The benchmarks' projection of card time from what a virtual host counted: a sample
// that is over before the first done poll costs no poll sleep, every access is paid
// at the stated cost, and the virtual host's own time is no part of it.
#include <gtest/gtest.h>

#include "card_time.h"

namespace {

TEST(BenchCardTime, BusyPollsOnlyWhileTheScopeCounts)
{
    struct Case {
        const char* what;
        double sample_s;
        uint64_t busy_polls;
    };
    const Case cases[] = {
        {"32G sample of 2048 bits", 2048 / 32e9, 0},
        {"25G sample of 2048 bits", 2048 / 16e9, 0},
        {"as long as the access that polls it", bench::SMN_ACCESS_S, 0},
        {"just past the first poll", bench::SMN_ACCESS_S * 1.5, 1},
        {"one millisecond", 1e-3, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bench::busy_polls_per_sample(c.sample_s, 100e-6), c.busy_polls) << c.what;
}

TEST(BenchCardTime, PartsAddUp)
{
    const bench::CardTime eye = bench::eye_card_time(100000, 5000, 2048 / 32e9, 100e-6, 0.25);
    EXPECT_DOUBLE_EQ(eye.accesses_s, 100000 * bench::SMN_ACCESS_S);
    EXPECT_DOUBLE_EQ(eye.tool_sleeps_s, 0.25);
    EXPECT_DOUBLE_EQ(eye.waits_s, 0);
    EXPECT_DOUBLE_EQ(eye.total(), 0.25 + 100000 * bench::SMN_ACCESS_S);

    const bench::CardTime slow = bench::eye_card_time(0, 10, 1e-3, 100e-6, 0);
    EXPECT_DOUBLE_EQ(slow.waits_s, 10 * 10 * (100e-6 + bench::SMN_ACCESS_S));

    // Every access of a flash update counts, not only the sleeps the tool asks for.
    const bench::CardTime flash = bench::flash_card_time(778869, 2.0);
    EXPECT_DOUBLE_EQ(flash.total(), 2.0 + 778869 * bench::SMN_ACCESS_S);

    // The floor: the fewest accesses of each sample and the counting that outlasts them.
    EXPECT_DOUBLE_EQ(bench::eye_floor_s(10, 17, 2048 / 32e9), 10 * 17 * bench::SMN_ACCESS_S);
    EXPECT_DOUBLE_EQ(bench::eye_floor_s(1, 17, 1e-3), 17 * bench::SMN_ACCESS_S + 1e-3 - bench::SMN_ACCESS_S);
}

}  // namespace

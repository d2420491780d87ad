// The time a job measured on a virtual host would take on a card. The virtual host
// runs with time_scale 0 and answers at once, so its own wall time says nothing about
// a card: the projection is built from what it counted, each part stated.
//
//   card_s  = accesses x SMN_ACCESS_S          every SMN access over PCIe
//           + tool_sleeps_s                    the delays the tool asked for
//           + waits x (poll_sleep + access)    eye only: polls a card would find still
//                                              counting and the sleep after each
//   floor_s = the fewest accesses x SMN_ACCESS_S + what the hardware itself takes
//             (the scope's counting, the flash part's erase and program times)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bench {

// One SMN access through a card's register window: the index write and the data
// operation, a non-posted PCIe round trip of about a microsecond.
constexpr double SMN_ACCESS_S = 1e-6;

struct CardTime {
    double accesses_s = 0;      // accesses x SMN_ACCESS_S
    double tool_sleeps_s = 0;   // the delays the tool asked for
    double waits_s = 0;         // polls a card would still find busy, with their sleeps
    double total() const { return accesses_s + tool_sleeps_s + waits_s; }
};

// Done polls of one scope sample that a card would find still counting: the first
// poll comes one access after the start, each later one after the tool's sleep and
// another access. A sample shorter than one access is over before the first poll.
inline uint64_t busy_polls_per_sample(double sample_s, double poll_sleep_s)
{
    if (sample_s <= SMN_ACCESS_S)
        return 0;
    return uint64_t(std::ceil((sample_s - SMN_ACCESS_S) / (poll_sleep_s + SMN_ACCESS_S)));
}

// An eye capture: the virtual host's sample is done on the first poll, so the polls a
// card would find busy (and the sleep after each) come on top of what the tool asked.
inline CardTime eye_card_time(uint64_t accesses, uint64_t samples, double sample_s, double poll_sleep_s,
                              double tool_sleeps_s)
{
    CardTime t;
    t.accesses_s = double(accesses) * SMN_ACCESS_S;
    t.tool_sleeps_s = tool_sleeps_s;
    t.waits_s = double(samples * busy_polls_per_sample(sample_s, poll_sleep_s)) * (poll_sleep_s + SMN_ACCESS_S);
    return t;
}

// The least an eye capture can take: the fewest accesses of each sample, and the
// scope's counting where it outlasts the access that polls it.
inline double eye_floor_s(uint64_t samples, uint64_t min_accesses_per_sample, double sample_s)
{
    return double(samples) *
           (double(min_accesses_per_sample) * SMN_ACCESS_S + std::max(0.0, sample_s - SMN_ACCESS_S));
}

// A flash job: the flash model keeps the part busy for as many status polls as a real
// part would need at the tool's interval, so the tool's sleeps are the card's waits.
inline CardTime flash_card_time(uint64_t accesses, double tool_sleeps_s)
{
    CardTime t;
    t.accesses_s = double(accesses) * SMN_ACCESS_S;
    t.tool_sleeps_s = tool_sleeps_s;
    return t;
}

}  // namespace bench

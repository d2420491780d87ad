// The virtual host's platform seam, seen from tests and benchmarks.
#pragma once

#include <cstdint>

namespace sim {

// Delays the tools asked for in this process so far, at their real length
// (whatever the time_scale made of them): the time a real host would have slept.
uint64_t requested_sleep_ns();

// SMN accesses this process made through BAR windows of virtual cards (one per
// data-register operation), for benchmarks and tests that count accesses.
uint64_t window_smn_access_count();

}  // namespace sim

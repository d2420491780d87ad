// The virtual host's platform seam, seen from tests and benchmarks.
#pragma once

#include <cstdint>

namespace sim {

// Delays the tools asked for in this process so far, at their real length
// (whatever the time_scale made of them): the time a real host would have slept.
uint64_t requested_sleep_ns();

}  // namespace sim

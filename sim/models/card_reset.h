// What the reset model saw, for tests.
#pragma once

#include <cstdint>

namespace sim {

class Card;

struct ResetCounts {
    uint32_t mp1_resets;       // MP1 reset bit set and cleared again
    uint32_t reset_requests;   // 100 written to the reset request register
    uint32_t resets_done;      // the firmware came back (done flag set)
    uint32_t gpu_recoveries;   // reads of the driver's recovery entry for this card
};
ResetCounts reset_counts(Card& card);

}  // namespace sim

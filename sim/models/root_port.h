// The host's root port above a card: its Link Capabilities (max speed), Link
// Control 2 (target speed) and Link Control retrain bit. A retrain keeps Link
// Status' training bit set for a configured number of reads, then moves the card's
// link to the lowest of the target speed, the card's maximum and the port's.
#pragma once

#include <nlohmann/json.hpp>

namespace sim {

class Card;

// Link Control of the root port was written with the retrain bit set.
void root_port_retrain(Card& card);

// The host read the root port's configuration space once more (one setpci run);
// a retrain in progress moves on.
void root_port_accessed(Card& card);

}  // namespace sim

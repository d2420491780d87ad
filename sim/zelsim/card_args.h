// What zelsim peek and poke take: a register address or value, and a card of a host.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace sim {

// A 32-bit number, decimal or 0x hex; false for anything else.
bool parse_u32(const char* s, uint32_t& out);
// The card `which` (bus ID or position) of host, or null after telling so on stderr.
Card* open_card(Host& host, const char* which);

}  // namespace sim

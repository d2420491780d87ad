// Registers with read-only fields. A write that would change one is misuse: the
// part keeps the field as it is, and the log names the fields the write reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Card;

struct ReadOnlyField {
    std::string name;   // in the misuse log
    uint32_t mask;      // its bits in the register
};

// The register's new value when `value` is written over `old`: every field keeps its
// bits. A write that would change a field within `written` (the bytes the write
// reached) is logged for `model` as "write of <value> to the read-only <fields> <where>".
uint32_t keep_read_only(Card& card, const std::string& model, const std::vector<ReadOnlyField>& fields,
                        uint32_t old, uint32_t value, const std::string& where, uint32_t written = 0xFFFFFFFF);

}  // namespace sim

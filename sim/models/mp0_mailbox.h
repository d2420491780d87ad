// What the MP0 register mailbox model did, for tests.
#pragma once

#include <cstdint>

namespace sim {

class Card;

enum class Mp0Outcome : uint32_t {
    none = 0,        // no load yet
    done = 1,        // register read or written, 0x03810A40 cleared
    bad_buffer = 2,  // structure page or result buffer: no frame of the host, or not readable/writable
    bad_header = 3,  // no "0BAR" tag or a body length that does not match the size
    bad_size = 4,    // a structure size this device does not take
    not_armed = 5,   // 0x03810A04 was not 1
    hung = 6,        // the configured fault: never finishes
    unaligned = 7,   // the structure address is not the start of a 4 KiB page
    bad_operation = 8,  // an operation code other than 1, 3 (read) or 2 (write)
};

struct Mp0Load {
    uint32_t count;       // loads requested
    uint32_t load_cmd;    // the last load command
    Mp0Outcome outcome;   // of the last load
};
Mp0Load mp0_last_load(Card& card);


}  // namespace sim

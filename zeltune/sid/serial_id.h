// The chip's serial ID: a 64-bit fuse value holding a base-37 wafer lot code and
// the die's wafer number, position and fab.
#pragma once

#include <cstdint>

#include "reg_field.h"

constexpr uint32_t SERIAL_FUSE_LO = 0x00000124;   // bits 31..0 of the value
constexpr uint32_t SERIAL_FUSE_HI = 0x00000128;   // bits 63..32

// Fields of the 64-bit value.
constexpr reg_field SERIAL_LOT{22, 42};   // eight base-37 digits
constexpr reg_field SERIAL_WAFER{17, 5};
constexpr reg_field SERIAL_WAFER_X{11, 6};
constexpr reg_field SERIAL_WAFER_Y{5, 6};
constexpr reg_field SERIAL_FAB{0, 5};

struct serial_id {
    uint64_t raw;       // V
    uint64_t lot;
    uint32_t wafer;
    uint32_t x;
    uint32_t y;
    uint32_t fab;
};

serial_id serial_id_decode(uint64_t raw);

// Character of one lot digit: 0 blank, 1..26 "A".."Z", 27..36 "0".."9"; larger
// values (only the leading digit reaches them) continue with value + 21.
char serial_lot_char(uint32_t digit);

// Forms the 16-character serial ID text (lot, wafer, X, Y, fab) into `out` (65 bytes).
char* serial_id_format(const serial_id& id, char out[65]);

// Reads the fuses of the current adapter and fills the process-wide serial ID
// text, which it returns; `raw` receives V when not null.
const char* get_serial_id_text(uint64_t* raw = nullptr);

// The chip's serial ID: a 64-bit fuse value holding a base-37 wafer lot code and
// the die's wafer number, position and fab.
#pragma once

#include <cstdint>

constexpr uint32_t SERIAL_FUSE_LO = 0x00000124;   // bits 31..0 of the value
constexpr uint32_t SERIAL_FUSE_HI = 0x00000128;   // bits 63..32

struct serial_id {
    uint64_t raw;       // V
    uint64_t lot;       // bits 63..22
    uint32_t wafer;     // bits 21..17
    uint32_t x;         // bits 16..11
    uint32_t y;         // bits 10..5
    uint32_t fab;       // bits 4..0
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

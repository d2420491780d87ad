// Firmware structure images handed to MP0 by the register mailbox.
#pragma once

#include <cstdint>

#include "reg_field.h"

// Header layout shared by every image: 256 bytes, the tag "0BAR" at bytes 16..19
// and the little-endian body length at bytes 20..23; the body follows.
constexpr uint32_t FW_STRUCT_HEADER_SIZE = 256;
constexpr uint32_t FW_STRUCT_TAG_OFFSET = 16;
constexpr uint32_t FW_STRUCT_BODY_LEN_OFFSET = 20;
constexpr char FW_STRUCT_TAG[4] = {'0', 'B', 'A', 'R'};

struct fw_struct {
    const char* name;
    const uint8_t* data;
    uint32_t size;     // header + body, bytes
};

// MP0's load command word: start, and the size in 16-bit units.
constexpr reg_field FW_LOAD_CMD_START = reg_bit(31);
constexpr reg_field FW_LOAD_CMD_HALFWORDS{16, 15};
constexpr uint32_t fw_struct_load_cmd(uint32_t size)
{
    return FW_LOAD_CMD_START.place(1) | FW_LOAD_CMD_HALFWORDS.place(size / 2u);
}

// TN-5200 chips (device IDs 0x6310 and 0x6320) take their own structure; the
// flash program's build carries a shorter one (see mailbox_set_kaflash_build).
const fw_struct& fw_struct_tn5200(bool kaflash_build);
const fw_struct& fw_struct_default();

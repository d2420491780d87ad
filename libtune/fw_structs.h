// Firmware structure images handed to MP0 by the register mailbox.
#pragma once

#include <cstdint>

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

// MP0 is told the size in 16-bit units: 0x80000000 | (size / 2) << 16.
constexpr uint32_t fw_struct_load_cmd(uint32_t size)
{
    return 0x80000000u | ((size / 2u) << 16);
}

// TN-5200 chips (device IDs 0x6310 and 0x6320) take their own structure; the
// flash program's build carries a shorter one (see mailbox_set_kaflash_build).
const fw_struct& fw_struct_tn5200(bool kaflash_build);
const fw_struct& fw_struct_default();

// Reading the parts of a VBIOS image that locate its PSP data directory: the ROM
// header and the directory itself. Shared by the post-code analysis and the flash
// program. Every read is bounded by the image it is given: offsets and sizes come
// from the image, so nothing here trusts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The VBIOS part of the flash (flash area 0) and the highest valid block location.
constexpr uint32_t VBIOS_IMAGE_SIZE = 0xC0000;
constexpr uint32_t VBIOS_LOCATION_LIMIT = 0xC0000;

// Image offset of the 32-bit ROM header offset H; the PSP data offset is at H + 0x24.
constexpr uint32_t VBIOS_ROM_HEADER_PTR = 0x48;
constexpr uint32_t ROM_HEADER_PSP_DATA_OFFSET = 0x24;

constexpr uint32_t PSP_DIR_COOKIE = 0x50535024;  // "$PSP" in memory order
constexpr uint32_t PSP_DIR_MAX_ENTRIES = 64;

// PSP entry types this system uses.
constexpr uint32_t PSP_UMC_FW_ENTRY_TYPE = 0x50;
constexpr uint32_t PSP_DF_COEF_ENTRY_TYPE = 21;
constexpr uint32_t USER_ROM_POSTCODE_ENTRY_TYPE = 22;

struct psp_entry {
    uint32_t type;
    uint32_t size;
    uint64_t location;
};

struct psp_directory {
    uint32_t cookie;
    uint32_t checksum;
    uint32_t total_entries;
    uint32_t reserved;
    psp_entry entries[PSP_DIR_MAX_ENTRIES];
};
static_assert(sizeof(psp_directory) == 1040, "the directory is read as 1040 bytes");

// Little-endian fields of an image; false when the field does not lie inside it.
bool image_le32(std::span<const uint8_t> image, uint64_t offset, uint32_t* value);
bool image_le64(std::span<const uint8_t> image, uint64_t offset, uint64_t* value);

// The ROM header offset H (image offset 0x48) and the PSP data offset read at
// H + 0x24. False when a field lies outside the image (a ROM header pointing
// past the image); *rom_header is set whenever the image holds offset 0x48.
bool vbios_rom_header_offset(std::span<const uint8_t> image, uint32_t* rom_header);
bool vbios_psp_data_offset(std::span<const uint8_t> image, uint32_t* psp_data_offset,
                           uint32_t* rom_header = nullptr);

// Copies the 1040-byte directory at `offset`. The part of it beyond the end of the
// image reads as zeros (entries of type 0, which nothing looks for). False only
// when the offset itself lies outside the image.
bool psp_directory_read(std::span<const uint8_t> image, uint32_t offset, psp_directory* dir);

// Cookie right and at most 64 entries.
bool psp_directory_valid(const psp_directory& dir);

// First entry of the type among the directory's entries, or null.
const psp_entry* psp_directory_find(const psp_directory& dir, uint32_t type);

// Lookup with the flash program's checks and messages. The PSP data offset must
// not exceed VBIOS_LOCATION_LIMIT; the entry must have a size and a location not
// beyond `location_limit` (0x200000 on GRV/HRV images). With `trace_entries`
// each entry passed is shown in debug output. 0 with location and size, or -1.
int vbios_get_psp_block_info(std::span<const uint8_t> image, uint32_t type, uint64_t* location,
                             uint32_t* size, uint64_t location_limit = VBIOS_LOCATION_LIMIT,
                             bool trace_entries = false);

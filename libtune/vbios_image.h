// Reading the parts of a VBIOS image: the ROM header and the PSP data directory
// (shared by the post-code analysis and the flash program), the VBIOS head table
// (VTLB) and its blocks, and the header hash. Every read is bounded by the image
// it is given: offsets and sizes come from the image, so nothing here trusts them.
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

// For images read a page at a time: fetches the ROM header pointer, the PSP data
// offset and the 1040-byte directory it names, so that the functions above find
// them in image.bytes().
class image_pages;
void vbios_need_psp_directory(image_pages& image);

// ---- VBIOS head table (VTLB) -------------------------------------------------

constexpr uint32_t VBIOS_VTLB_PTR = 0x08;           // image offset of the VTLB offset
constexpr uint32_t VTLB_COOKIE = 0x424C5456;        // "VTLB" in memory order
constexpr uint32_t VTLB_MAX_ENTRIES = 15;
constexpr uint32_t VTLB_TABLE_SIZE = 256;           // header and 15 entry slots

// VTLB entry types.
constexpr uint32_t VTLB_VBIOS_INFO = 1;   // date, part number, version, config file name
constexpr uint32_t VTLB_OPN_BLOCK = 2;    // OPN, marker, product bytes, flags
constexpr uint32_t VTLB_UMC_PARA = 3;     // RT/WX memory parameters
constexpr uint32_t VTLB_MC_PARA = 4;      // GRV/HRV memory-controller parameters

// Largest part of each block that is read.
constexpr uint32_t VTLB_INFO_BLOCK_MAX = 128;
constexpr uint32_t VTLB_OPN_BLOCK_MAX = 32;
constexpr uint32_t VTLB_UMC_BLOCK_MAX = 16;
constexpr uint32_t VTLB_MC_BLOCK_MAX = 28;

// Fields of the type-1 block.
constexpr uint32_t VTLB_INFO_DATE = 0, VTLB_INFO_DATE_LEN = 16;
constexpr uint32_t VTLB_INFO_PN = 80, VTLB_INFO_PN_LEN = 16;
constexpr uint32_t VTLB_INFO_VERSION = 96, VTLB_INFO_VERSION_LEN = 20;
constexpr uint32_t VTLB_INFO_CONFIG = 116, VTLB_INFO_CONFIG_LEN = 12;

struct vtlb_entry {
    uint32_t type;
    uint32_t size;
    uint32_t location;
    uint32_t reserved;
};

struct vtlb_head {
    uint32_t cookie;
    uint32_t checksum;
    uint32_t total_entries;
    uint32_t inforom_version;
    vtlb_entry entries[VTLB_MAX_ENTRIES];
};

// Outcome of reading the VTLB, in the order the checks are made.
enum class vtlb_status {
    ok,
    offset_invalid,     // the VTLB offset exceeds VBIOS_LOCATION_LIMIT (or the image lacks 0x08)
    bad_cookie,
    too_many_entries,
};

// Reads the VTLB offset at 0x08 and the 256-byte table there (the part beyond the
// image reads as zeros) and checks offset, cookie and entry count. *vtlb_offset is
// set whenever the image holds offset 0x08.
vtlb_status vbios_vtlb_read(std::span<const uint8_t> image, uint32_t* vtlb_offset, vtlb_head* head);

// Fetches the VTLB offset and the table it names (see vbios_need_psp_directory).
void vbios_need_vtlb(image_pages& image);

// First entry of the type (entry 0 upwards, at most the table's count), or null.
const vtlb_entry* vtlb_find(const vtlb_head& head, uint32_t type);

// Copies at most `max` bytes of an entry's block (its size, bounded by the image)
// into out, zero-filling the rest of out[0..max). The number of bytes copied.
uint32_t vtlb_block_copy(std::span<const uint8_t> image, const vtlb_entry& entry, uint32_t max,
                         uint8_t* out);

// ---- header hash ---------------------------------------------------------------

constexpr uint32_t VBIOS_HASHED_BYTES = 0x400;   // the header: bytes 0x000..0x3FF
constexpr uint32_t VBIOS_HASH_OFFSET = 0x400;
constexpr uint32_t VBIOS_HASH_LEN = 16;

// MD5 of the header with its 16 bytes in reverse order, as the image stores it.
// False when the image is shorter than the header or the digest is unavailable.
bool vbios_header_hash(std::span<const uint8_t> image, uint8_t out[VBIOS_HASH_LEN]);
// Computes the header hash and stores it at 0x400. False when the image is too
// short to hold it (nothing is changed then).
bool vbios_update_header_hash(std::span<uint8_t> image);

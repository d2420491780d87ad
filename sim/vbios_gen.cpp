// VBIOS image generator.
#include "vbios_gen.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Six records in ascending code order; each flag byte is copied into its table record unchanged.
std::vector<VbiosPostcode> VbiosImageSpec::default_postcodes()
{
    return {
        {0x01, 0, "VBIOS_POST_ENTRY"},
        {0x10, 0, "VBIOS_POST_ASIC_INIT"},
        {0x1F, 1, "VBIOS_POST_MEM_TRAINING_DONE"},
        {0x20, 0, "VBIOS_POST_DISPLAY_INIT"},
        {0x3A, 2, "VBIOS_POST_PCIE_LINK_UP"},
        {0xA5, 0, "VBIOS_POST_BOOT_COMPLETE"},
    };
}

void vbios_put32(std::vector<uint8_t>& image, size_t offset, uint32_t value)
{
    // Bytes added by growing are 0xFF, like erased flash; make_vbios_image trims any growth past
    // spec.size at the end.
    if (image.size() < offset + 4)
        image.resize(offset + 4, 0xFF);
    for (int i = 0; i < 4; ++i)
        image[offset + i] = uint8_t(value >> (8 * i));
}

namespace {

void put_entry(std::vector<uint8_t>& image, uint32_t dir, uint32_t index, uint32_t type,
               uint32_t size, uint64_t location)
{
    // Entries follow the 16-byte directory header, 16 bytes each (type, size, location low word,
    // location high word), so index 2 of a directory at 0x10000 starts at 0x10030.
    const size_t at = dir + VBIOS_GEN_PSP_ENTRY0 + 16 * size_t(index);
    vbios_put32(image, at, type);
    vbios_put32(image, at + 4, size);
    vbios_put32(image, at + 8, uint32_t(location));
    vbios_put32(image, at + 12, uint32_t(location >> 32));
}

}  // namespace

std::vector<uint8_t> make_vbios_image(const VbiosImageSpec& spec)
{
    std::vector<uint8_t> image(spec.size, 0xFF);  // erased flash
    std::memset(image.data(), 0, std::min<size_t>(image.size(), 0x400));

    vbios_put32(image, 0x48, spec.rom_header);
    // The pointer at 0x48 is stored even when the 0x28-byte header would not fit; only the header
    // itself is skipped then.
    if (size_t(spec.rom_header) + 0x28 <= image.size()) {
        std::memset(image.data() + spec.rom_header, 0, 0x28);
        std::memcpy(image.data() + spec.rom_header, "ROMH", 4);
        vbios_put32(image, spec.rom_header + 0x24, spec.psp_offset);
    }

    // The post-code table: a 40-byte header, then {code, flag, name, NUL} records.
    std::vector<uint8_t> table(VBIOS_GEN_POSTCODE_HEADER, 0);
    std::memcpy(table.data(), "POSTCODE", 8);
    vbios_put32(table, 8, uint32_t(spec.postcodes.size()));
    for (const VbiosPostcode& p : spec.postcodes) {
        // Storing the code grows the table by four bytes, so the flag lands right after it:
        // "VBIOS_POST_ENTRY" takes 4+1+16+1 = 22 bytes.
        const size_t at = table.size();
        vbios_put32(table, at, p.code);
        table.push_back(p.flag);
        table.insert(table.end(), p.name.begin(), p.name.end());
        table.push_back(0);
    }

    const uint32_t dir = spec.psp_offset;
    const uint32_t umc_size = 0x500;
    uint32_t entries = 0;
    put_entry(image, dir, entries++, 0x50, umc_size, spec.umc_location);
    // Entry order is fixed: UMC (0x50), then type 22 if enabled, then 0x01; without type 22 the
    // 0x01 entry moves to index 1.
    if (spec.postcode_entry)
        put_entry(image, dir, entries++, 22, uint32_t(table.size()), spec.postcode_location);
    put_entry(image, dir, entries++, 0x01, 0x100, spec.umc_location + 0x1000);
    vbios_put32(image, dir, 0x50535024);  // "$PSP"
    vbios_put32(image, dir + 8, entries);
    vbios_put32(image, dir + 12, 0);
    // Header checksum: not interpreted by the tools; a plain sum of the entries.
    uint32_t sum = 0;
    // Runs only after the count and every entry are written, summing the words from offset 8
    // through the last entry modulo 2^32.
    for (uint32_t i = 8; i < VBIOS_GEN_PSP_ENTRY0 + 16 * entries; i += 4)
        sum += uint32_t(image[dir + i]) | uint32_t(image[dir + i + 1]) << 8 |
               uint32_t(image[dir + i + 2]) << 16 | uint32_t(image[dir + i + 3]) << 24;
    vbios_put32(image, dir + 4, sum);

    if (size_t(spec.umc_location) + umc_size <= image.size()) {
        std::memset(image.data() + spec.umc_location, 0, umc_size);
        image[spec.umc_location + 0x424] = spec.umc_board_class;
    }
    if (spec.postcode_entry && size_t(spec.postcode_location) + table.size() <= image.size())
        std::memcpy(image.data() + spec.postcode_location, table.data(), table.size());
    // Drops anything vbios_put32 added past spec.size, so the image is always exactly spec.size
    // bytes.
    image.resize(spec.size, 0xFF);
    return image;
}

}  // namespace sim

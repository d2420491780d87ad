// VBIOS image generator.
#include "host/vbios_gen.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sim {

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

// Stores little-endian, low byte first. An image that is too short is first padded with 0xFF, the
// erased-flash byte, up to offset + 4.
void vbios_put32(std::vector<uint8_t>& image, size_t offset, uint32_t value)
{
    if (image.size() < offset + 4)
        image.resize(offset + 4, 0xFF);
    for (int i = 0; i < 4; ++i)
        image[offset + i] = uint8_t(value >> (8 * i));
}

namespace {

void put_entry(std::vector<uint8_t>& image, uint32_t dir, uint32_t index, uint32_t type,
               uint32_t size, uint64_t location)
{
    // Entry i takes 16 bytes at dir + 16 + 16·i (index 1 of a directory at 0x10000 sits at
    // 0x10020): type, size, then the 64-bit location as low and high words.
    const size_t at = dir + VBIOS_GEN_PSP_ENTRY0 + 16 * size_t(index);
    vbios_put32(image, at, type);
    vbios_put32(image, at + 4, size);
    vbios_put32(image, at + 8, uint32_t(location));
    vbios_put32(image, at + 12, uint32_t(location >> 32));
}

void put_text(std::vector<uint8_t>& image, size_t offset, const std::string& text, size_t length)
{
    // A field that does not fit is skipped entirely. Otherwise it is zeroed and the text is
    // copied, cut at length, so a text that fills the field gets no NUL.
    if (offset + length > image.size())
        return;
    std::memset(image.data() + offset, 0, length);
    std::memcpy(image.data() + offset, text.data(), std::min(text.size(), length));
}

void put16(std::vector<uint8_t>& image, size_t offset, uint16_t value)
{
    if (offset + 2 <= image.size()) {
        image[offset] = uint8_t(value);
        image[offset + 1] = uint8_t(value >> 8);
    }
}

// Palen: identification in fixed header fields.
void put_palen_header(std::vector<uint8_t>& image, const VbiosImageSpec& spec, uint32_t opn)
{
    put_text(image, 0x50, spec.date, 16);
    vbios_put32(image, 0x64, opn);
    put_text(image, 0x164, spec.part_number, 16);
    put_text(image, 0x224, spec.version, 20);
    put_text(image, 0x239, spec.config, 12);
    vbios_put32(image, 0xBC, spec.subsystem_id << 5);
}

// RT/WX and GRV/HRV: a VTLB with the information, OPN and parameter blocks.
void put_vtlb(std::vector<uint8_t>& image, const VbiosImageSpec& spec, uint32_t opn)
{
    const uint32_t v = spec.vtlb_offset;
    const bool grv = spec.family == VbiosFamily::grv;
    // These three fields lie in the first 0x400 bytes and are written even when the table itself
    // does not fit; the header hash stored later covers them.
    vbios_put32(image, 0x08, v);
    vbios_put32(image, 0x398, spec.hardware_type << 16);
    vbios_put32(image, 0xBC, spec.subsystem_id << (grv ? 6 : 5));
    if (size_t(v) + 0x200 > image.size())
        return;   // a table outside the image: only the offset is there
    std::memset(image.data() + v, 0, 0x200);
    struct block {
        uint32_t type, size, offset;
    };
    std::vector<block> blocks;
    if (spec.vtlb_info)
        blocks.push_back({1, 128, VBIOS_GEN_INFO_BLOCK});
    blocks.push_back({2, 32, VBIOS_GEN_OPN_BLOCK});
    if (!grv && spec.vtlb_umc)
        blocks.push_back({3, 16, VBIOS_GEN_UMC_BLOCK});
    if (grv)
        blocks.push_back({4, 28, VBIOS_GEN_MC_BLOCK});
    vbios_put32(image, v, 0x424C5456);  // "VTLB"
    vbios_put32(image, v + 8, uint32_t(blocks.size()));
    vbios_put32(image, v + 12, spec.inforom_version);
    // The checksum adds the type, size and absolute offset of every block. For an RT spec with the
    // other defaults (v 0x800, blocks 1 to 3): (1+128+0x900) + (2+32+0x980) + (3+16+0x9A0) =
    // 0x1CD6.
    uint32_t sum = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t at = v + 16 + 16 * i;
        vbios_put32(image, at, blocks[i].type);
        vbios_put32(image, at + 4, blocks[i].size);
        vbios_put32(image, at + 8, v + blocks[i].offset);
        sum += blocks[i].type + blocks[i].size + v + blocks[i].offset;
    }
    vbios_put32(image, v + 4, sum);
    const size_t info = v + VBIOS_GEN_INFO_BLOCK;
    if (spec.vtlb_info) {
        put_text(image, info + 0, spec.date, 16);
        put_text(image, info + 80, spec.part_number, 16);
        put_text(image, info + 96, spec.version, 20);
        put_text(image, info + 116, spec.config, 12);
    }
    const size_t opn_block = v + VBIOS_GEN_OPN_BLOCK;
    // Only the low 16 bits of the OPN are kept; bytes 4 to 23 of the block get 0x34 through 0x47.
    put16(image, opn_block, uint16_t(opn));
    for (size_t i = 4; i < 24; ++i)
        image[opn_block + i] = uint8_t(0x30 + i);   // product bytes
    // The board byte is written for every non-GRV table, even when vtlb_umc leaves the type-3
    // block out of the list.
    if (!grv)
        image[v + VBIOS_GEN_UMC_BLOCK] = spec.umc_board;
}

}  // namespace

uint32_t vbios_family_opn(VbiosFamily family)
{
    switch (family) {
    case VbiosFamily::palen:
        return 0x8180;
    case VbiosFamily::rt:
        return 0x8275;
    case VbiosFamily::grv:
        return 0x8376;
    default:
        return 0;
    }
}

uint32_t vbios_family_size(VbiosFamily family)
{
    return family == VbiosFamily::grv ? 0x200000 : 0xC0000;
}

void vbios_store_header_hash(std::vector<uint8_t>& image)
{
    // An image shorter than 0x410 has no room for the 16-byte hash after the hashed 0x400 bytes,
    // so it is left as it is.
    if (image.size() < 0x410)
        return;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), image.data(), 0x400) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 16)
        throw std::runtime_error("MD5 not available");
    for (int i = 0; i < 16; ++i)
        image[0x400 + i] = digest[15 - i];
}

std::vector<uint8_t> make_vbios_image(const VbiosImageSpec& spec)
{
    std::vector<uint8_t> image(spec.size, 0xFF);  // erased flash
    std::memset(image.data(), 0, std::min<size_t>(image.size(), 0x400));

    vbios_put32(image, 0x48, spec.rom_header);
    if (size_t(spec.rom_header) + 0x28 <= image.size()) {
        std::memset(image.data() + spec.rom_header, 0, 0x28);
        std::memcpy(image.data() + spec.rom_header, "ROMH", 4);
        vbios_put32(image, spec.rom_header + 0x24, spec.psp_offset);
    }

    // The post-code table: a 40-byte header, then {code, flag, name, NUL} records.
    std::vector<uint8_t> table(VBIOS_GEN_POSTCODE_HEADER, 0);
    std::memcpy(table.data(), "POSTCODE", 8);
    vbios_put32(table, 8, uint32_t(spec.postcodes.size()));
    // Each record is a 4-byte code, a flag byte, the name and a NUL, so the record of
    // VBIOS_POST_ENTRY is 4 + 1 + 16 + 1 = 22 bytes. vbios_put32 pads the table with four 0xFF
    // bytes and then overwrites them.
    for (const VbiosPostcode& p : spec.postcodes) {
        const size_t at = table.size();
        vbios_put32(table, at, p.code);
        table.push_back(p.flag);
        table.insert(table.end(), p.name.begin(), p.name.end());
        table.push_back(0);
    }

    const uint32_t dir = spec.psp_offset;
    const uint32_t umc_size = 0x500;
    uint32_t entries = 0;
    // UMC (0x50) is always index 0 and the post-code entry, when present, index 1. Without the
    // post-code entry, the type 0x01 entry takes index 1. A GRV DF entry is added only when its
    // block fits in spec.size.
    put_entry(image, dir, entries++, 0x50, umc_size, spec.umc_location);
    if (spec.postcode_entry)
        put_entry(image, dir, entries++, 22, uint32_t(table.size()), spec.postcode_location);
    put_entry(image, dir, entries++, 0x01, 0x100, spec.umc_location + 0x1000);
    const bool df = spec.family == VbiosFamily::grv && size_t(spec.df_location) + spec.df_size <= spec.size;
    if (df)
        put_entry(image, dir, entries++, 21, spec.df_size, spec.df_location);
    vbios_put32(image, dir, 0x50535024);  // "$PSP"
    vbios_put32(image, dir + 8, entries);
    vbios_put32(image, dir + 12, 0);
    // Header checksum: not interpreted by the tools; a plain sum of the entries.
    uint32_t sum = 0;
    // The sum starts at dir + 8, so it includes the count and the zero word just written. With
    // three entries it adds 14 words, from dir + 8 up to dir + 64.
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
    // vbios_put32 grows the image for a directory or entry placed past its end. Cutting the image
    // back to spec.size drops those bytes and keeps the requested size.
    image.resize(spec.size, 0xFF);
    // Filler bytes are i·7 + 1 truncated to 8 bits: 1, 8, 15, and so on, until at i = 37 the value
    // 260 becomes 4.
    if (df)
        for (uint32_t i = 0; i < spec.df_size; ++i)
            image[spec.df_location + i] = uint8_t(i * 7 + 1);
    // Identification comes last and the hash after it, because the Palen fields and the VTLB
    // pointer fields lie in the hashed first 0x400 bytes. An image of family none gets neither.
    if (spec.family != VbiosFamily::none) {
        const uint32_t opn = spec.opn ? spec.opn : vbios_family_opn(spec.family);
        if (spec.family == VbiosFamily::palen)
            put_palen_header(image, spec, opn);
        else
            put_vtlb(image, spec, opn);
        vbios_store_header_hash(image);
    }
    return image;
}

}  // namespace sim

// OPN patches of the families.
#include "kaflash/image/patch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kaflash/flash/job.h"
#include "kaflash/image/family_patches.h"
#include "kaflash/image/image_file.h"
#include "kaflash/image/image_info.h"
#include "libtune.h"
#include "log.h"
#include "vbios_image.h"

namespace {

// Byte offsets of the header fields that the Palen OPN patch writes. Each is handled as a 32-bit
// little-endian word, except the device code, which is written as 16 bits.
constexpr uint32_t OFF_OPN = 0x64, OFF_OPN_VARIANT1 = 0x68, OFF_OPN_VARIANT2 = 0x6C;
constexpr uint32_t OFF_LINK = 0x70, OFF_0x74 = 0x74, OFF_0x90 = 0x90, OFF_DEVICE_CODE = 0xAA;
constexpr uint32_t OFF_SUBSYS = 0xBC, OFF_0xCC = 0xCC, OFF_0xE0 = 0xE0, OFF_0x104 = 0x104;
constexpr uint32_t OFF_SUBSYS_CODE_PN = 0x114;
constexpr uint32_t OFF_PN_TEXT = 0x164, OFF_VERSION_TEXT = 0x224;
// Read through smn_read32 only for OPN 0x8171. Any set bit under mask 0x300 selects
// row_8171_reduced instead of row_8171_full_rate.
constexpr uint32_t RATE_FUSE_REG = 0x5D2A4;

// v starts at zero, so any word that image_le32 leaves unset reads as 0.
uint32_t get32(std::span<const uint8_t> image, uint32_t offset)
{
    uint32_t v = 0;
    image_le32(image, offset, &v);
    return v;
}

// ---- Palen ----------------------------------------------------------------------

struct opn_map_row {
    uint32_t opn;
    uint32_t plain;        // selected without --updateOpn
    uint32_t upgraded;     // selected with it
};
// Looked up by chip or custom OPN. For example, 0x8182 gives 0x8171 without update_opn and 0x8176
// with it. An OPN missing from the table falls through to get_real_opn's other cases.
constexpr opn_map_row palen_opn_map[] = {
    {0x8171, 0x8171, 0x8176}, {0x8178, 0x8171, 0x8176}, {0x8182, 0x8171, 0x8176},
    {0x8186, 0x8171, 0x8176}, {0x8176, 0x8176, 0x8176}, {0xE0, 0x8176, 0x8176},
    {0xE1, 0x8176, 0x8176},   {0x8180, 0x8180, 0x8180}, {0x8181, 0x8181, 0x8181},
};

// Every value that modify_buf_base_opn writes for one OPN. In row_8171_full_rate, the OPN written
// (0x8180) differs from the chip's, while the device code stays 0x55B7.
struct palen_opn_row {
    uint32_t opn_written;
    uint16_t device_code;
    uint16_t subsystem_code;
    uint32_t variant_word;
    uint32_t cc_field;     // 0xCC bits 8..5
    bool bit13_0x104;
};
constexpr palen_opn_row row_8180 = {0x8180, 0x51B7, 0x51B7, 0, 6, true};
constexpr palen_opn_row row_8176 = {0x8176, 0x54B7, 0x54B7, 0x10001, 7, false};
constexpr palen_opn_row row_8181 = {0x8181, 0x56B7, 0x56B7, 0, 6, true};
constexpr palen_opn_row row_8171_plain = {0x8171, 0x55B7, 0x55B7, 0x10001, 7, false};
constexpr palen_opn_row row_8171_full_rate = {0x8180, 0x55B7, 0x55C7, 0x10001, 7, false};
constexpr palen_opn_row row_8171_reduced = {0x8171, 0x55B7, 0x55D7, 0x10001, 7, false};

// The image type named by a part-number text.
struct type_word_row {
    const char* word;
    int type;
};

// The first table word found anywhere in pn wins, so table order decides overlaps. For example, a
// text holding "Sign" but not "Enc" gives 2, and a text holding neither gives 0.
int type_of_part_number(const std::string& pn, std::span<const type_word_row> words)
{
    for (const type_word_row& w : words)
        if (pn.find(w.word) != std::string::npos)
            return w.type;
    return 0;
}

// Compares the type named by the 16-byte part-number text with the chip's security class. A
// mismatch only warns and never stops the patch.
void warn_image_type(std::span<const uint8_t> image, std::span<const type_word_row> words)
{
    const int file_type = type_of_part_number(image_text(image, OFF_PN_TEXT, 16), words);
    const int chip_type = drv_get_security_class();
    if (file_type != chip_type)
        log_warning("chip is %s,but vbios file is %s\n", image_type_name(chip_type), image_type_name(file_type));
}

// The third "."-separated token of the version text, when present.
bool version_token3(std::span<const uint8_t> image, uint32_t* value)
{
    // For example, "1.2.3A.4" yields the token "3A", read as hex 0x3A. With no third dot, the
    // token runs to the end of the text. Fewer than two dots, or an empty token, gives false.
    const std::string version = image_text(image, OFF_VERSION_TEXT, 20);
    size_t start = 0;
    for (int i = 0; i < 2; ++i) {
        const size_t dot = version.find('.', start);
        if (dot == std::string::npos)
            return false;
        start = dot + 1;
    }
    const std::string token = version.substr(start, version.find('.', start) - start);
    if (token.empty())
        return false;
    *value = uint32_t(std::strtoul(token.c_str(), nullptr, 16));
    return true;
}

// Read-modify-write: only the bits in mask change. For example, mask 0x10 with value 0x10 sets bit
// 4 and keeps the other 31 bits.
void set_bits(std::span<uint8_t> image, uint32_t offset, uint32_t mask, uint32_t value)
{
    image_put32(image, offset, (get32(image, offset) & ~mask) | (value & mask));
}

}  // namespace

// Bounded: nothing is written when the field would pass the end of the buffer.
void image_put16(std::span<uint8_t> image, uint32_t offset, uint16_t value)
{
    if (offset + 2 <= image.size()) {
        image[offset] = uint8_t(value);
        image[offset + 1] = uint8_t(value >> 8);
    }
}

void image_put32(std::span<uint8_t> image, uint32_t offset, uint32_t value)
{
    if (offset + 4 <= image.size())
        for (int i = 0; i < 4; ++i)
            image[offset + i] = uint8_t(value >> (8 * i));
}

// The map is checked first. OPN 0 is then resolved from the version text: "0000" anywhere in it
// gives 0x8180, otherwise 0x8176. Any other OPN is logged and returned unchanged, so
// modify_buf_base_opn decides whether it is accepted.
uint32_t get_real_opn(const job_settings& rs, std::span<const uint8_t> image, uint32_t opn)
{
    for (const opn_map_row& row : palen_opn_map)
        if (row.opn == opn)
            return rs.update_opn ? row.upgraded : row.plain;
    if (opn == 0)
        return image_text(image, OFF_VERSION_TEXT, 20).find("0000") != std::string::npos ? 0x8180 : 0x8176;
    LOG_ERROR("not support opn %x! \n", opn);
    return opn;
}

int modify_buf_base_opn(const job_settings& rs, std::span<uint8_t> image, uint32_t opn, opn_patch_kind kind)
{
    const bool rt = kind == opn_patch_kind::rt_custom;
    const palen_opn_row* row = nullptr;
    // For the RT kind, 0x8181 is turned into 0, which matches no case, so it ends in the error
    // return.
    switch (rt && opn == 0x8181 ? 0 : opn) {
    case 0x8180:
        row = &row_8180;
        break;
    case 0x8176:
        row = &row_8176;
        break;
    case 0x8181:
        row = &row_8181;
        break;
    case 0x8171: {
        uint32_t token = 0;
        // The plain row is used for RT, for a version without a third token, or for a token with
        // any bit in 0x0FFFF000. For example, 0x3A goes on to the fuse read, while 0x1234 takes
        // the plain row.
        if (rt || !version_token3(image, &token) || (token & 0x0FFFF000)) {
            row = &row_8171_plain;
        } else {
            const uint32_t fuse = smn_read32(RATE_FUSE_REG) & 0x300;
            // The fuse is printed only with update_opn, but the row choice depends on the fuse
            // alone.
            if (fuse && rs.update_opn)
                std::printf("INFO: fuse_gc_rate_flag=0x%x\n", fuse);
            row = fuse ? &row_8171_reduced : &row_8171_full_rate;
        }
        break;
    }
    default:
        LOG_ERROR("not support opn %x\n", opn);
        return -1;
    }
    // With link_flag, bit 4 and bits 14..16 are cleared and link_speed_code is placed at bit 14
    // (code 3 gives 0xC000). Without it, only bit 4 is set.
    if (opn != 0x8180 && !rt) {
        if (rs.link_flag)
            set_bits(image, OFF_LINK, 0x1C010, rs.link_speed_code << 14);
        else
            set_bits(image, OFF_LINK, 0x10, 0x10);
    }
    image_put32(image, OFF_OPN, row->opn_written);
    image_put32(image, OFF_OPN_VARIANT1, row->variant_word);
    image_put32(image, OFF_OPN_VARIANT2, row->variant_word);
    if (!rt)
        set_bits(image, OFF_LINK, 0x8, 0x8);
    set_bits(image, OFF_0x74, 1u << 11, 0);
    set_bits(image, OFF_0x90, 1u << 9, 1u << 9);
    set_bits(image, OFF_0xE0, 1u << 13, 1u << 13);
    set_bits(image, OFF_0x104, 1u << 13, row->bit13_0x104 ? 1u << 13 : 0);
    image_put16(image, OFF_DEVICE_CODE, row->device_code);
    // The 16-bit subsystem code goes into bits 5..20. For example, 0x54B7 << 5 gives 0xA96E0.
    set_bits(image, OFF_SUBSYS, 0xFFFFu << 5, uint32_t(row->subsystem_code) << 5);
    if (!rt) {
        // Only bits 17..31 are taken, so 15 bits of the code fit. Every row's code is below
        // 0x8000.
        set_bits(image, OFF_SUBSYS_CODE_PN, 0xFFFE0000u, uint32_t(row->subsystem_code) << 17);
        set_bits(image, OFF_SUBSYS_CODE_PN + 4, 1u, 0);
    }
    // cc_field fills bits 5..8. For example, 7 gives 0xE0.
    set_bits(image, OFF_0xCC, 0xFu << 5, row->cc_field << 5);
    return 0;
}

namespace {

constexpr type_word_row palen_type_words[] = {{"Enc", 1}, {"Sign", 2}};

}  // namespace

// A custom OPN is cut to its low 16 bits before mapping. The type mismatch is only warned about,
// before any write.
int patch_palen(const job_settings& rs, std::span<uint8_t> image, uint32_t chip_opn)
{
    warn_image_type(image, palen_type_words);
    const uint32_t opn = get_real_opn(rs, image, rs.custom_opn_set ? rs.custom_opn & 0xFFFF : chip_opn);
    if (modify_buf_base_opn(rs, image, opn) != 0) {
        LOG_ERROR_AS("write_file_to_flash", "modify_buf_base_opn failed!\n");
        return -1;
    }
    return 0;
}

namespace {

// The first OPN block of the image gets the OPN (and the marker when asked).
void put_opn_block(std::span<uint8_t> image, uint32_t opn, bool marker)
{
    // An invalid VTLB offset is printed. Any other failed read, or an absent or short block, or
    // one ending past the buffer, is logged. In every one of these cases the image is left as it
    // is, and callers still go on.
    uint32_t offset = 0;
    vtlb_head head;
    const vtlb_status st = vbios_vtlb_read(image, &offset, &head);
    if (st == vtlb_status::offset_invalid) {
        std::printf("vtlb_offset invalid!! vtlb_offset=0x%08x\n", offset);
        return;
    }
    const vtlb_entry* e = st == vtlb_status::ok ? vtlb_find(head, VTLB_OPN_BLOCK) : nullptr;
    if (!e || e->size < 4 || uint64_t(e->location) + 4 > image.size()) {
        LOG_ERROR_AS("modify_vbios_opn", "get vtlb_head data failed!\n");
        return;
    }
    image_put16(image, e->location, uint16_t(opn));
    if (marker)
        image_put16(image, e->location + 2, 1);
}

// Declared ahead so that patch_rt can call it before its definition in the anonymous namespace.
void patch_wx_opn_block(std::span<uint8_t> image, uint32_t opn);

}  // namespace

// The order is the UMC option first, then the board type from the OPN, then the subsystem code.
// Unless a custom subsystem ID is set, the board must be R740 or R740-AI. The OPN block is patched
// only on R740-AI, before the subsystem is written.
int patch_rt(const job_settings& rs, std::span<uint8_t> image, uint32_t chip_opn)
{
    if (modify_buf_base_umc_option(rs, image) != 0)
        return -1;
    const uint32_t opn = rs.custom_opn_set ? rs.custom_opn & 0xFFFF : chip_opn;
    const int type = drv_get_devtype_via_opn(opn);
    uint16_t code = 0;
    if ((type != BOARD_R740 && type != BOARD_R740_AI && !rs.custom_ssid_set) ||
        get_board_subsysid(rs, image, opn, &code) != 0) {
        // The same test is repeated only to choose whether the extra line about the board type is
        // logged.
        if (type != BOARD_R740 && type != BOARD_R740_AI && !rs.custom_ssid_set)
            LOG_ERROR_AS("get_board_subsysid", "Not R740/R740-AI opn value\n");
        LOG_ERROR_AS("write_file_to_flash", "modify_subsys_id_base_opn failed!!\n");
        return -1;
    }
    if (type == BOARD_R740_AI)
        patch_wx_opn_block(image, opn);   // R740 images keep their OPN block
    write_rt_subsystem(image, code);
    return 0;
}

namespace {

// Only OPN 0x8278 can change the defaults of 0x8277 and 0x6210. Revision register value 1, or the
// DIE_SAMSUNG_C die code, gives 0x8278 and 0x6211. Any other die keeps 0x8277 and sets the marker
// word to 1.
void patch_wx_opn_block(std::span<uint8_t> image, uint32_t opn)
{
    uint32_t written = 0x8277;
    uint16_t device_code = 0x6210;
    bool marker = false;
    if (opn == 0x8278) {
        if (smn_read32(WX_REVISION_REG) == 1) {
            std::printf("WX ECO chip!\n");
            written = 0x8278;
            device_code = 0x6211;
        } else {
            std::printf("not ECO chip!\n");
            const uint32_t die = memory_die_code();
            const char* text = memory_die_text(die);
            std::printf("%s", text ? text : "DDR die not match\n");
            if (die == DIE_SAMSUNG_C) {
                written = 0x8278;
                device_code = 0x6211;
            } else {
                marker = true;
            }
        }
    }
    put_opn_block(image, written, marker);
    image_put16(image, OFF_DEVICE_CODE, device_code);
}

}  // namespace

int patch_grv(const job_settings& rs, std::span<uint8_t> image, uint32_t chip_opn)
{
    if (drv_get_devtype_via_opn(chip_opn) != BOARD_GRV) {
        LOG_ERROR_AS("modify_subsys_id_base_opn", "Not GRV opn value\n");
        LOG_ERROR_AS("write_file_to_flash", "modify_subsys_id_base_opn failed!\n");
        return -1;
    }
    // Both values have their low 21 bits clear, so masking with 0xFFE00000 keeps all of them.
    const uint32_t device_field = chip_opn == 0x8385 ? 0xC6200000 : 0xC6400000;
    patch_grv_subsystem_and_link(rs, image);
    put_opn_block(image, chip_opn, false);
    // 0xA8 (64-bit): bits 31..21 from the device field value, bit 32 cleared.
    set_bits(image, 0xA8, 0xFFE00000u, device_field);
    set_bits(image, 0xAC, 1u, 0);
    return 0;
}

// Dispatches through the family row's patch function, which receives the job settings, the image
// and the chip OPN.
int patch_image_for_card(const kaflash_job& job, std::span<uint8_t> image, uint32_t chip_opn)
{
    return job.family.patch(job.settings, image, chip_opn);
}

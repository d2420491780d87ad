// Image acceptance and information rows.
#include "kaflash/image/image_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "image_pages.h"
#include "kaflash/image/boards.h"
#include "log.h"

namespace {

constexpr uint32_t HW_TYPE_WORD = 0x398;
constexpr uint32_t LINK_CONTROL_WORD = 0x70;
constexpr uint32_t SUBSYSTEM_WORD = 0xBC;
constexpr uint32_t PALEN_OPN_WORD = 0x64;
constexpr uint32_t UMC_BOARD_CLASS_BYTE = 0x424;

// The VTLB blocks acceptance takes, with the most of each that is read.
struct vtlb_block_row {
    uint32_t type;
    uint32_t max;
};
// The order must match the slots in accept_image. The static_assert there checks only that the
// counts agree.
constexpr vtlb_block_row accepted_blocks[] = {
    {VTLB_VBIOS_INFO, VTLB_INFO_BLOCK_MAX},
    {VTLB_OPN_BLOCK, VTLB_OPN_BLOCK_MAX},
    {VTLB_UMC_PARA, VTLB_UMC_BLOCK_MAX},
};

// Indexed by the top 16 bits of HW_TYPE_WORD; a larger value is shown as UNKNOWN(n).
constexpr const char* hardware_types[] = {"DEFAULT", "DEV-F", "DEV-M", "DEV-HPC", "DEV-AI"};

struct board_class_row {
    uint8_t code;
    const char* text;
};
constexpr board_class_row board_classes[] = {
    {0x10, "HPC computing Device"},
    {0x12, "Normal computing Device"},
    {0x11, "Production testing device"},
    {0x13, "Production testing device"},
};
constexpr const char* UNRECOGNIZED_CLASS = "Unrecognized computing device";

// A fixed text field of the Palen header.
struct palen_text_row {
    const char* label;
    uint32_t offset;
    uint32_t length;
};
// Offset and length of each text field in the header of images without a VTLB.
constexpr palen_text_row palen_texts[] = {
    {"VBios Config File", 0x239, 12},
    {"VBios P/N", 0x164, 16},
    {"VBios Version", 0x224, 20},
    {"VBios Date", 0x50, 16},
};

// A text field of the VTLB information block.
constexpr palen_text_row info_block_texts[] = {
    {"VBios Config File", VTLB_INFO_CONFIG, VTLB_INFO_CONFIG_LEN},
    {"VBios P/N", VTLB_INFO_PN, VTLB_INFO_PN_LEN},
    {"VBios Version", VTLB_INFO_VERSION, VTLB_INFO_VERSION_LEN},
    {"VBios Date", VTLB_INFO_DATE, VTLB_INFO_DATE_LEN},
};

uint32_t word_at(std::span<const uint8_t> image, uint32_t offset)
{
    uint32_t v = 0;
    image_le32(image, offset, &v);
    return v;
}

// Output longer than 31 characters is cut off by snprintf.
std::string hex_text(const char* fmt, uint32_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace

// The text ends at a NUL, at length or at the end of the image. Other non-printable bytes become
// \xNN, so the bytes 'A', 0x01, 'B' read as "A\x01B".
std::string image_text(std::span<const uint8_t> image, uint64_t offset, uint32_t length)
{
    std::string out;
    for (uint64_t i = offset; i < offset + length && i < image.size(); ++i) {
        const uint8_t c = image[i];
        if (c == 0)
            break;
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// Each failure kind prints its own line. wording changes only the line for a bad offset.
bool vtlb_load(std::span<const uint8_t> image, vtlb_wording wording, vtlb_head* head)
{
    uint32_t offset = 0;
    switch (vbios_vtlb_read(image, &offset, head)) {
    case vtlb_status::ok:
        return true;
    case vtlb_status::offset_invalid:
        if (wording == vtlb_wording::check_fail)
            std::printf("VBIOS CHECK FAIL: vtbl offset address error: 0x%x\n", offset);
        else
            std::printf("vtlb_offset invalid!! vtlb_offset=0x%08x\n", offset);
        return false;
    case vtlb_status::bad_cookie:
        std::printf("VBIOS CHECK FAIL: PspCookie error: 0x%x != 0x%x\n", head->cookie, VTLB_COOKIE);
        return false;
    case vtlb_status::too_many_entries:
        std::printf("VBIOS CHECK FAIL: TotalEntries: 0x%x > 0x%x\n", head->total_entries,
                    VTLB_MAX_ENTRIES);
        return false;
    }
    return false;
}

bool accept_image(std::span<const uint8_t> image, const family_desc& family, vtlb_wording wording,
                  accepted_image* out)
{
    *out = accepted_image{};
    // out was reset just above, so every has_ flag stays false for a block that is not found.
    if (!vtlb_load(image, wording, &out->head))
        return false;
    struct slot {
        bool* has;
        uint8_t* data;
    };
    // Each slot pairs by index with accepted_blocks. At most that row's max bytes are copied into
    // its buffer.
    const slot slots[] = {{&out->has_info, out->info}, {&out->has_opn, out->opn}, {&out->has_umc, out->umc}};
    static_assert(std::size(slots) == std::size(accepted_blocks));
    for (size_t i = 0; i < std::size(accepted_blocks); ++i) {
        if (const vtlb_entry* e = vtlb_find(out->head, accepted_blocks[i].type)) {
            *slots[i].has = true;
            vtlb_block_copy(image, *e, accepted_blocks[i].max, slots[i].data);
        }
    }
    // OPN is never required. Families without needs_umc_block need only the info block; the others
    // need both info and UMC.
    if (!family.needs_umc_block) {
        if (!out->has_info) {
            std::printf("VBIOS CHECK FAIL: not find vbios info parameter.\n");
            return false;
        }
    } else if (!out->has_info || !out->has_umc) {
        std::printf("VBIOS CHECK FAIL: not find vbios info or umc parameter.\n");
        return false;
    }
    return true;
}

const char* image_board_class(std::span<const uint8_t> image, const family_desc& family)
{
    uint64_t location = 0;
    uint32_t size = 0;
    if (vbios_get_psp_block_info(image, PSP_UMC_FW_ENTRY_TYPE, &location, &size, family.psp_limit,
                                 family.psp_trace_entries) != 0)
        return UNRECOGNIZED_CLASS;
    // A missing UMC block, a block too short or an index past the image all give the unrecognized
    // text, just like an unknown code.
    if (size < UMC_BOARD_CLASS_BYTE || location + UMC_BOARD_CLASS_BYTE >= image.size())
        return UNRECOGNIZED_CLASS;
    const uint8_t code = image[location + UMC_BOARD_CLASS_BYTE];
    for (const board_class_row& row : board_classes)
        if (row.code == code)
            return row.text;
    return UNRECOGNIZED_CLASS;
}

void image_info_need(image_pages& image, const family_desc& family)
{
    // Without a VTLB, only the header up to the furthest field is loaded. For example, max(0x64,
    // 0xBC) + 4 = 0xC0, and the config field ends at 0x239 + 12 = 0x245, which becomes the end.
    if (!family.vtlb_images) {
        uint64_t end = std::max(PALEN_OPN_WORD, SUBSYSTEM_WORD) + 4;
        for (const palen_text_row& t : palen_texts)
            end = std::max<uint64_t>(end, t.offset + t.length);
        image.need(0, end);
        return;
    }
    // The fixed words and the header hash lie in the header.
    image.need(0, std::max(HW_TYPE_WORD + 4, VBIOS_HASH_OFFSET + VBIOS_HASH_LEN));
    vbios_need_vtlb(image);
    uint32_t vtlb_offset = 0;
    vtlb_head head;
    // The VTLB is parsed from the bytes loaded so far; only when it reads cleanly are the accepted
    // blocks asked for, each capped at its max.
    if (vbios_vtlb_read(image.bytes(), &vtlb_offset, &head) == vtlb_status::ok) {
        for (const vtlb_block_row& b : accepted_blocks)
            if (const vtlb_entry* e = vtlb_find(head, b.type))
                image.need(e->location, std::min(e->size, b.max));
    }
    // The board class byte of the UMC firmware block.
    vbios_need_psp_directory(image);
    uint32_t psp_offset = 0;
    psp_directory dir;
    // Only the single class byte of the UMC firmware block is asked for, and only when the
    // directory is valid and the entry starts inside the image.
    if (vbios_psp_data_offset(image.bytes(), &psp_offset) &&
        psp_directory_read(image.bytes(), psp_offset, &dir) && psp_directory_valid(dir))
        if (const psp_entry* e = psp_directory_find(dir, PSP_UMC_FW_ENTRY_TYPE);
            e && e->location < image.bytes().size())
            image.need(e->location + UMC_BOARD_CLASS_BYTE, 1);
}

bool image_info_rows(std::span<const uint8_t> image, const family_desc& family,
                     vtlb_wording wording, std::vector<info_row>* rows)
{
    rows->clear();
    // Without a VTLB the subsystem ID is taken from bits 20..5, and no image check is made.
    if (!family.vtlb_images) {
        rows->push_back({"Product Name", hex_text("Orvane ZEL %-4x", word_at(image, PALEN_OPN_WORD))});
        for (const palen_text_row& t : palen_texts)
            rows->push_back({t.label, image_text(image, t.offset, t.length)});
        rows->push_back({"Subsystem ID", hex_text("%04x", (word_at(image, SUBSYSTEM_WORD) >> 5) & 0xFFFF)});
        return true;
    }
    accepted_image acc;
    // On failure rows stay empty, because they were cleared at the start.
    if (!accept_image(image, family, wording, &acc))
        return false;
    const std::span<const uint8_t> info(acc.info);
    rows->push_back({"Product Name", hex_text("Orvane ZEL %04x", acc.opn_value())});
    rows->push_back({"Device Name", "Compute Device"});
    rows->push_back({"Hierarchy ID", image_board_class(image, family)});
    if (family.board_id_row) {
        // The board byte is the first byte of the UMC block. An unknown code gives an empty value.
        const char* name = board_name(acc.umc[0]);
        rows->push_back({"Board ID", name ? name : ""});
    }
    for (const palen_text_row& t : info_block_texts)
        rows->push_back({t.label, image_text(info, t.offset, t.length)});
    rows->push_back({"VBios inforom Version", hex_text("%04x", acc.head.inforom_version)});
    std::string hash;
    // Each byte is printed with %x and no padding, so 0x0A, 0x0B give "ab" while 0x00 gives "0"
    // and the length varies. Bytes past the image read as 0.
    for (uint32_t i = 0; i < VBIOS_HASH_LEN; ++i)
        hash += hex_text("%x", i + VBIOS_HASH_OFFSET < image.size() ? image[VBIOS_HASH_OFFSET + i] : 0);
    rows->push_back({"Image Hash", hash});
    rows->push_back(
        {"Subsystem ID", hex_text("%04x", (word_at(image, SUBSYSTEM_WORD) >> family.subsystem_shift) & 0xFFFF)});
    const uint32_t hw = word_at(image, HW_TYPE_WORD) >> 16;
    rows->push_back({"Board hardware type",
                     hw < std::size(hardware_types) ? hardware_types[hw] : hex_text("UNKNOWN(%u)", hw)});
    if (family.link_row)
        rows->push_back({"xTRL link", word_at(image, LINK_CONTROL_WORD) & 0x10 ? "disable" : "enable"});
    return true;
}

// Subsystem IDs, link and memory parameters per board family.
#include "kaflash/image/family_patches.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kaflash/flash/burn.h"
#include "kaflash/flash/job.h"
#include "kaflash/image/image_file.h"
#include "kaflash/image/image_info.h"
#include "kaflash/image/patch.h"
#include "kaflash/image/profile.h"
#include "libtune.h"
#include "log.h"
#include "spi_flash.h"
#include "util.h"
#include "vbios_image.h"

namespace {

// Offsets of 32-bit little-endian words in the image that the patches read, change and write back.
constexpr uint32_t OFF_LINK = 0x70, OFF_SUBSYS = 0xBC, OFF_SUBSYS_CODE_RT = 0x11C, OFF_0x120 = 0x120;
constexpr uint32_t OFF_PN_TEXT = 0x164;
// In the word at OFF_LINK, a set bit 4 means the link is disabled: patch_grv_subsystem_and_link
// clears it for enable and sets it for disable.
constexpr uint32_t LINK_DISABLED = 1u << 4;
// read_gpio samples three times, 50 ms apart, so that a pin that is still settling shows up as a
// disagreement.
constexpr unsigned GPIO_READS = 3;
constexpr unsigned GPIO_READ_GAP_MS = 50;
constexpr uint32_t UMC_BOARD_CLASS_BYTE = 0x424;

// v starts at 0, so the result is 0 whenever image_le32 leaves it unset.
uint32_t get32(std::span<const uint8_t> image, uint32_t offset)
{
    uint32_t v = 0;
    image_le32(image, offset, &v);
    return v;
}

// Only the bits in mask are replaced, and bits of value outside it are dropped. For example, mask
// 0x10 with value 0 clears bit 4 and leaves the other 31 bits as they were.
void set_bits(std::span<uint8_t> image, uint32_t offset, uint32_t mask, uint32_t value)
{
    image_put32(image, offset, (get32(image, offset) & ~mask) | (value & mask));
}

// code is what memory_die_code reads, text is printed as part of the configuration line, and
// table_code is the die column of memory_subsys.
struct die_row {
    uint32_t code;
    const char* text;
    uint32_t table_code;   // in the memory subsystem table
};
constexpr die_row dies[] = {
    {DIE_HYNIX, "hynix die, ", 3}, {DIE_SAMSUNG_C, "samsung cdie, ", 2}, {DIE_SAMSUNG_M, "samsung mdie, ", 1}};

struct revision_row {
    uint32_t code;   // register bits 15..12
    const char* text;
    uint32_t table_code;
};
// code is bits 15..12 of MEM_REVISION_REG. The codes 0, 8, 9 and 10 become revision table codes 1
// to 4.
constexpr revision_row revisions[] = {
    {0, "Board A01, ", 1}, {8, "Board B01, ", 2}, {9, "Board C01, ", 3}, {10, "Board D01, ", 4}};

struct size_row {
    uint32_t code;
    const char* text;
    uint32_t table_code;
};
// code is the low 16 bits of MEM_SIZE_REG. Any other value ends the lookup with the default
// subsystem.
constexpr size_row sizes[] = {{0xFFF0, "64G DDR", 2}, {0x7FF0, "32G DDR", 1}};

// RT/WX memory subsystem table: board revision, die, size (table codes) -> code.
struct memory_subsys_row {
    uint32_t revision, die, size;
    uint16_t code;
};
// Only these four combinations have a code of their own. For example, revision C01 (table 3),
// Samsung C-die (table 2) and 32G (table 1) give 0x61B7. Every other combination gives
// R740_DEFAULT_SUBSYS.
constexpr memory_subsys_row memory_subsys[] = {
    {2, 1, 1, 0x61A7}, {3, 2, 1, 0x61B7}, {2, 2, 1, 0x61C7}, {3, 2, 2, 0x61D7}};
constexpr uint16_t R740_DEFAULT_SUBSYS = 0x61F7;

// GRV/HRV pin-strap rows: 0x11C bits 31..20, subsystem ID, 0x120 bits 3..0.
struct pin_strap_row {
    uint32_t field_11c;
    uint32_t subsystem;
    uint32_t field_120;
    const char* warning;
    const char* error;
};
// Indexed by pin-strap bits 7..4, so all 16 values have a row. Rows with a warning or an error
// hold zeros, and those zeros are still written into the image.
constexpr pin_strap_row pin_straps[16] = {
    {0x310, 0x6310, 6, nullptr, nullptr},
    {0x310, 0x6310, 6, nullptr, nullptr},
    {0, 0, 0, "Reserved subsystem id!\n", nullptr},
    {0x321, 0x6321, 6, nullptr, nullptr},
    {0x311, 0x6311, 6, nullptr, nullptr},
    {0x311, 0x6311, 6, nullptr, nullptr},
    {0x320, 0x6320, 6, nullptr, nullptr},
    {0x330, 0x6330, 6, nullptr, nullptr},
    {0, 0, 0, "M1 board for silicon post verification board!\n", nullptr},
    {0, 0, 0, nullptr, "Unrecognized card type of GRV board!\n"},
    {0, 0, 0, nullptr, "Unrecognized card type of GRV board!\n"},
    {0, 0, 0, nullptr, "Unrecognized card type of GRV board!\n"},
    {0, 0, 0, nullptr, "Unrecognized card type of GRV board!\n"},
    {0, 0, 0, nullptr, "Unrecognized card type of GRV board!\n"},
    {0, 0, 0, nullptr, "Unrecognized card type of GRV board!\n"},
    {0, 0, 0, nullptr, "Unrecognized card type of GRV board!\n"},
};

// Board type from the board class byte of the image (0 when it cannot be had).
int read_vbios_board_type(std::span<const uint8_t> image)
{
    uint64_t location = 0;
    uint32_t size = 0;
    int type = -1;
    // The class byte is read only when the UMC firmware block is found and the byte's index lies
    // inside the image.
    if (vbios_get_psp_block_info(image, PSP_UMC_FW_ENTRY_TYPE, &location, &size) != 0) {
        LOG_ERROR("Get PSP data info FAIL!\n");
    } else if (size >= UMC_BOARD_CLASS_BYTE && location + UMC_BOARD_CLASS_BYTE < image.size()) {
        // Class byte 0x12 gives 1, 0x11 and 0x13 give 3, and 0x10 gives 2. get_board_subsysid
        // treats 2 as the HPC case.
        switch (image[location + UMC_BOARD_CLASS_BYTE]) {
        case 0x12:
            type = 1;
            break;
        case 0x11:
        case 0x13:
            type = 3;
            break;
        case 0x10:
            type = 2;
            break;
        default:
            break;
        }
    }
    // A missing block and an unknown class byte both end here, as type 0 with a warning.
    if (type < 0) {
        log_warning("Can't Get board_type from vbios file, Default as AI vbios file!\n");
        type = 0;
    }
    return type;
}

// R740 HPC cards: the memory configuration decides.
uint16_t r740_memory_subsystem(uint32_t gpio)
{
    std::printf("R740 GDDR cfg: ");
    // The revision code is bits 15..12 of the register. The size code below is its low 16 bits.
    const uint32_t rev_code = (smn_read32(MEM_REVISION_REG) >> 12) & 0xF;
    const uint32_t die_code = memory_die_code();
    const uint32_t size_code = smn_read32(MEM_SIZE_REG) & 0xFFFF;
    const revision_row* rev = nullptr;
    for (const revision_row& r : revisions)
        if (r.code == rev_code)
            rev = &r;
    // At each step, a code with no row prints the reason, which ends the configuration line, and
    // returns 0x61F7.
    if (!rev) {
        std::printf("DDR Board type not match\n");
        return R740_DEFAULT_SUBSYS;
    }
    std::printf("%s", rev->text);
    const die_row* die = nullptr;
    for (const die_row& d : dies)
        if (d.code == die_code)
            die = &d;
    if (!die) {
        std::printf("DDR die not match\n");
        return R740_DEFAULT_SUBSYS;
    }
    std::printf("%s", die->text);
    const size_row* size = nullptr;
    for (const size_row& s : sizes)
        if (s.code == size_code)
            size = &s;
    if (!size) {
        std::printf("DDR size not match\n");
        return R740_DEFAULT_SUBSYS;
    }
    std::printf("%s\n", size->text);
    // With GPIO 1 the table is not consulted. Only revision C01 (code 9) with Samsung C-die and
    // 64G gives 0x61E7; anything else gives the default.
    if (gpio == 1)
        return size->table_code == 2 && die->code == DIE_SAMSUNG_C && rev->code == 9 ? 0x61E7 : R740_DEFAULT_SUBSYS;
    // The match is made on the three table codes, not on the raw register codes.
    for (const memory_subsys_row& m : memory_subsys)
        if (m.revision == rev->table_code && m.die == die->table_code && m.size == size->table_code)
            return m.code;
    return R740_DEFAULT_SUBSYS;
}

// The image type named by the part-number text of an RT/WX image.
int rt_part_number_type(std::span<const uint8_t> image)
{
    accepted_image acc;
    std::string pn;
    // pn stays empty when the image is not accepted, so such an image counts as type 0.
    if (accept_image(image, families[FAMILY_RT], vtlb_wording::check_fail, &acc))
        pn = image_text(std::span<const uint8_t>(acc.info, sizeof acc.info), VTLB_INFO_PN, VTLB_INFO_PN_LEN);
    // "EncF" is tested first because every text containing it also contains "Enc" and would
    // otherwise return 1.
    if (pn.find("EncF") != std::string::npos)
        return 2;
    if (pn.find("Enc") != std::string::npos)
        return 1;
    return 0;
}

}  // namespace

// The die code is the top eight bits of MEM_DIE_REG, for example 4 for Samsung C-die.
uint32_t memory_die_code() { return smn_read32(MEM_DIE_REG) >> 24; }

const char* memory_die_text(uint32_t die)
{
    for (const die_row& d : dies)
        if (d.code == die)
            return d.text;
    return nullptr;
}

bool read_gpio(uint32_t* gpio)
{
    // The low two bits of the control register are cleared before any sample is taken.
    smn_write32(GPIO_CTRL_REG, smn_read32(GPIO_CTRL_REG) & ~3u);
    uint32_t first = 0;
    bool agree = true;
    // All three samples are compared with the first. *gpio gets the first sample even when they
    // disagree, and the false result is the only sign of the disagreement.
    for (unsigned i = 0; i < GPIO_READS; ++i) {
        if (i)
            delay_ms(GPIO_READ_GAP_MS);
        const uint32_t v = smn_read32(GPIO_STATE_REG) & 3;
        if (i == 0)
            first = v;
        agree = agree && v == first;
    }
    *gpio = first;
    return agree;
}

// ---- RT/WX ------------------------------------------------------------------------

int set_umc_para(const job_settings& rs, std::span<uint8_t> buf, uint32_t location, bool* changed)
{
    *changed = false;
    // The block is three bytes: board type, ECC and data rate. The sum is taken in 64 bits so that
    // a location near 2^32 cannot wrap past the check.
    if (uint64_t(location) + 3 > buf.size()) {
        LOG_ERROR("umc parameter block at 0x%x is outside the image\n", location);
        return -1;
    }
    uint8_t* block = buf.data() + location;
    // given makes the option report the byte; set also changes it. A byte is written, and *changed
    // set, only when the new value differs from the one held.
    if (rs.umc_board.given) {
        if (rs.umc_board.set && (rs.umc_board.value & 0xFF) != block[0]) {
            block[0] = uint8_t(rs.umc_board.value);
            *changed = true;
        }
        if (block[0] == 0xFF)
            std::printf("INFO: umc board type is auto detect mode.\n");
        else
            std::printf("INFO: umc board type is %d\n", block[0]);
    }
    if (rs.umc_ecc.given) {
        if (rs.umc_ecc.set && (rs.umc_ecc.value & 0xFF) != block[1]) {
            const uint32_t die = memory_die_code();
            const char* text = memory_die_text(die);
            std::printf("%s", text ? text : "DDR die not match\n");
            // An ECC byte of 0 means on. Turning it on for a Samsung C-die card is refused with a
            // warning only, and the function still returns 0.
            if (die == DIE_SAMSUNG_C && rs.umc_ecc.value == 0) {
                log_warning("Can't set ecc to 'on' on the board that utilizes C-die DDR memory!\n");
            } else {
                block[1] = uint8_t(rs.umc_ecc.value);
                *changed = true;
            }
        }
        std::printf("INFO: umc ecc %s\n", block[1] == 0 ? "on" : "off");
    }
    if (rs.umc_rate.given) {
        const uint32_t rate = rs.umc_rate.value;
        // The rate may be given as the stored byte or in Mbps. For example, 14000 matches a stored
        // 140 through rate / 100, so nothing is written.
        if (rs.umc_rate.set && rate != block[2] && rate / 100 != block[2]) {
            // Values 4..254 or above 255 are taken as Mbps and must be one of the known rates:
            // 12000 is stored as 120, while 13000 returns -1. Board and ECC changes already made
            // to buf stay in it. The values 0..3 and 255 are stored as they are.
            if ((rate >= 4 && rate <= 254) || rate > 255) {
                static constexpr uint32_t known[] = {10000, 12000, 14000, 15000, 16000};
                bool ok = false;
                for (uint32_t k : known)
                    ok = ok || k == rate;
                if (!ok) {
                    LOG_ERROR("write unknown gddr6 data rate: %d Mbps\n", int(rate));
                    return -1;
                }
                block[2] = uint8_t(rate / 100);
            } else {
                block[2] = uint8_t(rate);
            }
            *changed = true;
        }
        // Bytes 0..3 are indexes into gbps and 0xFF is auto. Any other byte is tenths of a Gbps,
        // so 140 prints as 14.0.
        static const char* const gbps[] = {"10", "12", "14", "16"};
        if (block[2] <= 3)
            std::printf("INFO: gddr6 data rate is %s Gbps\n", gbps[block[2]]);
        else if (block[2] == 0xFF)
            std::printf("INFO: gddr6 data rate is auto detect mode\n");
        else
            std::printf("INFO: gddr6 data rate is %d.%d Gbps\n", block[2] / 10, block[2] % 10);
    }
    return 0;
}

int modify_buf_base_umc_option(const job_settings& rs, std::span<uint8_t> image)
{
    // With no UMC option the image is left as it is and nothing is checked.
    if (!rs.umc_board.given && !rs.umc_ecc.given && !rs.umc_rate.given)
        return 0;
    auto fail = [] {
        LOG_ERROR_AS("write_file_to_flash", "modify buf base umc option failed!\n");
        return -1;
    };
    const int file_type = rt_part_number_type(image);
    const int chip_type = drv_get_security_class();
    // A mismatch between the image's part-number type and the chip's security class is only warned
    // about; the patch goes on.
    if (file_type != chip_type)
        log_warning("chip is %s,but vbios file is %s\n", image_type_name(chip_type), image_type_name(file_type));
    vtlb_head head{};
    const vtlb_entry* e = vtlb_load(image, vtlb_wording::check_fail, &head) ? vtlb_find(head, VTLB_UMC_PARA) : nullptr;
    if (!e) {
        std::printf("Get umc para entry FAIL!\n");
        return fail();
    }
    bool changed = false;
    // set_umc_para edits the image in place at the entry's location.
    if (set_umc_para(rs, image, e->location, &changed) != 0) {
        LOG_ERROR("set_umc_para failed!!\n");
        return fail();
    }
    return 0;
}

int get_board_subsysid(const job_settings& rs, std::span<const uint8_t> image, uint32_t opn, uint16_t* code)
{
    // A custom ID takes precedence over every hardware reading, so GPIO is not even read.
    if (rs.custom_ssid_set) {
        std::printf("Use the custome subsystem id: 0x%x \n", rs.custom_ssid);
        *code = uint16_t(rs.custom_ssid);
        return 0;
    }
    uint32_t gpio = 0;
    // One disagreeing read is retried once; a second disagreement fails the call.
    if (!read_gpio(&gpio)) {
        log_warning("Read GPIO state error. Retry.....\n");
        if (!read_gpio(&gpio)) {
            LOG_ERROR("Read GPIO state error. Exit.....\n");
            return -1;
        }
    }
    const int board = read_vbios_board_type(image);
    std::printf("Parse vbios_board_type:0x%02x to distinguish HPC or Normal Card. \n", board);
    const int opn_type = drv_get_devtype_via_opn(opn);
    // For a board type other than 2 the code comes from GPIO alone. R740: GPIO 1 gives 0x62C7,
    // anything else 0x62B7. Otherwise GPIO 2, 1 and other values give 0x6212, 0x6211 and 0x6210.
    if (board != 2) {
        if (opn_type == BOARD_R740) {
            std::printf("Parse GPIO state(GPIO[1:0]: 0x%02x) to distinguish RT Air-cooled or Liquid-cooled Card. \n",
                        gpio);
            *code = gpio == 1 ? 0x62C7 : 0x62B7;
        } else {
            // The CU count is only printed, 128 for OPN 0x8278 and 120 otherwise; the code depends
            // on GPIO alone.
            std::printf("Distinguish R740_AI(%d CU) Air-cooled or Liquid-cooled Card via GPIO state(GPIO[1:0]: "
                        "0x%02x). \n",
                        opn == 0x8278 ? 128 : 120, gpio);
            *code = gpio == 2 ? 0x6212 : gpio == 1 ? 0x6211 : 0x6210;
        }
        return 0;
    }
    // An HPC R740_AI card: GPIO 0 gives 0x62A0, GPIO 1 gives 0x62B0, and any other value 0x6214.
    if (opn_type == BOARD_R740_AI) {
        std::printf("Distinguish R740_AI(%d CU) HPC Card type via GPIO state(GPIO[1:0]: 0x%02x). \n",
                    opn == 0x8278 ? 128 : 120, gpio);
        *code = gpio == 0 ? 0x62A0 : gpio == 1 ? 0x62B0 : 0x6214;
        return 0;
    }
    *code = r740_memory_subsystem(gpio);
    return 0;
}

void write_rt_subsystem(std::span<uint8_t> image, uint16_t code)
{
    // The full 16 bits go to bits 20..5 of 0xBC. The shift by 17 keeps only the low 15 bits in
    // 0x11C, so bit 15 goes to bit 0 of the next word. For example, 0x62C7 has bit 15 clear, so
    // that bit is 0.
    set_bits(image, OFF_SUBSYS, 0xFFFFu << 5, uint32_t(code) << 5);
    set_bits(image, OFF_SUBSYS_CODE_RT, 0xFFFE0000u, uint32_t(code) << 17);
    set_bits(image, OFF_SUBSYS_CODE_RT + 4, 1u, uint32_t(code) >> 15);
}

// ---- GRV/HRV ------------------------------------------------------------------------

void patch_grv_subsystem_and_link(const job_settings& rs, std::span<uint8_t> image)
{
    uint32_t f11c = 0, subsystem = 0, f120 = 0;
    if (rs.custom_ssid_set) {
        std::printf("Use the custome subsystem id: 0x%x \n", rs.custom_ssid);
        // The custom ID is split the way the table rows are: 0x6310 gives the 0x11C field 0x310
        // and the 0x120 field 6.
        subsystem = rs.custom_ssid & 0xFFFF;
        f11c = subsystem & 0xFFF;
        f120 = (subsystem >> 12) & 0xF;
    } else {
        // The index is bits 7..4 of the register, so it is always 0..15 and within pin_straps.
        const uint32_t strap = (smn_read32(PIN_STRAP_REG) >> 4) & 0xF;
        std::printf("Distinguish GRV Card type via pinstrap state(Pinstrap[7:4]: 0x%02x).\n", strap);
        const pin_strap_row& row = pin_straps[strap];
        if (row.warning)
            log_warning("%s", row.warning);
        if (row.error)
            LOG_ERROR_AS("get_board_subsysid", "%s", row.error);
        f11c = row.field_11c;
        subsystem = row.subsystem;
        f120 = row.field_120;
        LOG_DEBUG_AS("get_board_subsysid", "Get the board system id:0x%x \n\n", subsystem);
    }
    // GRV/HRV keep the subsystem ID at bits 21..6 of 0xBC, one bit higher than write_rt_subsystem
    // places it.
    set_bits(image, OFF_SUBSYS, 0xFFFFu << 6, subsystem << 6);
    set_bits(image, OFF_SUBSYS_CODE_RT, 0xFFFu << 20, f11c << 20);
    set_bits(image, OFF_0x120, 0xFu, f120);
    if (rs.link_flag) {
        std::printf("Set xTRL enable!\n");
        set_bits(image, OFF_LINK, LINK_DISABLED, 0);
    } else {
        std::printf("Set xTRL disable!\n");
        set_bits(image, OFF_LINK, LINK_DISABLED, LINK_DISABLED);
    }
}

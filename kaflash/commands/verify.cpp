// File verification against a card.
#include "kaflash/commands/verify.h"

#include <cstdio>
#include <string>
#include <vector>

#include "kaflash/commands/info.h"
#include "kaflash/image/image_file.h"
#include "kaflash/image/image_info.h"
#include "json_lines.h"
#include "kaflash/commands/json_fields.h"
#include "libtune.h"
#include "log.h"

namespace {

// Byte offset, from the start of the image, of the little-endian word whose low 16 bits
// verify_pn_file returns.
constexpr uint32_t PALEN_OPN_OFFSET = 0x64;

// One OPN check per board type. opn_check uses the row whose board_type equals the chip's type,
// and prints message with the chip OPN and then the file OPN when the file's type differs.
struct opn_check_row {
    int board_type;
    const char* message;
};
// Each board type appears in only one row, so the order of the rows does not change which row is
// chosen.
constexpr opn_check_row opn_checks[] = {
    {3, "\tERROR: R740_AI board Verify vbios failed. OPN val: 0x%x file OPN val: 0x%x \n"},
    {2, "\tERROR: R740 board Verify vbios failed. OPN val: 0x%x file OPN val: 0x%x \n"},
    {4, "\tERROR: GRV board Verify vbios failed. OPN val: 0x%x file OPN val: 0x%x \n"},
    {1, "\tERROR: PALEN board Verify vbios failed. OPN val: 0x%x file OPN val: 0x%x \n"},
};

// --verify refusals of the Palen module by board type.
struct verify_refusal_row {
    int board_type;
    const char* message;
};
// Only types 2 to 4 have a refusal row. A Palen-module run on a chip of type 0, or of any other
// non-Palen type, falls through to the generic unknown-board line in verify_vbios.
constexpr verify_refusal_row palen_verify_refusals[] = {
    {2, "R740 board[Efuse chipid: %x]. Verify vbios file exit!\n"},
    {3, "R740_AI board[Efuse chipid: %x]. Verify vbios file exit!\n"},
    {4, "GRV board[Efuse chipid: %x]. Verify vbios file exit!\n"},
};

// Board type of an OPN without the library's complaint for an unknown one.
int board_type_quiet(uint32_t opn)
{
    // Inclusive OPN ranges with their board type; a single OPN is a range whose lo equals hi.
    constexpr struct {
        uint32_t lo, hi;
        int type;
    } rows[] = {
        {0x8100, 0x81FF, 1}, {0x8275, 0x8275, 2}, {0x8285, 0x8285, 2}, {0x8277, 0x8278, 3},
        {0x8375, 0x8375, 3}, {0x8376, 0x8376, 4}, {0x8385, 0x8385, 4},
    };
    // The first matching row wins. For example, 0x8277 lies in 0x8277..0x8278 and gives type 3,
    // while 0x8280 matches no row and gives 0.
    for (const auto& r : rows)
        if (opn >= r.lo && opn <= r.hi)
            return r.type;
    return 0;
}

}  // namespace

bool verify_pn_file(const std::string& path, opn_wording wording, uint32_t* opn)
{
    // The whole file is read at once. A failed read leaves file.ok false and is reported with the
    // same line as an OPN word that cannot be read.
    const file_data file = read_whole_file(path);
    // A file longer than the Palen combined length is taken as a package, whose image starts at
    // PACKAGE_IMAGE_OFFSET; any other file is read from offset 0.
    const uint64_t base = file.bytes.size() > families[FAMILY_PALEN].combined_length ? PACKAGE_IMAGE_OFFSET : 0;
    uint32_t word = 0;
    // A word that image_le32 cannot read is treated like an unreadable file, so a truncated file
    // gives the failure line and no OPN.
    if (!file.ok || !image_le32(file.bytes, base + PALEN_OPN_OFFSET, &word)) {
        // error_line goes through the error log; tab_line prints an indented line on standard
        // output, which verify_vbios uses in a family with vtlb images.
        if (wording == opn_wording::error_line)
            LOG_ERROR("Verify vbios file failed. Can't get the Opn_value from %s\n", path.c_str());
        else
            std::printf("\tVerify vbios file failed. Can't get the Opn_value from %s\n", path.c_str());
        return false;
    }
    *opn = word & 0xFFFF;
    return true;
}

bool verify_vtlb_file(const family_desc& family, const std::string& path, uint32_t* opn)
{
    const char* func = family.verify_func;
    // The file type is taken first, so a path that cannot be classified fails before the file is
    // read.
    const int kind = get_file_type(path, family);
    if (kind < 0) {
        std::printf("\tERROR: get file type %s failed\n", path.c_str());
        return false;
    }
    const file_data file = read_whole_file(path);
    if (!file.ok) {
        std::printf("\tERROR: open %s failed\n", path.c_str());
        return false;
    }
    // Every file must hold at least one whole image; a shorter file fails here, before any offset
    // is used.
    if (file.bytes.size() < VBIOS_IMAGE_SIZE) {
        log_error_at(func, __LINE__, "Incomplete VBIOS file!\n");
        return false;
    }
    // A file whose size lies between VBIOS_IMAGE_SIZE and the family's image_length only gets a
    // warning, and the check goes on.
    if (family.warns_short_image && file.bytes.size() < family.image_length)
        log_warning("Not a complete VBIOS file!\n");
    uint64_t offset = 0;
    // A combined file has two halves. The rear half is used when the security class is
    // IMAGE_TYPE_SIGN, the front half otherwise. For example, a combined_length of 0x400000 prints
    // 2 MiB and, for the rear half, starts at 0x200000.
    if (kind == FILE_COMBINED) {
        const bool rear = drv_get_security_class() == IMAGE_TYPE_SIGN;
        const int mib = int(family.combined_length / 2 / 0x100000);
        std::printf(family.select_half[rear ? 1 : 0], mib);
        offset = rear ? family.combined_length / 2 : 0;
    }
    // Checks that the chosen half still holds a whole image after the offset.
    if (file.bytes.size() - offset < VBIOS_IMAGE_SIZE) {
        std::printf("\tERROR: read %s failed\n", path.c_str());
        return false;
    }
    const std::span<const uint8_t> image(file.bytes.data() + offset, VBIOS_IMAGE_SIZE);
    accepted_image acc;
    // Only the first VBIOS_IMAGE_SIZE bytes of the chosen half are examined.
    if (!accept_image(image, family, vtlb_wording::check_fail, &acc)) {
        std::printf("\tERROR: Unrecognized vbios file by romflash!  get_vbios_info fail! \n");
        return false;
    }
    // An accepted image without an OPN block fails without a line of its own; both callers print
    // their own failure line.
    if (!acc.has_opn)
        return false;
    *opn = acc.opn_value();
    return true;
}

// The chip's type picks the row. A chip type with no row, 0 included, passes without looking at
// the file. With a row, the file's OPN must map to the same type: a chip 0x8275 and a file 0x8285
// both give type 2 and pass.
int opn_check(uint32_t chip_opn, uint32_t file_opn)
{
    const int chip_type = board_type_quiet(chip_opn);
    for (const opn_check_row& row : opn_checks) {
        if (row.board_type != chip_type)
            continue;
        if (board_type_quiet(file_opn) == row.board_type)
            return 0;
        std::printf(row.message, chip_opn, file_opn);
        return -1;
    }
    return 0;
}

namespace {

// The OPN check of --verify, with both OPNs in the record.
int checked_opns(uint32_t chip_opn, uint32_t file_opn)
{
    // file_opn is added to the open record before the check, so it is there whichever way the
    // check ends.
    json_record().set("file_opn", hex_text(file_opn, 4));
    return opn_check(chip_opn, file_opn);
}

// One adapter's --verify as a record: opened before its lines, closed with the verdict.
void verify_record_begin(int adapter, const std::string& path)
{
    // bus stays empty when the adapter index is out of range or its bus ID cannot be read, and the
    // record is still opened.
    char bus[64] = "";
    if (adapter >= drv_smn_get_zel_dev_num() || drv_smn_get_zel_dev_busid(adapter, bus) != 0)
        bus[0] = 0;
    // The record is opened before any check, so every field the verify adds lands in it.
    json_record_begin("verify", bus);
    json_record().set("index", adapter);
    json_record().set("file", path);
}

void verify_record_end(bool matched)
{
    // matched is stored both as a field and as the verdict that json_record_end receives.
    json_record().set("matched", matched);
    json_record_end(matched);
}

}  // namespace

int verify_vbios(const family_desc& family, int adapter, const std::string& path)
{
    // Only the low 16 bits of the raw board OPN are compared. The value is recorded even when it
    // is 0, and a 0 ends the check as an unknown board.
    const uint32_t chip = drv_get_raw_board_opn(adapter) & 0xFFFF;
    json_record().set("chip_opn", hex_text(chip, 4));
    if (chip == 0) {
        // Only the Palen module prints a line for an unknown board here; the caller still prints
        // its unusable line.
        if (!family.vtlb_images)
            LOG_ERROR("Unknown board\n");
        return -1;
    }
    const int type = board_type_quiet(chip);
    uint32_t file_opn = 0;
    // The Palen module verifies Palen images only, and says so for other boards.
    if (!family.vtlb_images) {
        if (type == BOARD_PALEN) {
            if (!verify_pn_file(path, opn_wording::error_line, &file_opn))
                return -1;
            std::printf("Palen board[Efuse chipid: %x]--------Verify vbios file: \n", chip);
            return checked_opns(chip, file_opn);
        }
        // A board type with a refusal row gets that row's message, formatted with the chip OPN.
        for (const verify_refusal_row& r : palen_verify_refusals) {
            if (r.board_type == type) {
                log_error_at(__func__, __LINE__, r.message, chip);
                return -1;
            }
        }
        LOG_ERROR("Unknown board!\n");
        return -1;
    }
    // A family with vtlb images still verifies Palen files on a Palen board, worded with tab lines
    // instead of error lines.
    if (type == BOARD_PALEN) {
        if (!verify_pn_file(path, opn_wording::tab_line, &file_opn))
            return -1;
        std::printf("Palen board[Efuse chip opn: %x]--------Verify vbios file: \n", chip);
        return checked_opns(chip, file_opn);
    }
    // Types from BOARD_R740 through BOARD_GRV share the vtlb path; the board line printed comes
    // from the family.
    if (type >= BOARD_R740 && type <= BOARD_GRV) {
        if (!verify_vtlb_file(family, path, &file_opn)) {
            std::printf("\tVerify vbios file failed. Can't get the Opn_value from %s\n", path.c_str());
            return -1;
        }
        std::printf(family.verify_board, chip);
        return checked_opns(chip, file_opn);
    }
    std::printf("\t Unrecognized ZEL board! verify vbios exit!\n");
    return -1;
}

int verify_vbios_with_adpter(const family_desc& family, int adapter, const std::string& path)
{
    std::printf("Verify vbios file for ZEL board<adapter idx: %d>: \n", adapter);
    // The record is opened before the range check, so an adapter index past the count still gets a
    // record with matched false.
    verify_record_begin(adapter, path);
    if (adapter >= drv_smn_get_zel_dev_num()) {
        LOG_ERROR("only have %d ZEL\n", drv_smn_get_zel_dev_num());
        verify_record_end(false);
        return -1;
    }
    if (verify_vbios(family, adapter, path) == 0) {
        log_success("adapter %d verify %s PASS, Can update firmware.\n", adapter, path.c_str());
        verify_record_end(true);
        return 0;
    }
    // The family's unusable line is formatted with the adapter index and then the path.
    log_error_at(__func__, __LINE__, family.verify_unusable, adapter, path.c_str());
    verify_record_end(false);
    return -1;
}

// Every adapter is verified even after one fails. The result is -1 if any adapter failed, and 0
// when there are no adapters at all.
int verify_vbios_all_adapters(const family_desc& family, const std::string& path)
{
    int result = 0;
    const int count = drv_smn_get_zel_dev_num();
    for (int i = 0; i < count; ++i) {
        std::printf("Verify vbios file for ZEL board<adapter idx: %d>: \n", i);
        verify_record_begin(i, path);
        if (verify_vbios(family, i, path) == 0) {
            log_success("adapter %d verify %s PASS, Can update firmware.\n", i, path.c_str());
            verify_record_end(true);
        } else {
            // The line is logged under the single-adapter function's name, so both paths print the
            // same way.
            LOG_ERROR_AS("verify_vbios_with_adpter", "adapter %d verify %s Unusable, Don't update firmware!\n", i,
                         path.c_str());
            verify_record_end(false);
            result = -1;
        }
        // A line of 84 dashes ends each adapter's output.
        std::printf("%s\n", std::string(84, '-').c_str());
    }
    return result;
}

// Information commands on adapters and files.
#include "kaflash/commands/info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "flash_job_lock.h"
#include "image_pages.h"
#include "json_lines.h"
#include "kaflash/commands/json_fields.h"
#include "kaflash/flash/job.h"
#include "kaflash/image/image_file.h"
#include "libtune.h"
#include "log.h"
#include "spi_flash.h"

namespace {

constexpr uint32_t PALEN_INFO_READ = 0x2000;   // Palen rows lie in the first 8 KiB

// Per-adapter state shared by the commands below: show_listinfo and get_flash_vbios_info fill the
// flash entry, get_flash_vbios_info also fills the rows, and show_all_rominfo and rom_info_of read
// them back, indexed by the adapter number.
rom_info rom_infos[MAX_KAFLASH_ADAPTERS];

// ASIC names by bits 11..8 of the device ID.
struct asic_row {
    uint32_t nibble;
    const char* name;
};
// Nibble 4 maps to the text "NULL". A nibble not listed here falls through asic_name to a warning
// and an empty name.
constexpr asic_row asic_names[] = {
    {0, "Palen(slave)"}, {1, "R740(slave)"}, {2, "R740(slave)"}, {3, "HOLMAR(slave)"}, {4, "NULL"},
};
constexpr int AI_DEVICE_CLASS = 3;

// The order of the checks decides overlaps. For example, 0x5123 has 5 in its top nibble and gives
// "Palen(slave)" before its nibble 1 is looked at. 0x0123 gives "R740_AI(slave)" only when the
// driver reports device class 3, and otherwise the table's "R740(slave)". 0x0723 gives a warning
// and "".
const char* asic_name(uint16_t device_id)
{
    if (device_id == 0)
        return "NULL";
    if ((device_id >> 12) == 5)
        return "Palen(slave)";
    const uint32_t nibble = (device_id >> 8) & 0xF;
    if ((nibble == 1 || nibble == 2) && drv_get_dev_class(device_id) == AI_DEVICE_CLASS)
        return "R740_AI(slave)";
    for (const asic_row& row : asic_names)
        if (row.nibble == nibble)
            return row.name;
    log_warning("deviceid %x error\n", device_id);
    return "";
}

// Filled by drv_smn_get_zel_adptinfo at the start of each show_* command; for_each_adapter reads
// the mapped flags and bus IDs from it, so it must be filled before that call.
adapter_info adapters;

// Runs fn for the target's adapters with the common checks. `func` names the
// reporting function, `missing` is its error for an index beyond the count
// (with the count, or with the index when index_in_missing).
// Each adapter's run is one JSON record of the target's command.
template <typename F>
int for_each_adapter(const adapter_target& target, int count, const char* func, const char* missing,
                     bool index_in_missing, F fn)
{
    // Shared by the success and failure paths, so each adapter examined opens exactly one record,
    // carrying its bus and index.
    auto begin = [&](int i, const char* bus) {
        json_record_begin(target.command, bus);
        json_record().set("index", i);
    };
    // The driver's current adapter is set before fn, so fn's driver calls address adapter i. The
    // record closes as a success only when fn returns 0.
    auto run = [&](int i) {
        begin(i, adapters.zel_barg[i].busid);
        drv_smn_set_current_adapter(i);
        const int r = fn(i);
        json_record_end(r == 0);
        return r;
    };
    int result = 0;
    // With every adapter, an unmapped one gets its own failed record and is skipped, but the loop
    // goes on. The result is -1 if any adapter failed.
    if (target.all) {
        for (int i = 0; i < count; ++i) {
            if (!adapters.zel_barg[i].mapped) {
                std::printf("\tERROR: ZEL adapter_%d bar maped failed! \n", i);
                begin(i, adapters.zel_barg[i].busid);
                json_record_note_error("ZEL adapter_" + std::to_string(i) + " bar maped failed!");
                json_record_end(false);
                result = -1;
                continue;
            }
            if (run(i) != 0)
                result = -1;
        }
        return result;
    }
    // An index at or beyond the count still gets a failed record, with an empty bus. `missing`
    // receives the count, or the index when index_in_missing is set.
    if (target.adapter >= count) {
        begin(target.adapter, "");
        log_error_at(func, __LINE__, missing, index_in_missing ? target.adapter : count);
        json_record_end(false);
        return -1;
    }
    if (!adapters.zel_barg[target.adapter].mapped) {
        begin(target.adapter, adapters.zel_barg[target.adapter].busid);
        log_error_at(func, __LINE__, "ZEL adapter_%d bar maped failed!\n", target.adapter);
        json_record_end(false);
        return -1;
    }
    return run(target.adapter);
}

// Each format takes three strings: the label, the ":" separator and the value.
void print_rows(const char* fmt, const std::vector<info_row>& rows)
{
    for (const info_row& r : rows)
        std::printf(fmt, r.label.c_str(), ":", r.value.c_str());
}

// The rows of one image of a file: printed, and an item of the record's "images".
void report_file_image(const char* fmt, const std::vector<info_row>& rows)
{
    print_rows(fmt, rows);
    json::value image = json::value::object();
    put_rows(image, rows);
    // The array is created with the first image, so a combined file yields two items in file
    // order, front then rear.
    json::value* images = json_record().find("images");
    if (!images)
        images = &json_record().set("images", json::value::array());
    images->push(std::move(image));
}

bool read_at(const std::vector<uint8_t>& file, uint64_t offset, uint32_t length, std::vector<uint8_t>* out)
{
    // The offset is checked first so that size minus offset cannot wrap. For example, with a
    // 0x3000-byte file, offset 0x2000 and length 0x2000, the remaining 0x1000 is less than 0x2000,
    // so the read is refused.
    if (offset > file.size() || file.size() - offset < length)
        return false;
    out->assign(file.begin() + long(offset), file.begin() + long(offset + length));
    return true;
}

// Chooses the image by file size. A file larger than combined_length must start with DECRYPT_FLAG,
// and its image is read at PACKAGE_IMAGE_OFFSET. A file of exactly combined_length is printed as
// two halves, at 0 and at half the length. A smaller file is read from 0, and that read fails
// below 8 KiB.
int palen_file_info(const family_desc& family, const std::string& path)
{
    const file_data file = read_whole_file(path);
    if (!file.ok) {
        LOG_ERROR_AS("get_vbiosinfo_from_file", "open %s failed\n", path.c_str());
        return -1;
    }
    std::printf("File(%s) size  : %d\n", path.c_str(), int(file.bytes.size()));
    json_record().set("file_size_bytes", file.bytes.size());
    uint64_t offset = 0;
    std::vector<uint8_t> image;
    std::vector<info_row> rows;
    if (file.bytes.size() > family.combined_length) {
        uint32_t flag = 0;
        image_le32(file.bytes, 0, &flag);
        if (flag != DECRYPT_FLAG) {
            LOG_ERROR_AS("get_file_type", "get decrypt flag failed\n");
            LOG_ERROR_AS("get_vbiosinfo_from_file", "get file type %s failed\n", path.c_str());
            return -1;
        }
        offset = PACKAGE_IMAGE_OFFSET;
    } else if (file.bytes.size() == family.combined_length) {
        if (!read_at(file.bytes, 0, PALEN_INFO_READ, &image)) {
            LOG_ERROR_AS("get_vbiosinfo_from_file", "read %s failed\n", path.c_str());
            return -1;
        }
        image_info_rows(image, family, vtlb_wording::information, &rows);
        report_file_image("\t%-24s %s %-14s\n", rows);
        std::printf("\nPrint the vbios info of the rear %dM firmware file: \n", 1);
        // The rear image starts halfway, for example at 0x100000 when combined_length is 0x200000.
        offset = family.combined_length / 2;
    }
    if (!read_at(file.bytes, offset, PALEN_INFO_READ, &image)) {
        LOG_ERROR_AS("get_vbiosinfo_from_file", "read %s failed\n", path.c_str());
        return -1;
    }
    image_info_rows(image, family, vtlb_wording::information, &rows);
    report_file_image("\t%-20s %s %-14s\n", rows);
    return 0;
}

// One image of an RT/WX or GRV/HRV file: read, accept, print.
int vtlb_file_image(const family_desc& family, const std::string& path, const std::vector<uint8_t>& file,
                    uint64_t offset)
{
    std::vector<uint8_t> image;
    if (!read_at(file, offset, VBIOS_IMAGE_SIZE, &image)) {
        LOG_ERROR_AS("get_vbiosinfo_from_file", "read %s failed\n", path.c_str());
        return -1;
    }
    std::vector<info_row> rows;
    if (!image_info_rows(image, family, vtlb_wording::information, &rows)) {
        LOG_ERROR_AS("get_vbiosinfo_from_file", "get_vbios_info fail!\n");
        return -1;
    }
    report_file_image("\t%-24s %s %-14s\n", rows);
    return 0;
}

}  // namespace

// Returns a reference into the shared per-adapter array, so callers see the rows and flash entry
// left by the last info call for that adapter.
rom_info& rom_info_of(int adapter) { return rom_infos[adapter]; }

// The table header is printed once. With every adapter it is printed up front, even when none is
// mapped. With one adapter it is printed only when the per-adapter function runs, so a bad or
// unmapped index gives its error without a header.
int show_listinfo(const kaflash_job& job, const adapter_target& target)
{
    int count = 0;
    if (drv_smn_get_zel_adptinfo(&adapters, &count) != 0)
        return -1;
    std::printf(CLR_BGREEN "Print List info:" CLR_RESET "\n");
    auto header = [] {
        std::printf("%7s%9s%11s%9s%12s%15s%13s\n", "adapter", "NodeIdx", "busid", "dID", "asic", "flash",
                    "romsize");
        // These separator widths underline the seven header columns in order.
        for (int width : {7, 9, 12, 7, 14, 14, 7})
            std::printf("%s ", std::string(size_t(width), '=').c_str());
        std::printf("\n");
    };
    if (target.all)
        header();
    bool header_done = target.all;
    return for_each_adapter(target, count, "show_listinfo", "only have %d ZEL\n", false, [&](int i) {
        if (!header_done) {
            header();
            header_done = true;
        }
        rom_info& rom = rom_infos[i];
        // Refreshes the cached flash entry on each list, so later commands see the flash name,
        // size and JEDEC ID read here.
        drv_get_flashinfo(i, job.settings.force, &rom.flash);
        const adapter_entry& a = adapters.zel_barg[i];
        std::printf("%4d    ", a.adapter_num);
        int ordinal = 0;
        const bool ordinal_known = drv_get_adpt_ordinal(i, &ordinal) == 0;
        if (ordinal_known)
            std::printf("%5d   ", ordinal);
        else
            std::printf("  None  ");
        std::printf("%14s", a.busid);
        std::printf("%6X", a.device_id);
        const char* asic = asic_name(a.device_id);
        std::printf("%17s", asic);
        std::printf("%12s", rom.flash.name);
        std::printf("%11d\n", int(rom.flash.size));
        // The extra driver queries, such as board family and VBIOS version, run only when JSON
        // lines are on. node_index is null when the ordinal is unknown, and vbios_version is null
        // when no family matches the adapter.
        if (json_lines_enabled()) {
            json::value& rec = json_record();
            rec.set("node_index", ordinal_known ? json::value(ordinal) : json::value());
            rec.set("device_id", a.device_id);
            rec.set("opn", hex_text(drv_get_raw_board_opn(i) & 0xFFFF, 4));
            rec.set("board_family", board_family_word(i));
            rec.set("asic", asic);
            rec.set("flash_name", rom.flash.name);
            rec.set("flash_jedec_id", hex_text(rom.flash.jedec, 6));
            rec.set("flash_size_bytes", rom.flash.size);
            const family_desc* f = family_of_adapter(i);
            rec.set("vbios_version", f ? flash_vbios_version(*f, i, job.settings.force) : json::value());
        }
        return 0;
    });
}

// Holds the flash job lock for the whole call and claims the bus unless forced. It then reads only
// the pages the rows need and stores the rows in rom_infos. The release is still attempted after a
// failed parse, and either failure makes the result -1.
int get_flash_vbios_info(const kaflash_job& job, int adapter)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    rom_info& rom = rom_infos[adapter];
    const flash_job_lock lock(adapter);
    if (!lock.held())
        return -1;
    drv_get_flashinfo(adapter, rs.force, &rom.flash);
    if (!rs.force && drv_spi_bus_req() < 0) {
        LOG_ERROR("drv_spi_bus_req failed\n");
        return -1;
    }
    const uint32_t length = family.vtlb_images ? VBIOS_IMAGE_SIZE : PALEN_INFO_READ;
    // An area index within range selects that area's address. Any other value, such as a negative
    // one, reads from address 0.
    const uint32_t address = rs.area >= 0 && rs.area < FLASH_AREA_COUNT ? flash_areas[rs.area].addr : 0;
    // Only the pages the rows come from (a whole image is seconds per card over JTAG).
    image_pages image(length, SPI_PAGE_SIZE, [address](uint8_t* out, uint32_t offset, uint32_t n) {
        flash_read(out, address + offset, n);
    });
    // Marks the pages the family's rows come from before bytes() is taken; only the marked pages
    // are read through the callback.
    image_info_need(image, family);
    int result = 0;
    if (!image_info_rows(image.bytes(), family, vtlb_wording::information, &rom.rows)) {
        LOG_ERROR("get_vbios_info fail!\n");
        result = -1;
    }
    if (!rs.force && drv_spi_bus_release() < 0) {
        LOG_ERROR("drv_spi_bus_release failed\n");
        result = -1;
    }
    return result;
}

int show_all_rominfo(const kaflash_job& job, const adapter_target& target)
{
    int count = 0;
    if (drv_smn_get_zel_adptinfo(&adapters, &count) != 0)
        return -1;
    std::printf(CLR_BGREEN "Print Rom vbios version:" CLR_RESET "\n");
    // With index_in_missing set, an index beyond the count is reported with that index rather than
    // with the count.
    return for_each_adapter(target, count, "show_all_rominfo", "adapter %d not mounted.\n", true, [&](int i) {
        if (get_flash_vbios_info(job, i) != 0) {
            LOG_ERROR_AS("show_all_rominfo", "Unable to obtain information of adapter %d.\n", i);
            return -1;
        }
        const adapter_entry& a = adapters.zel_barg[i];
        const rom_info& rom = rom_infos[i];
        // PCCID prints the device ID and then the vendor ID, both in hex and with no separator.
        std::printf("adapter %4d; BUSID %8s; PCCID=%X%X \n", a.adapter_num, a.busid, a.device_id, a.vendor_id);
        std::printf("\t%-32s %s %-14s\n", "Asic Family", ":", "kacu(Slave)");
        std::printf("\t%-32s %s %-14s\n", "Flash Type", ":", rom.flash.name);
        print_rows("\t%-32s %s %-14s\n", rom.rows);
        json::value& rec = json_record();
        rec.set("device_id", a.device_id);
        rec.set("vendor_id", a.vendor_id);
        rec.set("asic_family", "kacu(Slave)");
        rec.set("flash_type", rom.flash.name);
        rec.set("flash_jedec_id", hex_text(rom.flash.jedec, 6));
        rec.set("flash_size_bytes", rom.flash.size);
        put_rows(rec, rom.rows);
        // The separator appears only between adapters when every adapter is shown.
        if (target.all)
            std::printf("---------------------------------------------------------------- \n");
        return 0;
    });
}

int show_all_opninfo(const kaflash_job&, const adapter_target& target)
{
    int count = 0;
    if (drv_smn_get_zel_adptinfo(&adapters, &count) != 0)
        return -1;
    std::printf(CLR_BGREEN "Print opn Info:" CLR_RESET "\n");
    return for_each_adapter(target, count, "show_all_opninfo", "only have %d ZEL\n", false, [&](int i) {
        // Only the low 16 bits of the raw OPN are kept, shown as 4 hex digits in the JSON record.
        const uint32_t opn = drv_get_raw_board_opn(i) & 0xFFFF;
        std::printf("adapter %d %7s: %X\n", i, adapters.zel_barg[i].busid, opn);
        json_record().set("opn", hex_text(opn, 4));
        return 0;
    });
}

int show_all_ssinfo(const kaflash_job&, const adapter_target& target)
{
    int count = 0;
    if (drv_smn_get_zel_adptinfo(&adapters, &count) != 0)
        return -1;
    std::printf(CLR_BGREEN "Print security state:" CLR_RESET "\n");
    return for_each_adapter(target, count, "show_all_ssinfo", "only have %d ZEL\n", false, [&](int i) {
        drv_print_security_state(i);
        if (json_lines_enabled()) {
            const std::string state = drv_get_security_state_name();
            // An empty state name is recorded as null.
            json_record().set("security_state", state.empty() ? json::value() : json::value(state));
        }
        return 0;
    });
}

// Families without VTLB images go straight to the size-based Palen reading, without get_file_type.
// For the others, a combined file prints its front image at 0 and then its rear image at half the
// combined length. A front failure returns before the rear is read. Any other kind prints one
// image at 0.
int get_vbiosinfo_from_file(const family_desc& family, const std::string& path)
{
    std::printf(CLR_BGREEN "Print %s vbios version:" CLR_RESET "\n", path.c_str());
    if (!family.vtlb_images)
        return palen_file_info(family, path);
    const int kind = get_file_type(path, family);
    if (kind < 0) {
        LOG_ERROR("get file type %s failed\n", path.c_str());
        return -1;
    }
    const file_data file = read_whole_file(path);
    if (!file.ok) {
        LOG_ERROR("open %s failed\n", path.c_str());
        return -1;
    }
    json_record().set("file_size_bytes", file.bytes.size());
    uint64_t offset = 0;
    if (kind == FILE_COMBINED) {
        std::printf("Print the vbios info of the first %dM firmware file: \n", 1);
        if (vtlb_file_image(family, path, file.bytes, 0) != 0)
            return -1;
        std::printf("\nPrint the vbios info of the rear %dM firmware file: \n", 1);
        offset = family.combined_length / 2;
    }
    return vtlb_file_image(family, path, file.bytes, offset);
}


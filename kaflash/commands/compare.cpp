// --compare: an image file with the flash of a card (read back through a save
// job) or with another file.
#include "kaflash/commands/compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "kaflash/commands/commands.h"
#include "kaflash/commands/dispatch.h"
#include "kaflash/commands/save.h"
#include "kaflash/flash/burn.h"
#include "kaflash/flash/job.h"
#include "kaflash/image/image_file.h"
#include "kaflash/image/package.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "spi_flash.h"
#include "vbios_image.h"

namespace {

// Addresses listed in a compare's record.
constexpr size_t FIRST_MISMATCHES_MAX = 16;

// The byte comparison of the two images a compare looked at, for its record (the
// family's comparison may pass fields it ignores): the first differing offsets,
// `base` being the offset of the images in the file, or 0 in the flash. A second
// call (the rear half of a combined file) adds to the first. The caller sets
// "compared_bytes".
// A comparison that found a difference failed without an error line of its own
// (the text reports it as a note or a warning); its record says so.
void record_difference(int result)
{
    // The note is added only when the record holds no error yet, so an earlier error (a failed
    // read, a bad header) stays the record's reason.
    if (result != 0 && !json_record_has_error())
        json_record_note_error("the images differ");
}

void record_mismatches(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t base)
{
    // In text mode nothing is collected.
    if (!json_lines_enabled())
        return;
    json::value& rec = json_record();
    // An existing list is reused, so the rear-half call appends to the front half's entries
    // instead of replacing them.
    json::value* list = rec.find("first_mismatches");
    if (!list)
        list = &rec.set("first_mismatches", json::value::array());
    // The scan covers only the shorter span, and it stops once the list holds 16 entries across
    // all calls. Example: with base 0x200000, a difference at i = 5 is listed as 0x200005.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n && list->size() < FIRST_MISMATCHES_MAX; ++i)
        if (a[i] != b[i])
            list->push(base + i);
}

// 0xC0000 is 768 KiB, the size the skip messages quote.
constexpr uint32_t COMPARE_LIMIT = 0xC0000;   // the valid flash data
constexpr uint32_t VTLB_LOCATION_MAX = 0xBFFFF;
constexpr uint32_t THM_FLAG = 1u << 9;
// The limit passed when looking up the DF coefficient block in a GRV image.
constexpr uint32_t GRV_LOCATION_LIMIT = 0x200000;

const char* const STARS = "*************************** ";

// Bytes of an image per comparison: the VBIOS part, or all 2 MiB of GRV/HRV.
uint32_t compare_length(const family_desc& f) { return f.compare_length; }

uint32_t le32(std::span<const uint8_t> img, uint64_t off)
{
    // v starts at zero, so any byte that image_le32 does not write reads as zero.
    uint32_t v = 0;
    image_le32(img, off, &v);
    return v;
}

// The blocks at [location, location + size) of both images, bounded by `limit`
// and by the images (a block that reaches beyond them is compared where it lies).
bool blocks_equal(std::span<const uint8_t> a, std::span<const uint8_t> b, uint64_t location, uint64_t size,
                  uint64_t limit)
{
    // end is the smallest of location + size, the limit and both image sizes. Example: location
    // 0xBFF00, size 0x200, limit 0xC0000 gives end 0xC0000, so 0x100 bytes are compared.
    uint64_t end = location + size;
    end = end < limit ? end : limit;
    end = end < a.size() ? end : a.size();
    end = end < b.size() ? end : b.size();
    // An empty range (the block starts at or past end) counts as equal.
    if (location >= end)
        return true;
    return std::memcmp(a.data() + location, b.data() + location, size_t(end - location)) == 0;
}

void line(const char* text) { std::printf("%s\n", text); }

// ---- head table ---------------------------------------------------------------

// The OPN block of two images differs: which differences are expected.
int opn_block_differs(const family_desc& f, std::span<const uint8_t> a, std::span<const uint8_t> b,
                      const vtlb_entry& e)
{
    // The buffers are zero-filled, so bytes that vtlb_block_copy does not write compare equal in
    // both.
    uint8_t ba[VTLB_OPN_BLOCK_MAX] = {}, bb[VTLB_OPN_BLOCK_MAX] = {};
    vtlb_block_copy(a, e, VTLB_OPN_BLOCK_MAX, ba);
    vtlb_block_copy(b, e, VTLB_OPN_BLOCK_MAX, bb);
    const size_t same_to = f.opn_block_compared;   // product bytes from +4
    // A difference from offset 4 up to the family's opn_block_compared is a real mismatch,
    // whatever the OPN or flag bytes hold.
    if (std::memcmp(ba + 4, bb + 4, same_to - 4) != 0)
        return -1;
    // The OPN value is the first two bytes of the block.
    const bool opn_differs = std::memcmp(ba, bb, 2) != 0;
    if (f.opn_block_thm_flag) {
        uint32_t fa = 0, fb = 0;
        std::memcpy(&fa, ba + 24, 4);
        std::memcpy(&fb, bb + 24, 4);
        if (fa != fb) {
            // Example: flags 0x200 and 0x0 differ in bit 9, so the result is a warning and 0.
            // Flags 0x1 and 0x0 leave bit 9 equal, so the result is -1.
            if (!((fa ^ fb) & THM_FLAG))
                return -1;
            std::printf("\t\tWARNING: Only The thm flag(0x%08x, 0x%08x) does not match, So there is no need to pay "
                        "attention!\n",
                        fa, fb);
            return 0;
        }
    }
    // Neither the flag nor the OPN explains the block mismatch, so it fails.
    if (!opn_differs)
        return -1;
    line("\t\tWARNING: Only Opn value does not match, Perhaps manually modified while burning VBIOS! ");
    return 0;
}

// The DF coefficient type counts only for families that have df_coefficients set.
int psp_type_is_df(const family_desc& f, uint32_t type) { return f.df_coefficients && type == PSP_DF_COEF_ENTRY_TYPE; }

bool open_read(const std::string& path, const char* func, std::vector<uint8_t>* out)
{
    file_data d = read_whole_file(path);
    if (!d.ok) {
        log_error_at(func, __LINE__, "open file %s failed\n", path.c_str());
        return false;
    }
    // The swap hands over the read bytes without copying them.
    out->swap(d.bytes);
    return true;
}

// `length` bytes of a file from `offset`; false after the error line when it is shorter.
bool take(const std::vector<uint8_t>& file, size_t offset, uint32_t length, const std::string& path,
          const char* func, std::vector<uint8_t>* out)
{
    // offset is checked first, so size - offset cannot wrap. Example: a 0x100000-byte file, offset
    // 0xE0000 and length 0xC0000 leave 0x20000 bytes, which is too few, so the call fails.
    if (offset > file.size() || file.size() - offset < length) {
        log_error_at(func, __LINE__, "read file %s failed\n", path.c_str());
        return false;
    }
    out->assign(file.begin() + long(offset), file.begin() + long(offset + length));
    return true;
}

// The user's image for a compare with the flash, positioned as the family takes
// it; false after the lines.
bool user_image_for_flash(const kaflash_job& job, const std::string& path, uint32_t temp_size,
                          std::vector<uint8_t>* out)
{
    const family_desc& f = job.family;
    constexpr const char* func = "compare_rom_with_files";
    std::vector<uint8_t> file;
    if (!open_read(path, func, &file))
        return false;
    // The file size is recorded before any later check can fail, so the record carries it even on
    // failure.
    json_record().set("file_size_bytes", file.size());
    const uint32_t length = compare_length(f);
    size_t offset = 0;
    // A file exactly twice the saved flash holds two images; the security class picks the half.
    // Example: temp_size 0x200000 and a 0x400000 file print 2M, and a signed class takes the rear
    // half at offset 0x200000.
    if (file.size() == 2ull * temp_size) {
        const unsigned mib = temp_size >> 20;
        if (drv_get_security_class() == IMAGE_TYPE_SIGN) {
            std::printf("Select rear %dM of firmware file. \n", mib);
            offset = temp_size;
        } else {
            std::printf("Select first %dM of firmware file. \n", mib);
        }
    } else if (f.encrypted_packages && file.size() > f.combined_length) {
        if (le32(file, 0) != DECRYPT_FLAG) {
            LOG_ERROR_AS("compare_rom_with_files", "vbios file error, please check decrypt flag!\n");
            return false;
        }
        if (image_type_of(job) == IMAGE_TYPE_SIGN) {
            line("NOTE: compare with the decrypt vbios file: ");
            out->assign(length, 0);
            return decrypt_package_image(file, *out, func) == 0;
        }
        offset = PACKAGE_IMAGE_OFFSET;
    }
    // Any other file is taken from offset 0 and must hold at least the compare length.
    return take(file, offset, length, path, func, out);
}

class TempFile {
public:
    explicit TempFile(std::string name) : name_(std::move(name)) {}
    ~TempFile() { remove(); }
    // Created anew in the working directory, 0600: the program runs as root in
    // directories others may write, so whatever stands under the name (a
    // symbolic or hard link planted there) is unlinked, never opened, and the
    // file is made exclusively.
    bool create()
    {
        if (unlink(name_.c_str()) != 0 && errno != ENOENT) {
            LOG_ERROR_AS("read_zelrom_to_file", "open file %s failed\n", name_.c_str());
            return false;
        }
        const int fd = open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            LOG_ERROR_AS("read_zelrom_to_file", "open file %s failed\n", name_.c_str());
            if (errno == ELOOP)
                LOG_ERROR_AS("read_zelrom_to_file", "%s is a symbolic link, which is not followed\n", name_.c_str());
            return false;
        }
        // created_ is set only once the exclusive open has succeeded, so remove unlinks only a
        // file this object made.
        created_ = true;
        // The descriptor is closed at once; the save job writes the file by its name.
        close(fd);
        return true;
    }
    // Removed on every way out; a failure is reported once.
    void remove()
    {
        if (!created_)
            return;
        // created_ is cleared before the unlink, so the destructor after an explicit remove does
        // nothing.
        created_ = false;
        if (unlink(name_.c_str()) != 0 && errno != ENOENT)
            LOG_ERROR_AS("compare_vbios_file_with_rom", "Delete temp file faile.\n");
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool created_ = false;
};

// The save of the flash a compare reads back: a job of its own, so the settings
// of the command line stay as they are.
kaflash_job save_job_of(const kaflash_job& job, const std::string& path)
{
    kaflash_job save(job.family);
    // The command-line settings are copied, then overridden to make this a save of the image area.
    // erase_kb is the flash size in KiB; for example 0x200000 bytes gives 2048.
    save.settings = job.settings;
    job_settings& rs = save.settings;
    rs.image_file = path;
    rs.command = &command_row_of(PRIMARY_SAVE);
    rs.area = AREA_IMAGE;
    rs.erase_kb = job.family.flash_size / 1024;
    rs.read_mode = READ_PAGES;
    save.save_private = true;
    return save;
}

int compare_flash_image(const kaflash_job& job, int adapter, const std::string& path)
{
    const family_desc& f = job.family;
    // The temp name carries the adapter number, for example temp_rom_vbios_1.bin.
    TempFile temp("temp_rom_vbios_" + std::to_string(adapter) + ".bin");
    const char* cant_read = f.compare_cant_read;
    std::printf(f.compare_title, adapter);
    if (!temp.create()) {
        LOG_ERROR_AS("compare_vbios_file_with_rom", "%s", cant_read);
        return -1;
    }
    json::value& rec = json_record();
    int r;
    {
        // The block ends the save job's lifetime before the temp file is read back.
        kaflash_job save = save_job_of(job, temp.name());
        // The current adapter is set before dispatching, just as the module's own dispatch does.
        drv_smn_set_current_adapter(adapter);
        r = flash_dispatch(save, adapter);
    }
    if (r != 0) {
        LOG_ERROR_AS("compare_vbios_file_with_rom", "%s", cant_read);
        return -1;
    }
    std::vector<uint8_t> rom_file, rom, user;
    if (!open_read(temp.name(), "compare_rom_with_files", &rom_file))
        return -1;
    // The size of the saved flash is what lets user_image_for_flash recognise a file that holds
    // two images.
    if (!user_image_for_flash(job, path, uint32_t(rom_file.size()), &user))
        return -1;
    // The flash image is cut to the compare length; a saved file shorter than that fails here.
    if (!take(rom_file, 0, compare_length(f), temp.name(), "compare_rom_with_files", &rom))
        return -1;
    const int result = compare_images(f, user, rom);
    rec.set("flash_size_bytes", rom_file.size());
    rec.set("matched", result == 0);
    record_mismatches(user, rom, 0);
    // As record_mismatches requires, the caller sets compared_bytes, to the shorter image's
    // length.
    rec.set("compared_bytes", std::min(user.size(), rom.size()));
    if (result == 0)
        std::printf("Note: Vbios file and rom compare PASS\n");
    else
        log_warning("Vbios files and rom compare Mismatch!\n");
    // The file is removed before returning so it is gone before the record closes; the destructor
    // covers the early returns.
    temp.remove();
    return result;
}

// One adapter's compare as a record.
int compare_vbios_file_with_rom(const kaflash_job& job, int adapter, const std::string& path)
{
    char bus[64] = "";
    // An adapter out of range, or a failed bus lookup, leaves the bus empty, and the record still
    // begins.
    if (adapter >= drv_smn_get_zel_dev_num() || drv_smn_get_zel_dev_busid(adapter, bus) != 0)
        bus[0] = 0;
    json_record_begin("compare", bus);
    json_record().set("index", adapter);
    json_record().set("file", path);
    const int r = compare_flash_image(job, adapter, path);
    // matched is added as false when the compare stopped before setting it, so every record has
    // the field.
    if (!json_record().find("matched"))
        json_record().set("matched", false);
    record_difference(r);
    json_record_end(r == 0);
    return r;
}

}  // namespace

// ---- comparisons ----------------------------------------------------------------

int vtlb_head_compare(const family_desc& f, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    // The head's offset is read from image a at VBIOS_VTLB_PTR and is used for both images.
    const uint32_t off = le32(a, VBIOS_VTLB_PTR);
    if (off > VBIOS_LOCATION_LIMIT || a.size() < VBIOS_VTLB_PTR + 4) {
        std::printf("\tERROR: vtlb_offset invalid!! vtlb_offset=0x%08x\n", off);
        return -1;
    }
    vtlb_head ha{}, hb{};
    // Each copy is bounded by the bytes left after off, and is zero when off lies past the end.
    // The rest of the header stays zero, and the cookie and entry checks then see that.
    const size_t na = off < a.size() ? std::min<size_t>(sizeof ha, a.size() - off) : 0;
    const size_t nb = off < b.size() ? std::min<size_t>(sizeof hb, b.size() - off) : 0;
    std::memcpy(&ha, a.data() + off, na);
    std::memcpy(&hb, b.data() + off, nb);
    // total_entries is bounded by VTLB_MAX_ENTRIES before entries[i] is indexed below.
    if (ha.cookie != VTLB_COOKIE || hb.cookie != VTLB_COOKIE || ha.total_entries > VTLB_MAX_ENTRIES ||
        hb.total_entries > VTLB_MAX_ENTRIES) {
        line("\t  ERROR: Get File1 or File2 VBIOS Header FAIL. Can't compare! ");
        return -1;
    }
    if (ha.checksum != hb.checksum) {
        line("\t  ERROR: VTBLE header checksum difference between File1 and File2");
        return -1;
    }
    if (ha.total_entries != hb.total_entries) {
        std::printf("\t  ERROR: Total Entries number difference between File1(%d) and File2(%d) \n",
                    int(ha.total_entries), int(hb.total_entries));
        return -1;
    }
    for (uint32_t i = 0; i < ha.total_entries; ++i) {
        const vtlb_entry& ea = ha.entries[i];
        const vtlb_entry& eb = hb.entries[i];
        if (ea.type != eb.type) {
            std::printf("\t  ERROR: VTLB Entries type difference! entry index: %d \n", int(i));
            return -1;
        }
        if (ea.location != eb.location || ea.size != eb.size) {
            std::printf("\t  ERROR: VTLB Entries(%d) location or size difference! \n", int(i));
            return -1;
        }
        std::printf("\t VTLB Entry[%d] type: 0x%04x ", int(i), ea.type);
        // Entries starting past 0xBFFFF, or of size zero, pass without any byte comparison.
        if (ea.location > VTLB_LOCATION_MAX || ea.size == 0) {
            std::printf("%sPass \n", STARS);
            std::printf("\t\tVTLB Entry[%d](address:0x%08x, Size:0x%08x) location exceeded the valid flash data "
                        "size(768K), Don't need do compare! \n",
                        int(i), ea.location, ea.size);
            continue;
        }
        if (blocks_equal(a, b, ea.location, ea.size, COMPARE_LIMIT)) {
            std::printf("%sPass \n", STARS);
            continue;
        }
        std::printf("%sMismatch \n", STARS);
        // Only an OPN block explained by opn_block_differs, or a UMC block in a family with
        // needs_umc_block, lets the loop go on after a mismatch; any other block fails at once.
        if (ea.type == VTLB_OPN_BLOCK) {
            if (opn_block_differs(f, a, b, ea) != 0)
                return -1;
        } else if (ea.type == VTLB_UMC_PARA && f.needs_umc_block) {
            line("\t\tWARNING: UMC parameter does not match, Perhaps the configuration of UMC was manually modified "
                 "while burning VBIOS! ");
        } else {
            return -1;
        }
    }
    return 0;
}

int psp_data_compare(const family_desc& f, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    uint32_t off = 0;
    // The directory offset is taken from image a alone; b is read at the same offset.
    vbios_psp_data_offset(a, &off);
    if (off > VBIOS_LOCATION_LIMIT) {
        std::printf("\tERROR: psp_data_offset invalid!! psp_data_offset=0x%08x\n", off);
        return -1;
    }
    // A fast path: if everything from the directory to the 768 KiB limit is equal, no parsing is
    // needed. Example: off 0x80000 compares 0x40000 bytes.
    if (blocks_equal(a, b, off, COMPARE_LIMIT - off, COMPARE_LIMIT))
        return 0;
    psp_directory da{}, db{};
    psp_directory_read(a, off, &da);
    psp_directory_read(b, off, &db);
    if (!psp_directory_valid(da) || !psp_directory_valid(db)) {
        line("\t  ERROR: Get File1 or File2 PSP data FAIL. Can't compare! ");
        return -1;
    }
    if (da.checksum != db.checksum) {
        line("\t  ERROR: PSP data header difference between file1 and File2 ");
        return -1;
    }
    if (da.total_entries != db.total_entries) {
        std::printf("\t  ERROR: PSP data Total Entries difference between file1(%d) and File2(%d) \n",
                    int(da.total_entries), int(db.total_entries));
        return -1;
    }
    for (uint32_t i = 0; i < da.total_entries; ++i) {
        const psp_entry& ea = da.entries[i];
        const psp_entry& eb = db.entries[i];
        if (ea.type != eb.type) {
            std::printf("\t  ERROR: Psp data Entries type difference! entry index: %d \n", int(i));
            return -1;
        }
        std::printf("\t PSP data Entry[%d] type: 0x%04x ", int(i), ea.type);
        if (ea.location != eb.location || ea.size != eb.size) {
            std::printf("%sMismatch \n", STARS);
            std::printf("\t\tERROR: Psp data Entries(%d) location or size difference! \n", int(i));
            return -1;
        }
        // Entries inside the range are compared byte for byte. Entries beyond it, or of size zero,
        // print Unknown and do not fail the compare.
        if (ea.location < COMPARE_LIMIT && ea.size != 0) {
            if (!blocks_equal(a, b, ea.location, ea.size, COMPARE_LIMIT)) {
                std::printf("%sMismatch \n", STARS);
                return -1;
            }
            std::printf("%sPass \n", STARS);
            continue;
        }
        std::printf("%sUnknown \n", STARS);
        if (psp_type_is_df(f, ea.type))
            line("\t\tThis DF coef item will be compared separately in the future!");
        else
            std::printf("\t\tPSP Entry[%d](address: 0x%08x, Size: 0x%08x) Location exceeded the valid flash data "
                        "size(768K), Don't need do compare! \n",
                        int(i), uint32_t(ea.location), ea.size);
    }
    return 0;
}

// Bytes before the PSP data offset are not compared. An offset past the limit leaves nothing to
// compare and returns 0 with no line.
int vbios_compare(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    uint32_t off = 0;
    vbios_psp_data_offset(a, &off);
    if (off > COMPARE_LIMIT)
        return 0;
    const size_t end = std::min<size_t>({COMPARE_LIMIT, a.size(), b.size()});
    // The first differing byte is printed, and the compare stops there. Example: a[0x80010] = 0x12
    // against b[0x80010] = 0x34 prints addr=0x80010 and fails.
    for (size_t i = off; i < end; ++i) {
        if (a[i] != b[i]) {
            std::printf("addr=0x%x,buf1[%x]=0x%x,buf2[%x]=0x%x\n", unsigned(i), unsigned(i), a[i], unsigned(i), b[i]);
            LOG_ERROR("compare vbios files failed!!!\n");
            return -1;
        }
    }
    log_success("compare vbios files success!\n");
    return 0;
}

int grv_compare(const family_desc& f, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    std::printf("\e[92mVbios head table: \n\e[0m");
    // The head and PSP results are printed but do not stop the run; they are combined only in the
    // final return.
    const int head = vtlb_head_compare(f, a, b);
    line(head == 0 ? "\tSuccess: Vbios head table compare ............. passed! "
                   : "\tERROR: Vbios head table compare ............. Mismatch! ");
    std::printf("\e[92mPSP DATA: \n\e[0m");
    const int psp = psp_data_compare(f, a, b);
    line(psp == 0 ? "\tSuccess: PSP DATA compare ..................... passed! "
                  : "\tERROR: PSP DATA compare ...................... Mismatch! ");
    std::printf("\e[92mDF coef: \n\e[0m");
    uint64_t location = 0;
    uint32_t size = 0;
    // The DF block is located in image a alone. A failed lookup or a mismatch returns -1 at once,
    // before the combined result.
    if (vbios_get_psp_block_info(a, PSP_DF_COEF_ENTRY_TYPE, &location, &size, GRV_LOCATION_LIMIT, true) != 0) {
        LOG_ERROR_AS("vbios_compare", "Get DF coef segment address or size FAIL!\n");
        return -1;
    }
    // This range is bounded by RV_FLASH_SIZE rather than the 768 KiB limit, so a DF block beyond
    // 0xC0000 is still compared.
    if (!blocks_equal(a, b, location, size, RV_FLASH_SIZE)) {
        line("\tERROR: DF coef compare ...................... Mismatch! ");
        return -1;
    }
    line("\tSuccess: DF coef compare ...................... passed! ");
    return head == 0 && psp == 0 ? 0 : -1;
}

int rt_compare(const family_desc& f, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    line(" Vbios head table: ");
    // Both parts always run, so both report lines print even when the first one fails.
    const int head = vtlb_head_compare(f, a, b);
    line(head == 0 ? "\tSuccess: Vbios head table compare ............. passed! "
                   : "\tERROR: Vbios head table compare ............. Mismatch! ");
    line(" PSP DATA: ");
    const int psp = psp_data_compare(f, a, b);
    line(psp == 0 ? "\tSuccess: PSP DATA compare ................... passed! "
                  : "\tERROR: PSP DATA compare ................... Mismatch! ");
    return head == 0 && psp == 0 ? 0 : -1;
}

int compare_images(const family_desc& f, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    // The family's own compare function picks which of the comparisons above runs.
    return f.compare(f, a, b);
}

int palen_compare(const family_desc&, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    return vbios_compare(a, b);
}

int compare_vbios_and_zelrom(const kaflash_job& job, const std::string& path)
{
    const job_settings& rs = job.settings;
    std::printf("Orvane Firmware Comparison. Comparing %s with ZEL flash rom: \n\n", path.c_str());
    // A valid single index takes precedence over all_adapters; for example, all_adapters with
    // adapter 1 compares only adapter 1. The loop goes on after a failure, so each adapter gets
    // its record.
    if (rs.all_adapters && (rs.adapter < 0 || rs.adapter >= MAX_KAFLASH_ADAPTERS)) {
        int result = 0;
        const int count = drv_smn_get_zel_dev_num();
        for (int i = 0; i < count; ++i)
            if (compare_vbios_file_with_rom(job, i, path) != 0)
                result = -1;
        return result;
    }
    // With no adapter given, adapter 0 is used.
    const int adapter = rs.adapter == NO_ADAPTER ? 0 : rs.adapter;
    if (adapter < 0 || adapter >= MAX_KAFLASH_ADAPTERS) {
        LOG_ERROR("Please specify the correct adapter index!\n");
        return -1;
    }
    return compare_vbios_file_with_rom(job, adapter, path);
}

int compare_vbios_files(const family_desc& family, const std::string& path1, const std::string& path2)
{
    std::printf("Orvane Firmware Comparison. Comparing %s with %s: \n", path1.c_str(), path2.c_str());
    const char* func = "compare_vbios_files";
    struct stat s1 {}, s2 {};
    // Sizes compare only between regular files; anything else is refused when read.
    const bool st1 = stat(path1.c_str(), &s1) == 0 && S_ISREG(s1.st_mode);
    const bool st2 = stat(path2.c_str(), &s2) == 0 && S_ISREG(s2.st_mode);
    json::value& rec = json_record();
    rec.set("file2", path2);
    // matched is preset to false, so every early return leaves it false.
    rec.set("matched", false);
    if (st1)
        rec.set("file_size_bytes", uint64_t(s1.st_size));
    if (st2)
        rec.set("file2_size_bytes", uint64_t(s2.st_size));
    // A size mismatch between regular files is caught before either file is read.
    if (st1 && st2 && s1.st_size != s2.st_size) {
        LOG_ERROR("%s", family.compare_size_differs);
        std::printf("%s size = %d; %s size = %d\n", path1.c_str(), int(s1.st_size), path2.c_str(), int(s2.st_size));
        return -1;
    }
    std::vector<uint8_t> f1, f2;
    if (!open_read(path1, func, &f1) || !open_read(path2, func, &f2))
        return -1;
    // The check is repeated on the bytes actually read, which covers files that stat could not
    // size.
    if (f1.size() != f2.size()) {
        LOG_ERROR("%s", family.compare_size_differs);
        std::printf("%s size = %d; %s size = %d\n", path1.c_str(), int(f1.size()), path2.c_str(), int(f2.size()));
        return -1;
    }
    const uint32_t length = compare_length(family);
    // An encrypted package larger than the combined length has its image at PACKAGE_IMAGE_OFFSET
    // in both files; otherwise the image starts at 0.
    const size_t base = family.encrypted_packages && f1.size() > family.combined_length ? PACKAGE_IMAGE_OFFSET : 0;
    std::vector<uint8_t> a, b;
    std::printf("%s", family.compare_halves[0]);
    if (!take(f1, base, length, path1, func, &a) || !take(f2, base, length, path2, func, &b))
        return -1;
    int result = compare_images(family, a, b);
    record_mismatches(a, b, base);
    rec.set("compared_bytes", a.size());
    std::printf(result == 0 ? "\nNote: Vbios files compare-------------------------PASS "
                            : "\nNote: Vbios files compare-------------------------Mismatch ");
    // A file of exactly the combined length also has its rear half compared. Example:
    // combined_length 0x400000 compares from 0x200000, and compared_bytes doubles.
    if (f1.size() == family.combined_length) {
        std::printf("%s", family.compare_halves[1]);
        const size_t half = family.combined_length / 2;
        if (!take(f1, half, length, path1, func, &a) || !take(f2, half, length, path2, func, &b))
            return -1;
        const int rear = compare_images(family, a, b);
        record_mismatches(a, b, half);
        rec.set("compared_bytes", 2 * a.size());
        std::printf(rear == 0 ? "\nNote: Vbios files rear segm compare-------------------------PASS "
                              : "\nNote: Vbios files rear segm compare-------------------------Mismatch ");
        if (rear != 0)
            result = -1;
    }
    rec.set("matched", result == 0);
    record_difference(result);
    return result;
}

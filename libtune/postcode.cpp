// Post-code analysis.
#include "postcode.h"

#include <cstdio>
#include <cstring>

#include "flash_job_lock.h"
#include "image_pages.h"
#include "libtune.h"
#include "log.h"
#include "spi_flash.h"
#include "util.h"
#include "vbios_image.h"

namespace {

// The analysis reports under the name of its entry point, whichever step finds the fault.
constexpr const char* ANALYSIS = "vbios_postcode_analysis";

// One row of the lookup tables: the value compared with a code and the static text reported for
// it.
struct postcode_record {
    uint32_t code;
    const char* text;
};

// Compared with the whole 32-bit code: four of these are 16-bit values, the
// others 32-bit negative numbers, and the difference matters.
constexpr postcode_record bootcode_errors[] = {
    {0xFFFFFFFF, "unsupported interrupt"},
    {0xFFFFFFFD, "undef exception"},
    {0xFFFFFFFC, "abord exception"},
    {0xFFFFFFFB, "not recongnied security state"},
    {0xFFFFFFFA, "incorect entry type for Orvane publick key"},
    {0x0000FFF9, "ccp sha256 error"},
    {0xFFFFFFF7, "public key hash check failed"},
    {0xFFFFFFF6, "incorect entry type for psp fw boot loader"},
    {0x0000FFF5, "boot loader auth failed"},
    {0xFFFFFFF4, "psp directory checksum failed"},
    {0xFFFFFFF3, "psp directory max entries exceeded"},
    {0xFFFFFFF2, "psp directory min entries exceeded"},
    {0xFFFFFFF1, "boot loader size exceeded"},
    {0xFFFFFFEF, "fw load addr below minmun"},
    {0x0000FFED, "frefetch exception"},
    {0x0000FFEB, "recovery bootloader auth failed"},
    {0xFFFFFFE8, "psp combo directory invalide number of entries"},
    {0xFFFFFFE7, "psp combo directory checksum failed"},
    {0xFFFFFFE6, "psp combo directory chip id match not supported"},
    {0xFFFFFFE5, "valid psp directory not found in combo directory table"},
    {0xFFFFFFE2, "wrapped ikek entry not found in psp directory table"},
    {0xFFFFFFDD, "mp0 mbist failed"},
    {0xFFFFFFDB, "rsmu mbist failed"},
    {0xFFFFFFD8, "undefined root key select"},
    {0xFFFFFFD7, "tp tester set in secure state"},
    {0xFFFFFFD6, "boot rom post recovery boot loader read from flash failed"},
    {0xFFFFFFD5, "burn in mode set in secure state"},
    {0xFFFFFFD3, "boot en set in secure state"},
    {0xFFFFFFD2, "unsupported c2p message id"},
    {0xFFFFFFD0, "root key checksum failed"},
    {0xFFFFFFCF, "root key 2bit ecc error detected"},
    {0xFFFFFFBC, "intr fifo overflow"},
    {0xFFFFFFCC, "fw must encrypt in secure state"},
    {0xFFFFFFCB, "fw must sign in secure state"},
    {0xFFFFFFAF, "ccp aes error ikek"},
    {0xFFFFFFAE, "ccp aes error mek"},
    {0xFFFFFFAD, "ccp aes error fw"},
};

// Compared with bits 7..0, in this order: the second 0x59 row can never match,
// the first one wins.
constexpr postcode_record bootcode_stops[] = {
    {0x59, "blank 状态正常运行结束后的最终code"},
    {0x65, "无flash或者flash中数据各式不正确时，BootCode等待host端加载"},
    {0x59, "blank 状态进入ATE模式"},
    {0x44, "blank 状态进入烧录模式"},
    {0x8E, "跳转执行PSP，BootCode运行最后输出的postcode"},
};

// Compared with bits 7..0.
constexpr postcode_record bootcode_states[] = {
    {0x01, "a5 init done"},
    {0x02, "cold boot start"},
    {0x03, "fuse sense done"},
    {0x04, "assert psp ccp softset"},
    {0x05, "dfx fuse distribution complete"},
    {0x06, "TDR done"},
    {0x07, "smuio fuse distribution complete"},
    {0x08, "disable romstrap"},
    {0x09, "thm fuse distribution complete"},
    {0x0A, "early clk fuse distribution complete"},
    {0x0B, "startup voltage change complete"},
    {0x0C, "wait pll done"},
    {0x0D, "late clk fuse distribution complete"},
    {0x0E, "clk cold boot exit bypass"},
    {0x0F, "clk init done"},
    {0x10, "mp fuse distribution complete"},
    {0x11, "mp0 memory repair done"},
    {0x12, "mp1 memory repair done"},
    {0x13, "mp0 memory repair skiped"},
    {0x14, "clear bss"},
    {0x15, "post ext romsignature flag,Trace data bit[31:24]"},
    {0x16, "rsmu sec gasket init,Trace data bit[31:24]"},
    {0x17, "harvesting done"},
    {0x18, "baco exit done"},
    {0x19, "post ip rsmu WDT enable loop index,Trace data bit[31:24]"},
    {0x1A, "ips rsmu WDT enabled"},
    {0x1B, "deassert psp ccp softset"},
    {0x1C, "post ips coldreset deassert loop index,Trace data bit[31:24]"},
    {0x1D, "ips coldreset deasserted"},
    {0x1E, "cold boot done"},
    {0x30, "clk warm boot exit bypass"},
    {0x31, "root key 1bit ecc error detected and corrected"},
    {0x32, "root key no ecc error detected"},
    {0x33, "post root key load from rom,Trace data bit[31:24]"},
    {0x34, "root key loaded"},
    {0x35, "post decrypt root key loaded from rom,Trace data bit[31:24]"},
    {0x36, "decrypt key loaded"},
    {0x37, "rom0 key loaded"},
    {0x38, "ccp key distribution complete"},
    {0x39, "enable DBGU1"},
    {0x3A, "rom page buffer enbale"},
    {0x3B, "post rsmus fuse distribution loop index,Trace data bit[31:24]"},
    {0x3C, "rsmu fuse distribution done"},
    {0x3D, "post rsmus secure fuse distribution loop index,Trace data bit[31:24]"},
    {0x3E, "rsmu secure fuse distribution done"},
    {0x3F, "secure unlock done"},
    {0x40, "load pinstraps done"},
    {0x41, "post rsmu sms loop index,Trace data bit[31:24]"},
    {0x42, "rsmu sms started"},
    {0x43, "post mcm config init done,Trace data bit[31:24]"},
    {0x44, "burn in mode"},
    {0x45, "post rsum fuse distribution done loop index,Trace data bit[31:24]"},
    {0x46, "rsum fuse distribution done"},
    {0x47, "sms pcs4 done"},
    {0x48, "pcie load ucode done"},
    {0x49, "pcie distribute fuse done"},
    {0x4A, "pcie phy calibration done"},
    {0x4B, "pcie init done"},
    {0x4C, "rsmu sms done"},
    {0x4D, "rsmu mbist passed"},
    {0x4E, "reset L released"},
    {0x4F, "clk warmreset skip exit bypass"},
    {0x50, "clk deassert warmreset"},
    {0x51, "post ip hardreset deassert loop index,Trace data bit[31:24]"},
    {0x52, "ip hardreset deasserted"},
    {0x53, "load clk fuse final DID done"},
    {0x54, "bcBIO init done"},
    {0x55, "pcie link training done"},
    {0x56, "warm boot done"},
    {0x57, "deassert LX3 reset"},
    {0x58, "warm reset handler enabled on tester"},
    {0x59, "boot done"},
    {0x5A, "warm reset handler enabled"},
    {0x60, "secure boot"},
    {0x61, "proto boot"},
    {0x62, "ccp disable"},
    {0x63, "psp combo mode"},
    {0x64, "post boot source,Trace data bit[31:24]"},
    {0x65, "driver mailbox enabled"},
    {0x66, "post actual boot source,Trace data bit[31:24]"},
    {0x67, "psp directory table read from flash"},
    {0x68, "public key read from flash,Trace data bit[31:24]"},
    {0x69, "public key hash check passed"},
    {0x6A, "post psp enc option flag,Trace data bit[31:24]"},
    {0x6B, "bootloader loaded"},
    {0x6C, "bootloader encrpt"},
    {0x6D, "psp fw diag boot loader"},
    {0x6E, "boot loader read from flash"},
    {0x6F, "boot loader auth failed"},
    {0x70, "revovery boot loader read from flash"},
    {0x71, "bootloader not sign"},
    {0x72, "bootloader auth failed"},
    {0x73, "revovery boot loader auth passed"},
    {0x74, "boot loader auth passed"},
    {0x75, "post ccp SM3 hash error,Trace data bit[31:24]"},
    {0x76, "post ccp SM2 digest error,Trace data bit[31:24]"},
    {0x77, "post ccp SM2 verify error,Trace data bit[31:24]"},
    {0x80, "pcie link reset done"},
    {0x81, "pcie link reset complete"},
    {0x82, "SRIOV enabled"},
    {0x83, "SRIOV disabled"},
    {0x84, "post acpi dstate transition completed,Trace data bit[31:24]"},
    {0x85, "post secintr id,Trace data bit[31:24]"},
    {0x86, "post secintr data,Trace data bit[31:24]"},
    {0x87, "swus link reset"},
    {0x88, "swus link reset cfg only"},
    {0x89, "swus link reset phy calib"},
    {0x8A, "swds link reset"},
    {0x8B, "swds link reset cfg only"},
    {0x8C, "ep link reset"},
    {0x8D, "ep link reset cfg only"},
    {0x8E, "disable secpm interrupts end"},
    {0xF0, "fastsim jump to sram"},
    {0xF1, "blank c2pmsg jump to sram"},
    {0xF2, "blank c2pmsg goto standby"},
    {0xF3, "blank c2pmsg chainlaod"},
    {0xF4, "fra mode jump to sram"},
    {0xFF, "postcode errcode, not hang. Trace data bit[31:24]"},
};

// Linear scan that returns the first row whose code equals the value, so an earlier duplicate
// hides a later one. Returns null when no row matches.
const char* find_text(std::span<const postcode_record> table, uint32_t code)
{
    for (const postcode_record& r : table)
        if (r.code == code)
            return r.text;
    return nullptr;
}

// What the VBIOS analysis found, kept apart from its report so that the flash
// can be read with the bus claimed and the lines printed after the release.
struct vbios_lookup {
    // outcome names the first check in vbios_postcode_lookup that stopped it. entry is filled for
    // location_invalid and walked, and table_truncated and name only for walked.
    enum { rom_header_invalid, psp_offset_invalid, directory_invalid, no_entry, location_invalid,
           walked } outcome;
    uint32_t value = 0;             // ROM header or PSP data offset of a failure
    psp_entry entry{};              // the table's entry, once found
    bool table_truncated = false;   // the entry's size reaches past the image
    const char* name = nullptr;     // the macro name, when walked and found
};

// Walks the post-code name table {code, one byte, NUL-terminated name} from byte
// 40 of the entry's block up to its size, never past the end of the image. Only
// the pages the walk reaches are read.
const char* find_macro_name(image_pages& image, const psp_entry& entry, uint32_t code)
{
    constexpr uint32_t records_start = 40;
    // end is the smaller of the block size and what the image still holds. A block of size 0x2000
    // at 0xBF000 in a 0xC0000 image ends at 0x1000 from the block start.
    const uint64_t end_in_image = image.bytes().size() - entry.location;  // location <= size checked
    const uint64_t end = entry.size < end_in_image ? entry.size : end_in_image;
    uint64_t off = records_start;
    while (off < entry.size) {
        // A record needs 5 header bytes plus at least the terminator, hence 6. Writing end - off,
        // rather than adding to off, keeps the test free of overflow.
        if (off >= end || end - off < 5 + 1)
            break;  // the record would run past the image
        // Only the pages under the 5-byte header are asked for before the header is read from
        // image.bytes().
        image.need(entry.location + off, 5);
        const uint8_t* rec = image.bytes().data() + entry.location + off;
        const uint32_t rec_code = uint32_t(rec[0]) | uint32_t(rec[1]) << 8 |
                                  uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
        const size_t room = size_t(end - off - 5);
        // room spans from the name's first byte to end. A length equal to room means no terminator
        // lies within it.
        const size_t len = image.text_length(entry.location + off + 5, room);
        if (len == room)
            break;  // unterminated name at the end of the image
        if (rec_code == code)
            return reinterpret_cast<const char*>(rec + 5);
        // Skips the code, the byte, the name and its terminator: a 7-character name advances off
        // by 13, from 40 to 53.
        off += 4 + 1 + len + 1;
    }
    return nullptr;
}

// The ROM header, the PSP directory and the table, each read when reached.
vbios_lookup vbios_postcode_lookup(image_pages& image, uint32_t code)
{
    vbios_lookup r{};
    // Called first because vbios_psp_data_offset and psp_directory_read take image.bytes()
    // directly rather than asking image for pages.
    vbios_need_psp_directory(image);
    uint32_t rom_header = 0, psp_offset = 0;
    if (!vbios_psp_data_offset(image.bytes(), &psp_offset, &rom_header)) {
        r.outcome = vbios_lookup::rom_header_invalid;
        r.value = rom_header;
        return r;
    }
    // Any offset at or past VBIOS_IMAGE_SIZE is refused, and its value is kept for the report.
    if (psp_offset > VBIOS_IMAGE_SIZE - 1) {
        r.outcome = vbios_lookup::psp_offset_invalid;
        r.value = psp_offset;
        return r;
    }
    psp_directory dir;
    if (!psp_directory_read(image.bytes(), psp_offset, &dir) || !psp_directory_valid(dir)) {
        r.outcome = vbios_lookup::directory_invalid;
        return r;
    }
    const psp_entry* entry = psp_directory_find(dir, USER_ROM_POSTCODE_ENTRY_TYPE);
    if (!entry) {
        r.outcome = vbios_lookup::no_entry;
        return r;
    }
    // Copied before the location check, so location_invalid also carries the entry.
    r.entry = *entry;
    // The location may be the very end of the flash data (0xC0000) but not beyond.
    if (entry->location > VBIOS_LOCATION_LIMIT || entry->location > image.bytes().size()) {
        r.outcome = vbios_lookup::location_invalid;
        return r;
    }
    r.outcome = vbios_lookup::walked;
    // Truncation is only flagged. The walk still runs, and find_macro_name keeps it within the
    // image.
    r.table_truncated = entry->size > image.bytes().size() - entry->location;
    r.name = find_macro_name(image, *entry, code);
    return r;
}

// Result of the most recent analysis, read through postcode_last_decode. Each of the three entry
// points resets it first, so a run that finds nothing never leaves an earlier result behind.
postcode_decode last_decode;

void vbios_cannot_analyze()
{
    printf("\t[Failed] The vbios postcode cannot be analyzed! \n");
}

// Prints at most one result line: the macro name when found, otherwise the cannot-be-analyzed
// line. no_entry logs nothing before that line. The other failures add a debug line only.
void vbios_postcode_report(const vbios_lookup& r, uint32_t code)
{
    switch (r.outcome) {
    case vbios_lookup::rom_header_invalid:
        LOG_DEBUG_AS(ANALYSIS, "\t  rom_header_offset invalid!! rom_header_offset=0x%08x\n", r.value);
        break;
    case vbios_lookup::psp_offset_invalid:
        LOG_DEBUG_AS(ANALYSIS, "\t  psp_data_offset invalid!! psp_data_offset=0x%08x\n", r.value);
        break;
    case vbios_lookup::directory_invalid:
        LOG_DEBUG_AS(ANALYSIS, "\t  ERROR: cookie or entry check fialed!\n");
        break;
    case vbios_lookup::no_entry:
        break;
    case vbios_lookup::location_invalid:
        LOG_DEBUG_AS(ANALYSIS, "data size error in USER_ROM_POSTCODE_ENTRY_TYPE entry\n");
        break;
    case vbios_lookup::walked:
        if (r.table_truncated)
            LOG_DEBUG_AS(ANALYSIS, "postcode table beyond the flash data: location 0x%llx size 0x%x\n",
                         (unsigned long long)r.entry.location, r.entry.size);
        if (r.name) {
            // last_decode keeps the name unfiltered; only the printed copy passes through
            // printable_text.
            last_decode = {"macro", r.name};
            // The name comes from the card's flash: it must not drive the terminal.
            printf("\t[NOTE] postcode:0x%x, macro name: %s \r\n", code, printable_text(r.name).c_str());
            return;
        }
        break;
    }
    vbios_cannot_analyze();
}

}  // namespace

const postcode_decode& postcode_last_decode() { return last_decode; }

// Errors are looked up with the whole code. drv_bootcode_postcode_analysis looks up stops and
// states with only the low byte.
const char* bootcode_error_text(uint32_t code) { return find_text(bootcode_errors, code); }
const char* bootcode_stop_text(uint32_t code) { return find_text(bootcode_stops, code); }
const char* bootcode_state_text(uint32_t code) { return find_text(bootcode_states, code); }

// Checks errors, then stops, then states, and returns at the first match. 0x0000FFF9 is reported
// as an error. 0x12340059 matches no error, and its low byte 0x59 hits the first stop row before
// the state table is reached.
void drv_bootcode_postcode_analysis(uint32_t code)
{
    last_decode = {"unknown", ""};
    if (const char* text = bootcode_error_text(code)) {
        last_decode = {"error", text};
        LOG_ERROR("[ERROR]bootcode run error! error describe: %s\n", text);
        return;
    }
    const uint32_t low = code & 0xFF;
    if (const char* text = bootcode_stop_text(low)) {
        last_decode = {"stop", text};
        printf("\t[NOTE] bootcode run stop: %s\n", text);
        return;
    }
    if (const char* text = bootcode_state_text(low)) {
        last_decode = {"state", text};
        printf("\t[INFO] bootcode run state: %s\n", text);
        return;
    }
    printf("\t[Failed] The bootcode postcode cannot be analyzed!\n");
}

void vbios_postcode_analysis_image(std::span<const uint8_t> image, uint32_t code)
{
    // Page fills copy straight from the span, whose size is given as the image size. The span must
    // stay alive for the whole call.
    last_decode = {"unknown", ""};
    image_pages pages(uint32_t(image.size()), SPI_PAGE_SIZE,
                      [image](uint8_t* out, uint32_t offset, uint32_t length) {
                          std::memcpy(out, image.data() + offset, length);
                      });
    vbios_postcode_report(vbios_postcode_lookup(pages, code), code);
}

void vbios_postcode_analysis(uint32_t code)
{
    last_decode = {"unavailable", ""};
    // Claimed and handed back in the middle of another process's flash job, the
    // bus would go to the firmware under that job: wait for it to end.
    const flash_job_lock job(drv_smn_get_current_adapter());
    // Without the job lock, or when the bus cannot be claimed, last_decode stays unavailable and
    // nothing is printed.
    if (!job.held() || drv_spi_bus_req() < 0)
        return;
    // Only the pages the analysis looks at, read while the bus is claimed.
    image_pages pages(VBIOS_IMAGE_SIZE, SPI_PAGE_SIZE, [](uint8_t* out, uint32_t offset, uint32_t length) {
        flash_read(out, offset, length);
    });
    // Every flash read happens here, while the bus is claimed. The report afterwards works only
    // from what the lookup returned and from pages already read.
    const vbios_lookup found = vbios_postcode_lookup(pages, code);
    // A failed release returns with no report, leaving last_decode as unavailable.
    if (drv_spi_bus_release() < 0)
        return;
    // Set only after the bus is handed back, so unavailable marks a run that could not finish its
    // flash access.
    last_decode = {"unknown", ""};
    vbios_postcode_report(found, code);
}

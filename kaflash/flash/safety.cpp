// Backup, journal, dry run and automatic restore around a write's first erase.
#include "kaflash/flash/safety.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "json_lines.h"
#include "kaflash/commands/commands.h"
#include "kaflash/image/image_file.h"
#include "kaflash/image/image_info.h"
#include "libtune.h"
#include "log.h"
#include "spi_flash.h"
#include "update_journal.h"
#include "vbios_image.h"

namespace {

// The chip's serial fuses (bits 31..0 and 63..32).
constexpr uint32_t SERIAL_FUSE_LO = 0x00000124, SERIAL_FUSE_HI = 0x00000128;
// Ranges shown in the text of a dry run; JSON has them all.
constexpr size_t RANGES_SHOWN = 16;
// These mark the version field of an image without a head table: 20 bytes at 0x224. The first kept
// area must therefore hold at least 0x238 bytes before it is read.
constexpr uint32_t PALEN_VERSION_AT = 0x224, PALEN_VERSION_LEN = 20;

// A half-open range of flash addresses, used for the bytes a write would change.
struct byte_range {
    uint32_t start, end;   // end exclusive
};

// The version text of the image the kept data starts with (empty when none).
std::string version_of(const family_desc& family, const std::vector<backup_area>& areas,
                       const std::vector<uint8_t>& data)
{
    // The version can only be read when the first kept area starts at flash offset 0, where the
    // image begins. The same length check also applies to the head-table path.
    if (areas.empty() || areas[0].offset != 0 || areas[0].size < PALEN_VERSION_AT + PALEN_VERSION_LEN)
        return {};
    // Areas sit back to back in data, so the first area.size bytes are the bytes of the first
    // area.
    const std::span<const uint8_t> image(data.data(), areas[0].size);
    if (!family.vtlb_images)
        return image_text(image, PALEN_VERSION_AT, PALEN_VERSION_LEN);
    // at is the read cursor for the head table, which starts at offset 0. If the head cannot be
    // read, the result is an empty version.
    uint32_t at = 0;
    vtlb_head head{};
    if (vbios_vtlb_read(image, &at, &head) != vtlb_status::ok)
        return {};
    // Takes the first VBIOS info entry whose version field fits wholly inside the image. The sum
    // is done in 64 bits so that a large location cannot wrap past the bounds check.
    for (uint32_t i = 0; i < head.total_entries; ++i)
        if (head.entries[i].type == VTLB_VBIOS_INFO &&
            uint64_t(head.entries[i].location) + VTLB_INFO_VERSION + VTLB_INFO_VERSION_LEN <= image.size())
            return image_text(image, head.entries[i].location + VTLB_INFO_VERSION, VTLB_INFO_VERSION_LEN);
    return {};
}

// What the ranges hold after the write: erased bytes, then the programs (which on
// NOR flash only clear bits). Without erased ranges, the programmed bytes.
void expected_after(std::span<const backup_area> erased, std::span<const flash_piece> programmed,
                    std::vector<backup_area>& areas, const std::vector<uint8_t>& old, std::vector<uint8_t>& after)
{
    // Erased ranges start as 0xFF; with no erase the old bytes stay in place. Each program is then
    // ANDed in, for example old 0x5A erased then programmed with 0x3C gives 0x3C, while the same
    // program without an erase gives 0x5A & 0x3C = 0x18.
    after.assign(old.size(), 0xFF);
    if (erased.empty())
        after = old;
    // at is the start of area a inside the concatenated old and after buffers.
    size_t at = 0;
    for (const backup_area& a : areas) {
        for (const flash_piece& p : programmed) {
            // These are the bounds of the overlap between the area and the piece. When lo >= hi
            // the two do not meet and the inner loop does nothing.
            const uint32_t lo = std::max(a.offset, p.addr), hi = std::min(a.offset + a.size, p.addr + p.len);
            for (uint32_t x = lo; x < hi; ++x)
                after[at + (x - a.offset)] &= p.data[x - p.addr];
        }
        at += a.size;
    }
}

// Joins differing bytes at neighbouring addresses into half-open ranges, even across area
// boundaries. For example, differences at 0x10, 0x11 and 0x13 give [0x10,0x12) and [0x13,0x14).
std::vector<byte_range> differing(const std::vector<backup_area>& areas, const std::vector<uint8_t>& old,
                                  const std::vector<uint8_t>& after)
{
    std::vector<byte_range> out;
    size_t at = 0;
    for (const backup_area& a : areas) {
        for (uint32_t i = 0; i < a.size; ++i) {
            if (old[at + i] == after[at + i])
                continue;
            const uint32_t addr = a.offset + i;
            if (!out.empty() && out.back().end == addr)
                out.back().end = addr + 1;
            else
                out.push_back({addr, addr + 1});
        }
        at += a.size;
    }
    return out;
}

// The JSON record gets every block start and every range, with exclusive ends. The text shows
// inclusive ends and at most RANGES_SHOWN ranges: 20 ranges print 16 lines and then "... and 4
// more ranges".
void report_dry_run(kaflash_job& job, std::span<const backup_area> erased, const std::vector<byte_range>& ranges)
{
    const int adapter = job.adapter;
    const char* bus = job.bus.c_str();
    json::value& rec = json_record();
    json::value blocks = json::value::array();
    size_t block_count = 0;
    // There is one block start per GUARD_BLOCK step. An area whose size is not a whole number of
    // blocks still lists its last partial block.
    for (const backup_area& a : erased)
        for (uint32_t b = a.offset; b < a.offset + a.size; b += GUARD_BLOCK, ++block_count)
            blocks.push(b);
    json::value diff = json::value::array();
    uint64_t bytes = 0;
    for (const byte_range& r : ranges) {
        json::value o = json::value::object();
        o.set("start", r.start);
        o.set("end", r.end);
        diff.push(std::move(o));
        bytes += r.end - r.start;
    }
    // The JSON fields are set before any text is printed, so they are present even when the
    // function returns early with nothing to change.
    rec.set("would_change", !ranges.empty());
    rec.set("differing_ranges", std::move(diff));
    rec.set("erase_blocks", std::move(blocks));
    std::printf("[adapter %d][%7s] dry run: nothing is erased or written\n", adapter, bus);
    for (const backup_area& a : erased)
        std::printf("[adapter %d][%7s] would erase 0x%06x-0x%06x (%u blocks of 64 KB)\n", adapter, bus, a.offset,
                    a.offset + a.size - 1, a.size / GUARD_BLOCK);
    if (ranges.empty()) {
        std::printf("[adapter %d][%7s] would change nothing: the flash holds this already\n", adapter, bus);
        return;
    }
    std::printf("[adapter %d][%7s] would change %" PRIu64 " bytes in %zu ranges:\n", adapter, bus, bytes,
                ranges.size());
    for (size_t i = 0; i < ranges.size() && i < RANGES_SHOWN; ++i)
        std::printf("    0x%06x-0x%06x\n", ranges[i].start, ranges[i].end - 1);
    if (ranges.size() > RANGES_SHOWN)
        std::printf("    ... and %zu more ranges\n", ranges.size() - RANGES_SHOWN);
}

// A card with a journal entry takes nothing but a restore. True when it may be written.
bool journal_allows(const kaflash_job& job)
{
    // A result of 0 means the card has no journal entry. A positive result means an entry is
    // present and filled in, and a negative one means the journal could not be read; both block
    // the write.
    journal_entry entry;
    const int r = journal_read(job.bus, entry);
    if (r == 0)
        return true;
    if (r > 0)
        LOG_ERROR("[adapter %d][%7s] an earlier update of this card was interrupted (%s, started %s); nothing is "
                  "written until it is restored: kaflash --index %d --restore\n",
                  job.adapter, job.bus.c_str(), entry.command.c_str(), entry.started_utc.c_str(), job.adapter);
    else
        LOG_ERROR("[adapter %d][%7s] the update journal could not be read; nothing is written\n", job.adapter,
                  job.bus.c_str());
    return false;
}

// An empty path, or a file that cannot be read, yields an empty hash rather than an error.
std::string file_sha256(const std::string& path)
{
    if (path.empty())
        return {};
    const file_data f = read_whole_file(path);
    return f.ok ? sha256_hex(f.bytes.data(), f.bytes.size()) : std::string();
}

// Setting refused tells the caller that nothing was erased and the write must not be retried.
int refuse(kaflash_job& job)
{
    job.guard.refused = true;
    return GUARD_REFUSED;
}

}  // namespace

// Widens the range outward to GUARD_BLOCK boundaries and clamps it to the flash. The end is
// computed in 64 bits so offset + size cannot wrap. A range starting one byte past a boundary, one
// block long, spans two blocks. An offset beyond flash_size gives an area of size 0.
backup_area erase_blocks_of(const char* name, uint32_t offset, uint32_t size, uint32_t flash_size)
{
    uint32_t start = offset / GUARD_BLOCK * GUARD_BLOCK;
    uint64_t end = (uint64_t(offset) + size + GUARD_BLOCK - 1) / GUARD_BLOCK * GUARD_BLOCK;
    if (end > flash_size)
        end = flash_size;
    if (start > end)
        start = uint32_t(end);
    return backup_area{name, start, uint32_t(end - start)};
}

// The two 32-bit fuse words form one 64-bit serial. A value of all zeros or all ones gives an
// empty text, and any other value prints as 16 hex digits, with text[17] leaving room for the
// terminator.
std::string card_serial_text()
{
    const uint64_t v = uint64_t(smn_read32(SERIAL_FUSE_HI)) << 32 | smn_read32(SERIAL_FUSE_LO);
    if (v == 0 || v == ~uint64_t(0))
        return {};
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// After the journal entry is written, later calls in the same dispatch, such as retries, go
// straight to writing without a new backup or journal entry. The order of steps is fixed: read the
// old bytes, work out the difference, handle a dry run, check the journal, handle --if-different,
// take the programs-only path, and finally do the backup and journal.
int guard_before_erase(kaflash_job& job, std::span<const backup_area> erased, std::span<const flash_piece> programmed,
                       bool restorable)
{
    write_guard& g = job.guard;
    if (g.begun)
        return GUARD_WRITE;
    const job_settings& rs = job.settings;
    json::value& rec = json_record();
    rec.set("dry_run", rs.dry_run);

    // What the erase clears, or (no erase) what the programs land on.
    std::vector<backup_area> areas(erased.begin(), erased.end());
    // When nothing is erased, the programmed pieces themselves are the areas, so old holds the
    // bytes under each program.
    if (areas.empty())
        for (const flash_piece& p : programmed)
            areas.push_back({"programmed", p.addr, p.len});
    size_t total = 0;
    for (const backup_area& a : areas)
        total += a.size;
    std::vector<uint8_t> old(total);
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    size_t at = 0;
    for (const backup_area& a : areas) {
        flash_read(old.data() + at, a.offset, a.size);
        at += a.size;
    }
    std::vector<uint8_t> after;
    expected_after(erased, programmed, areas, old, after);
    const std::vector<byte_range> ranges = differing(areas, old, after);

    // A dry run returns before the journal check, so a card with an interrupted update still gets
    // its report.
    if (rs.dry_run) {
        report_dry_run(job, erased, ranges);
        g.skipped = true;
        return GUARD_SKIP;
    }
    // A restore is what such a card needs.
    if (restorable && !journal_allows(job))
        return refuse(job);
    if (rs.if_different && ranges.empty()) {
        rec.set("up_to_date", true);
        rec.set("changed", false);
        std::printf("[adapter %d][%7s] up to date: the flash holds %s already; nothing is written\n", job.adapter,
                    job.bus.c_str(), rs.image_file.c_str());
        g.skipped = true;
        return GUARD_SKIP;
    }
    if (rs.if_different)
        rec.set("up_to_date", false);
    // A programs-only write keeps no backup and writes no journal entry. guard_after_attempts
    // later reports the change from programs_only.
    if (erased.empty()) {
        g.programs_only = true;
        return GUARD_WRITE;   // programs over what is there: nothing is cleared to lose
    }

    journal_entry entry;
    entry.bus_id = job.bus;
    entry.serial_id = card_serial_text();
    if (rs.command)
        entry.command = std::string("--") + rs.command->option;
    // A restorable write keeps the old bytes for the automatic restore and, unless --no-backup is
    // given, saves them to a file. Otherwise the journal names g.backup_path both as the image and
    // as the backup, and old is not kept.
    if (restorable) {
        g.areas = areas;
        g.old = std::move(old);
        entry.image_name = rs.image_file;
        entry.image_sha256 = file_sha256(rs.image_file);
        if (!rs.no_backup) {
            const backup_card card{job.bus, entry.serial_id};
            // If the backup fails, the kept bytes are dropped and the write is refused before
            // anything is erased.
            if (backup_save(card, g.areas, version_of(job.family, g.areas, g.old), g.old, g.backup_path) != 0) {
                LOG_ERROR("[adapter %d][%7s] no backup of the flash could be kept; nothing is erased (--no-backup "
                          "writes without one)\n",
                          job.adapter, job.bus.c_str());
                g.areas.clear();
                g.old.clear();
                return refuse(job);
            }
        }
        entry.backup_path = g.backup_path;
    } else {
        entry.image_name = g.backup_path;
        entry.image_sha256 = file_sha256(g.backup_path);
        entry.backup_path = g.backup_path;
    }
    rec.set("backup", g.backup_path.empty() ? json::value() : json::value(g.backup_path));
    // begun is set only once the journal entry exists, so no erase can start without a journal
    // record.
    if (journal_begin(entry) != 0) {
        LOG_ERROR("[adapter %d][%7s] the update journal could not be written; nothing is erased\n", job.adapter,
                  job.bus.c_str());
        return refuse(job);
    }
    g.begun = true;
    return GUARD_WRITE;
}

// Erases and programs each area in turn from the concatenated data, then reads every area back and
// compares it. The first failed erase or program stops the work at once and leaves writes
// disabled.
bool program_areas_verified(std::span<const backup_area> areas, const uint8_t* data)
{
    flash_write_disable();
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    drv_flash_enable_hardware_unprotected();
    size_t at = 0;
    for (const backup_area& a : areas) {
        if (flash_erase_blocks(a.offset, a.size, FLASH_OP_BE64K, GUARD_BLOCK) != 0 ||
            flash_program(data + at, a.offset, a.size) != 0) {
            flash_write_disable();
            return false;
        }
        at += a.size;
    }
    // Writes are disabled before the read-back, so verifying cannot change the flash.
    flash_write_disable();
    at = 0;
    std::vector<uint8_t> back;
    for (const backup_area& a : areas) {
        back.assign(a.size, 0);
        flash_read(back.data(), a.offset, a.size);
        if (std::memcmp(back.data(), data + at, a.size) != 0)
            return false;
        at += a.size;
    }
    return true;
}

// When the write failed, the journal entry is ended only after the old bytes are written back and
// verified. Otherwise it stays, and journal_allows keeps refusing writes until a restore is done.
void guard_after_attempts(kaflash_job& job, bool ok)
{
    write_guard& g = job.guard;
    json::value& rec = json_record();
    if (!g.begun) {
        // Nothing was erased: a write that programs over what is there changed the
        // flash; a dry run, an up-to-date chip, a refusal, a show-only command or a
        // failure before the erase did not.
        if (job.settings.command)
            rec.set("changed", g.programs_only && ok);
        return;
    }
    // This is overwritten with false only when the automatic restore succeeds.
    rec.set("changed", true);
    if (ok) {
        journal_end(job.bus);
        return;
    }
    if (g.old.empty())
        return;   // nothing kept to put back (a restore of a backup)
    std::printf("[adapter %d][%7s] the write failed: writing back what the flash held before\n", job.adapter,
                job.bus.c_str());
    if (flash_reset() == 0 && program_areas_verified(g.areas, g.old.data())) {
        g.restored = true;
        rec.set("restored", true);
        rec.set("changed", false);
        journal_end(job.bus);
        std::printf("[adapter %d][%7s] the old image restored and verified\n", job.adapter, job.bus.c_str());
        return;
    }
    // The journal entry is left open here on purpose, which marks the card as needing a restore.
    rec.set("restored", false);
    LOG_ERROR("[adapter %d][%7s] writing back the old contents failed too; the flash may hold a partial image\n",
              job.adapter, job.bus.c_str());
}

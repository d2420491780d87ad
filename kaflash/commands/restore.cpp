// --restore [FILE]: a backup kept before an earlier write (the card's latest, or
// FILE with its description beside it) written back to the flash it came from,
// with the journal and the read-back of an update.
#include <cstdio>
#include <string>
#include <vector>

#include "backup_store.h"
#include "kaflash/commands/commands.h"
#include "kaflash/flash/safety.h"
#include "libtune.h"
#include "log.h"

namespace {

// The backup to write: loaded and checked against the card and its flash. 0 or -1
// after the line.
int load_for_card(kaflash_job& job, int adapter, const char* bus, backup& b)
{
    const job_settings& rs = job.settings;
    const std::string serial = card_serial_text();
    const backup_card card{bus, serial};
    std::string path = rs.restore_file;
    if (path.empty()) {
        const int found = backup_find_latest(card, path);
        if (found < 0)
            return -1;
        if (found == 0) {
            LOG_ERROR("[adapter %d][%7s] no backup of this card in %s\n", adapter, bus, backup_dir().c_str());
            return -1;
        }
    }
    if (backup_load(path, b) != 0)
        return -1;
    // A backup put on another card would give it the first card's identity.
    const bool same = !serial.empty() && !b.card.serial_id.empty() ? serial == b.card.serial_id
                                                                    : b.card.bus_id == bus;
    if (!same && !rs.force) {
        LOG_ERROR("[adapter %d][%7s] %s is a backup of another card (%s%s%s); --force writes it anyway\n", adapter,
                  bus, path.c_str(), b.card.bus_id.c_str(), b.card.serial_id.empty() ? "" : ", serial ",
                  b.card.serial_id.c_str());
        return -1;
    }
    for (const backup_area& a : b.areas) {
        if (a.offset % GUARD_BLOCK || a.size % GUARD_BLOCK || uint64_t(a.offset) + a.size > job.family.flash_size) {
            LOG_ERROR("%s: the area \"%s\" at 0x%x (%u bytes) is no whole erase blocks of this flash\n", path.c_str(),
                      a.name.c_str(), a.offset, a.size);
            return -1;
        }
    }
    job.guard.backup_path = path;
    return 0;
}

}  // namespace

int take_restore(command_parse& p, const command_row& row, const char* arg)
{
    if (!p.take_primary(row))
        return -1;
    const char* file = arg ? arg : p.next_word();
    if (file && !p.file_name(0, file, &p.job.settings.restore_file))
        return -1;
    return 0;
}

int run_restore(kaflash_job& job, int adapter, const char* bus)
{
    static backup b;
    if (!job.guard.begun) {
        b = backup{};
        if (load_for_card(job, adapter, bus, b) != 0) {
            job.guard.refused = true;
            return -1;
        }
        std::printf("[adapter %d][%7s] writing the backup %s (%s)\n", adapter, bus, b.path.c_str(),
                    b.created_utc.c_str());
        const std::vector<flash_piece> programmed = [&] {
            std::vector<flash_piece> v;
            size_t at = 0;
            for (const backup_area& a : b.areas) {
                v.push_back({a.offset, b.data.data() + at, a.size});
                at += a.size;
            }
            return v;
        }();
        const int guard = guard_before_erase(job, b.areas, programmed, false);
        if (guard != GUARD_WRITE)
            return guard == GUARD_SKIP ? 0 : -1;
    }
    if (!program_areas_verified(b.areas, b.data.data())) {
        LOG_ERROR("[adapter %d][%7s] the flash does not hold the backup after writing it\n", adapter, bus);
        return -1;
    }
    return 0;
}

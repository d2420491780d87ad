// What keeps a write from leaving a card without its VBIOS: before the first
// erase the ranges about to be erased are read and kept (a backup file and this
// process's copy) and the update journal records the write; a write whose every
// attempt failed has the old contents put back and verified; the journal entry
// goes once the flash holds something verified. A dry run, and an update of a chip
// that already holds the image, stop at the same point with nothing erased.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "backup_store.h"
#include "kaflash/flash/job.h"

// Bytes a write programs at a flash address.
struct flash_piece {
    uint32_t addr;
    const uint8_t* data;
    uint32_t len;
};

// Results of guard_before_erase.
enum : int {
    GUARD_REFUSED = -1,   // nothing erased; the message is out and the dispatch does not retry
    GUARD_WRITE = 0,      // go on: erase and program
    GUARD_SKIP = 1,       // nothing to do (dry run, up to date): the command succeeds unwritten
};

// The erase block the ranges are kept and restored in.
constexpr uint32_t GUARD_BLOCK = 0x10000;

// A range of whole erase blocks from `offset` over `size` bytes, within the chip.
backup_area erase_blocks_of(const char* name, uint32_t offset, uint32_t size, uint32_t flash_size);

// Called by every write right before its first erase with the ranges the erase
// clears (empty: the write programs over what is there, as the log append does)
// and what is programmed afterwards. The first call of a dispatch reads the
// ranges, reports a dry run, refuses a card whose earlier update was interrupted,
// stops an --if-different update that changes nothing, keeps the backup and writes
// the journal entry; later attempts of the same dispatch just go on. `restorable`
// false: what the chip holds is not worth keeping (a restore writing a backup).
int guard_before_erase(kaflash_job& job, std::span<const backup_area> erased, std::span<const flash_piece> programmed,
                       bool restorable = true);

// After the dispatch's last attempt, with the bus still claimed: a verified write
// ends the journal entry; a failed one gets the old contents written back and read
// back, and the entry ends only when they match.
void guard_after_attempts(kaflash_job& job, bool ok);

// Erases the areas, programs data (the areas one after the other) and reads it
// back byte for byte. True when the flash holds the data.
bool program_areas_verified(std::span<const backup_area> areas, const uint8_t* data);

// The card's serial ID as the backups name it: the fuse value in hex, empty when
// the fuses read as nothing.
std::string card_serial_text();

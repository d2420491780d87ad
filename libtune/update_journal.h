// The update journal: while a write is under way on a card's flash, an entry in
// the private directory /var/lib/kaflash/journal says so ("<bus ID>.json", the bus
// ID with ':' as '_'). It is written and synced before the first erase and removed
// only after the write, or the restore of the backup, has been verified; an entry
// that is found later means the flash may hold a partial image. Entries are named
// by the bus ID because that is what every run knows of a card before it touches
// the card; the serial ID is recorded for the restore to check.
#pragma once

#include <string>

struct journal_entry {
    std::string bus_id;
    std::string serial_id;      // empty when unknown
    std::string command;        // what was being written: "--update", "--eraseFlash", ...
    std::string image_name;     // the image file as given, or empty (an erase)
    std::string image_sha256;   // of that file, or empty
    std::string backup_path;    // the backup kept before the erase, or empty (none kept)
    std::string started_utc;    // "YYYY-mm-ddTHH:MM:SSZ"; filled in by journal_begin when empty
    long pid = 0;               // filled in by journal_begin when 0
};

// The journal directory on this host.
std::string journal_dir();

// Writes the entry of the card (replacing one there) and syncs the file and the
// directory. 0, or -1 after a message on standard error: the write must not start.
int journal_begin(journal_entry entry);

// Removes the card's entry and syncs the directory (nothing to do without one).
// 0, or -1 after a message.
int journal_end(const std::string& bus_id);

// The card's entry: 1 and the entry, 0 when there is none, -1 after a message on
// standard error (a refused directory, an entry that is a symbolic link, not a
// plain file, another user's or writable by others, or unreadable).
int journal_read(const std::string& bus_id, journal_entry& out);

// The lines that tell of an interrupted update of the card that is adapter
// `adapter` (the number `kaflash --index` takes), each ending in a line end.
std::string journal_warning_text(int adapter, const journal_entry& entry);

// Called where the programs find the cards: for a card with an entry, prints the
// warning on standard error (refusals too). Nothing without one.
void journal_warn_if_interrupted(int adapter, const char* bus_id);

// Backups of what a card's flash held before a write erased it: one data file per
// card and run in the private directory /var/lib/kaflash/backup, named by the
// card and the UTC time ("<card>_<YYYYmmddTHHMMSSZ>.bin", "_<n>" before ".bin" for
// a second backup of the same second), each with a JSON description beside it
// (same name, ".json"). The latest three of each card are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The card a backup belongs to. The serial ID is empty when it could not be read.
struct backup_card {
    std::string bus_id;      // "0000:03:00.0"
    std::string serial_id;
};

// A range of the flash that was saved: the data holds the areas one after the
// other, in this order.
struct backup_area {
    std::string name;        // "image", "log", ...
    uint32_t offset = 0;     // flash byte address
    uint32_t size = 0;       // bytes
};

struct backup {
    std::string path;        // the data file
    backup_card card;
    std::vector<backup_area> areas;
    std::string vbios_version;   // of the image that was on the chip, or empty
    std::string sha256;          // of the data, lower-case hex
    std::string created_utc;     // "YYYY-mm-ddTHH:MM:SSZ"
    std::vector<uint8_t> data;
};

// How many backups of a card are kept.
constexpr int BACKUPS_KEPT = 3;

// The backup directory on this host.
std::string backup_dir();

// Keeps data (the areas, concatenated) as a new backup of the card: written to
// private temporary files, synced, then given their names; older backups of the
// card beyond the latest three go. The sizes of the areas must add up to the
// data's. 0 and the data file's path, or -1 after a message on standard error.
int backup_save(const backup_card& card, const std::vector<backup_area>& areas,
                const std::string& vbios_version, const std::vector<uint8_t>& data, std::string& path);

// The data files of the card's backups in the directory, oldest first (none when the
// directory does not exist). 0, or -1 after a message (a refused directory).
int backup_list(const backup_card& card, std::vector<std::string>& paths);

// The latest backup of the card: 1 and its path, 0 when there is none, -1 after a
// message.
int backup_find_latest(const backup_card& card, std::string& path);

// Reads a backup: the data file at path and its description beside it (path with
// ".bin" replaced by ".json", or path + ".json" when it does not end in ".bin"),
// which is required: without it nothing tells where on the flash the bytes
// belong. Either being a symbolic link or not a plain file, a description that
// does not parse, areas whose sizes do not add up to the data's, or a SHA-256 that
// differs, refuse the backup. 0, or -1 after a message on standard error. Works
// for a file the operator names as well as for the store's own.
int backup_load(const std::string& path, backup& out);

// The description file of a data file.
std::string backup_sidecar_path(const std::string& path);

// SHA-256 of bytes as lower-case hex (empty when the digest failed).
std::string sha256_hex(const void* data, size_t size);

// The flash program's own state under /var/lib/kaflash (backups of the flash, the
// update journal): private directories with the lock directory's checks, files
// written whole or not at all, and the names given to cards and times there.
#pragma once

#include <cstddef>
#include <string>

// "/var/lib/kaflash/<sub>" on this host (under a virtual host's directory there).
std::string state_dir_path(const char* sub);

// Opens /var/lib/kaflash and then its subdirectory sub, both checked as
// open_private_dir does (what names the subdirectory in a refusal). With create
// false nothing is made, and a missing directory gives -1 with errno ENOENT and
// no message. The descriptor, or -1.
int state_dir_open(const char* sub, const char* what, bool create);

// Writes data to a new private file of a unique temporary name in the directory
// (O_EXCL, O_NOFOLLOW) and syncs it. 0 and the name, or -1 with errno set (and no
// file left behind).
int state_write_temp(int dir_fd, const void* data, size_t size, std::string& name);
// Syncs the directory, so that a name made or removed in it lasts a power cut.
int state_sync_dir(int dir_fd);

// Reads a whole file opened with open_private_file, at most max bytes. 0, or -1
// with errno set (EFBIG when larger).
int state_read_all(int fd, size_t max, std::string& out);

// A card's name in file names: its serial ID, or its bus ID when it has none, with
// every character but letters, digits, '.' and '-' replaced by '_'.
std::string state_card_name(const std::string& bus_id, const std::string& serial_id);

// The time now in UTC: "YYYYmmddTHHMMSSZ" for file names, "YYYY-mm-ddTHH:MM:SSZ" for
// the records.
std::string utc_stamp_compact(long long t);
std::string utc_stamp_iso(long long t);

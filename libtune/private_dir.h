// The tools' private directories (locks, access logs, backups, the update journal)
// and the files in them. Their parents are often writable by others, so whatever
// lies at a name may have been planted: a symbolic link, or a directory of another
// user's into which we would create files. Files are opened relative to the
// checked directory's descriptor, so the directory checked is the one used.
#pragma once

#include <string>

// Opens the directory dir (a path on this machine, already resolved through the
// platform), creating it with mode 0700 unless create is false. Refused with
// "Refusing the <what> <dir>: <why>" on standard error: a symbolic link, not a
// directory, owned by anyone but root or this process's user, writable by group
// or others. A failed creation prints "<mkdir_failed>: <error>".
// The descriptor, or -1 after a message; with create false also -1 and errno
// ENOENT, silently, when nothing is at the name.
int open_private_dir(const std::string& dir, const char* mkdir_failed, const char* what, bool create = true);

// Opens (creating it with mode 0600 when flags hold O_CREAT) a file in a directory
// opened by open_private_dir, refusing a symbolic link (ELOOP) or anything but a
// plain file (EINVAL), and never blocking on a planted FIFO. O_NOFOLLOW and
// O_CLOEXEC are added. The descriptor, or -1 with errno set.
int open_private_file(int dir_fd, const char* name, int flags);

// Why an opened file in such a directory must not be trusted (another user's, or
// writable by group or others), or null when it may be.
const char* foreign_file_reason(int fd, std::string& scratch);

// Private directories and the files in them: one set of checks for every place the
// tools keep state (locks, access logs, backups, the update journal).
#include "private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"

namespace {

void refuse(const char* what, const std::string& dir, const char* why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Refusing the %s %s: %s\n", what, dir.c_str(), why);
}

// Root's, or this process's user's (a virtual host belongs to whoever runs it).
bool trusted_owner(uid_t uid) { return uid == 0 || uid == geteuid(); }

}  // namespace

int open_private_dir(const std::string& dir, const char* mkdir_failed, const char* what, bool create)
{
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        log_syserr(mkdir_failed);
        return -1;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        struct stat st;
        const bool exists = lstat(dir.c_str(), &st) == 0;
        if (!create && !exists && e == ENOENT) {
            errno = ENOENT;
            return -1;
        }
        const bool link = exists && S_ISLNK(st.st_mode);
        refuse(what, dir, link ? "it is a symbolic link" : std::strerror(e));
        errno = e;
        return -1;
    }
    struct stat st;
    const char* why = nullptr;
    char owner[64];
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!trusted_owner(st.st_uid)) {
        std::snprintf(owner, sizeof owner, "it belongs to user %u", unsigned(st.st_uid));
        why = owner;
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "it is writable by group or others";
    }
    if (why) {
        refuse(what, dir, why);
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int open_private_file(int dir_fd, const char* name, int flags)
{
    const int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Non-blocking only for the open (a planted FIFO must not stall us).
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

const char* foreign_file_reason(int fd, std::string& scratch)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        scratch = std::strerror(errno);
        return scratch.c_str();
    }
    if (!trusted_owner(st.st_uid)) {
        scratch = "it belongs to user " + std::to_string(unsigned(st.st_uid));
        return scratch.c_str();
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "it is writable by group or others";
    return nullptr;
}

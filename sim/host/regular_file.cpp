/*
 * Opens a path only when it is a regular file, or reads such a file whole, and turns each failure
 * into a ConfigError naming the path; read_regular_file opens through open_regular_file, so both
 * refuse the same files.
 */
#include "host/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/card.h"

namespace sim {

int open_regular_file(const std::string& path, int flags, unsigned mode)
{
    // Non-blocking for the open alone: opening a FIFO for reading would otherwise wait
    // for a writer that never comes.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // Opening a directory for writing fails with EISDIR; opened read-only it succeeds, and the
        // fstat test below refuses it with the same message.
        if (errno == EISDIR)
            throw ConfigError(path + " is not a regular file");
        throw ConfigError("cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ConfigError(path + " is not a regular file");
    }
    // O_NONBLOCK stays set only when the caller asked for it.
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string read_regular_file(const std::string& path)
{
    const int fd = open_regular_file(path, O_RDONLY);
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read cut short by a signal is retried, not reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw ConfigError("cannot read " + path + ": " + std::strerror(err));
        }
        if (n == 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return text;
}

}  // namespace sim

// /var/lib/kaflash and its private subdirectories, and whole-file writes there.
#include "state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "private_dir.h"

namespace {

constexpr const char* STATE_PARENT = "/var/lib";
constexpr const char* STATE_DIR = "/var/lib/kaflash";

}  // namespace

// Joins the host's state directory and sub with '/', so sub "journal" gives
// host_path("/var/lib/kaflash") + "/journal".
std::string state_dir_path(const char* sub) { return plat::host_path(STATE_DIR) + "/" + sub; }

int state_dir_open(const char* sub, const char* what, bool create)
{
    // /var/lib is the system's; only a virtual host's directory lacks it.
    if (create)
        mkdir(plat::host_path(STATE_PARENT).c_str(), 0755);
    const int top = open_private_dir(plat::host_path(STATE_DIR), "Failed to create the state directory",
                                     "state directory", create);
    if (top < 0)
        return -1;
    // The top descriptor is only used to create and check the state directory. The subdirectory is
    // then opened by its full path.
    close(top);
    // The parent is ours and private now, so nobody can swap the name below it.
    return open_private_dir(state_dir_path(sub), "Failed to create a state directory", what, create);
}

int state_write_temp(int dir_fd, const void* data, size_t size, std::string& name)
{
    // The serial is shared by all calls in the process, so two writes in one process get different
    // names; the pid in the name separates processes.
    static std::atomic<unsigned> serial{0};
    int fd = -1;
    // An existing name (EEXIST, such as one left by an earlier process with the same pid) moves on
    // to the next serial, for up to 100 tries. Any other error ends the call at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    int err = 0;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 makes no progress, so it is reported as EIO to keep the loop from
        // spinning.
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    // The data is synced before close so that a later rename never gives the final name a file
    // whose contents are not yet on disk. A size of 0 still yields a synced empty file.
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (err) {
        // errno is set again after the unlink, which may change it, so the caller sees the first
        // error.
        unlinkat(dir_fd, name.c_str(), 0);
        errno = err;
        return -1;
    }
    return 0;
}

int state_sync_dir(int dir_fd) { return fsync(dir_fd); }

int state_read_all(int fd, size_t max, std::string& out)
{
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        // The check comes before appending, so a file of exactly max bytes is accepted and one
        // more byte fails with EFBIG.
        if (out.size() + size_t(n) > max) {
            errno = EFBIG;
            return -1;
        }
        out.append(buf, size_t(n));
    }
}

std::string state_card_name(const std::string& bus_id, const std::string& serial_id)
{
    // Example: no serial ID and bus ID "0000:03:00.0" give "0000_03_00.0"; both empty give
    // "unknown".
    std::string name = serial_id.empty() ? bus_id : serial_id;
    if (name.empty())
        name = "unknown";
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-';
        if (!keep)
            c = '_';
    }
    // A name of dots alone would be the directory or its parent.
    if (name.find_first_not_of('.') == std::string::npos)
        name.replace(0, 1, "_");
    // By the step above, "." becomes "_" and ".." becomes "_.".
    return name;
}

namespace {

std::string utc_format(long long t, const char* fmt)
{
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    // 32 bytes hold either format: 16 or 20 characters plus the terminator for a four-digit year.
    char buf[32];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

}  // namespace

std::string utc_stamp_compact(long long t) { return utc_format(t, "%Y%m%dT%H%M%SZ"); }
std::string utc_stamp_iso(long long t) { return utc_format(t, "%Y-%m-%dT%H:%M:%SZ"); }

// Per-adapter lock files (fcntl record locks over the whole file): the bus lock and
// whichever other lock shares its directory; and the access log.
#include "smnbus_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "log.h"
#include "platform/platform.h"
#include "private_dir.h"

namespace {

// Both directories pass through plat::host_path, and open_private_dir creates and checks them
// again on every open.
constexpr const char* LOCK_DIR = "/var/lock/Orvane_libtune";
constexpr const char* LOG_DIR = "/var/log/Orvane_libtune";
// A wait for the lock longer than this names the process holding it.
constexpr double LOCK_REPORT_SECONDS = 3.0;

// Name of a process for the wait message.
std::string process_name(pid_t pid)
{
    // Reads the kernel's command name of pid. "?" stays if the file can't be opened or is empty,
    // and only the first line, without its newline, is kept.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    std::string name = "?";
    if (FILE* f = plat::get().open_file(path, "re")) {
        char buf[64];
        if (std::fgets(buf, sizeof buf, f)) {
            buf[std::strcspn(buf, "\n")] = '\0';
            name = buf;
        }
        std::fclose(f);
    }
    return name;
}

// A negative nanosecond difference is offset by the seconds: from 2.9 s to 3.1 s the result is 1 +
// (-0.8) = 0.2.
double seconds_since(const timespec& t0)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - t0.tv_sec) + double(now.tv_nsec - t0.tv_nsec) / 1e9;
}

constexpr const char* SMNBUS_TITLE = "the SMN bus lock";
constexpr const char* SMNBUS_CALL = "smnlock";

// Standard output is flushed first, so its pending text comes out before the error line.
[[noreturn]] void lock_failed(const char* call)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s failed %s\n", call, std::strerror(errno));
    plat::fatal_exit(-1);
}

// Repeats only a call that a signal interrupted. Any other error ends the process, so callers
// never see a failed lock call.
void lock_call(int fd, int cmd, struct flock& fl, const char* call)
{
    while (fcntl(fd, cmd, &fl) < 0) {
        if (errno != EINTR)
            lock_failed(call);
    }
}

// Takes the lock. Waits are unbounded, but one that lasts tells on standard error
// which process holds the lock, so a stopped or hung holder can be found.
void take_lock(int fd, const char* title, const char* call)
{
    // A zeroed flock has l_start and l_len 0, which covers the whole file at any length.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            lock_failed(call);
        break;
    }
    // Held by another process: try again in short steps until the report is due.
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    // The pause doubles from 20 us and is capped at 2 ms: 20, 40, 80, 160, 320, 640 and 1280 us,
    // then 2000 us until the three seconds are up.
    long step_ns = 20000;
    while (seconds_since(t0) < LOCK_REPORT_SECONDS) {
        timespec ts{0, step_ns};
        nanosleep(&ts, nullptr);
        step_ns = std::min(step_ns * 2, 2000000L);
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            lock_failed(call);
    }
    // F_GETLK names a conflicting lock's owner. If the holder let go in the meantime, l_type comes
    // back F_UNLCK and nothing is printed.
    struct flock holder = fl;
    if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
        std::fflush(stdout);
        std::fprintf(stderr, "Waiting for %s, held by process %d (%s)\n", title, int(holder.l_pid),
                     process_name(holder.l_pid).c_str());
    }
    // From here on the kernel blocks until the lock is free, with no further report.
    lock_call(fd, F_SETLKW, fl, call);
}

}  // namespace

// The directory descriptor serves only to open the file relative to it and is closed on both
// paths. The file descriptor stays open for the caller.
int adapter_lock_open(int adapter, const char* kind)
{
    const std::string dir = plat::host_path(LOCK_DIR);
    const int dir_fd = open_private_dir(dir, "Failed to create lock directory", "lock directory");
    if (dir_fd < 0)
        return -1;
    char name[64];
    // Adapter 2 with kind "smnbus_lock" gives "Zel2-smnbus_lock-1".
    std::snprintf(name, sizeof name, "Zel%d-%s-1", adapter, kind);
    const int fd = open_private_file(dir_fd, name, O_RDWR | O_CREAT);
    if (fd < 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "open %s/%s failed %s\n", dir.c_str(), name, std::strerror(errno));
    }
    close(dir_fd);
    return fd;
}

void adapter_lock_take(int fd, const char* title, const char* call) { take_lock(fd, title, call); }

void adapter_lock_release(int fd, const char* call)
{
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    lock_call(fd, F_SETLK, fl, call);
}

int smnbus_lock(int adapter) { return adapter_lock_open(adapter, "smnbus_lock"); }

void smnbus_lock_take(int fd) { take_lock(fd, SMNBUS_TITLE, SMNBUS_CALL); }

void smnbus_lock_release(int fd) { adapter_lock_release(fd, SMNBUS_CALL); }

void smnbus_lock_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

// The log is opened for appending, so each line lands at the end even when several processes write
// to it.
FILE* smnbus_info(int adapter)
{
    const std::string dir = plat::host_path(LOG_DIR);
    const int dir_fd = open_private_dir(dir, "Failed to create sync directory", "log directory");
    if (dir_fd < 0)
        return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "Zel%d-%s.log", adapter, "smnbus_info");
    const int fd = open_private_file(dir_fd, name, O_RDWR | O_APPEND | O_CREAT);
    close(dir_fd);
    // On success the FILE owns fd and fclose closes it. If fdopen fails, fd is closed here and the
    // caller gets null.
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "a+");
    if (!f) {
        log_syserr("Error opening file");
        if (fd >= 0)
            close(fd);
    }
    return f;
}

// Appends one line "[<stamp>]<process name>: ZEL <message>", with the name taken from this
// process's /proc comm entry. A null file, a null message or an unreadable name returns -1 and
// writes nothing.
int smn_write_sync_info(FILE* file, const char* message)
{
    if (!file) {
        LOG_ERROR("smn info file NULL.\n");
        return -1;
    }
    if (!message) {
        LOG_ERROR("write info buffer NULL.\n");
        return -1;
    }
    char comm_path[64];
    std::snprintf(comm_path, sizeof comm_path, "/proc/%d/comm", static_cast<int>(getpid()));
    char name[1025] = "";
    FILE* comm = plat::get().open_file(comm_path, "re");
    if (!comm)
        log_syserr("fopen");
    if (!comm || !std::fgets(name, sizeof name, comm)) {
        if (comm)
            std::fclose(comm);
        LOG_ERROR("Get the SMN bus proccess failed! \n\n");
        return -1;
    }
    std::fclose(comm);
    name[std::strcspn(name, "\n")] = '\0';

    char stamp[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d:%H-%M-%S", &tm);
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "[%s]%s: ZEL", stamp, name);
    std::fprintf(file, "%s %s\n", prefix, message);
    // Each line is flushed at once, so it is in the file before the next access is logged.
    std::fflush(file);
    return 0;
}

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

namespace {

constexpr const char* LOCK_DIR = "/var/lock/Orvane_libtune";
constexpr const char* LOG_DIR = "/var/log/Orvane_libtune";
// A wait for the lock longer than this names the process holding it.
constexpr double LOCK_REPORT_SECONDS = 3.0;

void refuse(const char* what, const std::string& dir, const char* why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Refusing the %s %s: %s\n", what, dir.c_str(), why);
}

// Opens our directory under /var/lock or /var/log, creating it private. Such a
// parent is often writable by every user, so whatever lies at the name may have
// been planted: a symbolic link, or a directory of another user's into which we
// would create files, or that keeps others from the lock. The files are then
// opened relative to the descriptor, so the checked directory is the one used.
// The descriptor, or -1 after a message.
int open_private_dir(const std::string& dir, const char* mkdir_failed, const char* what)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        log_syserr(mkdir_failed);
        return -1;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        struct stat st;
        const bool link = lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        refuse(what, dir, link ? "it is a symbolic link" : std::strerror(e));
        return -1;
    }
    struct stat st;
    const char* why = nullptr;
    char owner[64];
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        std::snprintf(owner, sizeof owner, "it belongs to user %u", unsigned(st.st_uid));
        why = owner;
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "it is writable by group or others";
    }
    if (why) {
        refuse(what, dir, why);
        close(fd);
        return -1;
    }
    return fd;
}

// Opens (creating it private) a file in a directory opened by open_private_dir,
// refusing a symbolic link or anything but a plain file. The descriptor, or -1
// with errno set.
int open_private_file(int dir_fd, const char* name, int flags)
{
    const int fd = openat(dir_fd, name, flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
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

// Name of a process for the wait message.
std::string process_name(pid_t pid)
{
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

double seconds_since(const timespec& t0)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - t0.tv_sec) + double(now.tv_nsec - t0.tv_nsec) / 1e9;
}

constexpr const char* SMNBUS_TITLE = "the SMN bus lock";
constexpr const char* SMNBUS_CALL = "smnlock";

[[noreturn]] void lock_failed(const char* call)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s failed %s\n", call, std::strerror(errno));
    plat::fatal_exit(-1);
}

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
    struct flock holder = fl;
    if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
        std::fflush(stdout);
        std::fprintf(stderr, "Waiting for %s, held by process %d (%s)\n", title, int(holder.l_pid),
                     process_name(holder.l_pid).c_str());
    }
    lock_call(fd, F_SETLKW, fl, call);
}

}  // namespace

int adapter_lock_open(int adapter, const char* kind)
{
    const std::string dir = plat::host_path(LOCK_DIR);
    const int dir_fd = open_private_dir(dir, "Failed to create lock directory", "lock directory");
    if (dir_fd < 0)
        return -1;
    char name[64];
    std::snprintf(name, sizeof name, "Zel%d-%s-1", adapter, kind);
    const int fd = open_private_file(dir_fd, name, O_RDWR);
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

FILE* smnbus_info(int adapter)
{
    const std::string dir = plat::host_path(LOG_DIR);
    const int dir_fd = open_private_dir(dir, "Failed to create sync directory", "log directory");
    if (dir_fd < 0)
        return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "Zel%d-%s.log", adapter, "smnbus_info");
    const int fd = open_private_file(dir_fd, name, O_RDWR | O_APPEND);
    close(dir_fd);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "a+");
    if (!f) {
        log_syserr("Error opening file");
        if (fd >= 0)
            close(fd);
    }
    return f;
}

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
    std::fflush(file);
    return 0;
}

// Per-adapter bus lock (fcntl record lock over the whole file) and access log.
#include "smnbus_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// mkdir that accepts an existing directory.
bool make_dir(const std::string& dir)
{
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

void lock_op(int fd, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    while (fcntl(fd, F_SETLKW, &fl) < 0) {
        if (errno == EINTR)
            continue;
        std::fflush(stdout);
        std::fprintf(stderr, "smnlock failed %s\n", std::strerror(errno));
        std::exit(-1);
    }
}

}  // namespace

int smnbus_lock(int adapter)
{
    const std::string dir = plat::host_path(LOCK_DIR);
    if (!make_dir(dir)) {
        log_syserr("Failed to create lock directory");
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s/Zel%d-%s-1", dir.c_str(), adapter, "smnbus_lock");
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "open %s failed %s\n", path, std::strerror(errno));
        return -1;
    }
    return fd;
}

void smnbus_lock_take(int fd) { lock_op(fd, F_WRLCK); }
void smnbus_lock_release(int fd) { lock_op(fd, F_UNLCK); }

void smnbus_lock_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

FILE* smnbus_info(int adapter)
{
    const std::string dir = plat::host_path(LOG_DIR);
    if (!make_dir(dir)) {
        log_syserr("Failed to create sync directory");
        return nullptr;
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s/Zel%d-%s.log", dir.c_str(), adapter, "smnbus_info");
    FILE* f = std::fopen(path, "a+e");
    if (!f)
        log_syserr("Error opening file");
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

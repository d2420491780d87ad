// The zkd driver as the tools meet it: a character device whose read and write
// requests carry a switch ID and a 32-bit aligned register address. Drivers changed
// their request codes at build B104; a driver answers only its own generation, as a
// kernel driver answers an unknown request (ENOTTY).
#include "host/switch_ioctl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "host/host.h"

namespace sim {
namespace {

struct ReadRec {
    uint32_t switch_id;
    uint32_t addr;
    uint32_t value;
    uint32_t size;
};

struct WriteRec {
    uint32_t switch_id;
    uint32_t addr;
    uint32_t value;
};

struct Requests {
    unsigned long read;
    unsigned long write;
};
constexpr Requests NEW_CODES{0xC0104B0E, 0x400C4B0D};
constexpr Requests OLD_CODES{0xC0104B03, 0x400C4B02};

int fail(int err)
{
    errno = err;
    return -1;
}

// Whether fd is open on this host's /dev/zkd.
bool is_zkd(Host& host, int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat((host.dir() + "/dev/zkd").c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int switch_ioctl(Host& host, int fd, unsigned long request, void* arg)
{
    if (fd < 0)
        return fail(EBADF);
    if (!is_zkd(host, fd))
        return fail(ENOTTY);
    const auto& zkd = host.zkd();
    const Requests& codes = zkd.value("request_codes", "new") == "new" ? NEW_CODES : OLD_CODES;
    if (request != codes.read && request != codes.write)
        return fail(ENOTTY);
    if (!arg)
        return fail(EFAULT);
    if (zkd.value("ioctl_error", false))
        return fail(EIO);
    if (request == codes.read) {
        auto* rec = static_cast<ReadRec*>(arg);
        Card* sw = host.switch_by_id(rec->switch_id);
        if (!sw)
            return fail(ENODEV);
        if (rec->size != 4 || (rec->addr & 3) != 0)
            return fail(EINVAL);
        rec->value = sw->read32(rec->addr);
        return 0;
    }
    auto* rec = static_cast<WriteRec*>(arg);
    Card* sw = host.switch_by_id(rec->switch_id);
    if (!sw)
        return fail(ENODEV);
    if ((rec->addr & 3) != 0)
        return fail(EINVAL);
    sw->write32(rec->addr, rec->value);
    return 0;
}

}  // namespace sim

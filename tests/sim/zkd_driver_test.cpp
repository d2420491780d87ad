// The virtual host's zkd driver: its sysfs topology and the requests on /dev/zkd,
// called directly as the platform seam calls it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "host/switch_ioctl.h"
#include "testsupport.h"

namespace {

using testsupport::read_file;
using testsupport::VirtualHost;

struct ReadRec {
    uint32_t switch_id, addr, value, size;
};
struct WriteRec {
    uint32_t switch_id, addr, value;
};
// These use the standard ioctl encoding: 0xC0104B0E is read-write, 16 bytes (a ReadRec), type 'K'
// (0x4B), number 0x0E. The write codes carry 12 bytes, a WriteRec. Old and new codes differ only
// in the number.
constexpr unsigned long NEW_READ = 0xC0104B0E, NEW_WRITE = 0x400C4B0D;
constexpr unsigned long OLD_READ = 0xC0104B03, OLD_WRITE = 0x400C4B02;

class Fd {
public:
    // fd_ is -1 when open fails, and only a valid descriptor is closed.
    explicit Fd(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

TEST(ZkdDriver, Topology)
{
    VirtualHost vh(R"({"cards":[{}],"switches":[{"bus":"81:00.0"},{"bus":"82:00.0","switch_id":12},)"
                   R"({"bus":"83:00.0","sysfs_switch_id":"x"}],"zkd":{"drv_version":"[1.x.0.B099]"}})");
    const std::string nodes = vh.path("sys/devices/virtual/zkd/zkd/topology/nodes/");
    // The first switch, given no id, reports 8. An id given in the config is written with a
    // newline, while sysfs_switch_id is written exactly as given, without one.
    EXPECT_EQ(read_file(nodes + "0/switch_id"), "8\n");
    EXPECT_EQ(read_file(nodes + "1/switch_id"), "12\n");
    EXPECT_EQ(read_file(nodes + "2/switch_id"), "x");
    EXPECT_EQ(read_file(vh.path("sys/class/zkd/zkd/topology/nodes/0/build_info")),
              "DrvVersion [1.x.0.B099]\n");
    EXPECT_EQ(access(vh.path("dev/zkd").c_str(), F_OK), 0);
}

TEST(ZkdDriver, Requests)
{
    VirtualHost vh(R"({"cards":[{}],"switches":[{"bus":"81:00.0"},{"bus":"82:00.0"}],)"
                   R"("zkd":{"drv_version":"[1.x.0.B104]"}})");
    sim::Host host(vh.dir());
    Fd zkd(vh.path("dev/zkd"));
    // A plain file in the host's directory, used to show that a descriptor that is not the device
    // is refused with ENOTTY.
    Fd other(vh.path("sim.json"));
    ASSERT_GE(zkd.get(), 0);
    WriteRec w{9, 0x5a100040, 0xCAFEF00D};
    // Id 9 reaches switch_at(1), the second switch, while the first stays 0; in Topology the first
    // switch defaults to 8.
    EXPECT_EQ(sim::switch_ioctl(host, zkd.get(), NEW_WRITE, &w), 0);
    EXPECT_EQ(host.switch_at(1)->peek(0x5a100040), 0xCAFEF00Du);
    EXPECT_EQ(host.switch_at(0)->peek(0x5a100040), 0u);

    struct Case {
        const char* what;
        int fd;
        unsigned long request;
        ReadRec rec;
        int err;   // 0: answered
        uint32_t value;
    };
    const Case cases[] = {
        {"read", zkd.get(), NEW_READ, {9, 0x5a100040, 0, 4}, 0, 0xCAFEF00D},
        // A driver of build B104 takes only the newer requests.
        {"older request", zkd.get(), OLD_READ, {9, 0x5a100040, 0, 4}, ENOTTY, 0},
        {"unknown switch", zkd.get(), NEW_READ, {3, 0x5a100040, 0, 4}, ENODEV, 0},
        {"unaligned", zkd.get(), NEW_READ, {9, 0x5a100042, 0, 4}, EINVAL, 0},
        {"size", zkd.get(), NEW_READ, {9, 0x5a100040, 0, 2}, EINVAL, 0},
        {"not the device", other.get(), NEW_READ, {9, 0x5a100040, 0, 4}, ENOTTY, 0},
        {"closed descriptor", -1, NEW_READ, {9, 0x5a100040, 0, 4}, EBADF, 0},
    };
    for (const Case& c : cases) {
        ReadRec rec = c.rec;
        // errno is cleared so that a success reads 0. rec is a copy whose value stays 0 unless the
        // read answers, when it gets the 0xCAFEF00D written above.
        errno = 0;
        const int ret = sim::switch_ioctl(host, c.fd, c.request, &rec);
        EXPECT_EQ(ret, c.err ? -1 : 0) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
        EXPECT_EQ(rec.value, c.value) << c.what;
    }
    WriteRec old{9, 0x5a100040, 1};
    // The older write code is refused as well, and the value set by the new write remains.
    EXPECT_EQ(sim::switch_ioctl(host, zkd.get(), OLD_WRITE, &old), -1);
    EXPECT_EQ(host.switch_at(1)->peek(0x5a100040), 0xCAFEF00Du);
}

TEST(ZkdDriver, Faults)
{
    VirtualHost vh(R"({"switches":[{"bus":"81:00.0"}],)"
                   R"("zkd":{"request_codes":"old","ioctl_error":true,"topology_readable":false,)"
                   R"("device_node":false}})");
    // The node directory exists, while its switch_id file and the device node do not. A host with
    // no switches has no topology directory at all.
    EXPECT_NE(access(vh.path("sys/devices/virtual/zkd/zkd/topology/nodes/0").c_str(), F_OK), -1);
    EXPECT_EQ(access(vh.path("sys/devices/virtual/zkd/zkd/topology/nodes/0/switch_id").c_str(), F_OK), -1);
    EXPECT_EQ(access(vh.path("dev/zkd").c_str(), F_OK), -1);
    VirtualHost none(R"({"switches":[]})");
    EXPECT_EQ(access(none.path("sys/devices/virtual/zkd/zkd/topology").c_str(), F_OK), -1);
}

}  // namespace

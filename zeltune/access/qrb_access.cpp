// QRB switch register access through the zkd driver: the switch IDs of its sysfs
// topology, the driver version that decides the ioctl request codes, and 32- and
// 16-bit register reads and writes on /dev/zkd.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "platform/platform.h"
#include "zeltune/access/register_op.h"
#include "zeltune/access/register_op_state.h"

namespace {

constexpr const char* ZKD_NODES = "/sys/devices/virtual/zkd/zkd/topology/nodes";
constexpr const char* ZKD_BUILD_INFO = "/sys/class/zkd/zkd/topology/nodes/0/build_info";
constexpr const char* ZKD_DEVICE = "/dev/zkd";
// Drivers whose version word sorts after this one take the new request codes.
constexpr const char* ZKD_REFERENCE_VERSION = "[1.x.0.B104]";

// ioctl requests of the two driver generations.
struct zkd_requests {
    unsigned long read;
    unsigned long write;
};
constexpr zkd_requests ZKD_NEW{0xC0104B0E, 0x400C4B0D};
constexpr zkd_requests ZKD_OLD{0xC0104B03, 0x400C4B02};

struct zkd_read_rec {
    uint32_t switch_id;
    uint32_t addr;
    uint32_t value;
    uint32_t size;
};
static_assert(sizeof(zkd_read_rec) == 16);

struct zkd_write_rec {
    uint32_t switch_id;
    uint32_t addr;
    uint32_t value;
};
static_assert(sizeof(zkd_write_rec) == 12);

const zkd_requests& requests() { return g_register_op.new_driver ? ZKD_NEW : ZKD_OLD; }

// Switch IDs from nodes/<j>/switch_id, in node order. 0, or 1 when a node's file
// cannot be opened. A file that does not hold a number ends the scan with the IDs
// read so far.
int scan_switch_ids()
{
    g_register_op.switch_count = 0;
    std::vector<std::string> nodes;
    if (plat::get().list_dir(ZKD_NODES, nodes) != 0)
        return 0;
    int count = int(nodes.size());
    // The table holds the switches one board can carry.
    if (count > QRB_MAX_SWITCHES)
        count = QRB_MAX_SWITCHES;
    for (int j = 0; j < count; ++j) {
        const std::string file = std::string(ZKD_NODES) + "/" + std::to_string(j) + "/switch_id";
        FILE* f = plat::get().open_file(file, "re");
        if (!f)
            return 1;
        unsigned id = 0;
        const bool ok = std::fscanf(f, "%u", &id) == 1;
        std::fclose(f);
        if (!ok)
            return 0;
        g_register_op.switch_ids[g_register_op.switch_count++] = id;
    }
    return 0;
}

int ioctl_read(uint32_t switch_id, uint32_t addr, uint32_t* value)
{
    zkd_read_rec rec{switch_id, addr, 0, 4};
    const int ret = plat::get().ioctl(g_register_op.fd, requests().read, &rec);
    *value = rec.value;
    if (ret < 0) {
        log_error_at("qrb_read_register", __LINE__,
                     "ERROR, QRB_id %d read register addr 0x%x, ioctl ret=%d\n", switch_id, addr, ret);
        return -1;
    }
    log_debug_at("qrb_read_register", __LINE__, "Read QRB %d register 0x%x value 0x%x\n", switch_id,
                 addr, rec.value);
    return 0;
}

bool upper_half(uint32_t addr) { return (addr & 3) == 2; }

}  // namespace

int qrb_switch_count() { return g_register_op.switch_count; }

uint32_t qrb_switch_id(int index)
{
    return index >= 0 && index < g_register_op.switch_count ? g_register_op.switch_ids[index] : 0;
}

int get_driver_version_info()
{
    // The first line of the driver's build information (what `cat` of it would show).
    char line[512] = "";
    FILE* f = plat::get().open_file(ZKD_BUILD_INFO, "re");
    const bool got = f && std::fgets(line, sizeof line, f);
    if (f)
        std::fclose(f);
    if (!got) {
        std::printf("Failed to read driver version.\n");
        return -1;
    }
    LOG_DEBUG("Result: %s\n", line);
    const char* p = std::strstr(line, "DrvVersion");
    if (!p)
        return -1;
    p += std::strcspn(p, " ");
    p += std::strspn(p, " ");
    // The version word keeps whatever ends it on the line (the line end included).
    const std::string word(p, std::strcspn(p, " "));
    if (word.empty())
        return -1;
    if (std::strcmp(word.c_str(), ZKD_REFERENCE_VERSION) > 0) {
        LOG_DEBUG("Driver version > B103\n");
        return 1;
    }
    LOG_DEBUG("Driver version <= B103\n");
    return 0;
}

int qrb_init_register_operation()
{
    const int scan = scan_switch_ids();
    if (scan != 0) {
        LOG_ERROR("node %s get QRB id fail - %d\n", ZKD_NODES, scan);
        return scan;
    }
    g_register_op.new_driver = get_driver_version_info() == 1;
    if (g_register_op.fd >= 0)
        close(g_register_op.fd);
    g_register_op.fd = open(plat::host_path(ZKD_DEVICE).c_str(), O_RDWR | O_CLOEXEC);
    if (g_register_op.fd < 0) {
        LOG_ERROR("Open %s fail - %d\n", ZKD_DEVICE, g_register_op.fd);
        return g_register_op.fd;
    }
    return 0;
}

int qrb_read_register_checked(uint32_t switch_id, uint32_t addr, uint32_t* value)
{
    return ioctl_read(switch_id, addr, value);
}

uint32_t qrb_read_register(uint32_t switch_id, uint32_t addr)
{
    uint32_t value = 0;
    ioctl_read(switch_id, addr, &value);
    return value;
}

int qrb_read_register16_checked(uint32_t switch_id, uint32_t addr, uint16_t* value)
{
    uint32_t dword = 0;
    if (ioctl_read(switch_id, addr & ~3u, &dword) != 0)
        return -1;
    *value = uint16_t(upper_half(addr) ? dword >> 16 : dword);
    return 0;
}

uint16_t qrb_read_register16(uint32_t switch_id, uint32_t addr)
{
    uint32_t dword = 0;
    ioctl_read(switch_id, addr & ~3u, &dword);
    return uint16_t(upper_half(addr) ? dword >> 16 : dword);
}

int qrb_write_register(uint32_t switch_id, uint32_t addr, uint16_t value)
{
    const uint32_t aligned = addr & ~3u;
    uint32_t dword = 0;
    // Merging into a dword that could not be read would write made-up bits.
    if (ioctl_read(switch_id, aligned, &dword) != 0)
        return -1;
    dword = upper_half(addr) ? (dword & 0x0000FFFF) | (uint32_t(value) << 16)
                             : (dword & 0xFFFF0000) | value;
    zkd_write_rec rec{switch_id, aligned, dword};
    const int ret = plat::get().ioctl(g_register_op.fd, requests().write, &rec);
    if (ret < 0) {
        LOG_ERROR("ERROR, QRB_id %d write register addr 0x%x, ioctl ret=%d\n", switch_id, aligned, ret);
        return -1;
    }
    LOG_DEBUG("QRB %d write register success !\n", switch_id);
    return 0;
}

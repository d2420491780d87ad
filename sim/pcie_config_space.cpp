// The chip's three PCI functions - upstream bridge, downstream bridge, endpoint
// function 0 - as the chip maps their configuration spaces into SMN. They are the
// very config files the host sees in sysfs, so a register changed from either side
// is seen from the other, as on the chip.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "card.h"
#include "pcie_link_cfg.h"

namespace sim {
namespace {

constexpr uint32_t CFG_SPACE = 0x1000;

struct function_window {
    uint32_t smn_base;
    int hops_up;   // from the endpoint's sysfs directory
};

constexpr function_window windows[] = {
    {0x11100000, 2},   // upstream bridge
    {0x10100000, 1},   // downstream bridge
    {0x10140000, 0},   // endpoint function 0
};
constexpr int FUNCTIONS = 3;

// Offsets inside a configuration space.
constexpr uint32_t CFG_STATUS = 0x06;
constexpr uint32_t CFG_CAP_PTR = 0x34;
constexpr uint32_t PCIE_CAP_ID = 0x10;
constexpr uint32_t AER_CAP_ID = 0x0001;
constexpr uint32_t EXT_CAP_START = 0x100;
constexpr uint32_t DEVICE_CONTROL = 0x08;      // from the PCI Express capability
constexpr uint32_t LINK_CONTROL = 0x10;
constexpr uint32_t LINK_STATUS = 0x12;
constexpr uint32_t AER_UNCORRECTABLE = 0x04;   // from the AER capability
constexpr uint32_t AER_CORRECTABLE = 0x10;

std::string parent_dir(const std::string& p)
{
    return p.substr(0, p.find_last_of('/'));
}

// The config files of the three functions, from the endpoint's sysfs directory.
bool function_files(const Card& card, std::string (&files)[FUNCTIONS])
{
    std::string link = card.host_dir() + "/sys/bus/pci/devices/" + card.bus();
    char real[PATH_MAX];
    if (!realpath(link.c_str(), real))
        return false;
    for (int i = 0; i < FUNCTIONS; i++) {
        std::string dir = real;
        for (int h = 0; h < windows[i].hops_up; h++)
            dir = parent_dir(dir);
        files[i] = dir + "/config";
    }
    return true;
}

struct ConfigFile {
    int fd = -1;
    ~ConfigFile()
    {
        if (fd >= 0)
            close(fd);
    }
    uint32_t get(uint32_t off, int bytes) const
    {
        uint8_t b[4] = {};
        if (pread(fd, b, size_t(bytes), off) != bytes)
            return 0xFFFFFFFF;
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; i--)
            v = v << 8 | b[i];
        return v;
    }
    void put(uint32_t off, uint32_t value, int bytes) const
    {
        uint8_t b[4];
        for (int i = 0; i < bytes; i++)
            b[i] = uint8_t(value >> (8 * i));
        if (pwrite(fd, b, size_t(bytes), off) != bytes)
            return;
    }
};

// Offset of the PCI Express capability, 0 when the list has none.
uint32_t find_pcie_cap(const ConfigFile& f)
{
    if (!(f.get(CFG_STATUS, 2) & 0x10))
        return 0;
    uint32_t ptr = f.get(CFG_CAP_PTR, 1) & 0xFC;
    for (int n = 0; n < 48 && ptr >= 0x40; n++) {
        uint32_t entry = f.get(ptr, 2);
        if ((entry & 0xFF) == PCIE_CAP_ID)
            return ptr;
        ptr = (entry >> 8) & 0xFC;
    }
    return 0;
}

uint32_t find_aer_cap(const ConfigFile& f)
{
    uint32_t off = EXT_CAP_START;
    for (int n = 0; n < 481 && off >= EXT_CAP_START && off < CFG_SPACE; n++) {
        uint32_t header = f.get(off, 4);
        if (header == 0 || header == 0xFFFFFFFF)
            return 0;
        if ((header & 0xFFFF) == AER_CAP_ID)
            return off;
        off = (header >> 20) & 0xFFC;
    }
    return 0;
}

class ConfigSpaceModel : public Model {
public:
    explicit ConfigSpaceModel(const std::string (&files)[FUNCTIONS])
    {
        for (int i = 0; i < FUNCTIONS; i++)
            files_[i] = files[i];
    }

    bool read(Card&, uint32_t addr, uint32_t& value) override
    {
        int i = window_of(addr);
        if (i < 0)
            return false;
        ConfigFile f;
        f.fd = open(files_[i].c_str(), O_RDONLY | O_CLOEXEC);
        value = f.fd < 0 ? 0xFFFFFFFF : f.get((addr - windows[i].smn_base) & ~3u, 4);
        return true;
    }

    bool write(Card&, uint32_t addr, uint32_t value) override
    {
        int i = window_of(addr);
        if (i < 0)
            return false;
        ConfigFile f;
        f.fd = open(files_[i].c_str(), O_RDWR | O_CLOEXEC);
        if (f.fd < 0)
            return true;
        uint32_t off = (addr - windows[i].smn_base) & ~3u;
        // Identity, class and revision are read-only.
        if (off == 0x00 || off == 0x08)
            return true;
        uint32_t old = f.get(off, 4);
        uint32_t pcie = find_pcie_cap(f);
        uint32_t aer = find_aer_cap(f);
        if (pcie && off == pcie + DEVICE_CONTROL) {
            // Device Status (upper half): error bits 3:0 clear on 1, the rest is read-only.
            uint32_t status = old >> 16;
            status &= ~(value >> 16 & 0xFu);
            value = (value & 0xFFFF) | status << 16;
        } else if (pcie && off == pcie + LINK_CONTROL) {
            // Link Status (upper half) is read-only.
            value = (value & 0xFFFF) | (old & 0xFFFF0000);
        } else if (aer && (off == aer + AER_UNCORRECTABLE || off == aer + AER_CORRECTABLE)) {
            value = old & ~value;
        }
        f.put(off, value, 4);
        return true;
    }

private:
    static int window_of(uint32_t addr)
    {
        for (int i = 0; i < FUNCTIONS; i++)
            if (addr - windows[i].smn_base < CFG_SPACE)
                return i;
        return -1;
    }

    std::string files_[FUNCTIONS];
};

// Every function on the card's path shows the configured link and payload settings.
void create(Card& card, const nlohmann::json& cfg)
{
    PcieLinkCfg link = pcie_link_cfg(cfg);
    std::string files[FUNCTIONS];
    if (!function_files(card, files))
        return;
    for (const std::string& path : files) {
        ConfigFile f;
        f.fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (f.fd < 0)
            throw ConfigError("cannot open " + path);
        uint32_t pcie = find_pcie_cap(f);
        if (!pcie)
            continue;
        uint32_t status = f.get(pcie + LINK_STATUS, 2) & ~0x03FFu;
        status |= (link.speed_code + 1) & 0xF;
        status |= pcie_width_lanes(link.width_code) << 4;
        f.put(pcie + LINK_STATUS, status, 2);
        uint32_t devctl = f.get(pcie + DEVICE_CONTROL, 2) & ~0x70E0u;
        devctl |= link.max_payload_code << 5 | link.max_read_request_code << 12;
        f.put(pcie + DEVICE_CONTROL, devctl, 2);
        uint32_t lnkctl = f.get(pcie + LINK_CONTROL, 2) & ~0x8u;
        f.put(pcie + LINK_CONTROL, lnkctl | (link.rcb128 ? 0x8u : 0u), 2);
    }
}

std::unique_ptr<Model> open_model(Card& card, const nlohmann::json&)
{
    std::string files[FUNCTIONS];
    if (!function_files(card, files))
        return nullptr;
    return std::make_unique<ConfigSpaceModel>(files);
}

const ModelSpec spec{"pcie_config_space", create, open_model};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

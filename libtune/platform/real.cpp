// The real Linux host: libpciaccess for BAR 5, pagemap, popen, ioctl, nanosleep.
#include <fcntl.h>
#include <pciaccess.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform.h"
#include "run_program.h"

namespace plat {
namespace {

// Index into dev->regions of the register BAR that pci_map_bar5 maps. The mapping is asked to be
// writable, write-combined and cacheable.
constexpr int BAR_REGISTER_REGION = 5;
constexpr unsigned MAP_FLAGS = PCI_DEV_MAP_FLAG_WRITABLE | PCI_DEV_MAP_FLAG_WRITE_COMBINE |
                               PCI_DEV_MAP_FLAG_CACHABLE;

// Keeps both base and size because pci_device_unmap_range needs both. Accesses go through volatile
// pointers, so each read32 and write32 reaches the mapping and none is merged or dropped by the
// compiler.
class MappedBar : public Window {
public:
    MappedBar(void* base, pciaddr_t size) : base_(static_cast<volatile uint8_t*>(base)), size_(size) {}
    uint32_t read32(uint32_t offset) override
    {
        return *reinterpret_cast<volatile uint32_t*>(base_ + offset);
    }
    void write32(uint32_t offset, uint32_t value) override
    {
        *reinterpret_cast<volatile uint32_t*>(base_ + offset) = value;
    }
    void* base() const { return const_cast<uint8_t*>(base_); }
    pciaddr_t size() const { return size_; }

private:
    volatile uint8_t* base_;
    pciaddr_t size_;
};

void sleep_ns(long long ns)
{
    // Splits nanoseconds into whole seconds and a remainder: 1500000000 becomes 1 s and 500000000
    // ns.
    timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    // Resume after a signal with the time that is left.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

class RealPlatform : public Platform {
public:
    std::string path(std::string_view p) override { return std::string(p); }
    // Uses the real user ID, so a set-user-ID program started by another user is not privileged.
    bool privileged() override { return getuid() == 0; }
    int pci_init() override { return pci_system_init(); }
    PciDev pci_find(unsigned domain, unsigned bus, unsigned dev, unsigned func) override
    {
        return pci_device_find_by_slot(domain, bus, dev, func);
    }
    int pci_probe(PciDev dev) override { return pci_device_probe(static_cast<pci_device*>(dev)); }
    int pci_map_bar5(PciDev d, std::unique_ptr<Window>& out) override
    {
        auto* dev = static_cast<pci_device*>(d);
        const pci_mem_region& r = dev->regions[BAR_REGISTER_REGION];
        void* base = nullptr;
        // Maps the whole region from its base address. On an error out is left as it was and the
        // error code is returned.
        int err = pci_device_map_range(dev, r.base_addr, r.size, MAP_FLAGS, &base);
        if (err)
            return err;
        out = std::make_unique<MappedBar>(base, r.size);
        return 0;
    }
    int pci_unmap(PciDev d, std::unique_ptr<Window>& win) override
    {
        // The window must be one made by pci_map_bar5 of this class. An empty window is a no-op
        // that returns 0.
        auto* bar = static_cast<MappedBar*>(win.get());
        if (!bar)
            return 0;
        int err = pci_device_unmap_range(static_cast<pci_device*>(d), bar->base(), bar->size());
        // The window is dropped even when unmapping fails, and that error is still returned.
        win.reset();
        return err;
    }
    int phys_addr(const void* buffer, uint64_t* phys) override
    {
        return plat::mem_addr_vir2phy(reinterpret_cast<uint64_t>(buffer), phys);
    }
    FILE* popen(const char* command) override { return ::popen(command, "r"); }
    int pclose(FILE* stream) override { return ::pclose(stream); }
    int run_program(const std::vector<std::string>& argv, std::string& output) override
    {
        const char* path = std::getenv("PATH");
        // An unset or empty PATH falls back to the standard system directories.
        return spawn_program(argv, path && *path ? path : "/usr/sbin:/usr/bin:/sbin:/bin", &output);
    }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    // The product is computed in long long, so even 4294967295 ms does not overflow.
    void sleep_ms(unsigned ms) override { sleep_ns(ms * 1000000LL); }
    void sleep_us(unsigned us) override { sleep_ns(us * 1000LL); }
};

}  // namespace

int mem_addr_vir2phy(uint64_t virt, uint64_t* phys)
{
    // pagemap holds one 8-byte entry per virtual page. With 4096-byte pages, address 0x12345 is
    // page 0x12, read at file offset 0x90, with 0x345 as the offset inside the page.
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t offset = virt % page;
    const uint64_t pfn_index = virt / page;
    const std::string path = host_path("/proc/self/pagemap");

    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error_line(__func__, __LINE__, "open %s failed\n", path.c_str());
        return -1;
    }
    uint64_t entry = 0;
    if (lseek(fd, static_cast<off_t>(pfn_index * 8), SEEK_SET) < 0) {
        error_line(__func__, __LINE__, "lseek %s failed\n", path.c_str());
        close(fd);
        return -1;
    }
    if (read(fd, &entry, sizeof entry) != sizeof entry) {
        error_line(__func__, __LINE__, "read %s failed\n", path.c_str());
        close(fd);
        return -1;
    }
    close(fd);
    // Without the privilege to see frame numbers the kernel reports a present page
    // with frame 0; handing that address to firmware would aim its DMA at page 0.
    const uint64_t frame = entry & 0x7FFFFFFFFFFFFFull;
    if (!(entry >> 63) || frame == 0) {
        error_line(__func__, __LINE__, "page is not present\n");
        return -1;
    }
    *phys = frame * page + offset;
    return 0;
}

std::unique_ptr<Platform> make_real_platform() { return std::make_unique<RealPlatform>(); }

}  // namespace plat

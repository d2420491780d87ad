// The platform seam on a virtual host: host paths under its directory, BAR
// windows onto the card models, commands with its stand-ins first on PATH,
// delays scaled by its time_scale.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <deque>

#include "file_watch.h"
#include "host.h"
#include "mp0_mailbox.h"
#include "platform/platform.h"
#include "platform_sim.h"
#include "switch_ioctl.h"

namespace sim {
namespace {

class SimWindow : public plat::Window {
public:
    explicit SimWindow(Card& c) : card_(c) {}
    uint32_t read32(uint32_t offset) override { return card_.window_read32(offset); }
    void write32(uint32_t offset, uint32_t value) override { card_.window_write32(offset, value); }

private:
    Card& card_;
};

struct SimPciDev {
    std::string bdf;
};

// Delays asked for in this process, at their real length.
uint64_t requested_ns = 0;

void sleep_scaled(double ns)
{
    if (ns <= 0)
        return;
    timespec ts{time_t(ns / 1e9), long(std::fmod(ns, 1e9))};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class SimPlatform : public plat::Platform {
public:
    explicit SimPlatform(const std::string& dir) : host_(dir)
    {
        // The tools run here: the addresses phys_addr hands out are this process's.
        mp0_set_tool_memory_local(true);
    }

    std::string path(std::string_view p) override
    {
        // This process's own procfs entries describe it on any host.
        if (p.substr(0, 6) == "/proc/")
            return std::string(p);
        return host_.dir() + std::string(p);
    }
    int pci_init() override { return 0; }
    plat::PciDev pci_find(unsigned d, unsigned b, unsigned dev, unsigned f) override
    {
        char bdf[32];
        std::snprintf(bdf, sizeof bdf, "%04x:%02x:%02x.%x", d, b, dev, f);
        struct stat st;
        if (stat((host_.dir() + "/sys/bus/pci/devices/" + bdf).c_str(), &st) != 0)
            return nullptr;
        devs_.push_back(SimPciDev{bdf});
        return &devs_.back();
    }
    int pci_probe(plat::PciDev) override { return 0; }
    int pci_map_bar5(plat::PciDev d, std::unique_ptr<plat::Window>& out) override
    {
        const int i = host_.card_index(static_cast<SimPciDev*>(d)->bdf);
        if (i < 0)
            return ENODEV;
        // An unmappable BAR fails the way mmap of its resource file would.
        if (!host_.config()["cards"][i].value("bar_mappable", true))
            return EINVAL;
        out = std::make_unique<SimWindow>(*host_.card_at(size_t(i)));
        return 0;
    }
    int pci_unmap(plat::PciDev, std::unique_ptr<plat::Window>& win) override
    {
        win.reset();
        return 0;
    }
    int phys_addr(const void* buffer, uint64_t* phys) override
    {
        // The firmware models run in this process and write through the address itself.
        *phys = reinterpret_cast<uint64_t>(buffer);
        return 0;
    }
    FILE* open_file(std::string_view p, const char* mode) override
    {
        FILE* f = std::fopen(path(p).c_str(), mode);
        if (f)
            notify_file_opened(host_, p, mode);
        return f;
    }
    FILE* popen(const char* command) override
    {
        const std::string cmd = "PATH=" + shell_quote(host_.dir() + "/bin") + ":\"$PATH\"; " + command;
        return ::popen(cmd.c_str(), "r");
    }
    int pclose(FILE* stream) override { return ::pclose(stream); }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        return switch_ioctl(host_, fd, request, arg);
    }
    void sleep_ms(unsigned ms) override
    {
        requested_ns += uint64_t(ms) * 1000000;
        sleep_scaled(ms * 1e6 * host_.time_scale());
    }
    void sleep_us(unsigned us) override
    {
        requested_ns += uint64_t(us) * 1000;
        sleep_scaled(us * 1e3 * host_.time_scale());
    }

private:
    Host host_;
    std::deque<SimPciDev> devs_;
};

std::unique_ptr<plat::Platform> make_sim(const char* dir, std::string& error)
{
    try {
        return std::make_unique<SimPlatform>(dir);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

[[maybe_unused]] const bool registered = (plat::register_sim_factory(make_sim), true);

}  // namespace

uint64_t requested_sleep_ns() { return requested_ns; }

}  // namespace sim

// The platform seam on a virtual host: host paths under its directory, BAR
// windows onto the card models, commands with its stand-ins first on PATH,
// delays scaled by its time_scale.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <vector>

#include "host/file_watch.h"
#include "host/host.h"
#include "host/phys_frames.h"
#include "host/platform_sim.h"
#include "host/switch_ioctl.h"
#include "platform/platform.h"
#include "platform/run_program.h"

namespace sim {
namespace {

// Runs f; an error inside the virtual host (a corrupted sim.json, a store that is
// not one, a model's configuration of the wrong type) ends the program with a
// message naming the host, as it cannot be handed to the library's callers.
template <typename F>
auto guarded(const std::string& dir, F f) -> decltype(f())
{
    try {
        return f();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "virtual host %s: %s\n", dir.c_str(), e.what());
        plat::fatal_exit(255);
    }
}

uint64_t window_data_ops = 0;

// Each SMN access through the window is one index write and one data-register
// operation; the data operations count the accesses.
constexpr uint32_t WINDOW_DATA_OFFSET = 0x34;

class SimWindow : public plat::Window {
public:
    SimWindow(Card& c, const std::string& dir) : card_(c), dir_(dir) {}
    uint32_t read32(uint32_t offset) override
    {
        window_data_ops += offset == WINDOW_DATA_OFFSET;
        return guarded(dir_, [&] { return card_.window_read32(offset); });
    }
    void write32(uint32_t offset, uint32_t value) override
    {
        window_data_ops += offset == WINDOW_DATA_OFFSET;
        guarded(dir_, [&] { card_.window_write32(offset, value); });
    }

private:
    Card& card_;
    const std::string& dir_;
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

class SimPlatform;

// A stream on a host file that tells the virtual host of its first read.
struct WatchedFile {
    FILE* f;
    SimPlatform* platform;
    std::string host_path;
    bool was_read = false;

    static ssize_t read(void* c, char* buf, size_t size);
    static ssize_t write(void* c, const char* buf, size_t size)
    {
        const size_t n = std::fwrite(buf, 1, size, static_cast<WatchedFile*>(c)->f);
        std::fflush(static_cast<WatchedFile*>(c)->f);
        return n == 0 && size > 0 ? -1 : ssize_t(n);
    }
    static int seek(void* c, off64_t* offset, int whence)
    {
        FILE* f = static_cast<WatchedFile*>(c)->f;
        if (fseeko(f, *offset, whence) != 0)
            return -1;
        *offset = ftello(f);
        return 0;
    }
    static int close(void* c)
    {
        auto* w = static_cast<WatchedFile*>(c);
        const int r = std::fclose(w->f);
        delete w;
        return r;
    }
};

class SimPlatform : public plat::Platform {
public:
    // The first read of a watched stream.
    void file_read(const std::string& host_path)
    {
        guarded(host_.dir(), [&] { notify_file_read(host_, host_path); });
    }

    explicit SimPlatform(const std::string& dir) : host_(dir)
    {
        // Device models may serve this process from another one (the JTAG console)
        // and read the buffers it hands over by physical address; where the kernel
        // lets only ancestors do that, allow it on a virtual host.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const nlohmann::json& cfg = host_.config();
        pci_init_error_ = json_number_in(cfg, "pci_init_error", 0, 0, 4095, "pci_init_error");
        if (cfg.contains("phys_addr_fails"))
            for (const auto& n : cfg["phys_addr_fails"])
                phys_addr_fails_.push_back(json_number(n, "phys_addr_fails"));
    }

    std::string path(std::string_view p) override
    {
        // This process's own procfs entries describe it on any host.
        if (p.substr(0, 6) == "/proc/")
            return std::string(p);
        return host_.dir() + std::string(p);
    }
    // Whether the tools run as root here is part of the host's configuration, so the
    // whole suite runs as an ordinary user.
    bool privileged() override { return host_.privileged(); }
    // Faults of the PCI library and of the address lookup, from the configuration.
    int pci_init() override { return pci_init_error_; }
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
    int pci_probe(plat::PciDev d) override { return card_error(d, "probe_error"); }
    int pci_map_bar5(plat::PciDev d, std::unique_ptr<plat::Window>& out) override
    {
        return guarded(host_.dir(), [&] {
            const int i = host_.card_index(static_cast<SimPciDev*>(d)->bdf);
            if (i < 0)
                return ENODEV;
            // An unmappable BAR fails the way mmap of its resource file would.
            if (!host_.config()["cards"][i].value("bar_mappable", true))
                return EINVAL;
            out = std::make_unique<SimWindow>(*host_.card_at(size_t(i)), host_.dir());
            return 0;
        });
    }
    int pci_unmap(plat::PciDev d, std::unique_ptr<plat::Window>& win) override
    {
        win.reset();
        return card_error(d, "unmap_error");
    }
    int phys_addr(const void* buffer, uint64_t* phys) override
    {
        // Lookups count from 1 in each process; the listed ones fail, as with a
        // page the kernel will not tell the frame of.
        ++phys_addr_calls_;
        for (uint64_t n : phys_addr_fails_)
            if (n == phys_addr_calls_)
                return -1;
        *phys = guarded(host_.dir(), [&] { return phys_addr_of(host_.dir(), buffer); });
        return 0;
    }
    FILE* open_file(std::string_view p, const char* mode) override
    {
        FILE* f = std::fopen(path(p).c_str(), mode);
        if (!f || mode[0] != 'r')
            return f;
        // A driver entry acts when it is read, not when it is opened: the models
        // hear of the first read.
        auto* w = new WatchedFile{f, this, std::string(p)};
        cookie_io_functions_t io{};
        io.read = WatchedFile::read;
        io.write = WatchedFile::write;
        io.seek = WatchedFile::seek;
        io.close = WatchedFile::close;
        FILE* watched = fopencookie(w, mode, io);
        if (!watched) {
            std::fclose(f);
            delete w;
        }
        return watched;
    }
    FILE* popen(const char* command) override
    {
        const std::string cmd = "PATH=" + shell_quote(host_.dir() + "/bin") + ":\"$PATH\"; " + command;
        return ::popen(cmd.c_str(), "r");
    }
    int pclose(FILE* stream) override { return ::pclose(stream); }
    int run_program(const std::vector<std::string>& argv, std::string& output) override
    {
        const char* path = std::getenv("PATH");
        return plat::spawn_program(argv, host_.dir() + "/bin:" + (path ? path : "/usr/bin:/bin"), &output);
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        return guarded(host_.dir(), [&] { return switch_ioctl(host_, fd, request, arg); });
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
    // The card's configured error code for a PCI library call (0: it works).
    int card_error(plat::PciDev d, const char* key)
    {
        return guarded(host_.dir(), [&] {
            const int i = host_.card_index(static_cast<SimPciDev*>(d)->bdf);
            if (i < 0)
                return 0;
            return int(json_number_in(host_.config()["cards"][size_t(i)], key, 0, 0, 4095, key));
        });
    }

    Host host_;
    std::deque<SimPciDev> devs_;
    int pci_init_error_ = 0;
    std::vector<uint64_t> phys_addr_fails_;
    uint64_t phys_addr_calls_ = 0;
};

ssize_t WatchedFile::read(void* c, char* buf, size_t size)
{
    auto* w = static_cast<WatchedFile*>(c);
    if (!w->was_read) {
        w->was_read = true;
        w->platform->file_read(w->host_path);
    }
    const size_t n = std::fread(buf, 1, size, w->f);
    return n == 0 && std::ferror(w->f) ? -1 : ssize_t(n);
}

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

uint64_t window_smn_access_count() { return window_data_ops; }

}  // namespace sim

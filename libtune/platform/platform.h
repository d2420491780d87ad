// The platform seam: every touch of the machine outside this process goes through
// here. The real Linux host is the default; a virtual host registers itself and is
// chosen when LIBTUNE_SIM names its directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// A mapped register BAR: 32-bit accesses at byte offsets.
class Window {
public:
    virtual ~Window() = default;
    virtual uint32_t read32(uint32_t offset) = 0;
    virtual void write32(uint32_t offset, uint32_t value) = 0;
};

// Opaque handle of a PCI function as the PCI library knows it.
using PciDev = void*;

class Platform {
public:
    virtual ~Platform() = default;

    // Where a host path (/sys/..., /proc/..., /dev/..., /var/...) really is.
    virtual std::string path(std::string_view host_path) = 0;

    // Whether the tools may act on this machine: on a real host, the real user is root.
    virtual bool privileged() = 0;

    // The entry names of a host directory (without "." and ".."), sorted. 0, or -1
    // with errno set.
    virtual int list_dir(std::string_view host_path, std::vector<std::string>& names);
    // The target of a symbolic link on the host (sysfs links name devices by their
    // position in the tree). 0, or -1 with errno set.
    virtual int read_link(std::string_view host_path, std::string& target);

    // PCI library: 0 or an error code, like pci_system_init.
    virtual int pci_init() = 0;
    // The function at domain:bus:dev.func, or null.
    virtual PciDev pci_find(unsigned domain, unsigned bus, unsigned dev, unsigned func) = 0;
    // 0 or a positive error code.
    virtual int pci_probe(PciDev dev) = 0;
    // Map BAR 5 of a probed function. 0 and a window, or a positive error code.
    virtual int pci_map_bar5(PciDev dev, std::unique_ptr<Window>& out) = 0;
    // Unmap a window returned by pci_map_bar5; 0 or an error code.
    virtual int pci_unmap(PciDev dev, std::unique_ptr<Window>& win) = 0;

    // Physical address of a buffer of this process (for firmware DMA). 0 or -1.
    virtual int phys_addr(const void* buffer, uint64_t* phys) = 0;

    // Open a host file for stdio (fopen of path(host_path)). Reading some entries
    // acts on the machine (a driver's debugfs recovery entry resets a card), so a
    // virtual host gets to see such opens.
    virtual FILE* open_file(std::string_view host_path, const char* mode)
    {
        return std::fopen(path(host_path).c_str(), mode);
    }

    // Files a command leaves in the working directory (eye pictures and reports).
    // The directory may be writable by others, so a symbolic link there is never
    // followed: the data goes to a new private file beside the name, which is then
    // renamed over it. 0, or -1 with errno set.
    virtual int replace_work_file(const std::string& name, const void* data, size_t size);
    // Reads such a file whole, refusing a symbolic link. 0, or -1 with errno set.
    virtual int read_work_file(const std::string& name, std::string& out);

    // Run a shell command and read its output (popen/pclose semantics).
    virtual FILE* popen(const char* command) = 0;
    virtual int pclose(FILE* stream) = 0;

    // Run a program with these arguments and no shell between (argv[0] looked up on
    // the PATH), collecting its standard output: for commands that carry text from
    // outside. Its exit status, or -1 when it could not be started.
    virtual int run_program(const std::vector<std::string>& argv, std::string& output);

    // ioctl on a descriptor opened on path("/dev/zkd").
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;

    virtual void sleep_ms(unsigned ms) = 0;
    virtual void sleep_us(unsigned us) = 0;
};

// Ends the process after a failure the library cannot hand back to its caller
// (a lock call that failed, a register access that cannot go on). The exit hook
// runs first, once, so that a program in the middle of a job can put the card and
// the terminal back in order; the process then ends with that status.
using ExitHook = void (*)(int status);
// Installs the hook (null: none) and returns the one it replaces.
ExitHook set_exit_hook(ExitHook hook);
[[noreturn]] void fatal_exit(int status);

// The platform of this process, chosen on first use. A virtual host that cannot be
// opened ends the process with a message: nothing may touch the real machine then.
Platform& get();

// Path helper: get().path(p).
std::string host_path(std::string_view p);

// A virtual host implementation registers its factory before main runs.
using SimFactory = std::unique_ptr<Platform> (*)(const char* dir, std::string& error);
void register_sim_factory(SimFactory factory);

// For tests: drop the chosen platform so that the next get() chooses again.
void reset_for_tests();
// For tests: use this platform until the next reset_for_tests().
void install_for_tests(std::unique_ptr<Platform> platform);
// For tests and benchmarks: the platform in use (chosen now if need be), handed over so
// that it can be wrapped and installed again.
std::unique_ptr<Platform> take_for_tests();

std::unique_ptr<Platform> make_real_platform();

// The real host's phys_addr: translates an address of this process to a physical
// address through /proc/self/pagemap (host_path, so a test can hand it a file).
// 0, or -1 after an error line.
int mem_addr_vir2phy(uint64_t virt, uint64_t* phys);

// An error line of the seam, "[ERROR]: func(),line: message" as the library prints
// its own. The seam includes nothing of the library, so the library installs its
// logger as the hook (the line then counts and follows the output mode); without
// one the line goes to standard output.
using ErrorLineHook = void (*)(const char* func, int line, const char* message);
// Installs the hook (null: none) and returns the one it replaces.
ErrorLineHook set_error_line_hook(ErrorLineHook hook);
void error_line(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace plat

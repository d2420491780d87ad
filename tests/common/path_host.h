// A host for library tests that only reads files: chosen host paths are files of
// the test's making, every other path is itself; nothing else is offered.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace testsupport {

class PathHost : public plat::Platform {
public:
    explicit PathHost(std::map<std::string, std::string> files) : files_(std::move(files)) {}

    // Makes such a host the platform of this process until plat::reset_for_tests().
    static void install(std::map<std::string, std::string> files)
    {
        plat::install_for_tests(std::make_unique<PathHost>(std::move(files)));
    }

    std::string path(std::string_view p) override
    {
        auto it = files_.find(std::string(p));
        return it == files_.end() ? std::string(p) : it->second;
    }
    bool privileged() override { return false; }
    int pci_init() override { return -1; }
    plat::PciDev pci_find(unsigned, unsigned, unsigned, unsigned) override { return nullptr; }
    int pci_probe(plat::PciDev) override { return -1; }
    int pci_map_bar5(plat::PciDev, std::unique_ptr<plat::Window>&) override { return -1; }
    int pci_unmap(plat::PciDev, std::unique_ptr<plat::Window>&) override { return -1; }
    int phys_addr(const void*, uint64_t*) override { return -1; }
    FILE* popen(const char*) override { return nullptr; }
    int pclose(FILE*) override { return -1; }
    int run_program(const std::vector<std::string>&, std::string&) override { return -1; }
    int ioctl(int, unsigned long, void*) override { return -1; }
    void sleep_ms(unsigned) override {}
    void sleep_us(unsigned) override {}

private:
    std::map<std::string, std::string> files_;
};

}  // namespace testsupport

// zelsim setpci DIR ARGS...: what the virtual host's bin/setpci runs. The real
// setpci of pciutils does the work on the virtual host's sysfs; then the device
// models react to what it wrote, as hardware would have: error status bits clear
// when written with 1, read-only registers keep their value, a retrain request
// starts a retrain, and every run counts as one more read of a training link.
//
// What setpci writes is learnt from setpci itself: a dry run (-D) with its trace
// (-v) lists every write with its offset and value.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/card.h"
#include "host/host.h"
#include "models/pcie_config_rules.h"
#include "models/pcie_link_state.h"
#include "models/root_port.h"
#include "platform/run_program.h"
#include "zelsim/commands.h"

namespace sim {
namespace {

// The setpci of pciutils; the virtual host's own bin/setpci must never be taken.
constexpr const char* SETPCI = "/usr/bin/setpci";

struct traced_write {
    std::string bdf;
    uint32_t offset;
    int bytes;
    uint32_t value;
};

// Lines of the trace of a write: "0000:00:01.0 @52 0020", or for a masked write
// "0000:00:01.0 (cap 10 @40) @52 0000->(0020:0020)->0020". Reads carry " = ".
std::vector<traced_write> parse_trace(const std::string& trace)
{
    std::vector<traced_write> writes;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" = ") != std::string::npos)
            continue;
        const size_t sp = line.find(' ');
        const size_t at = line.rfind(" @");
        if (sp == std::string::npos || at == std::string::npos)
            continue;
        const size_t val = line.find(' ', at + 2);
        if (val == std::string::npos)
            continue;
        std::string value = line.substr(val + 1);
        const size_t arrow = value.rfind("->");
        if (arrow != std::string::npos)
            value = value.substr(arrow + 2);
        const int bytes = int(value.size() / 2);
        if (bytes != 1 && bytes != 2 && bytes != 4)
            continue;
        char* end = nullptr;
        const unsigned long off = std::strtoul(line.c_str() + at + 2, &end, 16);
        const unsigned long v = std::strtoul(value.c_str(), nullptr, 16);
        if (off >= 0x1000)
            continue;
        writes.push_back({line.substr(0, sp), uint32_t(off), bytes, uint32_t(v)});
    }
    return writes;
}

struct function_ref {
    Card* card;
    LinkFunction function;
    std::string file;
};

// The card and role of every function on a card's path, by bus ID.
std::map<std::string, function_ref> functions_of(Host& host)
{
    std::map<std::string, function_ref> out;
    for (size_t i = 0; i < host.card_count(); i++) {
        Card* card = host.card_at(i);
        std::string files[LINK_FUNCTIONS];
        if (!card || !link_function_files(*card, files))
            continue;
        for (int f = 0; f < LINK_FUNCTIONS; f++) {
            const std::string dir = files[f].substr(0, files[f].rfind('/'));
            out[dir.substr(dir.rfind('/') + 1)] = {card, LinkFunction(f), files[f]};
        }
    }
    return out;
}

}  // namespace

int run_setpci(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zelsim setpci DIR [SETPCI ARGS...]\n");
        return 2;
    }
    Host host(argv[1]);
    const std::vector<std::string> access = {SETPCI, "-A", "linux-sysfs", "-O",
                                             "sysfs.path=" + host.dir() + "/sys/bus/pci"};
    std::vector<std::string> dry = access, real = access;
    dry.insert(dry.end(), {"-D", "-v"});
    // setpci writes only where a value is given after '='; a run without one needs
    // no dry run (the tools poll with reads).
    bool may_write = false;
    for (int i = 2; i < argc; i++) {
        dry.push_back(argv[i]);
        real.push_back(argv[i]);
        may_write |= std::strchr(argv[i], '=') != nullptr;
    }
    const char* path = std::getenv("PATH");
    const std::string search = path ? path : "/usr/bin:/bin";
    std::string trace;
    if (may_write)
        plat::spawn_program(dry, search, &trace);

    auto functions = functions_of(host);
    // What the registers held before this run, per written dword.
    std::map<std::pair<std::string, uint32_t>, uint32_t> before;
    const std::vector<traced_write> writes = parse_trace(trace);
    for (const traced_write& w : writes) {
        auto it = functions.find(w.bdf);
        if (it == functions.end())
            continue;
        ConfigFile f(it->second.file, false);
        before.emplace(std::make_pair(w.bdf, w.offset & ~3u), f.get(w.offset & ~3u, 4));
    }

    const int status = plat::spawn_program(real, search, nullptr);
    if (status < 0) {
        std::fprintf(stderr, "zelsim setpci: cannot run %s\n", SETPCI);
        return 1;
    }

    // This run read the root ports once more; then its writes take effect.
    for (size_t i = 0; i < host.card_count(); i++)
        if (Card* card = host.card_at(i))
            root_port_accessed(*card);
    for (const traced_write& w : writes) {
        auto it = functions.find(w.bdf);
        if (it == functions.end())
            continue;
        Card& card = *it->second.card;
        Card::Guard g(card);
        ConfigFile f(it->second.file, true);
        const uint32_t dword = w.offset & ~3u;
        uint32_t& old = before[{w.bdf, dword}];
        const unsigned shift = 8 * (w.offset & 3);
        const uint32_t mask = (w.bytes == 4 ? 0xFFFFFFFFu : ((1u << (8 * w.bytes)) - 1)) << shift;
        // Bytes the write did not reach are written as they were, except that error
        // status bits there are not cleared.
        const uint32_t value = (old & ~mask) | ((w.value << shift) & mask);
        old = config_write_result(card, it->second.function, f, dword, old, value, mask);
        f.put(dword, old, 4);
    }
    return status;
}

}  // namespace sim

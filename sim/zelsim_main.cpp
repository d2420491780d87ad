// zelsim: builds and inspects virtual hosts. Sub-commands register themselves.
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "commands.h"

namespace sim {
// The registry of commands, filled by ZelsimCommandRegistrar objects; the order of its entries is
// the order in which they registered.
std::vector<const ZelsimCommand*>& zelsim_commands();
}

static void usage(FILE* out)
{
    std::fprintf(out, "usage:\n");
    for (const auto* c : sim::zelsim_commands())
        std::fprintf(out, "  zelsim %s\n", c->usage);
}

int main(int argc, char** argv)
{
    // With no sub-command the usage goes to stderr with status 2; -h or --help sends it to stdout
    // with status 0.
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // The first registered command with that name runs. An exception from it becomes status 1, and
    // an unknown name falls through to status 2.
    for (const auto* c : sim::zelsim_commands()) {
        if (std::strcmp(c->name, argv[1]) != 0)
            continue;
        try {
            return c->run(argc - 1, argv + 1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zelsim %s: %s\n", argv[1], e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "zelsim: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}

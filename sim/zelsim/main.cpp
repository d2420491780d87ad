// zelsim: builds and inspects virtual hosts. The sub-commands are the table of
// commands.cpp, each in its cmd_<name>.cpp.
#include <cstdio>
#include <cstring>
#include <exception>

#include "zelsim/commands.h"

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
        sim::print_zelsim_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const sim::ZelsimCommand* c = sim::find_zelsim_command(argv[1]);
    if (!c) {
        std::fprintf(stderr, "zelsim: unknown command '%s'\n", argv[1]);
        sim::print_zelsim_usage(stderr);
        return 2;
    }
    try {
        return c->run(argc - 1, argv + 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelsim %s: %s\n", argv[1], e.what());
        return 1;
    }
}

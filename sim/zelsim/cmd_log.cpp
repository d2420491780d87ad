// zelsim log DIR CARD | zelsim log DIR --switch N: the misuse log of a card or of a
// QRB switch.
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "zelsim/commands.h"

namespace sim {

int run_log(int argc, char** argv)
{
    const bool of_switch = argc == 4 && std::strcmp(argv[2], "--switch") == 0;
    if (!of_switch && (argc != 3 || argv[2][0] == '-')) {
        std::fprintf(stderr, "usage: zelsim log DIR CARD\n       zelsim log DIR --switch N\n");
        return 2;
    }
    Host host(argv[1]);
    const char* which = argv[argc - 1];
    Card* dev = of_switch ? host.qrb_switch(which) : host.card(which);
    if (!dev) {
        std::fprintf(stderr, "zelsim: no %s %s in %s\n", of_switch ? "switch" : "card", which, host.dir().c_str());
        return 1;
    }
    uint32_t dropped = 0;
    for (const std::string& line : dev->misuse_log(&dropped))
        std::printf("%s\n", line.c_str());
    if (dropped)
        std::printf("(%u more not recorded)\n", dropped);
    return 0;
}

}  // namespace sim

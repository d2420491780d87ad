// zelsim peek DIR CARD ADDR: print a card's 32-bit SMN register.
#include <cstdio>

#include "host/host.h"
#include "zelsim/card_args.h"
#include "zelsim/commands.h"

namespace sim {

int run_peek(int argc, char** argv)
{
    uint32_t addr;
    if (argc != 4 || !parse_u32(argv[3], addr)) {
        std::fprintf(stderr, "usage: zelsim peek DIR CARD ADDR\n");
        return 2;
    }
    Host host(argv[1]);
    Card* c = open_card(host, argv[2]);
    if (!c)
        return 1;
    std::printf("0x%08x\n", c->peek(addr));
    return 0;
}

}  // namespace sim

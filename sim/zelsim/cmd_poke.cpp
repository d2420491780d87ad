// zelsim poke DIR CARD ADDR VALUE: set a card's register in the raw store, no
// model side effects.
#include <cstdio>

#include "host/host.h"
#include "zelsim/card_args.h"
#include "zelsim/commands.h"

namespace sim {

int run_poke(int argc, char** argv)
{
    uint32_t addr, value;
    if (argc != 5 || !parse_u32(argv[3], addr) || !parse_u32(argv[4], value)) {
        std::fprintf(stderr, "usage: zelsim poke DIR CARD ADDR VALUE\n");
        return 2;
    }
    Host host(argv[1]);
    Card* c = open_card(host, argv[2]);
    if (!c)
        return 1;
    c->poke(addr, value);
    return 0;
}

}  // namespace sim

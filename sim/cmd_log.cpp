// zelsim log DIR CARD: the card's misuse log.
#include <cstdio>

#include "commands.h"
#include "host.h"

namespace sim {
namespace {

}  // namespace

// Prints each kept misuse line of the named card, then how many more were counted but not kept.
// Returns 2 on a wrong argument count and 1 when the card is not found.
int run_log(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelsim log DIR CARD\n");
        return 2;
    }
    Host host(argv[1]);
    Card* card = host.card(argv[2]);
    if (!card) {
        std::fprintf(stderr, "zelsim: no card %s in %s\n", argv[2], host.dir().c_str());
        return 1;
    }
    uint32_t dropped = 0;
    for (const std::string& line : card->misuse_log(&dropped))
        std::printf("%s\n", line.c_str());
    if (dropped)
        std::printf("(%u more not recorded)\n", dropped);
    return 0;
}

}  // namespace sim

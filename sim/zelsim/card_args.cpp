/*
 * Checks peek and poke arguments: a 32-bit number, and a host card whose absence is reported on
 * stderr so callers just return failure.
 */
#include "zelsim/card_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim {

bool parse_u32(const char* s, uint32_t& out)
{
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    // Base 0 also takes leading-0 octal.
    if (!*s || *s == '-' || *end || errno || v > 0xFFFFFFFFull)
        return false;
    out = uint32_t(v);
    return true;
}

Card* open_card(Host& host, const char* which)
{
    Card* c = host.card(which);
    if (!c)
        std::fprintf(stderr, "zelsim: no card %s in %s\n", which, host.dir().c_str());
    return c;
}

}  // namespace sim

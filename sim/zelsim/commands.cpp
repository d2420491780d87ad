/*
 * Holds the fixed table of zelsim sub-commands and the three ways the rest of the program reads
 * it. zelsim_commands hands out the table as a span, find_zelsim_command matches a name to its
 * entry, and print_zelsim_usage formats the whole table. The order of the entries is the order of
 * the usage lines, and a name entered twice would only ever be found at its first entry.
 */
#include "zelsim/commands.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {
namespace {

// In the order of the usage text.
constexpr ZelsimCommand commands[] = {
    {"create", "DIR [CONFIG.json]", "build a virtual host in DIR", run_create},
    {"peek", "DIR CARD ADDR", "print a card's 32-bit SMN register", run_peek},
    {"poke", "DIR CARD ADDR VALUE", "set it (raw store, no model side effects)", run_poke},
    {"log", "DIR CARD | DIR --switch N", "print the misuse log of a card or of a QRB switch", run_log},
    {"flash", "DIR CARD --dump FILE | --load FILE", "copy the card's flash to FILE, or replace it", run_flash},
    {"setpci", "DIR [ARGS...]", "what bin/setpci runs: setpci on DIR's sysfs, then the models react",
     run_setpci},
    {"jtag", "DIR CARD [OPTION...]", "serve the JTAG text protocol for the card (options: zelsim jtag)", run_jtag},
    {"reboot", "DIR [ARGS...]", "record a reboot request (the reboot stand-in)", run_reboot},
    {"vbios", "FILE [OPTION...]", "write a generated VBIOS image (options: zelsim vbios)", run_vbios},
    {"package", "IMAGE OUT [OPTION...]", "write an encrypted firmware package (options: zelsim package)", run_package},
};

}  // namespace

std::span<const ZelsimCommand> zelsim_commands() { return commands; }

const ZelsimCommand* find_zelsim_command(const char* name)
{
    // Linear search with an exact, case-sensitive strcmp, so "Peek" finds nothing and the caller
    // gets null.
    for (const ZelsimCommand& c : commands)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

void print_zelsim_usage(FILE* out)
{
    // width is the longest "name args" text, so every description starts in one column: "peek DIR
    // CARD ADDR" is 18 characters, and %-* pads every shorter call out to the widest one.
    size_t width = 0;
    for (const ZelsimCommand& c : commands)
        width = std::max(width, std::strlen(c.name) + 1 + std::strlen(c.args));
    std::fprintf(out, "usage:\n");
    for (const ZelsimCommand& c : commands) {
        const std::string call = std::string(c.name) + " " + c.args;
        std::fprintf(out, "  zelsim %-*s  %s\n", int(width), call.c_str(), c.what);
    }
}

}  // namespace sim

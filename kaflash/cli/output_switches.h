// kaflash's output switches: --json (JSON Lines instead of the text). A switch is a
// whole word taken out of the command line before the parsing passes see it, so
// their prefix matching never takes "--json" for something else, and a shorter
// word ("--js") is left to them as before.
#pragma once

#include <vector>

struct kaflash_output_switch {
    const char* word;  // without the leading "--"
};
inline constexpr kaflash_output_switch kaflash_output_switches[] = {
    {"json"},
};

struct kaflash_outputs {
    bool json = false;
    std::vector<char*> argv;  // the command line without the switches (argv[argc] null)
};

// Splits argv; argv[0] is kept.
kaflash_outputs take_kaflash_outputs(int argc, char** argv);

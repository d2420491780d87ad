/*
 * Removes each exact "--json" word from argv, setting the JSON flag, and returns the other words
 * in order with a trailing null.
 */
#include "kaflash/cli/output_switches.h"

#include <string_view>

kaflash_outputs take_kaflash_outputs(int argc, char** argv)
{
    kaflash_outputs o;
    if (argc > 0)
        o.argv.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--json") {
            o.json = true;
            continue;
        }
        o.argv.push_back(argv[i]);
    }
    o.argv.push_back(nullptr);
    return o;
}

#include "zeltune/output_options.h"

#include <cstring>
#include <string_view>

namespace {

// A switch may be written with one or two dashes, as the commands are; the value
// only with "=", so that a following word is never taken as the file.
std::string_view switch_word(std::string_view word)
{
    if (word.substr(0, 2) == "--")
        return word.substr(2);
    if (word.substr(0, 1) == "-")
        return word.substr(1);
    return {};
}

}  // namespace

output_options take_output_options(int argc, char** argv)
{
    output_options o;
    if (argc > 0)
        o.argv.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view w = switch_word(argv[i]);
        if (w == "json") {
            o.json = true;
            continue;
        }
        if (w == "metrics") {
            o.errors.push_back("-metrics needs a file: -metrics=FILE");
            continue;
        }
        if (w.substr(0, 8) == "metrics=") {
            o.metrics_file = std::string(w.substr(8));
            if (o.metrics_file.empty())
                o.errors.push_back("-metrics needs a file: -metrics=FILE");
            else
                o.metrics = true;
            continue;
        }
        o.argv.push_back(argv[i]);
    }
    o.argv.push_back(nullptr);
    return o;
}

// The output switches of zeltune: -json (JSON Lines instead of the text) and
// -metrics=FILE (Prometheus text format for node_exporter's textfile collector).
// They are whole words taken out of the command line before the commands are
// parsed, so the commands' prefix matching never sees them: "-json" is not a prefix
// of any command, and no command word is a prefix of these.
#pragma once

#include <string>
#include <vector>

struct output_options {
    bool json = false;
    bool metrics = false;
    std::string metrics_file;
    std::vector<std::string> errors;   // a word that looks like a switch but is not usable
    std::vector<char*> argv;           // the command line without the switches (argv[argc] null)
};

// The switch words, for whoever lists the program's words (help pages, completion).
struct output_switch {
    const char* word;    // without dashes
    bool takes_file;     // written as -word=FILE
};
inline constexpr output_switch output_switches[] = {
    {"json", false},
    {"metrics", true},
};

// Splits argv; argv[0] is kept.
output_options take_output_options(int argc, char** argv);

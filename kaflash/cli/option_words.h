// The option words the two parsing passes know and the help titles, as the build's
// table generator (man page check, shell completion) reads them.
#pragma once

#include <vector>

struct option_word {
    const char* name;   // without the leading "--"
    int has_arg;        // no_argument, required_argument, optional_argument
};

std::vector<option_word> info_option_words();
std::vector<option_word> flash_option_words();
// "--update <filename>: ", ... of every help table, in help order.
std::vector<const char*> help_titles();

// The words the programs' own tables know, as a user types them. Everything the
// generator needs of zeltune's and kaflash's tables is read in tables.cpp and
// nowhere else.
#pragma once

#include <string>
#include <vector>

enum class value_kind { none, required, optional };

struct table_option {
    std::string word;   // as typed: "-pciestatus", "--update"
    value_kind value;
    bool file = false;  // the value names a file
};

struct program_tables {
    std::vector<std::string> modules;
    std::vector<table_option> options;
};

program_tables zeltune_tables();
program_tables kaflash_tables();

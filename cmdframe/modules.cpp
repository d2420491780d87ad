// Module table and module help.
#include <cstdio>
#include <cstring>

#include "cmdframe.h"

namespace {
// Stays null until module_table_install is called, and module_find then answers with the
// terminator.
const module_record* installed = nullptr;
// A record with a null name, like the one that ends an installed table, so module_find never
// returns null and callers test the name for "not found".
const module_record terminator{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};

// Same matching as the registry: the name up to its first '='.
bool name_matches(const char* table_name, const char* command)
{
    // For the table name "pcielinkwidth=<Width>", len is 13: "pcielinkwidth" matches, while
    // "pcielink" and "pcielinkwidth=4" do not, because their lengths differ.
    const size_t len = std::strcspn(table_name, "=");
    return std::strlen(command) == len && !std::strncmp(table_name, command, len);
}
}  // namespace

void module_table_install(const module_record* table) { installed = table; }
const module_record* module_table() { return installed; }

const module_record* module_find(const char* name)
{
    if (!installed)
        return &terminator;
    const module_record* m = installed;
    // A null name matches no row, so the loop runs to the terminating record and returns that.
    for (; m->name; ++m)
        if (name && !std::strcmp(m->name, name))
            return m;
    return m;
}

int module_dispatch(const command_record* table, int count, const char* command, const char* arg)
{
    // The first matching row wins. -1 comes back when no row matches, and a handler may return -1
    // itself.
    for (int i = 0; i < count; ++i)
        if (name_matches(table[i].name, command))
            return table[i].handler(arg);
    return -1;
}

void print_module_help(const char* module_word, const command_record* table, int count)
{
    std::printf("ZelTool module: %s\n", module_word);
    std::printf("<options>:\n");
    for (int i = 0; i < count; ++i)
        std::printf("\t-%-45s%s\n", table[i].name, table[i].description);
}

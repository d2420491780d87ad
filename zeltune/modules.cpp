// zeltune's modules, in the order help lists them and the command registry (and so
// the option parser) sees them. The command tables are in the modules' folders.
#include "zeltune/modules.h"

int command_count(const command_record* table)
{
    int n = 0;
    while (table[n].name)
        ++n;
    return n;
}

namespace {

#define MODULE_OPS(tbl)                                                                   \
    [](const char* word) { print_module_help(word, tbl, command_count(tbl)); },           \
    [](const char* c, const char* a) { return module_dispatch(tbl, command_count(tbl), c, a); }, \
    nullptr, [] { return ip_addoptions(command_count(tbl), tbl); }

}  // namespace

const module_record zeltune_modules[] = {
    {"gpustatus", "Displays options for ZEL status", 9, MODULE_OPS(gpustatus_commands)},
    {"sid", "Displays options for ASIC Serial ID", 11, MODULE_OPS(sid_commands)},
    {"pcie", "Displays options for PCIe operations", 7, MODULE_OPS(pcie_commands)},
    {"eye", "Displays options for EYE operations", 22, MODULE_OPS(eye_commands)},
    {"xtrl", "Displays options for xTRL operations", 24, MODULE_OPS(xtrl_commands)},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

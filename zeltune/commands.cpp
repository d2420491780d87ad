// zeltune's modules and their command tables, in the order help lists them and
// the command registry (and so the option parser) sees them. A command is listed
// here once its handler exists.
#include "commands.h"

#include <iterator>

namespace {

constexpr command_record gpustatus_cmds[] = {
    // zelstatus
    // cumask=$se,$mask
    {nullptr, nullptr, 0, nullptr},
};

constexpr command_record sid_cmds[] = {
    // sid
    // sidslt
    {nullptr, nullptr, 0, nullptr},
};

constexpr command_record pcie_cmds[] = {
    // pciestatus
    // pcieaerstatus
    // pciecheckstatus=<Speed>
    // pcieltssm
    // pcieerrenable
    // pcieerrcheck
    // pcscheckfom=<Fom>
    // pcielinkwidth=<Width>
    // pcielinkspeed=<Speed>
    {nullptr, nullptr, 0, nullptr},
};

constexpr command_record eye_cmds[] = {
    // pciedxioshow
    // pciedxioshowall
    // pcieeyediagram=<SelectLane>
    {nullptr, nullptr, 0, nullptr},
};

constexpr command_record xtrl_cmds[] = {
    // xtrllinkstatus
    // xtrlfom=<#>
    // xtrleye=<Chip, Node, Link, Lane>
    {nullptr, nullptr, 0, nullptr},
};

constexpr command_record common_cmds[] = {
    // i
    // i=<#>
    {"a", "Select all target device to apply commands.", ARG_NONE, cmd_a},
    // security
    // postcode
    // bp
    // cunum
    // substrate
    // ctf=<temp>
    {nullptr, nullptr, 0, nullptr},
};

// Number of records before the terminating one.
template <size_t N>
constexpr int count_of(const command_record (&)[N]) { return int(N) - 1; }

#define MODULE_OPS(tbl)                                                              \
    [](const char* word) { print_module_help(word, tbl, count_of(tbl)); },          \
    [](const char* c, const char* a) { return module_dispatch(tbl, count_of(tbl), c, a); }, \
    nullptr, [] { return ip_addoptions(count_of(tbl), tbl); }

}  // namespace

const module_record zeltune_modules[] = {
    {"gpustatus", "Displays options for ZEL status", 9, MODULE_OPS(gpustatus_cmds)},
    {"sid", "Displays options for ASIC Serial ID", 11, MODULE_OPS(sid_cmds)},
    {"pcie", "Displays options for PCIe operations", 7, MODULE_OPS(pcie_cmds)},
    {"eye", "Displays options for EYE operations", 22, MODULE_OPS(eye_cmds)},
    {"xtrl", "Displays options for xTRL operations", 24, MODULE_OPS(xtrl_cmds)},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const command_record* zeltune_common_cmds() { return common_cmds; }
int zeltune_common_count() { return count_of(common_cmds); }

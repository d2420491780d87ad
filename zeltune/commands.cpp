// zeltune's modules and their command tables, in the order help lists them and
// the command registry (and so the option parser) sees them. A command is listed
// here once its handler exists.
#include "commands.h"
#include "status_cmds.h"

#include <iterator>

#include "lanes/lane_status.h"
#include "pcie/pcie_link.h"

namespace {

// Every table ends with an all-null record. count_of leaves that record out, so gpustatus_cmds
// counts 2.
constexpr command_record gpustatus_cmds[] = {
    {"zelstatus", "Report ZEL  temperature, power and other parameters.", ARG_NONE, cmd_zelstatus},
    {"cumask=$se,$mask", "Set mask current ZEL se's cu.", ARG_REQUIRED, cmd_cumask},
    {nullptr, nullptr, 0, nullptr},
};

constexpr command_record sid_cmds[] = {
    {"sid", "Display ASIC serial ID (decoded & raw) and leakage ID.", ARG_NONE, cmd_sid},
    {"sidslt", "Display ASIC serial ID in SLT required format.", ARG_NONE, cmd_sidslt},
    {nullptr, nullptr, 0, nullptr},
};

// The commented names are commands that have no entry in the table yet. They are neither
// registered nor listed in help.
constexpr command_record pcie_cmds[] = {
    {"pciestatus", "Show current PCIe link status.", ARG_NONE, pcie_status_handler},
    // pcieaerstatus
    {"pciecheckstatus=<Speed>", "Check current PCIe link/AER status. Speed = 1/2/3/4/5.",
     ARG_REQUIRED, pcie_link_status_check},
    {"pcieltssm", "Show PCIe LTSSM.", ARG_NONE, pcie_ltssm_status},
    // pcieerrenable
    // pcieerrcheck
    {"pcscheckfom=<Fom>", "PCS check fom, Check <Fom> = 0-255, default is 175.", ARG_REQUIRED,
     pcs_check_fom_handler},
    // pcielinkwidth=<Width>
    // pcielinkspeed=<Speed>
    {nullptr, nullptr, 0, nullptr},
};

constexpr command_record eye_cmds[] = {
    {"pciedxioshow", "Show PCIe DXIO Lane.", ARG_NONE, pcie_dxio_show_handler},
    {"pciedxioshowall", "Show All PCIe DXIO Lane.", ARG_NONE, pcie_dxio_show_all_handler},
    // pcieeyediagram=<SelectLane>
    {nullptr, nullptr, 0, nullptr},
};

// This table holds only the terminator, so count_of gives 0. The xtrl module is listed, but it
// registers and dispatches no command.
constexpr command_record xtrl_cmds[] = {
    // xtrllinkstatus
    // xtrlfom=<#>
    // xtrleye=<Chip, Node, Link, Lane>
    {nullptr, nullptr, 0, nullptr},
};

// "i" and "i=<#>" both reach action_i with an optional argument: no argument lists the adapters,
// and a number selects one. count_of gives 9 for this table.
constexpr command_record common_cmds[] = {
    {"i", "Displays a list of all present Orvane ZEL devices.", ARG_OPTIONAL, action_i},
    {"i=<#>", "Select # target device to apply commands.", ARG_OPTIONAL, action_i},
    {"a", "Select all target device to apply commands.", ARG_NONE, cmd_a},
    {"security", "Read security state.", ARG_NONE, cmd_security},
    {"postcode", "postcode: Read and analyze the PostCode; postcode=<#>: If there is an input value, parse the input value.", ARG_OPTIONAL, cmd_postcode},
    {"bp", "bp: Read and analyze the bootcode PostCode; bp=<#>: If there is an input value, parse the input value.", ARG_OPTIONAL, cmd_bp},
    {"cunum", "Read cu num.", ARG_NONE, cmd_cunum},
    {"substrate", "Read Current Substrate Type.", ARG_OPTIONAL, cmd_substrate},
    {"ctf=<temp>", "Set degree Trigger CTF.", ARG_OPTIONAL, action_ctf},
    {nullptr, nullptr, 0, nullptr},
};

// Number of records before the terminating one.
template <size_t N>
constexpr int count_of(const command_record (&)[N]) { return int(N) - 1; }

// Expands to four module_record fields: a help printer, a dispatcher, a null, and a registration
// function that hands the table to ip_addoptions. The lambdas capture nothing, because tbl names a
// namespace-scope array, so they convert to plain function pointers.
#define MODULE_OPS(tbl)                                                              \
    [](const char* word) { print_module_help(word, tbl, count_of(tbl)); },          \
    [](const char* c, const char* a) { return module_dispatch(tbl, count_of(tbl), c, a); }, \
    nullptr, [] { return ip_addoptions(count_of(tbl), tbl); }

}  // namespace

// The order here is the order of help and of registration, so it decides the order in which the
// parser's registry receives the words. Loops over the table stop at the record whose name is
// null.
const module_record zeltune_modules[] = {
    {"gpustatus", "Displays options for ZEL status", 9, MODULE_OPS(gpustatus_cmds)},
    {"sid", "Displays options for ASIC Serial ID", 11, MODULE_OPS(sid_cmds)},
    {"pcie", "Displays options for PCIe operations", 7, MODULE_OPS(pcie_cmds)},
    {"eye", "Displays options for EYE operations", 22, MODULE_OPS(eye_cmds)},
    {"xtrl", "Displays options for xTRL operations", 24, MODULE_OPS(xtrl_cmds)},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

// Hands out the common table and its count without the terminator (9), for registration after the
// modules.
const command_record* zeltune_common_cmds() { return common_cmds; }
int zeltune_common_count() { return count_of(common_cmds); }

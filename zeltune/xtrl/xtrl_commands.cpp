// The xtrl module: xTRL link status, lane FOM and eye diagrams.
#include "modules.h"

const command_record xtrl_commands[] = {
    // xtrllinkstatus
    // xtrlfom=<#>
    // xtrleye=<Chip, Node, Link, Lane>
    {nullptr, nullptr, 0, nullptr},
};

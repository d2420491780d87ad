// The xtrl module: xTRL link status, lane FOM and eye diagrams.
#include "modules.h"
#include "xtrl/xtrl_link.h"

const command_record xtrl_commands[] = {
    {"xtrllinkstatus",
     "Show status of xtrl links ie. enable L1 and L0s on both sides : -aspm=L1,L0sRX,L0sTX .", ARG_NONE,
     xtrl_link_status_handler},
    {"xtrlfom=<#>", "Show lane FOM value of xTRL link: #(0 ~ 6).", ARG_REQUIRED, xtrl_fom_handler},
    // xtrleye=<Chip, Node, Link, Lane>
    {nullptr, nullptr, 0, nullptr},
};

// The xtrl module: xTRL link status, lane FOM and eye diagrams.
#include "zeltune/modules.h"
#include "zeltune/xtrl/xtrl_eye.h"
#include "zeltune/xtrl/xtrl_link.h"

// Command table of the xtrl module, ended by the all-null entry. Each entry gives the name with
// its argument form, its help text, whether an argument after "=" is required, and the handler.
// xtrllinkstatus ignores any argument, while the other two parse theirs.
const command_record xtrl_commands[] = {
    {"xtrllinkstatus",
     "Show status of xtrl links ie. enable L1 and L0s on both sides : -aspm=L1,L0sRX,L0sTX .", ARG_NONE,
     xtrl_link_status_handler},
    {"xtrlfom=<#>", "Show lane FOM value of xTRL link: #(0 ~ 6).", ARG_REQUIRED, xtrl_fom_handler},
    {"xtrleye=<Chip, Node, Link, Lane>",
     "Capture xtrl eye diagram data.\n"
     "\t\t\t\t\t\t\t Chip: tn5200/qrb10\n"
     "\t\t\t\t\t\t\t Node: SocketId/NodeId: tn5200(0~7), qrb10(8~15)\n"
     "\t\t\t\t\t\t\t Link: Link: tn5200(0~6, 7), qrb10(0~7)\n"
     "\t\t\t\t\t\t\t Lane: Lane Select: tn5200(0~7), qrb10(0~7). e.g. Lane0=0x1, Lane1=0x2, "
     "Lane0&Lane1=0x3... All Lane=0xFF(8Lane).\n",
     ARG_REQUIRED, xtrl_eye_handler},
    {nullptr, nullptr, 0, nullptr},
};

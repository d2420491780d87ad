// The eye module: lane maps (the lane reports are with the lanes) and eye diagrams.
#include "zeltune/eye/pcie_eye.h"
#include "zeltune/lanes/lane_status.h"
#include "zeltune/modules.h"

const command_record eye_commands[] = {
    {"pciedxioshow", "Show PCIe DXIO Lane.", ARG_NONE, pcie_dxio_show_handler},
    {"pciedxioshowall", "Show All PCIe DXIO Lane.", ARG_NONE, pcie_dxio_show_all_handler},
    {"pcieeyediagram=<SelectLane>",
     "Capture pcie eye diagram data for Lane.\n"
     "\t\t\t\t\t\t\t SelectLane : Range 0x0001~0xffff each bit represents a lane.\n"
     "\t\t\t\t\t\t\t Sample     : 0x3 means capture both phy0-lane0 & phy0-lane1 eye diagram.",
     ARG_REQUIRED, pcie_eye_handler},
    {nullptr, nullptr, 0, nullptr},
};

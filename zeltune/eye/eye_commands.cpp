// The eye module: lane maps (the lane reports are with the lanes) and eye diagrams.
#include "lanes/lane_status.h"
#include "modules.h"

const command_record eye_commands[] = {
    {"pciedxioshow", "Show PCIe DXIO Lane.", ARG_NONE, pcie_dxio_show_handler},
    {"pciedxioshowall", "Show All PCIe DXIO Lane.", ARG_NONE, pcie_dxio_show_all_handler},
    // pcieeyediagram=<SelectLane>
    {nullptr, nullptr, 0, nullptr},
};

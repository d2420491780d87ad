// The pcie module: link status, LTSSM history and link check, width and speed
// change, error reporting.
#include "pcie_commands.h"

#include "lanes/lane_status.h"
#include "modules.h"

const command_record pcie_commands[] = {
    {"pciestatus", "Show current PCIe link status.", ARG_NONE, pcie_status_handler},
    // pcieaerstatus
    {"pciecheckstatus=<Speed>", "Check current PCIe link/AER status. Speed = 1/2/3/4/5.",
     ARG_REQUIRED, pcie_check_status_handler},
    {"pcieltssm", "Show PCIe LTSSM.", ARG_NONE, pcie_ltssm_handler},
    // pcieerrenable
    // pcieerrcheck
    {"pcscheckfom=<Fom>", "PCS check fom, Check <Fom> = 0-255, default is 175.", ARG_REQUIRED,
     pcs_check_fom_handler},
    // pcielinkwidth=<Width>
    // pcielinkspeed=<Speed>
    {nullptr, nullptr, 0, nullptr},
};

int pcie_check_status_handler(const char* arg) { return pcie_link_status_check(arg); }
int pcie_ltssm_handler(const char* arg) { return pcie_ltssm_status(arg); }

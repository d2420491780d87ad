// The pcie module: link status, LTSSM history and link check, width and speed
// change, error reporting.
#include "zeltune/pcie/pcie_commands.h"

#include "zeltune/lanes/lane_status.h"
#include "zeltune/modules.h"

// The records stay in the order help lists them, and the table ends with the null record that
// command_count stops at.
const command_record pcie_commands[] = {
    {"pciestatus", "Show current PCIe link status.", ARG_NONE, pcie_status_handler},
    {"pcieaerstatus", "Show current PCIe AER status.", ARG_NONE, pcie_aer_status_handler},
    {"pciecheckstatus=<Speed>", "Check current PCIe link/AER status. Speed = 1/2/3/4/5.",
     ARG_REQUIRED, pcie_check_status_handler},
    {"pcieltssm", "Show PCIe LTSSM.", ARG_NONE, pcie_ltssm_handler},
    {"pcieerrenable", "Enable PCIE error signaling and logging.", ARG_NONE, pcie_err_enable_handler},
    {"pcieerrcheck", "Check PCIE error status.", ARG_NONE, pcie_err_check_handler},
    {"pcscheckfom=<Fom>", "PCS check fom, Check <Fom> = 0-255, default is 175.", ARG_REQUIRED,
     pcs_check_fom_handler},
    {"pcielinkwidth=<Width>", "Change PCIe link width where, Width = 1,2,4,8,16.", ARG_REQUIRED,
     pcie_link_width_handler},
    {"pcielinkspeed=<Speed>", "Change PCIe link speed where, Speed = 1,2,3,4,5 (GEN1/GEN2/GEN3/GEN4/GEN5).",
     ARG_REQUIRED, pcie_link_speed_handler},
    {nullptr, nullptr, 0, nullptr},
};

// pciecheckstatus returns -1 only when the speed or width misses. A nonzero NAK counter or an
// unparsable speed still returns 0 after its error line.
int pcie_check_status_handler(const char* arg) { return pcie_link_status_check(arg); }
int pcie_ltssm_handler(const char* arg) { return pcie_ltssm_status(arg); }
// Each wrapper passes the argument through unchanged and returns the routine's result as the
// command's result.
int pcie_link_width_handler(const char* arg) { return pcie_change_link_width(arg); }
int pcie_link_speed_handler(const char* arg) { return pcie_rc_change_link_speed(arg); }

// Handlers of the pcie module's commands (pcscheckfom is with the lanes).
#pragma once

#include <cstdint>

int pcie_status_handler(const char* arg);
int pcie_check_status_handler(const char* arg);
int pcie_ltssm_handler(const char* arg);
int pcie_aer_status_handler(const char* arg);
int pcie_err_enable_handler(const char* arg);
int pcie_err_check_handler(const char* arg);
int pcie_link_width_handler(const char* arg);
int pcie_link_speed_handler(const char* arg);

// The routines behind pciecheckstatus and pcieltssm; their messages carry these names.
int pcie_link_status_check(const char* arg);
int pcie_ltssm_status(const char* arg);
int pcie_error_check();
int pcie_change_link_width(const char* arg);
int pcie_rc_change_link_speed(const char* arg);
// The host-side part: target speed of the root port above the card, then a retrain.
void rc_change_speed(int64_t speed);

// The steps of pcieerrenable; each enable prints its success line and returns the
// number of functions where a bit did not take.
void pcie_err_clear();
int pci_bridge_ctrl_enable();
int pci_command_enable();
int pcie_device_ctrl_enable();

// Handlers of the pcie module's commands (pcscheckfom is with the lanes).
#pragma once

int pcie_status_handler(const char* arg);
int pcie_check_status_handler(const char* arg);
int pcie_ltssm_handler(const char* arg);

// The routines behind pciecheckstatus and pcieltssm; their messages carry these names.
int pcie_link_status_check(const char* arg);
int pcie_ltssm_status(const char* arg);

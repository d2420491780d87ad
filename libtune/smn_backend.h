// Back-end operation table of the SMN front-end and the back-end entry points.
// Internal to the library.
#pragma once

#include <cstdint>

#include "libtune.h"

struct smn_backend_ops {
    int (*access)(int adapter, uint32_t addr, int width, uint32_t* value, int write);
    int (*mem_access)(uint32_t addr, uint32_t* value, int write);
    int (*init)();
    void (*exit)();
    void (*show_info)();
    void* reserved;
    int (*get_info)(adapter_info* out);
};

// PCIe window back-end.
extern const smn_backend_ops pcie_backend_ops;
int PCIESmnInit();
int PCIESmnAccess(int adapter, uint32_t addr, int width, uint32_t* value, int write);
void action_pcidev_unmap();
int pcie_return_ainfo(adapter_info* out);
void pcie_show_adapter_info();

// JTAG back-end (called directly, no table).
int jtag_smn_init(const char* address);
int jtag_smn_init_remote(const char* address);
void jtag_smn_exit();
uint32_t jtag_smn_read(uint32_t addr, int width);
void jtag_smn_write(uint32_t addr, int width, uint32_t value);
uint32_t jtag_mem_read(uint32_t addr);
uint16_t jtag_get_current_device_id();
uint16_t jtag_get_curent_vender_id();

// The JTAG server address selected at start-up (at most 128 characters).
const char* smn_jtag_address();

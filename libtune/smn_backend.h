// The access table that both register back-ends fill, and their entry points.
// Internal to the library: the front-end (smn.cpp) picks one table at start-up and
// does all width handling over the back-end's aligned 32-bit word accesses.
#pragma once

#include <cstdint>

#include "libtune.h"

// The adapter list a query concerns: compute adapters or QRB switches.
enum class smn_list { zel, qrb };

struct smn_backend_ops {
    int mode;            // SMN_MODE_PCIE or SMN_MODE_JTAG
    const char* banner;  // access-mode banner printed at start-up
    int (*init)(const char* address);
    void (*exit)();

    // One register access: claim the adapter (checks, bus lock), aligned word
    // reads and writes, release. A claim that failed has been reported.
    int (*claim)(int adapter);
    void (*release)(int adapter);
    int (*read32)(int adapter, uint32_t word_addr, uint32_t* value);
    int (*write32)(int adapter, uint32_t word_addr, uint32_t value);
    // A full-word write reads the word first, as a narrow write does.
    bool full_write_reads_word;
    // 8-bit reads and 8- and 16-bit writes leave debug lines.
    bool narrow_debug_lines;

    uint32_t (*mem_read)(uint32_t addr);  // null: no memory access
    void (*mem_write)(uint32_t addr, uint32_t value);

    // Adapter queries.
    int (*total_dev_num)();
    int (*dev_num)(smn_list list);
    int (*adpt_num)(smn_list list, int index);
    uint16_t (*current_device_id)(smn_list list);
    uint16_t (*current_vendor_id)(smn_list list);
    int (*dev_busid)(smn_list list, int index, char out[64]);
    int (*adptinfo)(smn_list list, adapter_info* out, int* count);
    void (*show_info)();                 // null: nothing to show
    int (*get_info)(adapter_info* out);  // null: no adapter record to copy
};

// One access of width 1, 2 or 4 bytes through `ops`; 0 or -1. The word is the
// one at addr with its two low bits cleared, the byte lane those bits.
int smn_backend_access(const smn_backend_ops& ops, int adapter, uint32_t addr, int width,
                       uint32_t* value, int write);

// The answer of a bus-ID query: four names of 16 bytes, the function itself and the
// ports above it (busid, DS, US, RC).
void adapter_bus_names(const adapter_entry& e, char out[64]);

// PCIe window back-end.
extern const smn_backend_ops pcie_backend_ops;
int PCIESmnInit();
int PCIESmnAccess(int adapter, uint32_t addr, int width, uint32_t* value, int write);
void action_pcidev_unmap();
int pcie_return_ainfo(adapter_info* out);
void pcie_show_adapter_info();
// Its adapter queries, answered from the adapter record.
int pcie_total_dev_num();
int pcie_dev_num(smn_list list);
int pcie_adpt_num(smn_list list, int index);
uint16_t pcie_current_device_id(smn_list list);
uint16_t pcie_current_vendor_id(smn_list list);
int pcie_dev_busid(smn_list list, int index, char out[64]);
int pcie_adptinfo(smn_list list, adapter_info* out, int* count);

// JTAG server back-end.
extern const smn_backend_ops jtag_backend_ops;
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

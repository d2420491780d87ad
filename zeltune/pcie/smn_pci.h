// The configuration spaces of the chip's own PCI functions, which the chip maps
// into SMN: capability searches done with SMN reads.
#pragma once

#include <cstdint>

// Offset of a capability in the standard list of the configuration space at SMN
// base, 0 when absent.
uint32_t smn_pci_find_cap(uint32_t base, uint8_t cap_id);

// Offset of the Advanced Error Reporting extended capability, 0 when absent.
uint32_t smn_pci_find_aer(uint32_t base);

// The chip's three functions, in the order every error command visits them.
struct chip_function {
    const char* name;
    uint32_t smn_base;
    int busid_slot;   // of the adapter's bus IDs: 0 busid, 1 DS, 2 US
    bool bridge;      // has a Bridge Control register
};
extern const chip_function chip_functions[3];

// Bus ID of a function of the current adapter.
const char* chip_function_busid(const chip_function& f, const char (&ids)[64]);

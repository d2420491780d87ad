#include "zeltune/pcie/smn_pci.h"

#include <linux/pci_regs.h>

#include "libtune.h"

namespace {

constexpr uint32_t CFG_CAP_PTR_CARDBUS = 0x14;
constexpr int MAX_CAPS = 48;
constexpr int MAX_EXT_CAPS = 481;

}  // namespace

const chip_function chip_functions[3] = {
    {"UPSTREAM", 0x11100000, 2, true},
    {"DOWNSTREAM", 0x10100000, 1, true},
    {"ENDPOINT", 0x10140000, 0, false},
};

const char* chip_function_busid(const chip_function& f, const char (&ids)[64])
{
    return ids + 16 * f.busid_slot;
}

uint32_t smn_pci_find_cap(uint32_t base, uint8_t cap_id)
{
    const uint8_t header = smn_read8(base + PCI_HEADER_TYPE);
    if (!(smn_read16(base + PCI_STATUS) & PCI_STATUS_CAP_LIST))
        return 0;
    uint32_t ptr_at = 0;
    if ((header & 0x3E) == 0)
        ptr_at = PCI_CAPABILITY_LIST;
    else if ((header & 0x3F) == 2)
        ptr_at = CFG_CAP_PTR_CARDBUS;
    else
        return 0;
    uint32_t pos = smn_read8(base + ptr_at);
    for (int n = 0; n < MAX_CAPS && pos >= 0x40; n++) {
        const uint16_t entry = smn_read16(base + (pos & 0xFC));
        if ((entry & 0xFF) == 0xFF)
            return 0;
        if ((entry & 0xFF) == cap_id)
            return pos & 0xFC;
        pos = entry >> 8;
    }
    return 0;
}

// The extended capabilities start at 0x100, where PCI Express puts the first one;
// a header there with the AER ID is the answer like any later one.
uint32_t smn_pci_find_aer(uint32_t base)
{
    uint32_t pos = PCI_CFG_SPACE_SIZE;
    for (int n = 0; n < MAX_EXT_CAPS; n++) {
        const uint32_t header = smn_read32(base + pos);
        // An unreadable register reads all ones: no capability list there.
        if (header == 0 || header == 0xFFFFFFFF)
            return 0;
        if (PCI_EXT_CAP_ID(header) == PCI_EXT_CAP_ID_ERR)
            return pos;
        pos = PCI_EXT_CAP_NEXT(header);
        if (pos < PCI_CFG_SPACE_SIZE)
            return 0;
    }
    return 0;
}

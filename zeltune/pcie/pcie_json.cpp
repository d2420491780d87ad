/*
 * Turns PCI Express Link Status and Link Capabilities into GT/s and lane counts, and fills JSON
 * records with link and NAK values. A chip function's capability is read through SMN, while a host
 * configuration image is walked byte by byte. Both paths end in link_from, and a missing
 * capability yields a default function_link with present false and zeros.
 */
#include "zeltune/pcie/pcie_json.h"

#include <linux/pci_regs.h>

#include "libtune.h"
#include "zeltune/pcie/pcie_link.h"
#include "zeltune/pcie/smn_pci.h"

namespace {

constexpr double speed_gts_by_field[] = {0, 2.5, 5.0, 8.0, 16.0, 32.0, 64.0};
constexpr uint32_t ENDPOINT_SMN_BASE = 0x10140000;

// Little-endian, as configuration space is laid out.
uint16_t get16(const uint8_t* c, size_t off) { return uint16_t(c[off] | c[off + 1] << 8); }
uint32_t get32(const uint8_t* c, size_t off) { return get16(c, off) | uint32_t(get16(c, off + 2)) << 16; }

function_link link_from(uint16_t lnksta, uint32_t lnkcap)
{
    function_link l;
    l.present = true;
    l.speed_gts = pcie_link_speed_field_gts(lnksta & PCI_EXP_LNKSTA_CLS);
    // Example: Link Status 0x0104 gives Current Link Speed 4, which is 16 GT/s, and Negotiated
    // Link Width 0x100 >> 4, which is 16 lanes.
    l.width = (lnksta & PCI_EXP_LNKSTA_NLW) >> PCI_EXP_LNKSTA_NLW_SHIFT;
    l.max_speed_gts = pcie_link_speed_field_gts(lnkcap & PCI_EXP_LNKCAP_SLS);
    l.max_width = int((lnkcap & PCI_EXP_LNKCAP_MLW) >> 4);
    return l;
}

}  // namespace

double pcie_speed_code_gts(uint32_t speed_code)
{
    // Code 0 (Gen1) is field 1, or 2.5 GT/s; code 4 is field 5, or 32 GT/s; code 6 and above give
    // 0.
    return pcie_link_speed_field_gts(speed_code + 1);
}

double pcie_link_speed_field_gts(uint32_t field)
{
    return field < std::size(speed_gts_by_field) ? speed_gts_by_field[field] : 0;
}

function_link read_chip_function_link(uint32_t smn_base)
{
    const uint32_t cap = smn_pci_find_cap(smn_base, PCI_CAP_ID_EXP);
    if (!cap)
        return {};
    return link_from(smn_read16(smn_base + cap + PCI_EXP_LNKSTA), smn_read32(smn_base + cap + PCI_EXP_LNKCAP));
}

function_link parse_config_link(const uint8_t* c, size_t size)
{
    if (size < 0x40 || !(get16(c, PCI_STATUS) & PCI_STATUS_CAP_LIST))
        return {};
    uint32_t pos = c[PCI_CAPABILITY_LIST];
    // The walk is bounded to 48 steps so that a looping capability chain ends. Each entry must lie
    // past the 64-byte header and hold Link Status, which ends at 0x14, inside the image.
    for (int n = 0; n < 48 && pos >= 0x40 && pos + 0x14 <= size; ++n) {
        pos &= 0xFC;
        if (c[pos] == PCI_CAP_ID_EXP)
            return link_from(get16(c, pos + PCI_EXP_LNKSTA), get32(c, pos + PCI_EXP_LNKCAP));
        pos = c[pos + 1];
    }
    return {};
}

void pcie_link_json(json::value& r)
{
    // Read once, so the detected width and the reversal come from the same snapshot.
    const uint32_t detect = smn_read32(A_PCIE_LC_DETECT);
    r.set("link_speed_gts", pcie_speed_code_gts(pcie_current_speed_code()));
    r.set("link_width", pcie_current_width_value());
    r.set("detected_link_width", pcie_width_table[PCIE_LC_DETECT_DETECTED_WIDTH.get(detect)].value);
    r.set("lane_reversed", PCIE_LC_DETECT_REVERSED.get(detect) != 0);
    const function_link ep = read_chip_function_link(ENDPOINT_SMN_BASE);
    r.set("max_link_speed_gts", ep.max_speed_gts);
    r.set("max_link_width", ep.max_width);
}

void pcie_nak_json(json::value& r)
{
    const uint32_t count16 = smn_read32(A_PCIE_NAK_COUNT_16);
    r.set("nak_received_16", PCIE_NAK_COUNT_16_RECEIVED.get(count16));
    r.set("nak_generated_16", PCIE_NAK_COUNT_16_GENERATED.get(count16));
    r.set("nak_received", smn_read32(A_PCIE_NAK_RECEIVED));
    r.set("nak_generated", smn_read32(A_PCIE_NAK_GENERATED));
}

// PCIe link state as the chip's own PCIe core sees it: speed and width tables,
// the link summary and the queries behind the adapter list and card status.
#pragma once

#include <cstdint>

#include "device_traits.h"
#include "reg_field.h"

// Rows of the speed and width tables: a name and a value.
struct link_rate_row {
    char name[32];
    int value;
};

extern const link_rate_row pcie_speed_table[8];   // by speed code
extern const link_rate_row pcie_width_table[8];   // by width code

// PCIe core registers (the speed registers, which differ by chip kind, are with the
// device traits).
REG32(PCIE_LC_LINK_WIDTH_CNTL, 0x11140288)
FIELD(PCIE_LC_LINK_WIDTH_CNTL, LINK_WIDTH, 0, 3)       // width to reconfigure to
FIELD(PCIE_LC_LINK_WIDTH_CNTL, WIDTH_CODE, 4, 3)       // negotiated width
FIELD(PCIE_LC_LINK_WIDTH_CNTL, RECONFIG_NOW, 8, 1)     // cleared by the core when done
FIELD(PCIE_LC_LINK_WIDTH_CNTL, RENEG_SUPPORT, 9, 1)    // partner can renegotiate
// Set together to start a reconfiguration: reconfigure now, bits 10, 12 and 17.
inline constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL_RECONFIG_BITS = 0x00021500;
REG32(PCIE_LC_DETECT, 0x111800a0)
FIELD(PCIE_LC_DETECT, REVERSED, 0, 1)
FIELD(PCIE_LC_DETECT, DETECTED_WIDTH, 5, 3)
FIELD(PCIE_LC_DETECT, DETECTED_LANES, 16, 16)
REG32(PCIE_NAK_COUNT_16, 0x11140218)
FIELD(PCIE_NAK_COUNT_16, RECEIVED, 0, 16)
FIELD(PCIE_NAK_COUNT_16, GENERATED, 16, 16)
REG32(PCIE_NAK_RECEIVED, 0x11180038)
REG32(PCIE_NAK_GENERATED, 0x1118003c)

// Current speed code 0..7 (0 = Gen1) and width code 0..7.
uint32_t pcie_current_speed_code();
uint32_t pcie_current_width_code();
// The width table's value of the current width code: 0, 1, 2, 4, 8, 12 or 16.
int pcie_current_width_value();

// The four summary lines: link width, link speed, detected width, lane configuration.
void pcie_link_summary();
// The four NAK counter lines.
void pcie_print_nak_counters();

// Link speed and width of the chip's PCIe core and the link summary lines.
#include "zeltune/pcie/pcie_link.h"

#include <cstdio>

#include "libtune.h"

// Indexed directly by speed code: code 0 is row 0, Gen1, and code 6 is the unknown-speed row. The
// last row has the value 0.
const link_rate_row pcie_speed_table[8] = {
    {"Gen1 (2.5GT/s)", 1}, {"Gen2 (5GT/s)", 2},       {"Gen3 (8GT/s)", 3},
    {"Gen4 (16GT/s)", 4},  {"Gen5 (32GT/s)", 5},      {"Gen6 (64GT/s)", 6},
    {"Genx (Unknow GT/s)", 7}, {"", 0},
};

// Indexed directly by the 3-bit width code, so all eight codes have a row. Code 3 gives "X4" with
// value 4, and code 6 gives "X16" with value 16.
const link_rate_row pcie_width_table[8] = {
    {"None", 0}, {"X1", 1}, {"X2", 2}, {"X4", 4}, {"X8", 8}, {"X12", 12}, {"X16", 16}, {"", 0},
};

uint32_t pcie_current_speed_code()
{
    const device_traits& chip = current_device_traits();
    // The register and the field both come from the current chip's traits, so the same call works
    // for every chip kind.
    return chip.speed_field.get(smn_read32(chip.speed_reg));
}

uint32_t pcie_current_width_code()
{
    return PCIE_LC_LINK_WIDTH_CNTL_WIDTH_CODE.get(smn_read32(A_PCIE_LC_LINK_WIDTH_CNTL));
}

int pcie_current_width_value()
{
    // The width field is 3 bits, so the code always falls within the table's eight rows.
    return pcie_width_table[pcie_current_width_code()].value;
}

void pcie_link_summary()
{
    uint32_t speed = pcie_current_speed_code();
    uint32_t width = pcie_current_width_code();
    // The detected width and the reversal flag are each taken from a separate read of the detect
    // register.
    uint32_t detected = PCIE_LC_DETECT_DETECTED_WIDTH.get(smn_read32(A_PCIE_LC_DETECT));
    uint32_t reversed = PCIE_LC_DETECT_REVERSED.get(smn_read32(A_PCIE_LC_DETECT));
    printf("%30s = %s\n", "PCIE link width", pcie_width_table[width].name);
    printf("%30s = %s\n", "PCIE link speed", pcie_speed_table[speed].name);
    printf("%30s = %s\n", "PCIE detected link width", pcie_width_table[detected].name);
    printf("%30s = %s\n", "PCIE lane configuration", reversed ? "Reversed" : "NoReversed");
}

void pcie_print_nak_counters()
{
    // Both 16-bit halves come from the same register, which is read once for each line.
    printf("%30s = %d\n", "PCIE RX NAKs Recevied_16",
           int(PCIE_NAK_COUNT_16_RECEIVED.get(smn_read32(A_PCIE_NAK_COUNT_16))));
    printf("%30s = %d\n", "PCIE RX NAKs Generated_16",
           int(PCIE_NAK_COUNT_16_GENERATED.get(smn_read32(A_PCIE_NAK_COUNT_16))));
    printf("%30s = %d\n", "PCIE RX NAKs Recevied", int(smn_read32(A_PCIE_NAK_RECEIVED)));
    printf("%30s = %d\n", "PCIE RX NAKs Generated", int(smn_read32(A_PCIE_NAK_GENERATED)));
}

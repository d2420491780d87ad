// What sets the chip kinds behind the device types apart, one row per device type,
// so that code asks for a property ("has HBM", "where is the link speed") instead
// of testing type numbers.
#pragma once

#include <cstdint>

#include "reg_field.h"

// PCIe core registers that hold the current link speed, by chip kind.
REG32(PCIE_LC_SPEED_CNTL, 0x11140290)
FIELD(PCIE_LC_SPEED_CNTL, CURRENT_SPEED, 14, 2)
REG32(PCIE_LC_SPEED_STATUS, 0x111402b0)
FIELD(PCIE_LC_SPEED_STATUS, CURRENT_SPEED, 0, 3)

enum class chip_family : uint8_t { unknown, palen, rathlow, gravelund, type4, qrb, type6 };

// Lane map of the card's PCIe PHYs: none, the Palen layout, or (GRV) chosen by the
// PHY work mode.
enum class pcie_lane_map : uint8_t { none, palen, by_work_mode };

// Speed class of the PCIe PHYs, which picks the eye-capture defaults.
enum class pcie_phy_class : uint8_t { e25g, e32g };

// How the number of active compute units is found.
enum class cu_count_kind : uint8_t { none, fused64, banked };

struct device_traits {
    int device_type;
    chip_family family;
    pcie_lane_map lane_map;
    pcie_phy_class phy_class;
    bool pcie_eye;               // its PCIe PHYs capture eye diagrams
    uint32_t speed_reg;          // current link speed: register and field
    reg_field speed_field;
    bool gen5;                   // the link can run at Gen5
    int ltssm_history_bytes;     // LTSSM history kept by the PCIe core
    bool detected_lanes;         // the PCIe core reports which lanes were detected
    bool hbm;                    // HBM stacks behind IEEE 1500 test wrappers
    cu_count_kind cu_count;
    int shader_engines;          // banked: engines, CU bits of the masks, CUs in all
    reg_field cu_bits;
    int cu_total;
};

// The row of a device type; an unknown type gets the row of type 0.
const device_traits& device_traits_of(int device_type);
// The row of the process-wide device type.
const device_traits& current_device_traits();

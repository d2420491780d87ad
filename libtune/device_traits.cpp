// One row per device type (0..6).
#include "device_traits.h"

#include <iterator>

#include "libtune.h"

namespace {

// The chips whose PCIe core keeps the current speed in the 2-bit field of the speed
// control register cannot show Gen5 and keep a 48-byte LTSSM history.
constexpr device_traits rows[] = {
    {
        .device_type = 0,
        .family = chip_family::unknown,
        .lane_map = pcie_lane_map::none,
        .phy_class = pcie_phy_class::e32g,
        .pcie_eye = false,
        .speed_reg = A_PCIE_LC_SPEED_STATUS,
        .speed_field = PCIE_LC_SPEED_STATUS_CURRENT_SPEED,
        .gen5 = true,
        .ltssm_history_bytes = 80,
        .detected_lanes = true,
        .hbm = false,
        .cu_count = cu_count_kind::none,
        .shader_engines = 0,
        .cu_bits = {0, 0},
        .cu_total = 0,
    },
    {
        .device_type = 1,
        .family = chip_family::palen,
        .lane_map = pcie_lane_map::palen,
        .phy_class = pcie_phy_class::e25g,
        .pcie_eye = true,
        .speed_reg = A_PCIE_LC_SPEED_CNTL,
        .speed_field = PCIE_LC_SPEED_CNTL_CURRENT_SPEED,
        .gen5 = false,
        .ltssm_history_bytes = 48,
        .detected_lanes = false,
        .hbm = true,
        .cu_count = cu_count_kind::fused64,
        .shader_engines = 0,
        .cu_bits = {0, 0},
        .cu_total = 64,
    },
    {
        .device_type = 2,
        .family = chip_family::rathlow,
        .lane_map = pcie_lane_map::palen,
        .phy_class = pcie_phy_class::e25g,
        .pcie_eye = true,
        .speed_reg = A_PCIE_LC_SPEED_CNTL,
        .speed_field = PCIE_LC_SPEED_CNTL_CURRENT_SPEED,
        .gen5 = false,
        .ltssm_history_bytes = 48,
        .detected_lanes = true,
        .hbm = false,
        .cu_count = cu_count_kind::banked,
        .shader_engines = 8,
        .cu_bits = {16, 16},
        .cu_total = 128,
    },
    {
        .device_type = 3,
        .family = chip_family::gravelund,
        .lane_map = pcie_lane_map::by_work_mode,
        .phy_class = pcie_phy_class::e32g,
        .pcie_eye = true,
        .speed_reg = A_PCIE_LC_SPEED_STATUS,
        .speed_field = PCIE_LC_SPEED_STATUS_CURRENT_SPEED,
        .gen5 = true,
        .ltssm_history_bytes = 80,
        .detected_lanes = true,
        .hbm = true,
        .cu_count = cu_count_kind::banked,
        .shader_engines = 8,
        .cu_bits = {16, 11},
        .cu_total = 88,
    },
    {
        .device_type = 4,
        .family = chip_family::type4,
        .lane_map = pcie_lane_map::none,
        .phy_class = pcie_phy_class::e32g,
        .pcie_eye = true,
        .speed_reg = A_PCIE_LC_SPEED_STATUS,
        .speed_field = PCIE_LC_SPEED_STATUS_CURRENT_SPEED,
        .gen5 = true,
        .ltssm_history_bytes = 80,
        .detected_lanes = true,
        .hbm = false,
        .cu_count = cu_count_kind::none,
        .shader_engines = 0,
        .cu_bits = {0, 0},
        .cu_total = 0,
    },
    {
        .device_type = 5,
        .family = chip_family::qrb,
        .lane_map = pcie_lane_map::none,
        .phy_class = pcie_phy_class::e32g,
        .pcie_eye = true,
        .speed_reg = A_PCIE_LC_SPEED_STATUS,
        .speed_field = PCIE_LC_SPEED_STATUS_CURRENT_SPEED,
        .gen5 = true,
        .ltssm_history_bytes = 80,
        .detected_lanes = true,
        .hbm = false,
        .cu_count = cu_count_kind::none,
        .shader_engines = 0,
        .cu_bits = {0, 0},
        .cu_total = 0,
    },
    {
        .device_type = 6,
        .family = chip_family::type6,
        .lane_map = pcie_lane_map::none,
        .phy_class = pcie_phy_class::e32g,
        .pcie_eye = true,
        .speed_reg = A_PCIE_LC_SPEED_STATUS,
        .speed_field = PCIE_LC_SPEED_STATUS_CURRENT_SPEED,
        .gen5 = true,
        .ltssm_history_bytes = 80,
        .detected_lanes = true,
        .hbm = false,
        .cu_count = cu_count_kind::none,
        .shader_engines = 0,
        .cu_bits = {0, 0},
        .cu_total = 0,
    },
};

}  // namespace

// Searches the table linearly and returns a reference into a constexpr array with static storage,
// so the reference stays valid for the whole run and callers may keep it. Each of the seven rows
// carries a distinct device_type, 0 through 6, so at most one row can match. For example,
// device_traits_of(3) yields the row with HBM, the by_work_mode lane map and cu_bits {16, 11}.
const device_traits& device_traits_of(int device_type)
{
    // Rows are matched by their device_type field, not by their position in the array, and the
    // first row whose field equals the argument wins. In both banked rows cu_total equals
    // shader_engines times the width of cu_bits: 8 × 16 = 128 for type 2 and 8 × 11 = 88 for type
    // 3.
    for (const device_traits& row : rows)
        if (row.device_type == device_type)
            return row;
    // Any type not in the table, whether negative or above 6, falls back to the row of type 0.
    // That row has family unknown, no PCIe eye capture, no HBM, no compute-unit count, and the
    // status register as the place of the link speed. So device_traits_of(9) and
    // device_traits_of(-1) both return the same row as device_traits_of(0).
    return rows[0];
}

// Goes through drv_get_device_type, which returns the value last passed to drv_set_device_type.
// That value lives in a zero-initialised static, so before any type is set this returns the row of
// type 0. The lookup is repeated on each call, so a later drv_set_device_type takes effect at
// once.
const device_traits& current_device_traits() { return device_traits_of(drv_get_device_type()); }

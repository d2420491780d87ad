// DXIO lane maps: which PHYs a chip has, how many lanes each, which PHY kind
// (identity code), and from that the SMN address of any 16-bit lane register.
//
// Two families: PCIe maps for the card's own PCIe PHYs (chosen by device type and,
// on device type 3, by the PHY work mode) and xTRL maps for chip-to-chip link PHYs.
#pragma once

#include <cstdint>
#include <type_traits>

#include "reg_field.h"

// PHY lane protocol, printed with the characters of this table.
inline constexpr char DXIO_MODE_CHARS[] = "XWP";
constexpr uint8_t DXIO_MODE_PCIE = 2;
constexpr uint8_t DXIO_MODE_XTRL = 0;

struct dxio_phy {
    uint8_t phy_index;
    uint8_t mode;      // 0, 1, 2 shown as 'X', 'W', 'P'
    uint8_t marker1;   // 4 in PCIe maps, 1 in xTRL maps; read by nothing
    uint8_t numlanes;
    uint8_t marker2;
    uint32_t id_code;  // PHY identity code read from the hardware
};

// ---- PCIe lane maps -----------------------------------------------------------

constexpr int DXIO_PCIE_TYPES = 2;
constexpr int DXIO_PCIE_PHYS_PER_TYPE = 5;

struct dxio_type {
    dxio_phy phys[DXIO_PCIE_PHYS_PER_TYPE];
};

struct dxio_map {
    uint32_t die;
    dxio_type types[DXIO_PCIE_TYPES];   // "Type A" and "Type B"
};

// PHY identity codes of the PCIe PHYs.
constexpr uint32_t PHY_ID_PALEN_PCIE = 0x0C3A74CD;
constexpr uint32_t PHY_ID_RT_PCIE = 0x2C3A74CD;
constexpr uint32_t PHY_ID_GRV_PCIE = 0x5D4374CD;
constexpr uint32_t PHY_ID_GRV_25G_C10 = 0x284354CD;

// Where the PHY work mode lives, on chips whose lane map depends on it.
constexpr uint32_t PCIE_PHY_WORK_MODE_REG = 0x5a52c;
constexpr reg_field PCIE_PHY_WORK_MODE{4, 2};
constexpr uint32_t PHY_MODE_GEN5X16 = 0;
constexpr uint32_t PHY_MODE_GEN4X16 = 1;
constexpr uint32_t PHY_MODE_UNDEFINED = 2;
constexpr uint32_t PHY_MODE_GEN3X2 = 3;

uint32_t pcie_phy_work_mode();

// PCIe PHY kinds, in the order of the tables indexed by them.
enum class pcie_phy_kind : uint8_t { palen, grv, grv_c10 };
// The PHY kind of the current adapter, from its device type and (device type 3) work
// mode. False after the unsupported-type or undefined-mode error, printed under the
// caller's name.
bool pcie_select_phy_kind(const char* caller, pcie_phy_kind& kind);

// Debug lines of one lane register access ("phy_base", then "Lane Read"/"Lane Write"),
// under the name of the chip routine.
void dxio_log_lane_access(const char* func, bool write, uint8_t type_index, uint8_t phy_index,
                          uint32_t phy_base, uint32_t phy_offset, uint32_t reg_offset,
                          uint16_t value);

// Dispatchers: pick the chip's routines from the current device type (and work mode).
dxio_map* dxio_get(uint32_t die, uint32_t reserved);
void dxio_free(dxio_map* map);
int dxio_show(uint32_t die);
int dxio_show_all();
int dxio_get_lane_position(const dxio_map* map, uint32_t lane, uint8_t* type_index,
                           uint8_t* phy_index, uint8_t* lane_index);
// Dispatches on the identity code of the addressed PHY; an unknown code ends the process.
int dxio_lane_read(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                   uint8_t lane_index, uint32_t reg_offset, uint16_t* value);

// Chip routines (also used by the eye register accessors).
dxio_map* palen_dxio_get(uint32_t die);
dxio_map* gravelund_dxio_get(uint32_t die);
dxio_map* gravelund_dxio_get_25g_c10(uint32_t die);
int palen_dxio_show(uint32_t die);
int palen_dxio_get_lane_position(const dxio_map* map, uint32_t lane, uint8_t* type_index,
                                 uint8_t* phy_index, uint8_t* lane_index);

int palen_dxio_lane_read(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                         uint8_t lane_index, uint32_t reg_offset, uint16_t* value);
int palen_dxio_lane_write(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                          uint8_t lane_index, uint32_t reg_offset, uint16_t value);
int gravelund_dxio_lane_read(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                             uint8_t lane_index, uint32_t reg_offset, uint16_t* value);
int gravelund_dxio_lane_write(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                              uint8_t lane_index, uint32_t reg_offset, uint16_t value);
int gravelund_dxio_lane_read_25g_c10(const dxio_map* map, uint8_t type_index,
                                     uint8_t phy_index, uint8_t lane_index,
                                     uint32_t reg_offset, uint16_t* value);
int gravelund_dxio_lane_write_25g_c10(const dxio_map* map, uint8_t type_index,
                                      uint8_t phy_index, uint8_t lane_index,
                                      uint32_t reg_offset, uint16_t value);

// ---- xTRL lane maps -------------------------------------------------------------

constexpr int XTRL_MAX_TYPES = 8;
constexpr int XTRL_MAX_PHYS_PER_TYPE = 4;

struct xtrl_type {
    uint8_t type_index;
    uint8_t phy_count;   // entries this map's layout has for the type
    dxio_phy phys[XTRL_MAX_PHYS_PER_TYPE];
};

// Header as the builders are called (a, b): first b, then a. For QRB maps the first
// field is the switch id of every register access.
struct xtrl_map {
    uint32_t id0;
    uint32_t id1;
    uint8_t type_count;
    xtrl_type types[XTRL_MAX_TYPES];
};

// Maps come from the C allocator: release them with free() or xtrl_map_free (PCIe maps
// with dxio_free).
static_assert(std::is_trivially_copyable_v<dxio_map> && std::is_trivially_copyable_v<xtrl_map>,
              "lane maps are plain records from the C allocator");
xtrl_map* dxio_get_tn5200_a0(uint32_t a, uint32_t b);
// QRB maps read the PHY identity codes through the switch driver with switch id b.
xtrl_map* dxio_get_qrb10(uint32_t a, uint32_t b);
xtrl_map* dxio_get_palen(uint32_t a, uint32_t b);
void xtrl_map_free(xtrl_map* map);

// Dispatch on SmnGetDeviceID of the selected xTRL target (xtrl/register_op.h): the
// TN-5200 and Palen layouts through SMN on the current adapter, the QRB layout through
// the switch driver (switch id = the map's first header field).
int xtrl_lane_read(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                   uint8_t lane_index, uint32_t reg_offset, uint16_t* value);
int xtrl_lane_write(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                    uint8_t lane_index, uint32_t reg_offset, uint16_t value);

int dxio_lane_read_tn5200_a0(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                             uint8_t lane_index, uint32_t reg_offset, uint16_t* value);
int dxio_lane_write_tn5200_a0(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                              uint8_t lane_index, uint32_t reg_offset, uint16_t value);
int dxio_lane_read_qrb10(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                         uint8_t lane_index, uint32_t reg_offset, uint16_t* value);
int dxio_lane_write_qrb10(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                          uint8_t lane_index, uint32_t reg_offset, uint16_t value);
int dxio_lane_read_palen(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                         uint8_t lane_index, uint32_t reg_offset, uint16_t* value);
int dxio_lane_write_palen(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                          uint8_t lane_index, uint32_t reg_offset, uint16_t value);

// Data-rate code 0..4 of one xTRL link: 4 = 32 Gbps, 3 = 16 Gbps, 2 = 25.6 Gbps,
// 1 = 12.8 Gbps, 0 = not recognised.
uint32_t xtrl_phy_mode(uint32_t switch_id, uint32_t link);

// Lane activity and receiver figure of merit of the current adapter's PCIe lanes.
#pragma once

#include <cstdint>

#include "zeltune/lanes/dxio.h"

constexpr uint32_t FOM_DEFAULT_THRESHOLD = 175;
constexpr uint32_t FOM_MAX_THRESHOLD = 255;

// Lanes examined: 16, or 2 on device type 3 in the GEN3x2 work mode.
uint32_t get_lane_number();
// 0 when the lane is active, -1 when not (or when the PHY is not supported).
int is_lane_active(const dxio_map* map, uint32_t lane);
// FOM 0..255, or -1 (0xFFFFFFFF) when the device type or work mode is not supported.
uint32_t get_lane_fom(const dxio_map* map, uint32_t lane);

// "Active"/"Noactive" per lane, printed by pciestatus.
void pcie_phy_show_status();
// FOM per lane against the threshold, "PASS" or "FAILE".
void pcie_phy_check_fom(uint32_t threshold);

// Command handlers.
int pcie_dxio_show_handler(const char* arg);
int pcie_dxio_show_all_handler(const char* arg);
int pcs_check_fom_handler(const char* arg);
// The threshold of a pcscheckfom argument (null: the default); false for text that
// is not a number.
bool parse_fom_threshold(const char* arg, uint32_t* threshold);

// The chips the virtual host stands in for, by PCI device ID: what each carries.
// The virtual host keeps its own table, written from the chips, apart from the
// tools' tables, so that a wrong row there shows up as a failing test instead of
// being copied into the model.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace sim {

// The PCIe PHYs a chip can carry (their lane register layouts differ).
enum class PhyKind : uint8_t { none, palen, grv, grv_c10 };

struct ChipPhy {
    PhyKind kind;
    uint32_t id_code;   // what the PHY's identity register reads
};

struct Chip {
    ChipPhy phys[2];             // unused entries: PhyKind::none
    // The older PCIe core reports the link speed in 2 bits of LC_SPEED_CNTL (Gen4
    // at most), the newer one in 3 bits of LC_SPEED_STATUS.
    bool older_pcie_core;
    uint32_t link_speed_code;    // speed the link trains to by default (3: Gen4, 4: Gen5)
    uint32_t max_link_speed;     // Max Link Speed of its functions (4: 16 GT/s, 5: 32 GT/s)
};

const Chip& chip_of_device(uint16_t device_id);
// The chip of a card's configuration ("device_id", 0x6320 when absent).
const Chip& chip_of(const nlohmann::json& card_cfg);

}  // namespace sim

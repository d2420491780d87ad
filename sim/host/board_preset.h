// Cards named by board family: a card's `board` key stands for the identity such
// a card carries (PCI device ID, OPN fuse, flash chip), so configurations name
// the family instead of raw registers.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

struct BoardPreset {
    const char* name;
    uint16_t device_id;
    uint32_t opn;        // usual OPN of the family
    uint32_t fuse_reg;   // OPN fuse register: OPN in bits 31..16
    uint32_t jedec;      // flash chip (1 MiB, or 2 MiB for GRV/HRV)
};

// The preset of a board word, or null.
const BoardPreset* board_preset(const std::string& name);

// Fills a card entry from its `board`, `opn` and `security` keys: the device ID,
// the OPN fuse and security registers and the flash chip, each only where the
// entry does not set it itself. Throws ConfigError naming `what`.
void apply_board_preset(nlohmann::json& card, const std::string& what);

}  // namespace sim

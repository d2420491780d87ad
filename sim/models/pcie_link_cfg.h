// The card's PCIe link as configured ("pcie" in a card's configuration), shared by
// the PCIe core model and the configuration-space model so both tell the same story.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "reg_field.h"

namespace sim {

// Where the chip maps the configuration spaces of its three PCI functions into SMN
// (4 KiB each): the host builder seeds the endpoint's identity there, the
// configuration-space model serves them.
constexpr uint32_t SMN_UPSTREAM_CONFIG = 0x11100000;
constexpr uint32_t SMN_DOWNSTREAM_CONFIG = 0x10100000;
constexpr uint32_t SMN_ENDPOINT_CONFIG = 0x10140000;

// PCIe core registers that more than one model reads or changes (SMN addresses).
// The width control register belongs to the width model, the rest to the core.
REG32(LC_LINK_WIDTH_CNTL, 0x11140288)
FIELD(LC_LINK_WIDTH_CNTL, LINK_WIDTH, 0, 3)       // the width to reconfigure to
FIELD(LC_LINK_WIDTH_CNTL, LINK_WIDTH_RD, 4, 3)    // the negotiated width
FIELD(LC_LINK_WIDTH_CNTL, RECONFIG_NOW, 8, 1)     // cleared by the core when renegotiated
FIELD(LC_LINK_WIDTH_CNTL, RENEG_SUPPORT, 9, 1)    // the partner can renegotiate
// The older core reports the current speed here, in 2 bits (Gen4 at most)...
REG32(LC_SPEED_CNTL, 0x11140290)
FIELD(LC_SPEED_CNTL, CURRENT_SPEED, 14, 2)
// ... the newer one here, in 3 bits.
REG32(LC_SPEED_STATUS, 0x111402b0)
FIELD(LC_SPEED_STATUS, CURRENT_SPEED, 0, 3)

// The LTSSM history, newest state (the current one) first, kept by the core in three
// blocks of little-endian dwords; the older core keeps only the first 48 bytes.
constexpr uint32_t LTSSM_HISTORY_BYTES = 80;
constexpr uint32_t LTSSM_HISTORY_BYTES_OLDER_CORE = 48;
struct LtssmBlock {
    uint32_t addr;    // SMN address of its first byte
    uint32_t first;   // index of that byte in the history
    uint32_t bytes;
};
constexpr LtssmBlock LTSSM_BLOCKS[] = {{0x11140294, 0, 24}, {0x11180088, 24, 24}, {0x11180860, 48, 32}};

struct PcieLinkCfg {
    uint32_t speed_code;            // 0 = Gen1 ... 4 = Gen5
    uint32_t max_speed;             // the card's Max Link Speed, 1 = 2.5 GT/s ... 5 = 32 GT/s
    uint32_t root_max_speed;        // the root port's
    uint32_t width_code;            // 0 None, 1 X1, 2 X2, 3 X4, 4 X8, 5 X12, 6 X16
    uint32_t detected_width_code;
    bool reversed;
    uint32_t detected_lanes;        // bit n: lane n detected
    uint32_t nak_received_16, nak_generated_16, nak_received, nak_generated;
    std::vector<uint8_t> ltssm;     // history bytes, newest (current state) first
    // Device Control / Link Control settings of the chip's three PCI functions.
    uint32_t max_payload_code;      // 0 = 128 bytes ... 5 = 4096 bytes
    uint32_t max_read_request_code;
    bool rcb128;                    // Read Completion Boundary 128 (else 64) bytes
};

// Reads and checks the card's "pcie" object; throws ConfigError.
PcieLinkCfg pcie_link_cfg(const nlohmann::json& card_cfg);

// Lanes of a width code (X16 -> 16); 0 for None and unknown codes.
uint32_t pcie_width_lanes(uint32_t width_code);

}  // namespace sim

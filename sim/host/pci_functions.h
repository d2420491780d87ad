// Configuration headers of the virtual PCI functions, as sysfs shows them.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

enum class PciRole { endpoint, root_port, upstream_port, downstream_port };

struct PciFunction {
    uint16_t vendor_id = 0;
    uint16_t device_id = 0;
    uint16_t ssid = 0;
    uint8_t header_type = 0;
    PciRole role = PciRole::endpoint;
    uint8_t secondary_bus = 0;   // bridges
    uint8_t subordinate_bus = 0;
    uint8_t primary_bus = 0;     // the bus the bridge itself sits on
};

// Capability offsets of the headers this builds.
constexpr uint32_t CFG_CAP_VENDOR = 0x48;  // holds the subsystem IDs at 0x4C/0x4E
constexpr uint32_t CFG_CAP_PM = 0x50;
constexpr uint32_t CFG_CAP_PCIE = 0x64;
constexpr uint32_t CFG_CAP_PCIE_CHIP_BRIDGE = 0x58;  // the card chip's own two ports
constexpr uint32_t CFG_CAP_MSI = 0xA0;
constexpr uint32_t CFG_EXT_AER = 0x100;
constexpr uint32_t CFG_SIZE = 4096;

// The 4096 bytes of a function's config file.
std::vector<uint8_t> build_config(const PciFunction& f);

}  // namespace sim

#include "host/pci_functions.h"

namespace sim {

namespace {
void put8(std::vector<uint8_t>& c, uint32_t off, uint8_t v) { c[off] = v; }
void put16(std::vector<uint8_t>& c, uint32_t off, uint16_t v)
{
    c[off] = v & 0xFF;
    c[off + 1] = v >> 8;
}
void put32(std::vector<uint8_t>& c, uint32_t off, uint32_t v)
{
    put16(c, off, v & 0xFFFF);
    put16(c, off + 2, v >> 16);
}

uint8_t pcie_port_type(PciRole r)
{
    switch (r) {
    case PciRole::root_port: return 4;
    case PciRole::upstream_port: return 5;
    case PciRole::downstream_port: return 6;
    default: return 0;
    }
}
}  // namespace

std::vector<uint8_t> build_config(const PciFunction& f)
{
    std::vector<uint8_t> c(CFG_SIZE, 0);
    const bool bridge = f.role != PciRole::endpoint;
    put16(c, 0x00, f.vendor_id);
    put16(c, 0x02, f.device_id);
    put16(c, 0x04, 0x0000);          // command: the tools enable decoding themselves
    put16(c, 0x06, 0x0010);          // status: capability list present
    put32(c, 0x08, bridge ? 0x06040000 : 0x12000000);  // bridge / processing accelerator
    put8(c, 0x0E, f.header_type);
    if (bridge) {
        put8(c, 0x18, f.primary_bus);
        put8(c, 0x19, f.secondary_bus);
        put8(c, 0x1A, f.subordinate_bus);
    } else {
        put32(c, 0x10, 0x0000000C);  // BAR 0: 64-bit prefetchable memory
        put32(c, 0x24, 0xFCE00000);  // BAR 5: register window
        put16(c, 0x2C, f.vendor_id);
        put16(c, 0x2E, f.ssid);
    }
    put8(c, 0x34, CFG_CAP_VENDOR);

    // Vendor-specific capability carrying the subsystem IDs.
    put8(c, CFG_CAP_VENDOR, 0x09);
    put8(c, CFG_CAP_VENDOR + 1, CFG_CAP_PM);
    put8(c, CFG_CAP_VENDOR + 2, 0x08);
    put16(c, CFG_CAP_VENDOR + 4, f.vendor_id);
    put16(c, CFG_CAP_VENDOR + 6, f.ssid);

    put8(c, CFG_CAP_PM, 0x01);
    // The card chip's ports carry their PCI Express capability right after power
    // management, where the chip's SMN view of them expects it.
    const bool chip_port = f.role == PciRole::upstream_port || f.role == PciRole::downstream_port;
    const uint32_t pcie = chip_port ? CFG_CAP_PCIE_CHIP_BRIDGE : CFG_CAP_PCIE;
    put8(c, CFG_CAP_PM + 1, uint8_t(pcie));
    put16(c, CFG_CAP_PM + 2, 0x0003);

    // PCI Express capability: 16 GT/s x16 link, trained at that.
    put8(c, pcie, 0x10);
    put8(c, pcie + 1, bridge ? 0 : CFG_CAP_MSI);
    put16(c, pcie + 2, uint16_t(0x0002 | (pcie_port_type(f.role) << 4)));
    put32(c, pcie + 0x04, 0x00008FC2);   // device capabilities
    put32(c, pcie + 0x0C, 0x00000104 | (16u << 4)); // link capabilities
    put16(c, pcie + 0x12, uint16_t(0x0004 | (16u << 4)));  // link status
    put32(c, pcie + 0x2C, 0x0000001E);   // link capabilities 2: up to 16 GT/s
    put16(c, pcie + 0x30, 0x0004);       // link control 2: target 16 GT/s

    if (!bridge) {
        put8(c, CFG_CAP_MSI, 0x05);
        put8(c, CFG_CAP_MSI + 1, 0x00);
    }
    // Advanced error reporting, the only extended capability.
    put32(c, CFG_EXT_AER, 0x00010001);
    return c;
}

}  // namespace sim

// Lane activity and PCS figure-of-merit reports of the PCIe lanes.
#include "zeltune/lanes/lane_status.h"

#include <cstdio>

#include "device_traits.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"

namespace {

// Lane status registers of a PHY kind (16 bits; the low byte is used).
struct lane_regs {
    const char* active_name;   // named in the activity check's debug line
    uint32_t active_reg;
    uint32_t fom_reg;
};

// By pcie_phy_kind.
constexpr lane_regs phy_regs[] = {
    {"e25_is_lane_active", 0x2032, 0x6036},
    {"e32_is_lane_active", 0x2062, 0x4036},
    {"e25c10_is_lane_active", 0x202A, 0x6022},
};

// Active: bit 2 set, bits 5 and 6 clear.
constexpr uint8_t LANE_ACTIVE_MASK = 0x64;
// E.g. a status of 0x0C masks to 0x04 and is active; 0x24 masks to 0x24 and is not.
constexpr uint8_t LANE_ACTIVE_VALUE = 0x04;

// Lane n is lane n % 4 of PHY n / 4; lane 6 is lane 2 of Phy1.
constexpr uint32_t LANES_PER_PHY = 4;
constexpr uint32_t ALL_LANES = 16;
constexpr uint32_t GEN3X2_LANES = 2;

// The registers of the current adapter's PHY kind, or null after an error line
// under the caller's name.
const lane_regs* select_regs(const char* caller)
{
    pcie_phy_kind kind;
    // The kind indexes phy_regs directly, so the table's order has to follow pcie_phy_kind's
    // values.
    return pcie_select_phy_kind(caller, kind) ? &phy_regs[size_t(kind)] : nullptr;
}

}  // namespace

// 16 lanes unless the device's lane map depends on the work mode and that mode is GEN3X2; an
// undefined mode is logged but still gives 16.
uint32_t get_lane_number()
{
    if (current_device_traits().lane_map != pcie_lane_map::by_work_mode)
        return ALL_LANES;
    uint32_t mode = pcie_phy_work_mode();
    if (mode == PHY_MODE_GEN3X2)
        return GEN3X2_LANES;
    if (mode == PHY_MODE_UNDEFINED)
        LOG_ERROR("PCIe PHY work mode undefine, mode[%x]\n", mode);
    return ALL_LANES;
}

int is_lane_active(const dxio_map* map, uint32_t lane)
{
    const lane_regs* regs = select_regs(__func__);
    if (!regs)
        return -1;
    LOG_DEBUG_AS(regs->active_name, "\n");
    // An unreadable status register leaves 0: not active.
    uint16_t value = 0;
    // Always PHY type 0. The read's own result is ignored, so the zeroed value decides when the
    // read fails.
    dxio_lane_read(map, 0, uint8_t(lane / LANES_PER_PHY), uint8_t(lane % LANES_PER_PHY),
                   regs->active_reg, &value);
    return (value & LANE_ACTIVE_MASK) == LANE_ACTIVE_VALUE ? 0 : -1;
}

// Returns uint32_t(-1) for an unsupported PHY kind, which pcie_phy_check_fom sees as -1 after its
// signed cast.
uint32_t get_lane_fom(const dxio_map* map, uint32_t lane)
{
    const lane_regs* regs = select_regs(__func__);
    if (!regs)
        return uint32_t(-1);
    // An unreadable FOM register counts as FOM 0, so the lane cannot pass.
    uint16_t value = 0;
    dxio_lane_read(map, 0, uint8_t(lane / LANES_PER_PHY), uint8_t(lane % LANES_PER_PHY),
                   regs->fom_reg, &value);
    return value & 0xFF;
}

void pcie_phy_show_status()
{
    uint32_t n = get_lane_number();
    LOG_DEBUG("\n");
    dxio_map* map = dxio_get(0, 0);
    if (!map) {
        LOG_ERROR("dxio_get == NULL\n");
        return;
    }
    // The array is held by reference into the record and filled lane by lane; null when JSON lines
    // are off, so only the printed lines appear.
    json::value* lanes = json_lines_enabled() ? &json_record().set("phy_lanes", json::value::array()) : nullptr;
    for (uint32_t i = 0; i < n; i++) {
        if (i % LANES_PER_PHY == 0)
            printf("\tPhy%d:\n", i / LANES_PER_PHY);
        const bool active = is_lane_active(map, i) == 0;
        printf("\t\tLane %d: %s\n", i % LANES_PER_PHY, active ? "Active" : "Noactive");
        if (lanes) {
            json::value& l = lanes->push(json::value::object());
            l.set("phy", int(i / LANES_PER_PHY));
            l.set("lane", int(i % LANES_PER_PHY));
            l.set("active", active);
        }
    }
    dxio_free(map);
}

// Unlike get_lane_number, an undefined work mode ends the check here with no lanes printed; the
// lane count is taken again from the work mode after the map is obtained.
void pcie_phy_check_fom(uint32_t threshold)
{
    uint32_t n = get_lane_number();
    const bool by_work_mode = current_device_traits().lane_map == pcie_lane_map::by_work_mode;
    LOG_DEBUG("\n");
    dxio_map* map = dxio_get(0, 0);
    if (!map) {
        LOG_ERROR("dxio_get == NULL\n");
        return;
    }
    if (by_work_mode) {
        uint32_t mode = pcie_phy_work_mode();
        if (mode == PHY_MODE_GEN3X2) {
            n = GEN3X2_LANES;
        } else if (mode == PHY_MODE_UNDEFINED) {
            LOG_ERROR("PCIe PHY work mode undefine, mode[%x]\n", mode);
            dxio_free(map);
            return;
        } else {
            n = ALL_LANES;
        }
    } else if (n == 0) {
        dxio_free(map);
        return;
    }
    json::value* lanes = nullptr;
    if (json_lines_enabled()) {
        json_record().set("threshold", threshold);
        lanes = &json_record().set("lanes", json::value::array());
    }
    // A single failing lane makes the record's overall passed false.
    bool all_passed = true;
    for (uint32_t i = 0; i < n; i++) {
        if (i % LANES_PER_PHY == 0)
            printf("\tPhy%d:\n", i / LANES_PER_PHY);
        // Compared as signed: an unsupported lane (-1) must not pass.
        int fom = int(get_lane_fom(map, i));
        // E.g. with threshold 175, FOM 180 passes and 170 fails, and -1 fails against every
        // threshold from 0 to 255.
        const bool passed = fom >= int(threshold);
        all_passed = all_passed && passed;
        printf("\t\tLane %d: FOM(actual %d expect %d) %s\n", i % LANES_PER_PHY, fom,
               int(threshold), passed ? "PASS" : "FAILE");
        if (lanes) {
            json::value& l = lanes->push(json::value::object());
            l.set("lane", int(i));
            l.set("phy", int(i / LANES_PER_PHY));
            l.set("phy_lane", int(i % LANES_PER_PHY));
            l.set("fom", fom);
            l.set("passed", passed);
        }
    }
    json_record().set("passed", all_passed);
    dxio_free(map);
}

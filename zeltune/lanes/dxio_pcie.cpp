// PCIe lane maps: building, display, lane position and 16-bit lane register access
// for the PCIe PHYs of the current adapter.
#include "zeltune/lanes/dxio.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "device_traits.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "util.h"
#include "zeltune/lanes/lane_status.h"

namespace {

// ---- PCS layouts (by PHY identity code) ------------------------------------------

struct pcs_row {
    // Not read by the address lookup, which matches only type_index and mode and takes base.
    uint8_t id;
    // SMN address of PHY 0 in this PCS; PHY n sits n * PCIE_PHY_STRIDE above it.
    uint32_t base;
    uint8_t type_index;
    uint8_t mode;
};

// Palen rows cover type 0 in modes 0, 1 and 2 and type 1 in modes 0 and 1; a (type 1, mode 2) PHY
// has no row, so its lane access fails.
constexpr pcs_row palen_pcs[] = {
    {6, 0x11a00000, 0, 0}, {7, 0x11b00000, 1, 0}, {8, 0x11c00000, 0, 1},
    {9, 0x11d00000, 1, 1}, {10, 0x11e00000, 0, 2},
};
// The GRV PHYs only exist as type 0 in PCIe mode.
constexpr pcs_row grv_pcs[] = {{10, 0x11e00000, 0, 2}};
// Same type and mode as the GRV row but a different base, which is also the address grv_c10_chip
// reads identity codes from.
constexpr pcs_row grv_c10_pcs[] = {{10, 0x11e80000, 0, 2}};

constexpr uint32_t PCIE_PHY_STRIDE = 0x20000;

// Pairs a chip's PCS rows with its lane spacing, so one lane_read/lane_write pair serves all three
// chips.
struct lane_layout {
    std::span<const pcs_row> pcs;
    uint32_t lane_stride;
};

constexpr lane_layout palen_layout{palen_pcs, 0x200};
// GRV lanes sit 0x400 apart; Palen and the 25G C10 variant lanes sit 0x200 apart.
constexpr lane_layout grv_layout{grv_pcs, 0x400};
constexpr lane_layout grv_c10_layout{grv_c10_pcs, 0x200};

// Checks the indices against the fixed array sizes, not against what the map filled; null means no
// such entry.
const dxio_phy* phy_entry(const dxio_map* map, uint8_t type_index, uint8_t phy_index)
{
    if (!map || type_index >= DXIO_PCIE_TYPES || phy_index >= DXIO_PCIE_PHYS_PER_TYPE)
        return nullptr;
    return &map->types[type_index].phys[phy_index];
}

// SMN address of a lane register, or false when the layout has no PCS for the
// addressed (type, mode).
bool lane_address(const lane_layout& layout, const dxio_map* map, uint8_t type_index,
                  uint8_t phy_index, uint8_t lane_index, uint32_t reg_offset,
                  uint32_t& phy_base, uint32_t& phy_offset)
{
    // Example, Palen layout, type 0, PHY 1 in mode 2, lane 3, reg_offset 0x10: the (type 0, mode
    // 2) row gives base 0x11e00000, so phy_base = 0x11e00000 + 1 * 0x20000 = 0x11e20000,
    // phy_offset = 3 * 0x200 + 0x10 = 0x610, and the address is 0x11e20610.
    const dxio_phy* phy = phy_entry(map, type_index, phy_index);
    if (!phy)
        return false;
    for (const pcs_row& row : layout.pcs) {
        if (row.type_index == type_index && row.mode == phy->mode) {
            phy_base = row.base + phy_index * PCIE_PHY_STRIDE;
            phy_offset = lane_index * layout.lane_stride + reg_offset;
            return true;
        }
    }
    // An entry build_map left zeroed has mode 0: the GRV layouts have no mode 0 row and fail here,
    // while the Palen layout matches its type 0, mode 0 row.
    return false;
}

int lane_read(const char* func, const lane_layout& layout, const dxio_map* map,
              uint8_t type_index, uint8_t phy_index, uint8_t lane_index, uint32_t reg_offset,
              uint16_t* value)
{
    uint32_t phy_base, phy_offset;
    // On a failed lookup *value is left untouched and nothing is logged.
    if (!lane_address(layout, map, type_index, phy_index, lane_index, reg_offset, phy_base,
                      phy_offset))
        return -1;
    // The read comes first so the debug line can show the value returned.
    uint32_t addr = phy_base + phy_offset;
    *value = smn_read16(addr);
    dxio_log_lane_access(func, false, type_index, phy_index, phy_base, phy_offset, reg_offset,
                         *value);
    return 0;
}

int lane_write(const char* func, const lane_layout& layout, const dxio_map* map,
               uint8_t type_index, uint8_t phy_index, uint8_t lane_index, uint32_t reg_offset,
               uint16_t value)
{
    uint32_t phy_base, phy_offset;
    if (!lane_address(layout, map, type_index, phy_index, lane_index, reg_offset, phy_base,
                      phy_offset))
        return -1;
    uint32_t addr = phy_base + phy_offset;
    // A write logs first, so the debug line shows the value about to be written.
    dxio_log_lane_access(func, true, type_index, phy_index, phy_base, phy_offset, reg_offset,
                         value);
    smn_write16(addr, value);
    return 0;
}

// ---- chip variants (chosen by device type and work mode) --------------------------

struct pcie_chip {
    // Builder name under which build_map reports a non-zero die.
    const char* get_name;      // the builder, named in its messages
    // Every PHY of the map takes its identity code from this one address.
    uint32_t id_addr;          // where every PHY's identity code is read
    const char* die_format;
    // When set, the mode row of the picture and the JSON PHY list show PHY 0 only.
    bool single_phy_mode_row;  // GEN3x2: only PHY 0 carries lanes
};

// Palen's die heading is indented two spaces; the GRV headings are not.
constexpr pcie_chip palen_chip{"palen_dxio_get", 0x11e00000, "  Die %d\n", false};
constexpr pcie_chip grv_chip{"gravelund_dxio_get", 0x11e00000, "Die %d\n", false};
constexpr pcie_chip grv_c10_chip{"gravelund_dxio_get_25g_c10", 0x11e80000, "Die %d\n", true};
// By pcie_phy_kind.
constexpr const pcie_chip* chips[] = {&palen_chip, &grv_chip, &grv_c10_chip};

// PHY kinds of device type 3 by work mode; mode 2 is undefined.
struct work_mode_row {
    uint32_t mode;
    pcie_phy_kind kind;
};
// Work mode 2 (PHY_MODE_UNDEFINED) has no row, so pcie_select_phy_kind reports it as undefined.
constexpr work_mode_row work_modes[] = {
    {PHY_MODE_GEN5X16, pcie_phy_kind::grv},
    {PHY_MODE_GEN4X16, pcie_phy_kind::grv},
    {PHY_MODE_GEN3X2, pcie_phy_kind::grv_c10},
};

// The chip routines for the current adapter, or null after the selection error
// (reported under the caller's name).
const pcie_chip* select_chip(const char* caller)
{
    pcie_phy_kind kind;
    // chips is indexed by the enum value, so its order must stay palen, grv, grv_c10 as
    // pcie_phy_kind declares them.
    return pcie_select_phy_kind(caller, kind) ? chips[size_t(kind)] : nullptr;
}

// Fills one PHY entry of a PCIe map. Only type 0 exists in PCIe mode.
int fill_phy(const pcie_chip& chip, dxio_map* map, uint8_t type_index, uint8_t phy_index)
{
    dxio_phy& phy = map->types[type_index].phys[phy_index];
    phy.phy_index = phy_index;
    // Nonzero types get mode 0 and no hardware read; build_map only fills type 0 and ignores the
    // return value.
    if (type_index != 0) {
        phy.mode = 0;
        return -1;
    }
    // Every filled PHY gets the same identity code, read from the chip's single id address, so
    // dxio_lane_read picks one routine for all lanes of the map.
    uint32_t id = smn_read32(chip.id_addr);
    phy.mode = DXIO_MODE_PCIE;
    phy.marker1 = 4;
    phy.marker2 = 4;
    // Four lanes per PHY: the four filled PHYs hold lanes 0 to 15 in the position walk.
    phy.numlanes = 4;
    phy.id_code = id;
    return 0;
}

dxio_map* build_map(const pcie_chip& chip, uint32_t die)
{
    // Only die 0 is built; any other die logs under the builder's name and yields null.
    if (die != 0) {
        LOG_ERROR_AS(chip.get_name, "ERROR: Current only support 1 die\n");
        return nullptr;
    }
    // The C allocator, zero-filled: every entry not filled below stays empty.
    auto* map = static_cast<dxio_map*>(calloc(1, sizeof(dxio_map)));
    if (!map)
        return nullptr;
    map->die = 0;
    // PHY 4 of type 0 and every type 1 PHY keep numlanes 0 from calloc, so the lane walk passes
    // over them.
    for (uint8_t p = 0; p < 4; p++)
        fill_phy(chip, map, 0, p);
    return map;
}

char mode_char(uint8_t mode)
{
    // The bound leaves out the string's terminating NUL: modes 0, 1, 2 map to X, W, P and anything
    // larger to '?'.
    return mode < sizeof(DXIO_MODE_CHARS) - 1 ? DXIO_MODE_CHARS[mode] : '?';
}

// Only the die number and the mode row come from the map; the lane and mask rows are fixed text,
// with columns running from the highest PHY down to PHY 0.
void print_map(const pcie_chip& chip, const dxio_map* map)
{
    static constexpr char frame[] =
        "+-------+-------+-------+-------+---+---+-------+-------+-------+---+---+\n";
    static constexpr char lanes_frame[] =
        "+-------+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+\n";
    const dxio_phy* phys = map->types[0].phys;
    printf(chip.die_format, map->die);
    printf("+-------+-------------------------------+-------------------------------+\n");
    printf("| type  |            Type B             |            Type A             |\n");
    printf("%s", frame);
    printf("| phy   |   4   |   3   |   2   | 1 | 0 |   4   |   3   |   2   | 1 | 0 |\n");
    printf("%s", frame);
    if (chip.single_phy_mode_row)
        printf("| mode  |   -   |   -   |   -   | %c |\n", mode_char(phys[0].mode));
    else
        printf("| mode  |   %c   |   %c   |   %c   | %c |\n", mode_char(phys[3].mode),
               mode_char(phys[2].mode), mode_char(phys[1].mode), mode_char(phys[0].mode));
    printf("%s", lanes_frame);
    printf("| lane  |3 2 1 0|3 2 1 0|3 2 1 0|1 0|1 0|3 2 1 0|3 2 1 0|3 2 1 0|1 0|1 0|\n");
    printf("%s", lanes_frame);
    printf("|       |3|3|2|2|2|2|2|2|2|2|2|2|1|1|1|1|1|1|1|1|1|1| | | | | | | | | | |\n");
    printf("| mask  |1|0|9|8|7|6|5|4|3|2|1|0|9|8|7|6|5|4|3|2|1|0|9|8|7|6|5|4|3|2|1|0|\n");
    printf("%s", lanes_frame);
}

// The map as the picture shows it: the PHYs with their protocol, and where each of
// the card's lanes sits.
void map_json(const pcie_chip& chip, const dxio_map* map)
{
    json::value& r = json_record();
    r.set("die", map->die);
    json::value& phys = r.set("phys", json::value::array());
    // Matches the picture: one PHY for the single-mode-row chip, four otherwise.
    const int shown = chip.single_phy_mode_row ? 1 : 4;
    for (int p = 0; p < shown; p++) {
        const dxio_phy& phy = map->types[0].phys[p];
        json::value& o = phys.push(json::value::object());
        o.set("type", "A");
        o.set("phy", int(phy.phy_index));
        o.set("mode", std::string(1, mode_char(phy.mode)));
        o.set("lane_count", int(phy.numlanes));
        o.set("id_code", phy.id_code);
    }
    json::value& lanes = r.set("lanes", json::value::array());
    const uint32_t n = get_lane_number();
    for (uint32_t lane = 0; lane < n; lane++) {
        uint8_t type = 0, phy = 0, index = 0;
        // Stops at the first lane with no position, so lanes past the map's lane total are left
        // out. Example, four 4-lane PHYs: lane 5 becomes type A, PHY 1, phy_lane 1.
        if (palen_dxio_get_lane_position(map, lane, &type, &phy, &index) != 0)
            break;
        json::value& o = lanes.push(json::value::object());
        o.set("lane", int(lane));
        o.set("type", type == 0 ? "A" : "B");
        o.set("phy", int(phy));
        o.set("phy_lane", int(index));
        o.set("mode", std::string(1, mode_char(map->types[type].phys[phy].mode)));
    }
}

// Builds the die's map, prints and frees it. -1 when the map could not be built.
int show_map(const pcie_chip& chip, uint32_t die)
{
    // The map is printed, then recorded when JSON is on, then freed; a null map prints nothing.
    dxio_map* map = build_map(chip, die);
    if (!map)
        return -1;
    print_map(chip, map);
    if (json_lines_enabled())
        map_json(chip, map);
    dxio_free(map);
    return 0;
}

// PHY routines by identity code; the name is the one a failed read reports.
struct phy_kind {
    uint32_t id_code;
    const char* read_name;
    int (*read)(const dxio_map*, uint8_t, uint8_t, uint8_t, uint32_t, uint16_t*);
};

// Scanned in order and the first identity-code match wins; the RT identity code shares the Palen
// routine and differs only in the name a failure reports.
constexpr phy_kind phy_kinds[] = {
    {PHY_ID_PALEN_PCIE, "palen_dxio_lane_read", palen_dxio_lane_read},
    {PHY_ID_RT_PCIE, "rathlow_dxio_lane_read", palen_dxio_lane_read},
    {PHY_ID_GRV_25G_C10, "gravelund_dxio_lane_read_25g_c10", gravelund_dxio_lane_read_25g_c10},
    {PHY_ID_GRV_PCIE, "gravelund_dxio_lane_read", gravelund_dxio_lane_read},
};

}  // namespace

uint32_t pcie_phy_work_mode()
{
    LOG_DEBUG("\n");
    // The extracted field is matched against work_modes by pcie_select_phy_kind.
    return PCIE_PHY_WORK_MODE.get(smn_read32(PCIE_PHY_WORK_MODE_REG));
}

void dxio_log_lane_access(const char* func, bool write, uint8_t type_index, uint8_t phy_index,
                          uint32_t phy_base, uint32_t phy_offset, uint32_t reg_offset,
                          uint16_t value)
{
    LOG_DEBUG_AS(func, "phy_base: %x\n", phy_base);
    LOG_DEBUG_AS(func,
                 "Lane %s: type_index %x, phy_index %x, phy_base %x, phy_offset %x, "
                 "reg_offset %x, smn_addr %x = %x\n",
                 write ? "Write" : "Read", type_index, phy_index, phy_base, phy_offset,
                 reg_offset, phy_base + phy_offset, value);
}

bool pcie_select_phy_kind(const char* caller, pcie_phy_kind& kind)
{
    const device_traits& chip = current_device_traits();
    // Palen-map devices need no register read; by-work-mode devices read the work mode on each
    // call, so the choice follows the current adapter's register.
    if (chip.lane_map == pcie_lane_map::palen) {
        kind = pcie_phy_kind::palen;
        return true;
    }
    if (chip.lane_map != pcie_lane_map::by_work_mode) {
        // Any other lane map is unsupported; the error carries the caller's name and the device
        // type.
        LOG_ERROR_AS(caller, "Not support Device Type(%d)\n", drv_get_device_type());
        return false;
    }
    uint32_t mode = pcie_phy_work_mode();
    for (const work_mode_row& row : work_modes) {
        if (row.mode == mode) {
            kind = row.kind;
            return true;
        }
    }
    LOG_ERROR_AS(caller, "PCIe PHY work mode undefine, mode[%x]\n", mode);
    return false;
}

// ---- dispatchers ------------------------------------------------------------------

dxio_map* dxio_get(uint32_t die, uint32_t reserved)
{
    // reserved is not read.
    const pcie_chip* chip = select_chip(__func__);
    return chip ? build_map(*chip, die) : nullptr;
}

void dxio_free(dxio_map* map)
{
    free(map);
}

int dxio_show(uint32_t die)
{
    const pcie_chip* chip = select_chip(__func__);
    return chip ? show_map(*chip, die) : -1;
}

int dxio_show_all()
{
    const pcie_chip* chip = select_chip(__func__);
    if (!chip)
        return -1;
    // Only die 0 is shown, and show_map's result is dropped: once a chip is selected this returns
    // 0 even when the map could not be built.
    show_map(*chip, 0);
    return 0;
}

int dxio_get_lane_position(const dxio_map* map, uint32_t lane, uint8_t* type_index,
                           uint8_t* phy_index, uint8_t* lane_index)
{
    // The chip is selected only to report unsupported devices; the position walk itself is the
    // same for every PCIe map.
    if (!select_chip(__func__))
        return -1;
    return palen_dxio_get_lane_position(map, lane, type_index, phy_index, lane_index);
}

int dxio_lane_read(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                   uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    const dxio_phy* phy = phy_entry(map, type_index, phy_index);
    // An out-of-range entry counts as identity code 0, which matches no row and ends the process
    // below.
    uint32_t id = phy ? phy->id_code : 0;
    for (const phy_kind& kind : phy_kinds) {
        if (kind.id_code != id)
            continue;
        int ret = kind.read(map, type_index, phy_index, lane_index, reg_offset, value);
        if (ret < 0)
            LOG_ERROR("%s failed.\n", kind.read_name);
        return ret;
    }
    LOG_ERROR("PHY(id code: %08X) not supported.\n", id);
    // stdout is flushed so text already printed comes out before the process ends.
    fflush(stdout);
    plat::fatal_exit(-1);
}

// ---- chip routines ----------------------------------------------------------------

dxio_map* palen_dxio_get(uint32_t die) { return build_map(palen_chip, die); }
// These builders skip device selection and build the named variant directly.
dxio_map* gravelund_dxio_get(uint32_t die) { return build_map(grv_chip, die); }
dxio_map* gravelund_dxio_get_25g_c10(uint32_t die) { return build_map(grv_c10_chip, die); }
int palen_dxio_show(uint32_t die) { return show_map(palen_chip, die); }

// The same walk serves every PCIe map: PHYs in order type 0 PHYs 0..4, then type 1,
// adding up lane counts.
int palen_dxio_get_lane_position(const dxio_map* map, uint32_t lane, uint8_t* type_index,
                                 uint8_t* phy_index, uint8_t* lane_index)
{
    if (!map)
        return -1;
    uint32_t before = 0;
    for (uint8_t t = 0; t < DXIO_PCIE_TYPES; t++) {
        for (uint8_t p = 0; p < DXIO_PCIE_PHYS_PER_TYPE; p++) {
            // Example, four 4-lane PHYs: lane 9 passes PHYs 0 and 1 (ends 4 and 8) and lands in
            // PHY 2 with lane_index 9 - 8 = 1; lane 16 passes every entry and returns -1.
            uint32_t end = before + map->types[t].phys[p].numlanes;
            if (lane < end) {
                *type_index = t;
                *phy_index = p;
                *lane_index = uint8_t(lane - before);
                return 0;
            }
            before = end;
        }
    }
    return -1;
}

int palen_dxio_lane_read(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                         uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    // Each wrapper passes its own name so debug lines name the chip routine; the layout decides
    // the address.
    return lane_read(__func__, palen_layout, map, type_index, phy_index, lane_index,
                     reg_offset, value);
}

int palen_dxio_lane_write(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                          uint8_t lane_index, uint32_t reg_offset, uint16_t value)
{
    return lane_write(__func__, palen_layout, map, type_index, phy_index, lane_index,
                      reg_offset, value);
}

int gravelund_dxio_lane_read(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                             uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    return lane_read(__func__, grv_layout, map, type_index, phy_index, lane_index, reg_offset,
                     value);
}

int gravelund_dxio_lane_write(const dxio_map* map, uint8_t type_index, uint8_t phy_index,
                              uint8_t lane_index, uint32_t reg_offset, uint16_t value)
{
    return lane_write(__func__, grv_layout, map, type_index, phy_index, lane_index,
                      reg_offset, value);
}

int gravelund_dxio_lane_read_25g_c10(const dxio_map* map, uint8_t type_index,
                                     uint8_t phy_index, uint8_t lane_index,
                                     uint32_t reg_offset, uint16_t* value)
{
    return lane_read(__func__, grv_c10_layout, map, type_index, phy_index, lane_index,
                     reg_offset, value);
}

int gravelund_dxio_lane_write_25g_c10(const dxio_map* map, uint8_t type_index,
                                      uint8_t phy_index, uint8_t lane_index,
                                      uint32_t reg_offset, uint16_t value)
{
    return lane_write(__func__, grv_c10_layout, map, type_index, phy_index, lane_index,
                      reg_offset, value);
}

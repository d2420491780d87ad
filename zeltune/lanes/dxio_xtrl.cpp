// xTRL lane maps: the chip-to-chip link PHYs of the TN-5200 and Palen chips and of
// the QRB switch, their lane register access and the data rate of a link.
#include "zeltune/lanes/dxio.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "libtune.h"
#include "log.h"
#include "util.h"
#include "zeltune/access/register_op.h"

namespace {

// One PCS block of a layout: the type it serves and the address of that type's first PHY. find_pcs
// matches on type_index, not on the row's position in the table.
struct xtrl_pcs_row {
    uint8_t type_index;
    uint32_t base;
};

// Register access of a target. SMN targets ignore the id; switch targets get the
// switch id (the map's first header field). The 16-bit forms return 0, or -1 when the
// access failed (a switch request the driver refused).
struct xtrl_access {
    uint32_t (*read32)(uint32_t id, uint32_t addr);
    int (*read16)(uint32_t id, uint32_t addr, uint16_t* value);
    int (*write16)(uint32_t id, uint32_t addr, uint16_t value);
};

// SMN access ignores the id and has no failure to report, so its 16-bit forms always return 0.
constexpr xtrl_access smn_access{
    [](uint32_t, uint32_t addr) { return smn_read32(addr); },
    [](uint32_t, uint32_t addr, uint16_t* value) {
        *value = smn_read16(addr);
        return 0;
    },
    [](uint32_t, uint32_t addr, uint16_t value) {
        smn_write16(addr, value);
        return 0;
    },
};

// Switch registers through the zkd driver; 16-bit accesses use the dword holding them.
constexpr xtrl_access qrb_access{qrb_read_register, qrb_read_register16_checked,
                                 qrb_write_register};

// Everything that tells one chip's lane maps apart; build_map and the lane routines take a layout
// and use no other per-chip data. phys_per_type holds type_count entries, and pcs gives the base
// of each type that has a PHY block.
struct xtrl_layout {
    const char* builder;     // named in the builder's messages
    const char* read_name;   // named in the lane routines' debug lines
    const char* write_name;
    bool lane_debug;         // only the TN-5200 routines log each lane access
    uint8_t type_count;
    uint8_t phys_per_type[XTRL_MAX_TYPES];
    std::span<const xtrl_pcs_row> pcs;
    // Step from one PHY of a type to the next, counted from the type's PCS base; lane_stride is
    // the step between lanes within one PHY.
    uint32_t phy_stride;
    uint32_t lane_stride;
    const xtrl_access* access;
};

// Seven rows for eight types, so type 7 has no PCS base: build_map gives its PHYs no id_code or
// lanes, and lane accesses to it return -1.
constexpr xtrl_pcs_row tn5200_pcs[] = {
    {0, 0x11a00000}, {1, 0x11b00000}, {2, 0x12000000}, {3, 0x12100000},
    {4, 0x12200000}, {5, 0x12300000}, {6, 0x12400000},
};
constexpr xtrl_pcs_row qrb10_pcs[] = {
    {0, 0x5a100000}, {1, 0x5a200000}, {2, 0x5a300000}, {3, 0x5a400000},
    {4, 0x5a500000}, {5, 0x5a600000}, {6, 0x5a700000}, {7, 0x5a800000},
};
constexpr xtrl_pcs_row palen_pcs[] = {
    {0, 0x11a00000}, {1, 0x11b00000}, {2, 0x11c00000}, {3, 0x11d00000},
};

constexpr xtrl_layout tn5200_layout{
    "dxio_get_tn5200_a0", "dxio_lane_read_tn5200_a0", "dxio_lane_write_tn5200_a0", true,
    8, {2, 2, 2, 2, 2, 2, 2, 2}, tn5200_pcs, 0x40000, 0x400, &smn_access};
constexpr xtrl_layout qrb10_layout{
    "dxio_get_qrb10", "dxio_lane_read_qrb10", "dxio_lane_write_qrb10", false,
    8, {2, 2, 2, 2, 2, 2, 2, 2}, qrb10_pcs, 0x40000, 0x400, &qrb_access};
// Palen differs in its types (four, with 4, 4, 1 and 1 PHYs) and in halved strides; QRB10 differs
// from TN-5200 only in its bases and its switch access.
constexpr xtrl_layout palen_layout{
    "dxio_get_palen", "dxio_lane_read_palen", "dxio_lane_write_palen", false,
    4, {4, 4, 1, 1}, palen_pcs, 0x20000, 0x200, &smn_access};

// Linear search on type_index; null when the layout has no row for the type, which the callers
// treat as a type without a PHY block.
const xtrl_pcs_row* find_pcs(const xtrl_layout& layout, uint8_t type_index)
{
    for (const xtrl_pcs_row& row : layout.pcs)
        if (row.type_index == type_index)
            return &row;
    return nullptr;
}

// Builds a map of every type and PHY of the layout, reading each PHY's id_code through the
// layout's access with the map's id0 as the id. The caller owns the map and releases it with
// xtrl_map_free.
xtrl_map* build_map(const xtrl_layout& layout, uint32_t a, uint32_t b)
{
    // The C allocator, zero-filled, so that callers may release the map with free().
    auto* map = static_cast<xtrl_map*>(calloc(1, sizeof(xtrl_map)));
    if (!map) {
        LOG_ERROR_AS(layout.builder, "dxio_get_mardle return null!\n");
        return nullptr;
    }
    // The arguments are stored crosswise: id0, the id used for every access, takes b, and id1
    // takes a.
    map->id0 = b;
    map->id1 = a;
    map->type_count = layout.type_count;
    for (uint8_t t = 0; t < layout.type_count; t++) {
        xtrl_type& type = map->types[t];
        type.type_index = t;
        type.phy_count = layout.phys_per_type[t];
        for (uint8_t p = 0; p < type.phy_count; p++) {
            dxio_phy& phy = type.phys[p];
            LOG_DEBUG_AS(layout.builder, " type_index %d phy_index %d\n", t, p);
            phy.phy_index = p;
            phy.mode = DXIO_MODE_XTRL;
            // Looked up for each PHY although it depends only on t; a type without a row keeps the
            // zeroes calloc gave every field besides phy_index and mode.
            const xtrl_pcs_row* row = find_pcs(layout, t);
            if (!row)
                continue;
            uint32_t addr = row->base + p * layout.phy_stride;
            LOG_DEBUG_AS(layout.builder, " pcs_index %d smn_address %x\n",
                         int(row - layout.pcs.data()), addr);
            phy.id_code = layout.access->read32(map->id0, addr);
            // Only PHYs with a PCS base get four lanes and the two markers.
            phy.marker1 = 1;
            phy.numlanes = 4;
            phy.marker2 = 1;
        }
    }
    return map;
}

// Splits the address into the PHY's base and the offset within it, both shown in the TN-5200 debug
// lines. E.g. TN-5200 type 2, PHY 1, lane 3, register 0x20: base 0x12000000 + 0x40000 =
// 0x12040000, offset 3 * 0x400 + 0x20 = 0xC20, address 0x12040C20. Fails only for a type without a
// PCS row; phy_index and lane_index are not checked against the map.
bool lane_address(const xtrl_layout& layout, uint8_t type_index, uint8_t phy_index,
                  uint8_t lane_index, uint32_t reg_offset, uint32_t& phy_base,
                  uint32_t& phy_offset)
{
    const xtrl_pcs_row* row = find_pcs(layout, type_index);
    if (!row)
        return false;
    phy_base = row->base + phy_index * layout.phy_stride;
    phy_offset = lane_index * layout.lane_stride + reg_offset;
    return true;
}

int lane_read(const xtrl_layout& layout, const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
              uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    uint32_t phy_base, phy_offset;
    if (!lane_address(layout, type_index, phy_index, lane_index, reg_offset, phy_base,
                      phy_offset))
        return -1;
    uint32_t addr = phy_base + phy_offset;
    // A null map gives id 0, which SMN access ignores anyway; when the access fails, -1 is
    // returned and no debug line is written.
    if (layout.access->read16(map ? map->id0 : 0, addr, value) != 0)
        return -1;
    if (layout.lane_debug)
        dxio_log_lane_access(layout.read_name, false, type_index, phy_index, phy_base,
                             phy_offset, reg_offset, *value);
    return 0;
}

int lane_write(const xtrl_layout& layout, const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
               uint8_t lane_index, uint32_t reg_offset, uint16_t value)
{
    uint32_t phy_base, phy_offset;
    if (!lane_address(layout, type_index, phy_index, lane_index, reg_offset, phy_base,
                      phy_offset))
        return -1;
    uint32_t addr = phy_base + phy_offset;
    // The write is logged before it is attempted, so a refused switch write still shows in the
    // debug output; any non-zero result of write16 becomes -1.
    if (layout.lane_debug)
        dxio_log_lane_access(layout.write_name, true, type_index, phy_index, phy_base,
                             phy_offset, reg_offset, value);
    return layout.access->write16(map ? map->id0 : 0, addr, value) == 0 ? 0 : -1;
}

// Lane routines of the selected target, by its device ID.
struct xtrl_target {
    uint16_t device_id;
    int (*read)(const xtrl_map*, uint8_t, uint8_t, uint8_t, uint32_t, uint16_t*);
    int (*write)(const xtrl_map*, uint8_t, uint8_t, uint8_t, uint32_t, uint16_t);
};

// Device IDs that pick a set of lane routines; an ID not listed makes xtrl_lane_read and
// xtrl_lane_write return -1.
constexpr xtrl_target xtrl_targets[] = {
    {0x6310, dxio_lane_read_tn5200_a0, dxio_lane_write_tn5200_a0},
    {0x6320, dxio_lane_read_tn5200_a0, dxio_lane_write_tn5200_a0},
    {0x0001, dxio_lane_read_qrb10, dxio_lane_write_qrb10},
    {0xA110, dxio_lane_read_qrb10, dxio_lane_write_qrb10},
    {0xA120, dxio_lane_read_qrb10, dxio_lane_write_qrb10},
    {0x54B7, dxio_lane_read_palen, dxio_lane_write_palen},
};

// Reads the device ID on every call, so dispatch follows whichever device is current at that
// moment.
const xtrl_target* find_target()
{
    uint16_t id = SmnGetDeviceID();
    for (const xtrl_target& t : xtrl_targets)
        if (t.device_id == id)
            return &t;
    return nullptr;
}

// Rate registers of a chip's xTRL link: the link's PCS base, then three registers.
constexpr uint32_t RATE_REG_R1 = 0xB194;
constexpr reg_field RATE_R1_FAMILY{17, 7};     // 0x10: 16/32 Gbps, 0x08: 12.8/25.6 Gbps
constexpr uint32_t RATE_R1_FAMILY_32G = 0x10;
constexpr uint32_t RATE_R1_FAMILY_25G = 0x08;
constexpr uint32_t RATE_REG_R2 = 0xB190;
constexpr reg_field RATE_R2_GEN{12, 4};        // 1: 32 Gbps
constexpr uint32_t RATE_REG_R3 = 0x9834;
constexpr reg_field RATE_R3_HALF{0, 2};        // non-zero: 12.8 Gbps

// Targets whose links report their rate, with where a link's registers start.
struct rate_target {
    uint16_t device_ids[3];
    uint32_t (*link_base)(uint32_t link);
    const xtrl_access* access;
};

// Both link_base forms shift a block number into the top bits. TN link 2 gives (0x11E + 2) << 20 =
// 0x12000000, and switch link 3 gives 0x5A4 << 20 = 0x5A400000; link is not range-checked.
constexpr rate_target rate_targets[] = {
    // Links 0 and 1 sit at 0x11a/0x11b, the others from 0x120 on.
    {{0x6310, 0x6320, 0x6410},
     [](uint32_t link) { return (link < 2 ? 0x11A + link : 0x11E + link) << 20; },
     &smn_access},
    // A switch's links follow each other from 0x5a1.
    {{0x0001, 0xA110, 0xA120}, [](uint32_t link) { return (0x5A1 + link) << 20; }, &qrb_access},
};

// Palen reports this fixed rate without reading any register.
constexpr uint16_t PALEN_XTRL_DEVICE_ID = 0x54B7;
constexpr uint32_t PALEN_XTRL_RATE = 2;

// Turns the three rate registers into a rate code. Family 0x10 gives 4 when the generation field
// is 1, else 3. Family 0x08 gives 1 when the half field is non-zero, else 2. Any other family
// gives 0.
uint32_t decode_rate(uint32_t r1, uint32_t r2, uint32_t r3)
{
    switch (RATE_R1_FAMILY.get(r1)) {
    case RATE_R1_FAMILY_32G:
        return RATE_R2_GEN.get(r2) == 1 ? 4 : 3;
    case RATE_R1_FAMILY_25G:
        return RATE_R3_HALF.get(r3) != 0 ? 1 : 2;
    default:
        return 0;
    }
}

}  // namespace

xtrl_map* dxio_get_tn5200_a0(uint32_t a, uint32_t b) { return build_map(tn5200_layout, a, b); }
xtrl_map* dxio_get_qrb10(uint32_t a, uint32_t b) { return build_map(qrb10_layout, a, b); }
xtrl_map* dxio_get_palen(uint32_t a, uint32_t b) { return build_map(palen_layout, a, b); }

// Releases a map from any of the builders; build_map allocates with calloc, so free matches it,
// and a null map is accepted.
void xtrl_map_free(xtrl_map* map)
{
    free(map);
}

int dxio_lane_read_tn5200_a0(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                             uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    return lane_read(tn5200_layout, map, type_index, phy_index, lane_index, reg_offset, value);
}

int dxio_lane_write_tn5200_a0(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                              uint8_t lane_index, uint32_t reg_offset, uint16_t value)
{
    return lane_write(tn5200_layout, map, type_index, phy_index, lane_index, reg_offset, value);
}

int dxio_lane_read_qrb10(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                         uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    return lane_read(qrb10_layout, map, type_index, phy_index, lane_index, reg_offset, value);
}

int dxio_lane_write_qrb10(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                          uint8_t lane_index, uint32_t reg_offset, uint16_t value)
{
    return lane_write(qrb10_layout, map, type_index, phy_index, lane_index, reg_offset, value);
}

int dxio_lane_read_palen(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                         uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    return lane_read(palen_layout, map, type_index, phy_index, lane_index, reg_offset, value);
}

int dxio_lane_write_palen(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                          uint8_t lane_index, uint32_t reg_offset, uint16_t value)
{
    return lane_write(palen_layout, map, type_index, phy_index, lane_index, reg_offset, value);
}

// Dispatches on the current device ID rather than on the map, so the map is read with the layout
// of the current device, whichever builder made it.
int xtrl_lane_read(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                   uint8_t lane_index, uint32_t reg_offset, uint16_t* value)
{
    const xtrl_target* t = find_target();
    return t ? t->read(map, type_index, phy_index, lane_index, reg_offset, value) : -1;
}

int xtrl_lane_write(const xtrl_map* map, uint8_t type_index, uint8_t phy_index,
                    uint8_t lane_index, uint32_t reg_offset, uint16_t value)
{
    const xtrl_target* t = find_target();
    return t ? t->write(map, type_index, phy_index, lane_index, reg_offset, value) : -1;
}

// switch_id is passed as the access id, which only switch access uses. The first rate target
// listing the device is read; a device in neither table gives 0, the same code as an unknown
// family.
uint32_t xtrl_phy_mode(uint32_t switch_id, uint32_t link)
{
    uint16_t id = SmnGetDeviceID();
    if (id == PALEN_XTRL_DEVICE_ID)
        return PALEN_XTRL_RATE;
    for (const rate_target& t : rate_targets) {
        for (uint16_t target_id : t.device_ids) {
            if (target_id != id)
                continue;
            uint32_t base = t.link_base(link);
            // All three registers are read before decoding, even when the family leaves R2 or R3
            // unused.
            uint32_t r1 = t.access->read32(switch_id, base + RATE_REG_R1);
            uint32_t r2 = t.access->read32(switch_id, base + RATE_REG_R2);
            uint32_t r3 = t.access->read32(switch_id, base + RATE_REG_R3);
            return decode_rate(r1, r2, r3);
        }
    }
    return 0;
}

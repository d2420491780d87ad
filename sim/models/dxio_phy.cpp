// DXIO PCIe PHYs of a card: identity codes, the PHY work mode and, per lane, the
// status byte the lane's adaptation leaves (active or not) and its figure of merit.
//
// Everything lives in the register store, seeded at creation, so that later models
// (the receiver scope) and `zelsim poke` see and change the same registers. The
// model owns the identity registers of the card's PHY kinds (read only: a write is
// logged and ignored) and the register holding the work mode, whose field the chip's
// straps set (a write that would change it is logged; the field keeps its value).
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/card.h"
#include "host/chip_table.h"
#include "models/read_only_fields.h"
#include "reg_field.h"

namespace sim {
namespace {

constexpr int LANES = 16;
constexpr int LANES_PER_PHY = 4;
constexpr uint32_t PHY_STRIDE = 0x20000;

// Lane register layout of one PHY kind.
struct phy_layout {
    uint32_t id_addr;
    uint32_t lane_stride;
    uint32_t status_reg;
    uint32_t fom_reg;
};

constexpr phy_layout palen_layout{0x11e00000, 0x200, 0x2032, 0x6036};
constexpr phy_layout grv_layout{0x11e00000, 0x400, 0x2062, 0x4036};
constexpr phy_layout grv_c10_layout{0x11e80000, 0x200, 0x202A, 0x6022};

// Lane layout of each PHY kind, and the configuration key that overrides its
// identity code.
struct phy_kind_row {
    PhyKind kind;
    const phy_layout* layout;
    const char* id_key;
};

constexpr phy_kind_row phy_kinds[] = {
    {PhyKind::palen, &palen_layout, "phy_id"},
    {PhyKind::grv, &grv_layout, "phy_id"},
    {PhyKind::grv_c10, &grv_c10_layout, "c10_phy_id"},
};

REG32(PHY_STRAPS, 0x5a52c)
FIELD(PHY_STRAPS, WORK_MODE, 4, 2)
constexpr uint32_t WORK_MODE_REG = A_PHY_STRAPS;
constexpr uint32_t DEFAULT_STATUS = 0x04;   // active
constexpr uint32_t DEFAULT_FOM = 200;

// A per-lane knob: one number for every lane, or an array of 16.
std::array<uint32_t, LANES> lane_values(const nlohmann::json& dxio, const char* key,
                                        uint32_t dflt, uint32_t max)
{
    std::array<uint32_t, LANES> out;
    out.fill(dflt);
    if (!dxio.contains(key))
        return out;
    const nlohmann::json& v = dxio[key];
    std::string what = std::string("dxio.") + key;
    if (v.is_array()) {
        if (v.size() != LANES)
            throw ConfigError(what + ": expected " + std::to_string(LANES) + " values");
        for (int i = 0; i < LANES; i++)
            out[i] = uint32_t(json_number(v[i], what));
    } else {
        out.fill(uint32_t(json_number(v, what)));
    }
    for (uint32_t x : out)
        if (x > max)
            throw ConfigError(what + ": value out of range");
    return out;
}

// Sets a 16-bit register in the store, keeping the other half of its dword.
void poke16(Card& card, uint32_t addr, uint16_t value)
{
    uint32_t word = card.peek(addr & ~3u);
    unsigned shift = (addr & 2) * 8;
    word = (word & ~(0xFFFFu << shift)) | (uint32_t(value) << shift);
    card.poke(addr & ~3u, word);
}

void create(Card& card, const nlohmann::json& cfg)
{
    nlohmann::json dxio = cfg.contains("dxio") ? cfg["dxio"] : nlohmann::json::object();
    if (!dxio.is_object())
        throw ConfigError("dxio: expected an object");
    uint32_t work_mode = json_number_in(dxio, "work_mode", 0, 0, 3, "dxio.work_mode");
    auto status = lane_values(dxio, "lane_status", DEFAULT_STATUS, 0xFFFF);
    auto fom = lane_values(dxio, "lane_fom", DEFAULT_FOM, 0xFFFF);

    card.poke(WORK_MODE_REG, PHY_STRAPS_WORK_MODE.set(card.peek(WORK_MODE_REG), work_mode));

    for (const ChipPhy& phy : chip_of(cfg).phys) {
        const phy_kind_row* row = nullptr;
        for (const phy_kind_row& r : phy_kinds)
            if (r.kind == phy.kind)
                row = &r;
        if (!row)
            continue;
        const phy_layout& l = *row->layout;
        card.poke(l.id_addr, json_number_in(dxio, row->id_key, phy.id_code, 0, 0xFFFFFFFF,
                                            std::string("dxio.") + row->id_key));
        for (int lane = 0; lane < LANES; lane++) {
            uint32_t lane_base = l.id_addr + (lane / LANES_PER_PHY) * PHY_STRIDE +
                                 (lane % LANES_PER_PHY) * l.lane_stride;
            poke16(card, lane_base + l.status_reg, uint16_t(status[lane]));
            poke16(card, lane_base + l.fom_reg, uint16_t(fom[lane]));
        }
    }
}

// The PHY kinds the card's chip carries.
std::vector<const phy_kind_row*> kinds_of(const nlohmann::json& cfg)
{
    std::vector<const phy_kind_row*> out;
    for (const ChipPhy& phy : chip_of(cfg).phys)
        for (const phy_kind_row& r : phy_kinds)
            if (r.kind == phy.kind)
                out.push_back(&r);
    return out;
}

class DxioPhy : public Model {
public:
    explicit DxioPhy(const nlohmann::json& cfg)
    {
        claim(WORK_MODE_REG, 4);
        for (const phy_kind_row* row : kinds_of(cfg))
            claim(row->layout->id_addr, 4);
    }

    Access read_at(Card&, const Hit& at, uint32_t&) override
    {
        return at.offset == 0 ? Access::plain : Access::unclaimed;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        if (at.offset != 0)
            return Access::unclaimed;
        if (at.range != RANGE_STRAPS) {
            card.misuse(name(), "write of 0x%08x to the read-only PHY identity register 0x%08x", value, at.addr);
            return Access::done;
        }
        static const std::vector<ReadOnlyField> strapped = {
            {"strapped PHY work mode", PHY_STRAPS_WORK_MODE.mask()},
        };
        char where[16];
        std::snprintf(where, sizeof where, "at 0x%08x", at.addr);
        card.poke(WORK_MODE_REG, keep_read_only(card, name(), strapped, card.peek(WORK_MODE_REG), value, where));
        return Access::done;
    }

private:
    enum RangeIndex : size_t { RANGE_STRAPS };
};

std::unique_ptr<Model> open(Card&, const nlohmann::json& cfg)
{
    if (kinds_of(cfg).empty())
        return nullptr;
    return std::make_unique<DxioPhy>(cfg);
}

const ModelSpec spec{"dxio_phy", create, open};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

// A QRB switch's register space as the zkd driver reaches it: the identity codes of
// its xTRL PHYs and the link blocks of its eight links (switch keys, see
// sim/README.md). The model owns the identity registers (read only: a write is
// logged and ignored) and the link controller registers of the blocks.
#include <array>

#include "host/card.h"
#include "models/xtrl_links.h"

namespace sim {
namespace {

// PCS blocks (one per link) from 0x5a100000, 1 MiB apart, two PHYs each.
constexpr uint32_t PCS_BASE = 0x5a100000;
constexpr uint32_t PCS_STRIDE = 0x100000;
constexpr uint32_t PHY_STRIDE = 0x40000;
constexpr int LINKS = 8;
constexpr int PHYS_PER_PCS = 2;
constexpr uint32_t DEFAULT_PHY_ID = 0x5d4374cd;

constexpr auto link_bases = [] {
    std::array<uint32_t, LINKS> b{};
    for (int i = 0; i < LINKS; ++i)
        b[i] = PCS_BASE + uint32_t(i) * PCS_STRIDE;
    return b;
}();

void create(Card& sw, const nlohmann::json& cfg)
{
    const std::string what = "switches[" + std::to_string(sw.index()) + "]";
    const uint32_t id = json_number_in(cfg, "phy_id", DEFAULT_PHY_ID, 0, 0xFFFFFFFF, what + ".phy_id");
    for (uint32_t base : link_bases)
        for (int p = 0; p < PHYS_PER_PCS; ++p)
            sw.poke(base + uint32_t(p) * PHY_STRIDE, id);
    seed_xtrl_links(sw, sub_object(cfg, "xtrl", what + ".xtrl"), link_bases, what + ".xtrl");
}

class QrbSwitch : public XtrlLinkRegs {
public:
    QrbSwitch() : XtrlLinkRegs(link_bases)
    {
        for (uint32_t base : link_bases)
            for (int p = 0; p < PHYS_PER_PCS; ++p)
                claim(base + uint32_t(p) * PHY_STRIDE, 4);
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        if (at.range < link_ranges())
            return XtrlLinkRegs::read_at(card, at, value);
        return at.offset == 0 ? Access::plain : Access::unclaimed;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        if (at.range < link_ranges())
            return XtrlLinkRegs::write_at(card, at, value);
        if (at.offset != 0)
            return Access::unclaimed;
        const size_t phy = at.range - link_ranges();
        card.misuse(name(), "write of 0x%08x to the read-only identity register of PHY %zu of link %zu (0x%08x)",
                    value, phy % PHYS_PER_PCS, phy / PHYS_PER_PCS, at.addr);
        return Access::done;
    }
};

std::unique_ptr<Model> open(Card&, const nlohmann::json&) { return std::make_unique<QrbSwitch>(); }

const ModelSpec spec{"qrb_switch", create, open};
const SwitchModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

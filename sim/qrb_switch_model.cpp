// A QRB switch's register space as the zkd driver reaches it: the identity codes of
// its xTRL PHYs and the link blocks of its eight links (switch keys, see
// sim/README.md).
#include <array>

#include "card.h"
#include "xtrl_links.h"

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

const ModelSpec spec{"qrb_switch", create, nullptr};
const SwitchModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

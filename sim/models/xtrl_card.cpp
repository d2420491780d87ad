// A card's xTRL side: its socket ID, the xTRL interface enables and the seven link
// blocks of the chip (card key "xtrl", see sim/README.md). The model owns the link
// controller registers of the blocks; socket ID and enables are plain registers.
#include <iterator>

#include "host/card.h"
#include "models/xtrl_links.h"

namespace sim {
namespace {

constexpr uint32_t SOCKET_ID_REG = 0x5a08c;   // bits 2:0 socket (node) ID
constexpr uint32_t SOCKET_ID_MASK = 0x7;
constexpr uint32_t XTRL_ENABLE_REG = 0x697dc;  // bits 7:4 one per xTRL port group
constexpr uint32_t XTRL_ENABLE_MASK = 0xF0;

// Link blocks of the chip: links 0 and 1 at 0x11a/0x11b, the others from 0x120 on.
constexpr uint32_t link_bases[] = {0x11a00000, 0x11b00000, 0x12000000, 0x12100000,
                                   0x12200000, 0x12300000, 0x12400000};

void create(Card& card, const nlohmann::json& card_cfg)
{
    const nlohmann::json cfg = sub_object(card_cfg, "xtrl", "xtrl");
    if (cfg.contains("socket_id")) {
        const uint32_t socket = json_number_in(cfg, "socket_id", 0, 0, SOCKET_ID_MASK, "xtrl.socket_id");
        card.poke(SOCKET_ID_REG, (card.peek(SOCKET_ID_REG) & ~SOCKET_ID_MASK) | socket);
    }
    if (cfg.contains("enabled") && !cfg["enabled"].is_boolean())
        throw ConfigError("xtrl.enabled: expected true or false");
    const bool enabled = cfg.value("enabled", true);
    card.poke(XTRL_ENABLE_REG,
              (card.peek(XTRL_ENABLE_REG) & ~XTRL_ENABLE_MASK) | (enabled ? XTRL_ENABLE_MASK : 0));
    seed_xtrl_links(card, cfg, link_bases, "xtrl");
}

std::unique_ptr<Model> open(Card&, const nlohmann::json&) { return std::make_unique<XtrlLinkRegs>(link_bases); }

const ModelSpec spec{"xtrl_links", create, open};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

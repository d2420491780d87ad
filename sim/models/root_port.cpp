/*
 * Simulates the host's root port above a card: it can hide the port's PCI Express capability at
 * creation and it models a link retrain. root_port_retrain picks the new speed, stores it in the
 * card's state under NS and sets Link Status' training bit. Each later root_port_accessed call
 * counts down the configured reads. finish then clears the flag and retrains the link at the
 * stored speed. Every call parses the root_port config again, so the configuration is checked once
 * more at each step.
 */
#include "models/root_port.h"

#include <algorithm>
#include <string>

#include "host/card.h"
#include "models/pcie_link_cfg.h"
#include "models/pcie_link_state.h"

namespace sim {
namespace {

constexpr uint32_t NS = 0x52545054;  // "RTPT"
enum : uint32_t { KEY_TRAINING, KEY_READS_LEFT, KEY_SPEED };

enum class RootFault { none, training_never_ends, comes_back_lower };

// Recovery through a speed change with equalisation, back to L0.
constexpr std::initializer_list<uint8_t> SPEED_CHANGE_STATES = {0x20, 0x21, 0x31, 0x20, 0x34, 0x35,
                                                               0x36, 0x37, 0x21, 0x22, 0x10};

struct RootCfg {
    uint32_t training_reads;
    RootFault fault;
    bool pcie_capability;
};

RootCfg root_cfg(const nlohmann::json& card_cfg)
{
    const nlohmann::json root = card_cfg.contains("root_port") ? card_cfg["root_port"] : nlohmann::json::object();
    if (!root.is_object())
        throw ConfigError("root_port: expected an object");
    RootCfg c{};
    // Defaults to 2 reads and accepts 0 to 100000; with 0, a retrain finishes inside
    // root_port_retrain itself unless the fault keeps training going.
    c.training_reads = json_number_in(root, "training_reads", 2, 0, 100000, "root_port.training_reads");
    const std::string fault = root.value("fault", std::string());
    if (fault.empty())
        c.fault = RootFault::none;
    else if (fault == "training_never_ends")
        c.fault = RootFault::training_never_ends;
    else if (fault == "comes_back_lower")
        c.fault = RootFault::comes_back_lower;
    else
        throw ConfigError("root_port.fault: expected \"training_never_ends\" or \"comes_back_lower\"");
    if (root.contains("pcie_capability") && !root["pcie_capability"].is_boolean())
        throw ConfigError("root_port.pcie_capability: expected true or false");
    c.pcie_capability = root.value("pcie_capability", true);
    return c;
}

// Clears the training flag before retraining the link at the speed stored by root_port_retrain.
void finish(Card& card, const RootCfg&)
{
    card.set_state(NS, KEY_TRAINING, 0);
    link_retrained(card, card.state(NS, KEY_SPEED), link_width_code(card), SPEED_CHANGE_STATES);
}

// A root port without a PCI Express capability: it is taken out of the list.
void unlink_pcie_capability(const ConfigFile& f)
{
    const uint32_t pcie = f.find_cap(CAP_ID_PCIE);
    if (!pcie)
        return;
    // The byte after a capability's ID holds the pointer to the next capability. Writing it into
    // the entry that points at the PCIe capability skips that capability.
    const uint32_t next = f.get(pcie + 1, 1);
    uint32_t at = f.cap_list_pointer();
    // The 48-step bound ends the walk even if the pointers form a loop.
    for (int n = 0; n < 48; n++) {
        const uint32_t ptr = f.get(at, 1);
        if (ptr == pcie) {
            f.put(at, next, 1);
            return;
        }
        // A pointer below 0x40, including 0 at the end of the list, cannot point at a capability,
        // so the walk stops.
        if (ptr < 0x40)
            return;
        at = ptr + 1;
    }
}

void create(Card& card, const nlohmann::json& cfg)
{
    const RootCfg c = root_cfg(cfg);
    if (c.pcie_capability)
        return;
    std::string files[LINK_FUNCTIONS];
    if (!link_function_files(card, files))
        return;
    ConfigFile f(files[LINK_ROOT_PORT], true);
    unlink_pcie_capability(f);
}

const ModelSpec spec{"root_port", create, nullptr};
const ModelRegistrar registrar(spec);

}  // namespace

void root_port_retrain(Card& card)
{
    const RootCfg c = root_cfg(card.config());
    std::string files[LINK_FUNCTIONS];
    if (!link_function_files(card, files))
        return;
    ConfigFile root(files[LINK_ROOT_PORT], true);
    const uint32_t pcie = root.find_cap(CAP_ID_PCIE);
    if (!pcie)
        return;
    const uint32_t target = root.get(pcie + PCIE_LINK_CONTROL2, 2) & 0xF;
    const uint32_t port_max = root.get(pcie + PCIE_LINK_CAPABILITIES, 4) & 0xF;
    const uint32_t card_max = pcie_link_cfg(card.config()).max_speed;
    // With target 3, port maximum 4 and card maximum 5 the speed is 3, or 2 under
    // comes_back_lower. If all three are 0, the result is raised to 1.
    uint32_t speed = std::max(1u, std::min({target, port_max, card_max}));
    if (c.fault == RootFault::comes_back_lower && speed > 1)
        speed--;
    card.set_state(NS, KEY_SPEED, speed);
    card.set_state(NS, KEY_READS_LEFT, c.training_reads);
    card.set_state(NS, KEY_TRAINING, 1);
    // Link Status shows the speed from before the retrain, with the training bit set.
    set_link_status(root, link_speed(card), link_width_code(card), true);
    if (c.training_reads == 0 && c.fault != RootFault::training_never_ends)
        finish(card, c);
}

void root_port_accessed(Card& card)
{
    if (!card.state(NS, KEY_TRAINING))
        return;
    const RootCfg c = root_cfg(card.config());
    const uint32_t left = card.state(NS, KEY_READS_LEFT);
    // With training_reads 2, the first access lowers the count to 1 and the second one finishes.
    // Under training_never_ends the count stops at 0 and training never ends.
    if (left > 1 || c.fault == RootFault::training_never_ends) {
        if (left > 0)
            card.set_state(NS, KEY_READS_LEFT, left - 1);
        return;
    }
    finish(card, c);
}

}  // namespace sim

// The PCIe core's link width control register: a tool asks for a width and sets
// reconfigure-now; after some polls the core clears it and the link runs at the new
// width. The fields are named beside the core's other registers (pcie_link_cfg.h).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/card.h"
#include "models/pcie_link_cfg.h"
#include "models/pcie_link_state.h"
#include "models/read_only_fields.h"

namespace sim {
namespace {

constexpr uint32_t WIDTH_CODE_X16 = 6;

constexpr uint32_t NS = 0x5749444C;  // "WIDL"
enum : uint32_t { KEY_PENDING, KEY_POLLS_LEFT, KEY_TRAINED };

enum class WidthFault { none, no_renegotiation, never_clears, other_width };

// Recovery, a pass through configuration at the new width, L0.
constexpr std::initializer_list<uint8_t> RECONFIG_STATES = {0x20, 0x21, 0x09, 0x0A, 0x0B, 0x0F, 0x10};

struct WidthCfg {
    uint32_t polls;      // reads that still show reconfigure-now after the request
    WidthFault fault;
    uint32_t trained;    // width code the link trained at: the widest it can renegotiate to
};

WidthCfg width_cfg(const nlohmann::json& card_cfg)
{
    const nlohmann::json pcie = card_cfg.contains("pcie") ? card_cfg["pcie"] : nlohmann::json::object();
    WidthCfg c{};
    c.polls = json_number_in(pcie, "width_reconfig_polls", 2, 0, 100000, "pcie.width_reconfig_polls");
    c.trained = json_number_in(pcie, "width_code", 6, 0, 7, "pcie.width_code");
    const std::string fault = pcie.is_object() && pcie.contains("width_fault") && pcie["width_fault"].is_string()
                                  ? pcie["width_fault"].get<std::string>()
                                  : "";
    if (pcie.is_object() && pcie.contains("width_fault") && !pcie["width_fault"].is_string())
        throw ConfigError("pcie.width_fault: expected a string");
    if (fault.empty())
        c.fault = WidthFault::none;
    else if (fault == "no_renegotiation")
        c.fault = WidthFault::no_renegotiation;
    else if (fault == "never_clears")
        c.fault = WidthFault::never_clears;
    else if (fault == "other_width")
        c.fault = WidthFault::other_width;
    else
        throw ConfigError("pcie.width_fault: expected \"no_renegotiation\", \"never_clears\" or \"other_width\"");
    return c;
}

// Width codes in order of lanes (0 None ... 6 X16) except 7, which no link trains at.
uint32_t narrower_of(uint32_t a, uint32_t b) { return std::min(a == 7 ? 0 : a, b); }

class WidthModel : public Model {
public:
    explicit WidthModel(const WidthCfg& c) : cfg_(c) { claim(A_LC_LINK_WIDTH_CNTL, 4); }

    Access read_at(Card& card, const Hit&, uint32_t& value) override
    {
        if (card.state(NS, KEY_PENDING)) {
            const uint32_t left = card.state(NS, KEY_POLLS_LEFT);
            if (cfg_.fault == WidthFault::never_clears || left > 0) {
                if (left > 0)
                    card.set_state(NS, KEY_POLLS_LEFT, left - 1);
            } else {
                finish(card);
            }
        }
        value = shown(card);
        return Access::done;
    }

    Access write_at(Card& card, const Hit&, uint32_t value) override
    {
        // The negotiated width and the partner's ability are the core's to report;
        // reconfigure-now only starts a renegotiation.
        static const std::vector<ReadOnlyField> read_only = {
            {"negotiated width", LC_LINK_WIDTH_CNTL_LINK_WIDTH_RD.mask()},
            {"partner's renegotiation support", LC_LINK_WIDTH_CNTL_RENEG_SUPPORT.mask()},
        };
        char where[16];
        std::snprintf(where, sizeof where, "at 0x%08x", A_LC_LINK_WIDTH_CNTL);
        const uint32_t kept = keep_read_only(card, name(), read_only, shown(card), value, where);
        card.poke(A_LC_LINK_WIDTH_CNTL, LC_LINK_WIDTH_CNTL_RENEG_SUPPORT.set(
                                            LC_LINK_WIDTH_CNTL_RECONFIG_NOW.set(kept, 0), 0));
        if (LC_LINK_WIDTH_CNTL_RECONFIG_NOW.test(value) && cfg_.fault != WidthFault::no_renegotiation &&
            !card.state(NS, KEY_PENDING)) {
            card.set_state(NS, KEY_PENDING, 1);
            card.set_state(NS, KEY_POLLS_LEFT, cfg_.polls);
        }
        return Access::done;
    }

private:
    uint32_t shown(Card& card)
    {
        uint32_t v = card.peek(A_LC_LINK_WIDTH_CNTL);
        v = LC_LINK_WIDTH_CNTL_RENEG_SUPPORT.set(v, cfg_.fault != WidthFault::no_renegotiation);
        return LC_LINK_WIDTH_CNTL_RECONFIG_NOW.set(v, card.state(NS, KEY_PENDING) != 0);
    }

    void finish(Card& card)
    {
        card.set_state(NS, KEY_PENDING, 0);
        const uint32_t asked = LC_LINK_WIDTH_CNTL_LINK_WIDTH.get(card.peek(A_LC_LINK_WIDTH_CNTL));
        // A partner that fails the renegotiation leaves the link as it was.
        const uint32_t width = cfg_.fault == WidthFault::other_width ? link_width_code(card)
                                                                      : narrower_of(asked, cfg_.trained);
        link_retrained(card, link_speed(card), width, RECONFIG_STATES);
    }

    WidthCfg cfg_;
};

// Bits 6:4 report the negotiated width; bits 2:0 hold the width asked for, X16
// until a tool asks for another, whatever the link trained to.
void create(Card& card, const nlohmann::json& cfg)
{
    const WidthCfg c = width_cfg(cfg);
    uint32_t v = LC_LINK_WIDTH_CNTL_LINK_WIDTH_RD.set(card.peek(A_LC_LINK_WIDTH_CNTL), c.trained);
    card.poke(A_LC_LINK_WIDTH_CNTL, LC_LINK_WIDTH_CNTL_LINK_WIDTH.set(v, WIDTH_CODE_X16));
}

std::unique_ptr<Model> open_model(Card&, const nlohmann::json& cfg)
{
    return std::make_unique<WidthModel>(width_cfg(cfg));
}

const ModelSpec spec{"pcie_link_width", create, open_model};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

// The xTRL link blocks of a chip or switch: link status, widths, state, data rate
// and lane figures of merit, seeded from the configuration.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/card.h"

namespace sim {

// Seeds the link blocks whose register bases are listed. `cfg` is the device's "xtrl"
// object: "link" holds what every link has, "links" {"<n>": {...}} what one link has
// instead; `what` names the object in configuration errors.
void seed_xtrl_links(Card& card, const nlohmann::json& cfg, std::span<const uint32_t> bases,
                     const std::string& what);

// The link controller registers of the link blocks whose bases are listed: the
// model claims them first (ranges 0 .. link_ranges() - 1). Status, widths, state
// and figures of merit are what the link reports: a write to them is logged and
// ignored. The rate registers are plain. A model that owns more of the device
// claims its other ranges after these and hands these to the base class.
class XtrlLinkRegs : public Model {
public:
    explicit XtrlLinkRegs(std::span<const uint32_t> bases);
    Access read_at(Card& card, const Hit& at, uint32_t& value) override;
    Access write_at(Card& card, const Hit& at, uint32_t value) override;

protected:
    size_t link_ranges() const;

private:
    std::vector<uint32_t> bases_;
};

// The object under `key` of a configuration, or an empty one; anything else is an error.
nlohmann::json sub_object(const nlohmann::json& cfg, const char* key, const std::string& what);

}  // namespace sim

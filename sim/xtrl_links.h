// The xTRL link blocks of a chip or switch: link status, widths, state, data rate
// and lane figures of merit, seeded from the configuration.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

class Card;

// Seeds the link blocks whose register bases are listed. `cfg` is the device's "xtrl"
// object: "link" holds what every link has, "links" {"<n>": {...}} what one link has
// instead; `what` names the object in configuration errors.
void seed_xtrl_links(Card& card, const nlohmann::json& cfg, std::span<const uint32_t> bases,
                     const std::string& what);

// The object under `key` of a configuration, or an empty one; anything else is an error.
nlohmann::json sub_object(const nlohmann::json& cfg, const char* key, const std::string& what);

}  // namespace sim

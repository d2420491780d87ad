// A virtual host: its directory, configuration and cards.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/card.h"

namespace sim {

class Host {
public:
    // Opens an existing virtual host; throws ConfigError when DIR is not one.
    explicit Host(std::string dir);

    // Builds a virtual host in dir from a configuration (null json: one card).
    // Throws ConfigError for a malformed configuration.
    static void create(const std::string& dir, const nlohmann::json& config,
                       const std::string& config_dir);

    const std::string& dir() const { return dir_; }
    const nlohmann::json& config() const { return cfg_; }
    double time_scale() const { return time_scale_; }
    // Whether the tools run with root's real user ID on this host.
    bool privileged() const { return privileged_; }

    size_t card_count() const { return cfg_["cards"].size(); }
    // Card by bus ID ("0000:03:00.0", "03:00.0") or by position; null if none.
    Card* card(const std::string& which);
    Card* card_at(size_t index);
    // Position of the card with that bus ID, or -1.
    int card_index(const std::string& bus) const;

    // QRB switches: their register spaces, by position or by the switch ID the zkd
    // driver knows them by; null if none.
    size_t switch_count() const { return cfg_["switches"].size(); }
    Card* switch_at(size_t index);
    Card* switch_by_id(uint32_t switch_id);
    // Switch by bus ID or by position, as card(); null if none.
    Card* qrb_switch(const std::string& which);
    // The zkd driver's settings (defaults filled in at create).
    const nlohmann::json& zkd() const { return cfg_["zkd"]; }

private:
    std::string dir_;
    nlohmann::json cfg_;
    double time_scale_ = 0;
    bool privileged_ = true;
    std::vector<std::unique_ptr<Card>> cards_;
    std::vector<std::unique_ptr<Card>> switches_;
};

// Parses a configuration; nesting deeper than any configuration needs is refused
// (ConfigError) before it can exhaust the stack of whatever walks it later.
// Malformed JSON throws nlohmann::json::exception.
nlohmann::json parse_config(std::istream& in);

// Normalised bus ID "dddd:bb:dd.f" of "bb:dd.f" or "dddd:bb:dd.f"; empty if malformed.
std::string normalise_bus(const std::string& bus);

}  // namespace sim

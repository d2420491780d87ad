// The keys a virtual host's configuration may hold, and where. A key the virtual host
// does not know (a typo such as "max_sped") would otherwise be ignored and arm no
// fault, so `create` refuses it, naming it and where it stands.
#pragma once

#include <nlohmann/json.hpp>

namespace sim {

// Throws ConfigError ("cards[0].pcie.max_sped: unknown key") for the first key that has
// no place where it stands. Values are left to the models that read them.
void check_config_keys(const nlohmann::json& config);

}  // namespace sim

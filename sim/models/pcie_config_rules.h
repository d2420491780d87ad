// What a write does to the configuration space of a function on the card's path,
// whichever way it arrives (the chip's SMN window, or the host's setpci): read-only
// fields keep their value (a write that would change one is logged as misuse of
// `pcie_config_space`), error status bits clear when written with 1, a retrain
// request on the root port starts a retrain, and a configured stuck bit keeps the
// value it had.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "models/pcie_link_state.h"

namespace sim {

class Card;

// The dword to store at off (a multiple of 4) when `value` is written over `old`;
// `written` marks the bytes the write reached (bits that clear on 1 clear only there).
uint32_t config_write_result(Card& card, LinkFunction function, const ConfigFile& f, uint32_t off,
                             uint32_t old, uint32_t value, uint32_t written = 0xFFFFFFFF);

// At create: the error-reporting settings of the card's functions ("functions" in the
// card's configuration). Throws ConfigError.
void apply_function_settings(const nlohmann::json& card_cfg, LinkFunction function, const ConfigFile& f);

}  // namespace sim

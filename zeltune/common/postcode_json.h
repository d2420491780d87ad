// A post code and what its analysis found, as a JSON object:
// {"code", "code_hex", "decode_kind", "decode_text"}.
#pragma once

#include <cstdint>

#include "json_out.h"

// Call right after the analysis of `code` ran.
json::value postcode_json(uint32_t code);

/*
 * Builds the JSON object for one post code, pairing its number and hex text with the most recent
 * analysis result.
 */
#include "zeltune/common/postcode_json.h"

#include <cstdio>

#include "postcode.h"

json::value postcode_json(uint32_t code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    const postcode_decode& d = postcode_last_decode();
    json::value o = json::value::object();
    o.set("code", code);
    o.set("code_hex", hex);
    o.set("decode_kind", d.kind);
    o.set("decode_text", d.text);
    return o;
}

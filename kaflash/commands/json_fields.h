// What kaflash's JSON records share: the family word of a card, field names made
// from the rows' labels, hexadecimal text, and the image version of a flash read
// for a record without disturbing it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_out.h"
#include "kaflash/flash/family.h"
#include "kaflash/image/image_info.h"

// "palen", "rt", "grv" for the module family of the card's board type; "unknown".
const char* board_family_word(int adapter);
// The family row of the card's board type, or null.
const family_desc* family_of_adapter(int adapter);

// A label as a field name: lower case, words joined by "_", "/" and other signs
// dropped ("VBios P/N" -> "vbios_pn", "Board hardware type" -> "board_hardware_type").
std::string json_key(std::string_view label);
// The rows as fields of `object`.
void put_rows(json::value& object, const std::vector<info_row>& rows);
// "0x" and `digits` lower-case hex digits at least.
std::string hex_text(uint64_t value, int digits);

// The "VBios Version" row of the image in the card's flash, read with the flash
// job lock and the bus claim like --allInfo, with no error line (JSON mode): null
// when the flash holds no image this family reads.
json::value flash_vbios_version(const family_desc& family, int adapter, bool force);

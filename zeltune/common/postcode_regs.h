// Where the chip keeps its post codes (read by `postcode`, `bp` and `zelstatus`).
#pragma once

#include <cstdint>

constexpr uint32_t VBIOS_POSTCODE_REG = 0x03810050;
constexpr uint32_t VBIOS_PRE_POSTCODE_REG = 0x03810054;
constexpr uint32_t BOOTCODE_POSTCODE_REG = 0x03810990;

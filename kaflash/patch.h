// Patches a family applies to an image before it is written: the OPN of the
// card (Palen header fields, the OPN block of RT/WX and GRV/HRV images). The
// subsystem-ID, memory and link patches of RT/WX and GRV/HRV come with the
// memory-parameter work and are not applied here.
#pragma once

#include <cstdint>
#include <span>

#include "family.h"

// Palen: the OPN to write for a chip (or custom) OPN.
uint32_t get_real_opn(std::span<const uint8_t> image, uint32_t opn);
// Palen: writes the OPN row into the header. 0 or -1.
int modify_buf_base_opn(std::span<uint8_t> image, uint32_t opn);

// The family's patch of a full image for the chip OPN; 0 or -1 after the lines.
int patch_image_for_card(const family_desc& family, std::span<uint8_t> image, uint32_t chip_opn);

// 16-bit little-endian and 32-bit fields of an image buffer (bounded).
void image_put16(std::span<uint8_t> image, uint32_t offset, uint16_t value);
void image_put32(std::span<uint8_t> image, uint32_t offset, uint32_t value);

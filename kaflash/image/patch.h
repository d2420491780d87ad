// Patches a family applies to an image before it is written: the OPN of the
// card (Palen header fields, the OPN block of RT/WX and GRV/HRV images), with
// the subsystem, memory and link patches of family_patches.h.
#pragma once

#include <cstdint>
#include <span>

#include "kaflash/flash/job.h"

// Palen: the OPN to write for a chip (or custom) OPN.
uint32_t get_real_opn(const job_settings& rs, std::span<const uint8_t> image, uint32_t opn);
// Writes the OPN row into the header. 0 or -1.
int modify_buf_base_opn(const job_settings& rs, std::span<uint8_t> image, uint32_t opn, opn_patch_kind kind = opn_patch_kind::palen);

// The patch of each family (the family row's `patch`) of a full image for the
// chip OPN (or the custom one); 0 or -1 after the lines.
int patch_palen(const job_settings& rs, std::span<uint8_t> image, uint32_t chip_opn);
int patch_rt(const job_settings& rs, std::span<uint8_t> image, uint32_t chip_opn);
int patch_grv(const job_settings& rs, std::span<uint8_t> image, uint32_t chip_opn);

// The family's patch of a full image for the chip OPN; 0 or -1 after the lines.
int patch_image_for_card(const kaflash_job& job, std::span<uint8_t> image, uint32_t chip_opn);

// 16-bit little-endian and 32-bit fields of an image buffer (bounded).
void image_put16(std::span<uint8_t> image, uint32_t offset, uint16_t value);
void image_put32(std::span<uint8_t> image, uint32_t offset, uint32_t value);

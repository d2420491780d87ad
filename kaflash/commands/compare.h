// Comparing images with the flash or with each other: structurally (head table,
// PSP data, DF coefficients) for RT/WX and GRV/HRV images, byte by byte for
// Palen images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kaflash/flash/job.h"

// Compare kinds of the information pass: an image file with the flash of the
// selected adapter (or of every adapter), and two image files. 0 when equal.
int compare_vbios_and_zelrom(const kaflash_job& job, const std::string& path);
int compare_vbios_files(const family_desc& family, const std::string& path1, const std::string& path2);

// The comparisons of two images; 0 equal, -1 different (after their lines).
int vtlb_head_compare(const family_desc& family, std::span<const uint8_t> a, std::span<const uint8_t> b);
int psp_data_compare(const family_desc& family, std::span<const uint8_t> a, std::span<const uint8_t> b);
int vbios_compare(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The comparison of each family (the family row's `compare`).
int palen_compare(const family_desc& family, std::span<const uint8_t> a, std::span<const uint8_t> b);
int rt_compare(const family_desc& family, std::span<const uint8_t> a, std::span<const uint8_t> b);
int grv_compare(const family_desc& family, std::span<const uint8_t> a, std::span<const uint8_t> b);
// The whole comparison of one image pair as the family does it.
int compare_images(const family_desc& family, std::span<const uint8_t> a, std::span<const uint8_t> b);

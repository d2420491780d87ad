// Writing an image file into a flash area, and the read-back check.
#pragma once

#include <cstdint>
#include <string>

#include "family.h"
#include "spi_flash.h"

// GRV/HRV segments of this dispatch (segment mode and enables).
rv_segment_flags& rv_segments_of_run();

// 0 or -1 (the caller retries).
int write_file_to_flash(const family_desc& family, const std::string& path, uint32_t chip_opn);

// Reads `length` bytes back from the area and compares them with data, by CRC
// and byte for byte. 0 or -1.
int write_check(const family_desc& family, const uint8_t* data, uint32_t length);

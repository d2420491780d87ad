// Writing an image file into a flash area, and the read-back check.
#pragma once

#include <cstdint>
#include <string>

#include "kaflash/flash/family.h"
#include "kaflash/image/profile.h"
#include "spi_flash.h"

// GRV/HRV segments of this dispatch (segment mode and enables).
rv_segment_flags& rv_segments_of_run();

// The image type a file is taken for: --SetVbiosType, else the chip's security class.
int image_type_of_run();

// Bytes a write takes from a file of that size for the run's area.
uint64_t bytes_taken(const family_desc& family, uint64_t file_size);

// Where the run's profile may land when `taken` bytes of the file are written
// (GRV/HRV: the segments that such a file reaches).
profile_target profile_target_of_write(const family_desc& family, uint64_t taken);

// Checks of the file of a write (primary command 2) before the bus is claimed
// and anything is erased: a file that is no regular file or gives no bytes, and
// the profile the write applies. 0 or -1 after the error line; a file that cannot
// be opened is left to the write's own checks.
int check_write_input(const family_desc& family);

// 0 or -1 (the caller retries).
int write_file_to_flash(const family_desc& family, const std::string& path, uint32_t chip_opn);

// Reads `length` bytes back from the area and compares them with data, by CRC
// and byte for byte. 0 or -1.
int write_check(const family_desc& family, const uint8_t* data, uint32_t length);

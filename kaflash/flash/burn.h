// Writing an image file into a flash area, and the read-back check.
#pragma once

#include <cstdint>
#include <string>

#include "kaflash/flash/job.h"
#include "kaflash/image/profile.h"
#include "spi_flash.h"

// The image type a file is taken for: --SetVbiosType, else the chip's security class.
int image_type_of(const kaflash_job& job);

// Bytes a write takes from a file of that size for the run's area.
uint64_t bytes_taken(const kaflash_job& job, uint64_t file_size);

// Where the run's profile may land when `taken` bytes of the file are written
// (GRV/HRV: the segments that such a file reaches).
profile_target profile_target_of_write(const kaflash_job& job, uint64_t taken);

// Checks of the file of a write (primary command 2) before the bus is claimed
// and anything is erased: a file that is no regular file or gives no bytes, and
// the profile the write applies. 0 or -1 after the error line; a file that cannot
// be opened is left to the write's own checks.
int check_write_input(const kaflash_job& job);

// The image goes through job.image. 0 or -1 (the caller retries).
int write_file_to_flash(kaflash_job& job, const std::string& path, uint32_t chip_opn);

// Reads `length` bytes back from the area and compares them with data, by CRC
// and byte for byte. 0 or -1.
int write_check(const kaflash_job& job, const uint8_t* data, uint32_t length);

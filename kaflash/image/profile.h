// Profiles: text files of "offset,value" lines (hexadecimal) applied to an
// image while it is written, in place of the family patches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kaflash/flash/job.h"
#include "spi_flash.h"

// Where a profile lands: the image offset of the buffer's first byte and the
// image ranges that the write programs (a target anywhere else would be lost or
// make the read-back fail).
struct profile_target {
    uint32_t buffer_base = 0;
    std::vector<flash_area> written;
};

// Reads the run's profile and checks every line: each must be two hexadecimal
// numbers of at most 32 bits, and each target must lie inside what is written.
// Errors name the line and come before anything is written. 0 or -1 after the
// error line (a profile that cannot be opened is no error: the image is written
// without it; one that is not a regular file is).
int profile_check(const kaflash_job& job, const profile_target& target);

// Applies the run's profile to the buffer. 0 or -1.
int modify_buf_base_file(const kaflash_job& job, std::span<uint8_t> buffer, const profile_target& target);

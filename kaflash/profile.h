// Profiles: text files of "offset,value" lines (hexadecimal) applied to an
// image while it is written, in place of the family patches.
#pragma once

#include <cstdint>
#include <span>

#include "family.h"

// Every target of the run's profile must lie inside the buffer that the write
// programs; a target outside it is an error before anything is written. 0 or
// -1 after the error line (a profile that cannot be opened is no error: the
// image is written without it).
int profile_check(const family_desc& family);

// Applies the run's profile to the buffer of the area being written (image
// offset 0 of the area at buffer offset 0). 0 or -1.
int modify_buf_base_file(const family_desc& family, std::span<uint8_t> buffer);

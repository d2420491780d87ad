// VBIOS image files: their kinds (plain, combined, encrypted package) and the
// choice of the image a file holds for a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kaflash/flash/family.h"

constexpr uint32_t DECRYPT_FLAG = 0xA5A5A5A5;
constexpr uint32_t PACKAGE_IMAGE_OFFSET = 12;   // type-1 image inside an encrypted package

enum file_kind : int { FILE_ENCRYPTED = 0, FILE_COMBINED = 1, FILE_PLAIN = 2 };

// Image types (the chip's security class or --SetVbiosType).
constexpr int IMAGE_TYPE_SIGN_ENC = 1, IMAGE_TYPE_SIGN = 2, IMAGE_TYPE_RESERVED = 3;
// "UNFUSE", "SIGN_ENC", "SIGN", "RESERVED"; null outside 0..3.
const char* image_type_name(int type);

// Opens a file the user named as input (image, area, profile, compare or package
// file) for reading. Only a regular file is taken: a FIFO, a device or a directory
// would block the run, never end or read as something else, so it is refused with
// an error line, and opening never waits on one. The descriptor, or -1 with
// errno set: EINVAL after the error line when the file is not a regular file.
int open_input_file(const std::string& path);

// A file read whole; ok false when it could not be opened or read.
struct file_data {
    bool ok = false;
    std::vector<uint8_t> bytes;
};
file_data read_whole_file(const std::string& path);

// Classifies a file and prints its size: 0, 1, 2, or -1 after an error line.
int get_file_type(const std::string& path, const family_desc& family);

// Offset in a combined file of the image for that image type.
uint32_t combined_image_offset(const family_desc& family, int image_type);

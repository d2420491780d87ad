// Saving flash content to files.
#pragma once

#include <string>

#include "kaflash/flash/job.h"

// Read modes of --SetReadType.
enum read_mode : int { READ_PAGES = 0, READ_INDIRECT = 1, READ_MAPPED = 2 };

// Saves the flash (or its log area) of the current adapter into path in that
// read mode. A file that cannot be written whole is a failure. 0 or -1.
int read_flash_to_file(const kaflash_job& job, const std::string& path, int mode, bool log_area);

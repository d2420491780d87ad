// Custom-OPN image files of --opn --in --of.
#pragma once

#include <cstdint>
#include <string>

#include "kaflash/flash/job.h"

// The image of `source` with the OPN (or the job's profile) into `dest` (Palen,
// RT/WX): 0 or more on success, -1 after the error line.
int opn_to_file(const kaflash_job& job, const std::string& source, const std::string& dest, uint32_t opn);

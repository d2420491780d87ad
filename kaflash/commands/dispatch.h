// The flash dispatch of one adapter: checks before a full-image write, the bus
// claim, up to three attempts of the primary command with flash resets, release.
#pragma once

#include "kaflash/flash/job.h"

// 0, or negative after the error lines.
int flash_dispatch(kaflash_job& job, int adapter);

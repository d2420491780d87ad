// The flash dispatch of one adapter: the command row's checks, the flash job lock
// and the bus claim, up to three attempts of the row's run with flash resets, the
// release.
#pragma once

#include "kaflash/flash/job.h"

// 0, or negative after the error lines.
int flash_dispatch(kaflash_job& job, int adapter);

// The two parsing passes of a module's run.
#pragma once

#include "kaflash/flash/job.h"

// Result of the information pass when nothing was queued: the flash pass follows.
constexpr int INFO_NOTHING_QUEUED = -2;

// Parses the information options (queueing commands, acting on --passwd, --index,
// --node, --force) and runs the queue. -1 on a parsing failure,
// INFO_NOTHING_QUEUED, or the queue's result: 0 when every command succeeded.
int parse_info_argument(kaflash_job& job, int argc, char** argv);

// Parses the flash options of the job's family into its settings. 0 or -1.
int parse_flash_argument(kaflash_job& job, int argc, char** argv);

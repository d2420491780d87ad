// Progress of long flash jobs on standard error, only when it is a terminal, so
// captured output stays as it is.
#pragma once

#include "spi_flash.h"

// Shows erase, program and read progress of the flash layer from now on when
// standard error is a terminal; does nothing otherwise.
void progress_install();

// The word a job is shown with.
const char* progress_label(flash_job job);

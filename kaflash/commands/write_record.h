// The JSON record of a flash-pass command on one adapter: opened before the
// dispatch, so everything the command does on the way can add fields to it
// (json_record()), and closed with what the run did to the flash.
#pragma once

#include <chrono>

#include "kaflash/flash/job.h"
#include "spi_flash.h"

class write_record {
public:
    // Opens the record (JSON mode with a primary command only) and, for a command
    // that writes, reads the image version the flash holds before.
    write_record(const kaflash_job& job, int adapter);
    // Closes it: attempts, bytes erased and programmed, read-back, seconds, and the
    // version after. `ok`: the dispatch worked.
    void finish(bool ok);

private:
    const kaflash_job& job_;
    int adapter_;
    bool open_ = false;
    bool writes_ = false;
    flash_write_totals before_{};
    std::chrono::steady_clock::time_point start_{};
};

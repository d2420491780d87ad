// Shared by the fuzz targets: the library prints its findings on standard
// output, which only slows a fuzzer down.
#pragma once

#include <fcntl.h>
#include <unistd.h>

inline void fuzz_quiet_stdout()
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

/*
 * Runs kaflash_main and flushes standard output before returning its status.
 */
#include <cstdio>

#include "frame.h"

int main(int argc, char** argv)
{
    const int status = kaflash_main(argc, argv);
    std::fflush(stdout);
    return status;
}

#include <cstdio>

#include "frame.h"

int main(int argc, char** argv)
{
    int status = zeltune_main(argc, argv);
    std::fflush(stdout);
    return status;
}

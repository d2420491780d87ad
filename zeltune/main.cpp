#include <cstdio>

#include "color_filter.h"
#include "zeltune/frame.h"

int main(int argc, char** argv)
{
    // NO_COLOR is the user's choice of the same text without colour codes.
    install_no_color_filter();
    int status = zeltune_main(argc, argv);
    std::fflush(stdout);
    return status;
}

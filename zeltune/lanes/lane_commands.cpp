// Commands of the lane reports: the lane map pictures and the FOM check.
#include <cstdlib>
#include <cstring>

#include "lane_status.h"
#include "log.h"

int pcie_dxio_show_handler(const char* arg)
{
    LOG_DEBUG("\n");
    return dxio_show(0);
}

int pcie_dxio_show_all_handler(const char* arg)
{
    LOG_DEBUG("\n");
    dxio_show_all();
    return 0;
}

uint32_t parse_fom_threshold(const char* arg)
{
    if (!arg)
        return FOM_DEFAULT_THRESHOLD;
    int base = strncmp(arg, "0x", 2) == 0 ? 16 : 10;
    // Judged on the whole parsed value: a large number must not wrap into range.
    long value = strtol(arg, nullptr, base);
    if (value < 0 || value > long(FOM_MAX_THRESHOLD))
        return FOM_MAX_THRESHOLD;
    return uint32_t(value);
}

int pcs_check_fom_handler(const char* arg)
{
    pcie_phy_check_fom(parse_fom_threshold(arg));
    return 0;
}

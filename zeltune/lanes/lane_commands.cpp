// Commands of the lane reports: the lane map pictures and the FOM check.
#include <cstdint>

#include "arg_number.h"
#include "log.h"
#include "zeltune/lanes/lane_status.h"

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

bool parse_fom_threshold(const char* arg, uint32_t* threshold)
{
    if (!arg) {
        *threshold = FOM_DEFAULT_THRESHOLD;
        return true;
    }
    // Text that is not a number must not become threshold 0, which every lane
    // passes. A number outside 0..255, however large, is the strictest threshold.
    const number_result r = parse_number(arg, number_base::hex_after_0x);
    if (r.status != number_status::ok && r.status != number_status::out_of_range)
        return false;
    const bool in_range = r.ok() && r.value >= 0 && r.value <= int64_t(FOM_MAX_THRESHOLD);
    *threshold = in_range ? uint32_t(r.value) : FOM_MAX_THRESHOLD;
    return true;
}

int pcs_check_fom_handler(const char* arg)
{
    uint32_t threshold = 0;
    if (!parse_fom_threshold(arg, &threshold)) {
        LOG_ERROR("Invalid FOM threshold '%s'!\n", arg);
        return -1;
    }
    pcie_phy_check_fom(threshold);
    return 0;
}

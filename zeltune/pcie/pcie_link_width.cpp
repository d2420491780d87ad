// pcielinkwidth: asks the card's PCIe core to renegotiate the link at another width
// and waits for the reconfiguration to finish.
#include <cstdio>
#include <iterator>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "zeltune/pcie/pcie_commands.h"
#include "zeltune/pcie/pcie_json.h"
#include "zeltune/pcie/pcie_link.h"

namespace {

// The width values a reconfiguration may ask for, with their width codes. X12 has a
// code but the core cannot be asked for it.
struct width_request {
    int width;
    uint32_t code;
};
constexpr width_request width_requests[] = {
    {0, 0}, {1, 1}, {2, 2}, {4, 3}, {8, 4}, {16, 6},
};
constexpr int WIDTH_X12 = 12;

constexpr int RECONFIG_POLLS = 101;
constexpr unsigned RECONFIG_POLL_US = 100;

// Width code of a width value, or -1 (after the message) when the core cannot be
// asked for it.
int search_linkwidth_index(int64_t width)
{
    if (width != WIDTH_X12)
        for (const width_request& r : width_requests)
            if (r.width == width)
                return int(r.code);
    LOG_ERROR("ERROR: set %lld width not support\n", static_cast<long long>(width));
    return -1;
}

}  // namespace

namespace {

// The name the command's messages carry.
constexpr const char* COMMAND_FUNC = "pcie_change_link_width";

int change_link_width(const char* arg, json::value& r)
{
    // Text that is no number is refused before the card is touched.
    int64_t width = 0;
    if (!arg || !parse_number_in(arg, number_base::decimal, INT32_MIN, INT32_MAX, &width)) {
        LOG_ERROR_AS("search_linkwidth_index", "ERROR: set %s width not support\n", arg ? arg : "");
        return -1;
    }
    r.set("requested_width", width);
    if (!PCIE_LC_LINK_WIDTH_CNTL_RENEG_SUPPORT.test(smn_read32(A_PCIE_LC_LINK_WIDTH_CNTL))) {
        log_warning("Warning: link partner does not support linkwidth renegotiation\n");
        return -1;
    }
    const uint32_t current = smn_read32(A_PCIE_LC_LINK_WIDTH_CNTL);
    r.set("previous_link_width", pcie_width_table[PCIE_LC_LINK_WIDTH_CNTL_WIDTH_CODE.get(current)].value);
    const int code = search_linkwidth_index(width);
    if (code < 0)
        return -1;
    if (uint32_t(code) == PCIE_LC_LINK_WIDTH_CNTL_WIDTH_CODE.get(current)) {
        printf("PCIE Link Width current == setting \n");
        return 0;
    }
    uint32_t request = current & ~(PCIE_LC_LINK_WIDTH_CNTL_RECONFIG_BITS |
                                   PCIE_LC_LINK_WIDTH_CNTL_LINK_WIDTH.mask());
    request |= PCIE_LC_LINK_WIDTH_CNTL_RECONFIG_BITS;
    request = PCIE_LC_LINK_WIDTH_CNTL_LINK_WIDTH.set(request, code);
    smn_write32(A_PCIE_LC_LINK_WIDTH_CNTL, request);
    r.set("reconfigured", true);

    for (int poll = 0; poll < RECONFIG_POLLS; poll++) {
        const uint32_t v = smn_read32(A_PCIE_LC_LINK_WIDTH_CNTL);
        plat::get().sleep_us(RECONFIG_POLL_US);
        if (PCIE_LC_LINK_WIDTH_CNTL_RECONFIG_NOW.test(v))
            continue;
        const uint32_t now = PCIE_LC_LINK_WIDTH_CNTL_WIDTH_CODE.get(smn_read32(A_PCIE_LC_LINK_WIDTH_CNTL));
        r.set("reached", now == uint32_t(code));
        if (now == uint32_t(code))
            printf("%30s %s\n", "PCIE Link Width change successful, new link width = ",
                   pcie_width_table[now].name);
        else
            LOG_ERROR_AS(COMMAND_FUNC, "%30s %s expect speed: %s\n", "failed:current speed:", pcie_width_table[now].name,
                      pcie_width_table[code].name);
        return 0;
    }
    LOG_ERROR_AS(COMMAND_FUNC, "LC_RECONFIG_NOW == 1\n");
    return -1;
}

}  // namespace

int pcie_change_link_width(const char* arg)
{
    json::value& r = json_record();
    if (json_lines_enabled())
        r.set("reconfigured", false);
    const int result = change_link_width(arg, r);
    // The state after, read back, whether or not the request was made.
    if (json_lines_enabled() && r.find("requested_width"))
        pcie_link_json(r);
    return result;
}

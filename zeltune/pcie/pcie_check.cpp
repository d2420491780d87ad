// pciecheckstatus: pass/fail check of link speed, width and NAK counters for
// production scripts.
#include <cstdio>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "zeltune/pcie/pcie_commands.h"
#include "zeltune/pcie/pcie_json.h"
#include "zeltune/pcie/pcie_link.h"

namespace {

constexpr long DEFAULT_SPEED = 5;
constexpr uint32_t WIDTH_CODE_X16 = 6;
constexpr uint32_t SPEED_CODE_GEN3 = 2;
constexpr uint32_t SPEED_CODE_GEN4 = 3;
constexpr uint32_t SPEED_CODE_GEN5 = 4;

// Expected speed code of a requested speed; speeds below Gen4 all expect Gen3.
// False when the link of this device type cannot reach that speed at all.
bool expected_speed_code(long speed, uint32_t& code)
{
    if (speed == 5) {
        code = SPEED_CODE_GEN5;
        return current_device_traits().gen5;
    }
    code = speed == 4 ? SPEED_CODE_GEN4 : SPEED_CODE_GEN3;
    return true;
}

bool nak_counters_clear()
{
    uint32_t received16 = PCIE_NAK_COUNT_16_RECEIVED.get(smn_read32(A_PCIE_NAK_COUNT_16));
    uint32_t generated16 = PCIE_NAK_COUNT_16_GENERATED.get(smn_read32(A_PCIE_NAK_COUNT_16));
    uint32_t received = smn_read32(A_PCIE_NAK_RECEIVED);
    uint32_t generated = smn_read32(A_PCIE_NAK_GENERATED);
    return received16 == 0 && generated16 == 0 && received == 0 && generated == 0;
}

}  // namespace

int pcie_link_status_check(const char* arg)
{
    long speed = DEFAULT_SPEED;
    if (arg) {
        // Hexadecimal, the whole text: 105 is not taken as 5, nor "5zz" as 5, nor an
        // empty text as a request for Gen3, since the verdict depends on it.
        int64_t value = 0;
        if (!parse_number_in(arg, number_base::hex, 1, 5, &value)) {
            LOG_ERROR("Param '%s' not support !\n", arg);
            return 0;
        }
        speed = long(value);
    }
    uint32_t speed_code = pcie_current_speed_code();
    uint32_t width_code = pcie_current_width_code();
    uint32_t expected = 0;
    bool reachable = expected_speed_code(speed, expected);
    json::value& r = json_record();
    if (json_lines_enabled()) {
        r.set("requested_gen", int(speed));
        r.set("expected_link_speed_gts", pcie_speed_code_gts(expected));
        r.set("expected_link_width", 16);
        r.set("link_speed_gts", pcie_speed_code_gts(speed_code));
        r.set("link_width", pcie_width_table[width_code].value);
        r.set("speed_reachable", reachable);
    }
    if (!reachable || speed_code != expected || width_code != WIDTH_CODE_X16) {
        printf("Current PCIE link status:\n");
        printf("%30s = %s\n", "PCIE link width", pcie_width_table[width_code].name);
        printf("%30s = %s\n", "PCIE link speed", pcie_speed_table[speed_code].name);
        r.set("passed", false);
        LOG_ERROR("Error: pcie status Failed\n");
        return -1;
    }
    if (json_lines_enabled())
        pcie_nak_json(r);
    if (!nak_counters_clear()) {
        r.set("passed", false);
        pcie_print_nak_counters();
        LOG_ERROR("Error: pcie status Failed\n");
        return 0;
    }
    r.set("passed", true);
    log_success("pcie check link and AER status\n");
    return 0;
}

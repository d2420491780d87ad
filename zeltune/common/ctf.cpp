// `ctf=<temp>`: program the temperature at which the chip trips its critical
// thermal fault.
#include <climits>
#include <cstdio>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "reg_field.h"
#include "zeltune/common/common_commands.h"

namespace {

REG32(THM_CTRL, 0x00059800)
FIELD(THM_CTRL, CTF_ENABLE, 17, 1)
REG32(THM_ENCODING, 0x00059A68)
FIELD(THM_ENCODING, DIRECT, 10, 1)   // clear: stored with an offset of 49
REG32(CTF_TRIGGER, 0x00059808)
FIELD(CTF_TRIGGER, LATCH, 5, 1)
FIELD(CTF_TRIGGER, TEMP, 6, 8)
constexpr int CTF_TEMP_OFFSET = 49;
constexpr int CTF_MIN = 10;
constexpr int CTF_MAX = 150;

}  // namespace

int ctf_handler(const char* arg) { return action_ctf(arg); }

int action_ctf(const char* arg)
{
    if (!arg) {
        LOG_ERROR("Please input trigger tempeture!\n\n");
        return -1;
    }
    // Text that is not wholly a number is refused like an out-of-range one,
    // rather than programming whatever its leading digits say.
    const number_result parsed = parse_number(arg, number_base::decimal);
    const int temp = parsed.value > INT_MAX   ? INT_MAX
                     : parsed.value < INT_MIN ? INT_MIN
                                              : int(parsed.value);
    if (!parsed.ok() || temp < CTF_MIN || temp > CTF_MAX) {
        LOG_ERROR("Input invalid trigger tempeture: %d\n", temp);
        return -1;
    }

    smn_write32(A_THM_CTRL, THM_CTRL_CTF_ENABLE.set(smn_read32(A_THM_CTRL), 1));
    const bool direct = THM_ENCODING_DIRECT.test(smn_read32(A_THM_ENCODING));
    const uint32_t value =
        CTF_TRIGGER_TEMP.set(smn_read32(A_CTF_TRIGGER), direct ? temp : temp + CTF_TEMP_OFFSET);
    smn_write32(A_CTF_TRIGGER, value);
    smn_write32(A_CTF_TRIGGER, CTF_TRIGGER_LATCH.set(value, 1));
    if (json_lines_enabled()) {
        json_record().set("ctf_temperature_c", temp);
        json_record().set("ctf_trigger_register", smn_read32(A_CTF_TRIGGER));
    }
    printf("Set done\n");
    fflush(stdout);
    return 0;
}

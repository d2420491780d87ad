// `ctf=<temp>`: program the temperature at which the chip trips its critical
// thermal fault.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "libtune.h"
#include "log.h"
#include "common_commands.h"

namespace {

constexpr uint32_t THM_CTRL_REG = 0x00059800;
constexpr uint32_t THM_CTRL_CTF_ENABLE = 1u << 17;
constexpr uint32_t THM_ENCODING_REG = 0x00059A68;
constexpr uint32_t THM_ENCODING_DIRECT = 1u << 10;   // clear: stored with an offset of 49
constexpr uint32_t CTF_TRIGGER_REG = 0x00059808;
constexpr uint32_t CTF_TEMP_SHIFT = 6;
constexpr uint32_t CTF_TEMP_MASK = 0xFFu << CTF_TEMP_SHIFT;
constexpr uint32_t CTF_TRIGGER_LATCH = 1u << 5;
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
    char* end = nullptr;
    errno = 0;
    const long parsed = strtol(arg, &end, 10);
    const int temp = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : int(parsed);
    if (end == arg || *end != '\0' || errno == ERANGE || temp < CTF_MIN || temp > CTF_MAX) {
        LOG_ERROR("Input invalid trigger tempeture: %d\n", temp);
        return -1;
    }

    smn_write32(THM_CTRL_REG, smn_read32(THM_CTRL_REG) | THM_CTRL_CTF_ENABLE);
    const bool direct = smn_read32(THM_ENCODING_REG) & THM_ENCODING_DIRECT;
    const uint32_t field = uint32_t(direct ? temp : temp + CTF_TEMP_OFFSET) << CTF_TEMP_SHIFT;
    const uint32_t value = (smn_read32(CTF_TRIGGER_REG) & ~CTF_TEMP_MASK) | field;
    smn_write32(CTF_TRIGGER_REG, value);
    smn_write32(CTF_TRIGGER_REG, value | CTF_TRIGGER_LATCH);
    printf("Set done\n");
    fflush(stdout);
    return 0;
}

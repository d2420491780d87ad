// `security` and `substrate`: single pieces of chip identity.
#include <cstdio>

#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "mailbox.h"
#include "reg_field.h"
#include "zeltune/common/common_commands.h"

namespace {

constexpr uint32_t SECURITY_STATE_REG = 0x030101C0;
constexpr uint32_t FW_READ_OP_SECURITY = 3;

struct security_bit {
    int bit;
    const char* name;
};

// Tested in this order; the first bit set names the state.
constexpr security_bit security_bits[] = {
    {16, "UNKnown"}, {17, "BLANK"}, {18, "PROTO"}, {19, "Secure"}, {20, "FRA"}, {21, "NOTRecognized"},
};

REG32(SUBSTRATE, 0x0005D44C)
FIELD(SUBSTRATE, TYPE, 12, 4)

struct substrate_name {
    uint32_t code;
    const char* name;
};

constexpr substrate_name substrate_names[] = {
    {0, "A01"}, {8, "B01"}, {9, "C01"}, {10, "D01"},
};

}  // namespace

int security_handler(const char*)
{
    const uint32_t state = fw_read(SECURITY_STATE_REG, FW_READ_OP_SECURITY);
    // All ones is what a failed MP0 read returns; shown as a state it would read
    // "UNKnown" and hide the failure.
    if (state == 0xFFFFFFFF) {
        LOG_ERROR("Read security state failed!\n");
        return -1;
    }
    json_record().set("security_state_raw", state);
    json_record().set("security_state", nullptr);
    for (const security_bit& b : security_bits) {
        if (reg_bit(b.bit).test(state)) {
            json_record().set("security_state", b.name);
            printf("\tSecurity state is %s\n", b.name);
            break;
        }
    }
    return 0;
}

int substrate_handler(const char*)
{
    const uint32_t code = SUBSTRATE_TYPE.get(smn_read32(A_SUBSTRATE));
    const char* name = "not match";
    for (const substrate_name& s : substrate_names)
        if (s.code == code)
            name = s.name;
    printf("Board Substrate Type: %s\n", name);
    json_record().set("substrate_code", code);
    json_record().set("substrate", name);
    return 0;
}

// `postcode` and `bp`: the chip's post codes in words.
#include <cstdio>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "postcode.h"
#include "zeltune/common/common_commands.h"
#include "zeltune/common/postcode_json.h"
#include "zeltune/common/postcode_regs.h"

namespace {

// Hexadecimal after "0x", decimal otherwise, within 32 bits: a post code is never
// negative, so "-1" is refused rather than taken for 0xFFFFFFFF.
bool parse_postcode(const char* arg, uint32_t* code)
{
    // The 64-bit holder fits the whole 0 to 0xFFFFFFFF range, so narrowing it after a successful
    // parse loses nothing.
    int64_t v = 0;
    if (!parse_number_in(arg, number_base::hex_after_0x, 0, 0xFFFFFFFFLL, &v)) {
        LOG_ERROR("Invalid postcode '%s'!\n", arg);
        return false;
    }
    *code = uint32_t(v);
    return true;
}

}  // namespace

// With an argument, only that code is decoded. Without one, the current and previous post codes
// are read from the chip and decoded. postcode_json reads the last analysis's result, so each call
// to it must follow its own analysis directly. Otherwise it would pair a code with another code's
// decode.
int postcode_handler(const char* arg)
{
    if (arg) {
        uint32_t code;
        // A bad number returns -1 before anything is printed or recorded.
        if (!parse_postcode(arg, &code))
            return -1;
        printf("%20s 0x%x\n", "Input postcode: ", code);
        vbios_postcode_analysis(code);
        json_record().set("input", postcode_json(code));
    } else {
        const uint32_t current = smn_read32(VBIOS_POSTCODE_REG);
        printf("%20s 0x%x\n", "Current postcode: ", current);
        vbios_postcode_analysis(current);
        json_record().set("current", postcode_json(current));
        const uint32_t previous = smn_read32(VBIOS_PRE_POSTCODE_REG);
        printf("%20s 0x%x\n", "Pre postcode: ", previous);
        vbios_postcode_analysis(previous);
        json_record().set("previous", postcode_json(previous));
    }
    printf("\n");
    return 0;
}

// Works like postcode_handler, but for the bootcode register and with the bootcode analysis. A
// code read from the chip is stored under "bootcode" and not "current".
int bp_handler(const char* arg)
{
    if (arg) {
        uint32_t code;
        if (!parse_postcode(arg, &code))
            return -1;
        // The wider field fits the longer label.
        printf("%30s 0x%x\n", "Input Bootcode postcode: ", code);
        drv_bootcode_postcode_analysis(code);
        json_record().set("input", postcode_json(code));
    } else {
        const uint32_t code = smn_read32(BOOTCODE_POSTCODE_REG);
        printf("%20s 0x%x\n", "Bootcode postcode: ", code);
        drv_bootcode_postcode_analysis(code);
        json_record().set("bootcode", postcode_json(code));
    }
    printf("\n");
    return 0;
}

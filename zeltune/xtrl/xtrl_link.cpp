// xtrllinkstatus and xtrlfom: the seven xTRL link blocks of the current adapter's
// chip, read through SMN.
#include "zeltune/xtrl/xtrl_link.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "arg_number.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "reg_field.h"

namespace {

constexpr int XTRL_LINKS = 7;
// Link n's block starts at XTRL_LINK_BASE + link_offsets[n]; for example, link 2 starts at
// 0x12000000.
constexpr uint32_t XTRL_LINK_BASE = 0x11a00000;
// Offset of each link block from the first; the eighth entry belongs to no link.
constexpr uint32_t link_offsets[8] = {0x0, 0x100000, 0x600000, 0x700000,
                                      0x800000, 0x900000, 0xa00000, 0xb00000};

// Registers inside a link block.
constexpr uint32_t LINK_STATUS = 0xB050;
// A status read of all ones counts as unreadable, and both show_link and xtrl_read_link stop
// there.
constexpr uint32_t LINK_STATUS_FAILED = 0xFFFFFFFF;
constexpr reg_field LINK_STATUS_UP = reg_bit(6);
// Width code in bits 22..16, either 0 or a power of two, matched in width_table.
constexpr reg_field LINK_STATUS_WIDTH{16, 7};
constexpr uint32_t LINK_DETECT = 0xB060;
constexpr reg_field LINK_DETECT_WIDTH{24, 5};
constexpr uint32_t LINK_STATE = 0xB078;
constexpr reg_field LINK_STATE_CODE{0, 8};
constexpr uint32_t RATE_CLASS = 0xB194;
constexpr reg_field RATE_CLASS_FIELD{17, 7};
constexpr uint32_t RATE_CLASS_32G = 0x10;
constexpr uint32_t RATE_CLASS_25G = 0x08;
constexpr uint32_t RATE_SELECT = 0xB190;
constexpr reg_field RATE_SELECT_FIELD{12, 4};
constexpr uint32_t RATE_SELECT_25G = 0x9834;
constexpr reg_field RATE_SELECT_25G_FIELD{0, 2};
// Lane FOM registers are 4 bytes apart, so lane 3 reads base + 0xB2BC; the FOM is the top byte.
constexpr uint32_t LANE_FOM = 0xB2B0;
constexpr reg_field LANE_FOM_FIELD{24, 8};
constexpr int LANES = 8;

// Board check: any of bits 7:4 set enables the xTRL interface.
constexpr uint32_t XTRL_ENABLE = 0x697dc;
// Bits 7..4 of the register: 0x10 enables the interface, 0x0F does not.
constexpr reg_field XTRL_ENABLE_BITS{4, 4};
// The topology xtrllinkstatus is made for: 8 ZEL chips and 7 switches.
constexpr int XTRL_TOPO_DEVICES = 8;

struct xtrl_width {
    uint32_t code;
    const char* name;
    uint32_t lanes;
};
// For example, code 32 prints X16 and counts 16 lanes. Codes outside the table, such as 3, have no
// row.
constexpr xtrl_width width_table[] = {
    {0, "None", 0}, {1, "X1", 1},   {2, "X2", 2},   {4, "X8", 8},
    {8, "X9", 9},   {16, "X10", 10}, {32, "X16", 16}, {64, "X18", 18},
};

struct xtrl_state {
    const char* name;
    uint32_t code;
};
// Searched in order, first match wins; the names are printed with their padding.
constexpr xtrl_state state_table[] = {
    {"QUIET\t\t\t\t\t ", 0x11},
    {"RECOVERY_NULLTRAINING  ", 0x41},
    {"RECOVERY_LOCK          ", 0x42},
    {"RECOVERY_CONFIG        ", 0x43},
    {"RECOVERY_ACCEPT        ", 0x44},
    {"RECOVERY_INACTIVE      ", 0x45},
    {"RECOVERY_COMPLETE      ", 0x46},
    {"LS0                    ", 0x81},
    {"FCINIT_IDLEEXCH        ", 0x71},
    {"FCINIT_SEQEXCH         ", 0x73},
    {"FCINIT_COMPLETE        ", 0x75},
    {"FCINIT_IDLEOFFLINE     ", 0x74},
    {"FCINIT_DISPARITY1      ", 0x72},
    {"FCINIT_DISPARITY2      ", 0x72},
    {"LS1_STANDING           ", 0x91},
    {"LS1_PARKING            ", 0x92},
    {"READYSERIAL_PWRUP      ", 0x31},
    {"READYSERIAL_READY      ", 0x32},
    {"DETECT                 ", 0x20},
    {"DETECT_BEACON          ", 0x22},
    {"DETECT_DETECTED        ", 0x23},
    {"DETECT_FINALIZE        ", 0x24},
    {"ERROR                  ", 0xE1},
    {"DISABLE                ", 0xD1},
};
// Checked before state_table, so LS0 prints without the table's padding.
constexpr uint32_t STATE_LS0 = 0x81;

// link must be below 8, the table's size. action_xtrlfom checks its value, and
// action_xtrllinkstatus loops over 0..6.
uint32_t link_base(uint32_t link) { return XTRL_LINK_BASE + link_offsets[link]; }

// The board checks both commands share.
bool enough_devices(const char* caller)
{
    // Fewer than two ZEL devices fails either command, and the message carries the caller's name.
    if (drv_smn_get_zel_dev_num() < 2) {
        log_error_at(caller, __LINE__, "only one xTRL ZEL device cannot use this command!\n");
        return false;
    }
    return true;
}

// A state name without the padding the text output carries.
std::string trimmed(const char* name)
{
    std::string s = name;
    // For example, "LS1_PARKING            " becomes "LS1_PARKING". An all-blank name would become
    // empty, because npos + 1 wraps to 0.
    s.erase(s.find_last_not_of(" \t") + 1);
    return s;
}

// Prints one link's report; o (when given) gets the same as fields.
void show_link(uint32_t n, json::value* o)
{
    // With no JSON target the fields go into a scratch value, so the same code serves both the
    // text and the JSON output.
    json::value scratch;
    json::value& j = o ? *o : scratch;
    j.set("link", n);
    const uint32_t base = link_base(n);
    const uint32_t status = smn_read32(base + LINK_STATUS);
    j.set("readable", status != LINK_STATUS_FAILED);
    // Each early return leaves the later JSON fields unset, so such links carry only "readable",
    // or "readable" and "up".
    if (status == LINK_STATUS_FAILED) {
        std::printf("\tGet the xTRL%d Status failed\n", n);
        return;
    }
    j.set("up", LINK_STATUS_UP.test(status));
    if (!LINK_STATUS_UP.test(status)) {
        std::printf("\txTRL%d Linkdown\n", n);
        return;
    }
    std::printf("\txTRL%d Linkup\n", n);
    const uint32_t width = LINK_STATUS_WIDTH.get(status);
    const xtrl_width* w = nullptr;
    for (const xtrl_width& row : width_table)
        if (row.code == width) {
            w = &row;
            break;
        }
    j.set("link_width_code", width);
    if (w) {
        std::printf("\txTRL%d linkWidth = %s\n", n, w->name);
        j.set("link_width", w->lanes);
        j.set("link_width_name", w->name);
    } else {
        std::printf("[ERROR]: xTRL%d linkWidth value invalid\n", n);
        j.set("link_width", nullptr);
        j.set("link_width_name", nullptr);
    }
    const uint32_t detected = LINK_DETECT_WIDTH.get(smn_read32(base + LINK_DETECT));
    std::printf("\txTRL%d detect link width =X%d\n", n, detected);
    j.set("detected_link_width", detected);
    // This call prints its own speed line; a result of 0 (rate not recognised) is recorded as
    // null.
    const double gbps = get_link_reg_addr(n);
    j.set("link_speed_gbps", gbps > 0 ? json::value(gbps) : json::value());
    const uint32_t code = LINK_STATE_CODE.get(smn_read32(base + LINK_STATE));
    j.set("state_code", code);
    if (code == STATE_LS0) {
        std::printf("\txTRL%d current state: LS0\n", n);
        j.set("state", "LS0");
        return;
    }
    // Codes missing from the table print "unknown". Code 0x72 always shows as FCINIT_DISPARITY1,
    // the first of its two rows.
    for (const xtrl_state& row : state_table)
        if (row.code == code) {
            std::printf("\txTRL%d current state: %s\n", n, row.name);
            j.set("state", trimmed(row.name));
            return;
        }
    std::printf("\txTRL%d current state: unknown\n", n);
    j.set("state", "unknown");
}

}  // namespace

double get_link_reg_addr(uint32_t link)
{
    const uint32_t base = link_base(link);
    // All three registers are read before the switch, though each case uses only one of the other
    // two.
    const uint32_t r1 = smn_read32(base + RATE_CLASS);
    const uint32_t r2 = smn_read32(base + RATE_SELECT);
    const uint32_t r3 = smn_read32(base + RATE_SELECT_25G);
    switch (RATE_CLASS_FIELD.get(r1)) {
    case RATE_CLASS_32G: {
        // A field value of 1 means 32 Gbps; any other value means 16.
        const bool full = RATE_SELECT_FIELD.get(r2) == 1;
        std::printf(full ? "\txTRL%d 32Gbps\n" : "\txTRL%d 16Gbps\n", link);
        return full ? 32.0 : 16.0;
    }
    case RATE_CLASS_25G: {
        // Nonzero low two bits mean 12.8 Gbps; zero means 25.6.
        const bool half = RATE_SELECT_25G_FIELD.get(r3) != 0;
        std::printf(half ? "\txTRL%d 12.8Gbps\n" : "\txTRL%d 25.6Gbps\n", link);
        return half ? 12.8 : 25.6;
    }
    default:
        std::printf("\txTRL%d get speed error!\n", link);
        return 0;
    }
}

int action_xtrllinkstatus()
{
    if (!enough_devices(__func__))
        return -1;
    // Same enable test as xtrl_interface_enabled.
    if (XTRL_ENABLE_BITS.get(smn_read32(XTRL_ENABLE)) == 0) {
        LOG_ERROR("The xTRL interface is not enabled!\n");
        return -1;
    }
    // Checked after the two-device test, so boards with 2..7 devices get this message.
    if (drv_smn_get_zel_dev_num() < XTRL_TOPO_DEVICES) {
        LOG_ERROR("This command only supports the customer mass-produced board with an xTRL Topo of "
                  "'8 ZEL + 7QRB'! \n");
        return -1;
    }
    // Each link pushes its own object into the array before show_link fills it.
    json::value* links = json_lines_enabled() ? &json_record().set("links", json::value::array()) : nullptr;
    for (uint32_t n = 0; n < XTRL_LINKS; ++n) {
        std::printf("-------- link %d ---------\n", n);
        show_link(n, links ? &links->push(json::value::object()) : nullptr);
        std::printf("\n");
    }
    return 0;
}

int action_xtrlfom(const char* arg)
{
    if (!enough_devices(__func__))
        return -1;
    // Only the low 8 bits of the number count. Text that is no number names no link
    // (it is not taken for link 0).
    const number_result r = parse_number(arg ? arg : "", number_base::hex_after_0x);
    // For example, "0x103" gives 0x03, which is link 3, while "0x107" gives 7 and is refused.
    const uint32_t link = uint32_t(r.value) & 0xFF;
    // Out-of-range and non-numeric input both end the process through fatal_exit rather than
    // returning -1.
    if (!r.ok() || link >= XTRL_LINKS) {
        LOG_ERROR("input para out of range, ZEL device should be 0 ~ 6.\n");
        plat::fatal_exit(-1);
    }
    std::printf("ZEL Link%d Fom value:\n", link);
    const uint32_t base = link_base(link);
    json::value* lanes = nullptr;
    if (json_lines_enabled()) {
        json_record().set("link", link);
        lanes = &json_record().set("lanes", json::value::array());
    }
    for (int lane = 0; lane < LANES; ++lane) {
        const uint32_t fom = LANE_FOM_FIELD.get(smn_read32(base + LANE_FOM + 4 * lane));
        std::printf("\tLane%d: %d\n", lane, fom);
        if (lanes) {
            json::value& l = lanes->push(json::value::object());
            l.set("lane", lane);
            l.set("fom", fom);
        }
    }
    return 0;
}

bool xtrl_interface_enabled()
{
    return XTRL_ENABLE_BITS.get(smn_read32(XTRL_ENABLE)) != 0;
}

xtrl_link_state xtrl_read_link(uint32_t link, bool with_fom)
{
    xtrl_link_state s;
    const uint32_t base = link_base(link);
    const uint32_t status = smn_read32(base + LINK_STATUS);
    if (status == LINK_STATUS_FAILED)
        return s;
    s.readable = true;
    s.up = LINK_STATUS_UP.test(status);
    // There is no break, but the codes are distinct, so at most one row sets the width.
    for (const xtrl_width& row : width_table)
        if (row.code == LINK_STATUS_WIDTH.get(status))
            s.width = int(row.lanes);
    // FOM is read only for links that are up; have_fom tells callers whether fom holds readings.
    if (with_fom && s.up) {
        for (int lane = 0; lane < LANES; ++lane)
            s.fom[lane] = int(LANE_FOM_FIELD.get(smn_read32(base + LANE_FOM + 4 * lane)));
        s.have_fom = true;
    }
    return s;
}

// The link status handler ignores its argument.
int xtrl_link_status_handler(const char*) { return action_xtrllinkstatus(); }
int xtrl_fom_handler(const char* arg) { return action_xtrlfom(arg); }

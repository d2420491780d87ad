// Board identity: device class and type, OPN with its fallback, board type,
// security state.
#include <cstring>
#include <iterator>

#include "libtune.h"
#include "log.h"
#include "reg_field.h"

namespace {

struct device_class_row {
    uint16_t device_id;
    int dev_class;
};

constexpr device_class_row device_classes[] = {
    {0x6210, 3}, {0x6211, 3}, {0x61B7, 2}, {0x62B7, 2}, {0x6310, 4},
    {0x6320, 4}, {0x6410, 5}, {0xA110, 6}, {0xA120, 6}, {0x0002, 7},
};

// Indexed by class minus one, so class 1 gives type 1, classes 2 and 3 give type 2, and class 7
// gives type 6. For example, device ID 0x6310 has class 4 and so type 3.
constexpr int class_to_type[] = {1, 2, 2, 3, 4, 5, 6};

// Process-wide device type read by drv_get_device_type; it stays zero until drv_set_device_type is
// called.
int process_device_type;

struct opn_range {
    uint32_t lo, hi;
};

struct opn_register {
    uint32_t addr;
    opn_range accepted[2];
};

// Both OPN readers try these registers in this order. Each register has two accepted ranges, and a
// range whose low end is 0 never matches, so the third register has only one.
constexpr opn_register opn_registers[] = {
    {0x0005D22C, {{0x8376, 0x8376}, {0x8385, 0x8385}}},
    {0x0005D5C4, {{0x8200, 0x82FF}, {0x8375, 0x8375}}},
    {0x0005D6D0, {{0x8100, 0x81FF}, {0, 0}}},
};

// The raw read accepts a narrower range in the last register.
constexpr opn_range raw_last_range = {0x8101, 0x81FF};

struct opn_board_row {
    uint32_t lo, hi;
    int board_type;
};

constexpr opn_board_row opn_boards[] = {
    {0x8100, 0x81FF, 1}, {0x8275, 0x8275, 2}, {0x8285, 0x8285, 2}, {0x8277, 0x8277, 3},
    {0x8278, 0x8278, 3}, {0x8375, 0x8375, 3}, {0x8376, 0x8376, 4}, {0x8385, 0x8385, 4},
};

struct devid_opn_row {
    uint16_t device_id;
    uint32_t opn;
};

constexpr devid_opn_row devid_opns[] = {
    {0x51B7, 0x8180}, {0x52B7, 0x8182}, {0x53B7, 0x8186}, {0x54B7, 0x8176}, {0x55B7, 0x8171},
    {0x56B7, 0x8181}, {0x57B7, 0x8185}, {0x58B7, 0x8178}, {0x59B7, 0x8174}, {0x61B7, 0x8285},
    {0x62B7, 0x8275}, {0x6210, 0x8277}, {0x6211, 0x8278}, {0x6320, 0x8376}, {0x6310, 0x8385},
};

struct security_row {
    char name[33];
    int bit;
};

constexpr uint32_t SECURITY_REG = 0x038101C0;
constexpr security_row security_states[] = {
    {"UNKNOWN", 16}, {"BLANK", 17}, {"PROTO", 18}, {"SECURE", 19},
    {"FRA", 20},     {"NOTRECOGNIZED", 21}, {"", 0},
};

// The lo check makes an all-zero range empty, so an OPN of zero is never accepted by such a slot.
bool in(const opn_range& r, uint32_t v) { return r.lo && v >= r.lo && v <= r.hi; }

bool accepted_by(const opn_register& reg, uint32_t opn)
{
    return in(reg.accepted[0], opn) || in(reg.accepted[1], opn);
}

// Fuse registers hold the OPN in the high half (marked by 8 in bits 31..28) or
// in the low half.
constexpr reg_field OPN_MARK{28, 4};
constexpr uint32_t OPN_MARK_HIGH = 8;
constexpr reg_field OPN_HIGH{16, 16};
constexpr reg_field OPN_LOW{0, 16};

bool opn_in_high_half(uint32_t reg) { return OPN_MARK.get(reg) == OPN_MARK_HIGH; }

// For example, 0x83760000 has 8 in bits 31..28 and yields its high half 0x8376, while 0x00008376
// yields its low half, also 0x8376.
uint32_t opn_of(uint32_t reg) { return opn_in_high_half(reg) ? OPN_HIGH.get(reg) : OPN_LOW.get(reg); }

uint32_t read_zel_opn_reg_valu(uint32_t addr) { return smn_read32(addr); }

uint32_t get_opn_valu_by_devid(uint16_t device_id)
{
    log_warning("Efuse did not burn. Get Vbios Board device id: 0x%02x\n", device_id);
    for (const auto& row : devid_opns)
        if (row.device_id == device_id)
            return row.opn;
    LOG_ERROR("Unrecognized ZEL adapter deviceId!\n");
    return 0;
}

}  // namespace

int drv_get_dev_class(uint16_t device_id)
{
    for (const auto& row : device_classes)
        if (row.device_id == device_id)
            return row.dev_class;
    // An unknown device ID is treated as class 1, which drv_get_dev_type turns into type 1.
    return 1;
}

int drv_get_dev_type(uint16_t device_id)
{
    const int c = drv_get_dev_class(device_id);
    return c >= 1 && c <= 7 ? class_to_type[c - 1] : 0;
}

void drv_set_device_type(int type) { process_device_type = type; }
int drv_get_device_type() { return process_device_type; }

int drv_get_devtype_via_opn(uint32_t opn)
{
    // The first range holding the OPN wins: 0x8150 falls in 0x8100..0x81FF and gives board type 1,
    // and 0x8376 gives 4. An OPN in no range is reported and gives 0.
    for (const auto& row : opn_boards)
        if (opn >= row.lo && opn <= row.hi)
            return row.board_type;
    LOG_ERROR("Unrecognized ZEL board (OPN: 0x%x)\n", opn);
    return 0;
}

uint32_t drv_get_real_board_opn(int adapter)
{
    const int count = drv_smn_get_zel_dev_num();
    if (count > MAX_QUERY_ADAPTERS || adapter < 0 || adapter >= count) {
        LOG_ERROR("current support ZEL num %d, get ZEL[index: %d] opnInfo.\n", count, adapter);
        return 0;
    }
    // Switches the current adapter so the following SMN reads reach this one, and leaves it
    // switched on return.
    drv_smn_set_current_adapter(adapter);
    uint32_t last = 0;
    for (const auto& reg : opn_registers) {
        last = opn_of(read_zel_opn_reg_valu(reg.addr));
        if (accepted_by(reg, last))
            return last;
    }
    // Only the value from the last register tried decides between the two messages: zero means the
    // fuses were not burned, anything else is an unrecognised value. Either way the OPN then comes
    // from the device-ID table, where for example 0x6320 gives 0x8376; an unknown ID gives 0.
    if (last != 0)
        log_warning("Efuse burning failed, Unrecognized adapter(opn reg: 0x%x) \n", last);
    else
        LOG_DEBUG("[WARNING]Efuse did not burn.\n");
    return get_opn_valu_by_devid(drv_smn_get_current_zel_device_id());
}

uint32_t drv_get_raw_board_opn(int adapter)
{
    drv_smn_set_current_adapter(adapter);
    constexpr size_t n = std::size(opn_registers);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t reg = read_zel_opn_reg_valu(opn_registers[i].addr);
        uint32_t opn = opn_of(reg);
        const bool last = i == n - 1;
        // Here the last register accepts only 0x8101..0x81FF, so 0x8100, which
        // drv_get_real_board_opn accepts, is rejected by this read.
        const bool ok = last ? in(raw_last_range, opn) : accepted_by(opn_registers[i], opn);
        // Worked case: a register reading 0x12348150 has 1 in bits 31..28, so its low half 0x8150
        // is tried and accepted by the last register. Its high half 0x1234 is non-zero, so 0x1234
        // is returned.
        if (ok) {
            // A value in the low half with a non-zero high half stands for the high half.
            if (!opn_in_high_half(reg) && OPN_HIGH.get(reg) != 0)
                opn = OPN_HIGH.get(reg);
            return opn;
        }
        if (last) {
            if (opn == 0)
                log_warning("Efuse did not burned!\n");
            else
                log_warning("Efuse burning failed, Unrecognized adapter(opn reg: 0x%x)\n", opn);
        }
    }
    // Unlike drv_get_real_board_opn, there is no fallback to the device ID. A value no register
    // accepts gives 0, with a warning only after the last register.
    return 0;
}

const char* drv_get_security_state_name()
{
    const uint32_t reg = smn_read32(SECURITY_REG);
    // States are checked from bit 16 upward and the first set bit wins, so a register with bits 18
    // and 19 both set reads as PROTO. The entry with an empty name ends the scan, and with none of
    // bits 16..21 set the result is an empty string.
    for (const auto& s : security_states) {
        if (!s.name[0])
            break;
        if (reg_bit(unsigned(s.bit)).test(reg))
            return s.name;
    }
    return "";
}

int drv_get_security_class()
{
    const char* name = drv_get_security_state_name();
    if (!std::strcmp(name, "SECURE"))
        return 1;
    if (!std::strcmp(name, "PROTO"))
        return 2;
    // Everything other than SECURE and PROTO, including the empty name returned when no state bit
    // is set, falls into class 3.
    return 3;
}

void drv_print_security_state(int adapter)
{
    char busid[64] = "";
    drv_smn_get_zel_dev_busid(adapter, busid);
    // The previous adapter is saved and restored around the read, so printing does not change
    // which adapter later SMN calls address.
    const int saved = drv_smn_get_current_adapter();
    drv_smn_set_current_adapter(adapter);
    std::printf("adapter %d %7s Security state: %s\n", adapter, busid, drv_get_security_state_name());
    drv_smn_set_current_adapter(saved);
}

// The routines that carry out the accessor families' register operations on a lane.
// A register that cannot be read is never written back from a guess: the operation
// stops there, and a reader answers 0.
#include <string>

#include "log.h"
#include "util.h"
#include "zeltune/eye/phy_access.h"

namespace {

// Bit 15 of the family's smpl_status_reg; phy_wait_smpl_done stops polling as soon as a read shows
// it set.
constexpr uint16_t SMPL_DONE = 0x8000;
// phy_disable_fsm writes this as the whole register value, after keeping the old contents for
// phy_restore_fsm.
constexpr uint16_t FSM_DISABLED = 0x4000;
// When this bit of vco_status1 is clear, phy_switch_vco takes the 12-bit code from vco_status2
// instead.
constexpr uint16_t VCO_FROM_STATUS1 = 0x1000;
constexpr uint16_t VCO_CODE_MASK = 0x0FFF;
constexpr uint16_t VCO_OVERRIDE_ON = 0x1000;
constexpr uint16_t VCO_CODE_VALID = 0x0800;
// In override_bypass_reg, bit 14 turns the override on and bit 13 (BYPASS_OVERRIDE_BIT) carries
// the bypass value.
constexpr uint16_t BYPASS_OVERRIDE_ON = 0x4000;
constexpr int BYPASS_OVERRIDE_BIT = 13;
constexpr uint16_t RATE_OVERRIDE_ON = 0x0800;
// The lane counts as active when, of bits 6, 5 and 2, only bit 2 is set. For example, 0x04 and
// 0x8C pass, but 0x24 and 0x00 fail.
constexpr uint8_t LANE_ACTIVE_MASK = 0x64;
constexpr uint8_t LANE_ACTIVE_VALUE = 0x04;
// In the fallback register, the lane is active when bits 11 and 10 are both clear and bit 4 is
// set. For example, 0x0010 passes and 0x0410 fails.
constexpr uint16_t FALLBACK_LINK_BITS = 0x0C00;
constexpr uint16_t FALLBACK_ACTIVE_BIT = 0x0010;
// Dies numbered 8 and up take fsm_reg_switch, but only in a family that sets it to a non-zero
// value.
constexpr uint32_t SWITCH_NODE_FIRST = 8;

bool rd(const phy_family& f, const eye_task& t, uint16_t reg, uint16_t& v)
{
    // v is cleared first, so a failed read hands back 0 and never a stale value. Success means
    // lane_read returned 0.
    v = 0;
    return f.lane_read(t, reg, &v) == 0;
}

// The write's return code is dropped, so steps after a failed write still run.
void wr(const phy_family& f, const eye_task& t, uint16_t reg, uint16_t v) { f.lane_write(t, reg, v); }

// This function gives the raw value of a step before its mask and shift. arg is cut to 16 bits,
// and vsrc::none gives 0, so such a step adds only its fixed bits.
uint16_t source_value(const eye_task& t, vsrc src, uint32_t v)
{
    switch (src) {
    case vsrc::arg: return uint16_t(v);
    case vsrc::one: return 1;
    case vsrc::bypass: return t.dfe_bypass ? 1 : 0;
    case vsrc::not_bypass: return t.dfe_bypass ? 0 : 1;
    case vsrc::none: break;
    }
    return 0;
}

uint16_t field_of(uint16_t value, uint8_t shift, uint8_t width)
{
    return uint16_t(bit_field(value, shift, width));
}

// This is the name that messages carry, for example "lane_active" plus the suffix "_25g" gives
// "lane_active_25g".
std::string accessor_name(const phy_family& f, const char* base) { return std::string(base) + f.suffix; }

// The variant of the lane's PHY, or null after the message under the accessor's name.
const phy_id_variant* variant_of(const phy_family& f, const eye_task& t, const char* base)
{
    // A family without the identity check uses its first variant whatever the PHY reports.
    if (!f.check_id)
        return &f.variants[0];
    // With no map the code compares 0 against the variants. A failed match logs the message and
    // the caller falls back to 0 or leaves its fields unchanged.
    uint32_t id = t.map ? t.map->types[t.type_index].phys[t.phy_index].id_code : 0;
    for (int i = 0; i < f.variant_count; ++i)
        if (f.variants[i].id_code == id)
            return &f.variants[i];
    LOG_ERROR_AS(accessor_name(f, base).c_str(), "Not supported PHY IDCODE(0x%x)\n", id);
    return nullptr;
}

uint16_t fsm_register(const phy_family& f, const eye_task& t)
{
    // When fsm_reg_switch is 0, every die uses fsm_reg. phy_disable_fsm and phy_restore_fsm must
    // see the same die so that they pick the same register.
    return f.fsm_reg_switch && t.die >= SWITCH_NODE_FIRST ? f.fsm_reg_switch : f.fsm_reg;
}

}  // namespace

void phy_run(const phy_family& f, const eye_task& t, phy_op op, uint32_t v)
{
    // The ops table is indexed by the op itself. A sequence with count 0 (NOTHING in the family
    // tables) does nothing.
    const phy_seq& s = f.ops[size_t(op)];
    for (int i = 0; i < s.count; ++i) {
        const phy_step& st = s.steps[i];
        // A step marked only_when_arg runs only for a non-zero argument, for example the status
        // read when the VCO is switched on.
        if (st.only_when_arg && v == 0)
            continue;
        // Under DFE bypass, a step that names a bypass_reg goes to that register. A step with
        // bypass_reg 0 always uses reg.
        uint16_t reg = t.dfe_bypass && st.bypass_reg ? st.bypass_reg : st.reg;
        // The value is masked before it is shifted. For example, F(0x2104, 13, 10) with v = 0x1F
        // keeps 0xF and places it as 0x3C00, so bits outside the field are never touched by the
        // argument.
        uint16_t value = uint16_t((source_value(t, st.src, v) & st.mask) << st.shift);
        uint16_t old = 0;
        switch (st.kind) {
        case step_kind::write:
            wr(f, t, reg, uint16_t(st.bits | value));
            break;
        case step_kind::rmw:
            // A failed read ends the whole sequence, so later steps are skipped rather than
            // written from a guessed value.
            if (!rd(f, t, reg, old))
                return;
            wr(f, t, reg, uint16_t((old & st.keep) | st.bits | value));
            break;
        case step_kind::pulse:
            // A pulse reads twice, so the clearing write starts from whatever the register holds
            // after the setting write.
            if (!rd(f, t, reg, old))
                return;
            wr(f, t, reg, uint16_t(old | st.bits));
            if (!rd(f, t, reg, old))
                return;
            wr(f, t, reg, uint16_t(old & ~st.bits));
            break;
        case step_kind::read:
            // Only the access matters here: the value read is discarded, and a failure does not
            // stop the sequence.
            rd(f, t, reg, old);
            break;
        case step_kind::touch:
            // A touch writes back exactly what it read, and it stops the sequence if the read
            // fails.
            if (!rd(f, t, reg, old))
                return;
            wr(f, t, reg, old);
            break;
        }
    }
}

uint16_t phy_get(const phy_family& f, const eye_task& t, phy_field field)
{
    const phy_read_field& r = f.fields[size_t(field)];
    uint16_t v;
    // A failed read returns 0, which callers cannot tell apart from a field that really holds 0.
    if (!rd(f, t, r.reg, v))
        return 0;
    return field_of(v, r.shift, r.width);
}

// This polls up to n times and returns 1 on the first read showing bit 15. Families with
// sleep_before_poll sleep ahead of each read, the others after it. For example, 300 polls at 100
// us wait about 30 ms before returning 0.
int phy_wait_smpl_done(const phy_family& f, const eye_task& t, int n)
{
    for (int i = 0; i < n; ++i) {
        if (f.sleep_before_poll)
            delay_us(f.poll_sleep_us);
        uint16_t v;
        if (rd(f, t, f.smpl_status_reg, v) && (v & SMPL_DONE))
            return 1;
        if (!f.sleep_before_poll)
            delay_us(f.poll_sleep_us);
    }
    return 0;
}

uint16_t phy_disable_fsm(const phy_family& f, const eye_task& t)
{
    uint16_t reg = fsm_register(f, t);
    uint16_t saved;
    // If the read fails, saved stays 0 and restore later writes 0. The disabling write happens in
    // either case.
    rd(f, t, reg, saved);
    wr(f, t, reg, FSM_DISABLED);
    return saved;
}

void phy_restore_fsm(const phy_family& f, const eye_task& t, uint16_t saved)
{
    wr(f, t, fsm_register(f, t), saved);
}

int phy_check_fsm(const phy_family& f, const eye_task& t)
{
    uint16_t v;
    // The result is 1 when the read succeeds and the register is not all ones (0xFFFF).
    return rd(f, t, fsm_register(f, t), v) && v != 0xFFFF ? 1 : 0;
}

void phy_switch_vco(const phy_family& f, const eye_task& t, uint32_t on)
{
    // Families with vco_override at 0 have no register rule and run their plain switch_vco
    // sequence, passing on through to it.
    if (!f.vco_override) {
        phy_run(f, t, phy_op::switch_vco, on);
        return;
    }
    uint16_t old;
    if (on) {
        uint16_t status;
        if (!rd(f, t, f.vco_status1, status))
            return;
        if (!(status & VCO_FROM_STATUS1) && !rd(f, t, f.vco_status2, status))
            return;
        // Worked example: status 0x0123 with old override 0xA000 writes 0xA000 | 0x1000 | 0x0923 =
        // 0xB923. The top nibble is kept, bit 12 is set, and bit 11 is forced into the code.
        uint16_t code = status & VCO_CODE_MASK;
        if (!rd(f, t, f.vco_override, old))
            return;
        wr(f, t, f.vco_override,
           uint16_t((old & 0xF000) | VCO_OVERRIDE_ON | ((code | VCO_CODE_VALID) & VCO_CODE_MASK)));
    } else {
        if (!rd(f, t, f.vco_override, old))
            return;
        // Switching off clears only bit 12 and leaves the code bits as they were.
        wr(f, t, f.vco_override, uint16_t(old & ~VCO_OVERRIDE_ON));
    }
}

void phy_switch_slicer(const phy_family& f, const eye_task& t, uint32_t on)
{
    if (!f.slicer_reg) {
        phy_run(f, t, phy_op::switch_slicer, on);
        return;
    }
    uint16_t old;
    if (!rd(f, t, f.slicer_reg, old))
        return;
    uint16_t v;
    // On sets the bypass or DFE bits according to the lane's mode. Off clears the DFE bits only in
    // DFE mode; in bypass mode it still ORs the bypass bits in.
    if (on)
        v = old | (t.dfe_bypass ? f.slicer_bypass_bits : f.slicer_dfe_bits);
    else if (t.dfe_bypass)
        v = old | f.slicer_bypass_bits;
    else
        v = uint16_t(old & ~f.slicer_dfe_bits);
    wr(f, t, f.slicer_reg, v);
}

uint8_t phy_check_rx_dfe_bypass(const phy_family& f, const eye_task& t)
{
    uint16_t ovr, status;
    // The override register is read first on every path, including the bypass_always_zero path,
    // which then also reads status_reg and answers 0.
    bool have_ovr = rd(f, t, f.override_bypass_reg, ovr);
    if (f.bypass_always_zero) {
        rd(f, t, f.status_reg, status);
        return 0;
    }
    // A set override bit 14 wins over the status register, and bit 13 then gives the answer.
    if (have_ovr && (ovr & BYPASS_OVERRIDE_ON))
        return uint8_t(ovr >> BYPASS_OVERRIDE_BIT & 1);
    const phy_id_variant* var = variant_of(f, t, "check_rx_dfe_bypass");
    if (!var || !rd(f, t, f.status_reg, status))
        return 0;
    // Without an override, the variant picks the status bit, for example bit 13 or bit 14 in the
    // 25G family.
    return uint8_t(status >> var->bypass_bit & 1);
}

void phy_get_width_rate(const phy_family& f, eye_task& t)
{
    uint16_t ovr, status;
    bool have_ovr = rd(f, t, f.override_rate_reg, ovr);
    // Example: override 0x3A00 has bit 11 set, which gives width 3 from bits 14:12 and rate 2 from
    // bits 10:8. When nothing can be read, width and rate keep their earlier values.
    if (!f.width_rate_from_status && have_ovr && (ovr & RATE_OVERRIDE_ON)) {
        t.width = field_of(ovr, 12, 3);
        t.rate = field_of(ovr, 8, 3);
        return;
    }
    const phy_id_variant* var = variant_of(f, t, "get_width_rate");
    if (!var || !rd(f, t, f.status_reg, status))
        return;
    t.width = field_of(status, var->width_shift, var->width_width);
    t.rate = field_of(status, f.rate_shift, f.rate_width);
}

int phy_lane_active(const phy_family& f, const eye_task& t)
{
    // With check_id, an unknown identity code makes the lane inactive after the logged message.
    if (f.check_id && !variant_of(f, t, "lane_active"))
        return 0;
    uint16_t v;
    if (rd(f, t, f.active_reg, v) && (v & LANE_ACTIVE_MASK) == LANE_ACTIVE_VALUE)
        return 1;
    // A family with active_fallback_reg at 0, or a failed read, leaves the lane inactive.
    if (!f.active_fallback_reg || !rd(f, t, f.active_fallback_reg, v))
        return 0;
    return !(v & FALLBACK_LINK_BITS) && (v & FALLBACK_ACTIVE_BIT) ? 1 : 0;
}

uint16_t phy_read_vga(const phy_family& f, const eye_task& t, uint8_t* vga1, uint8_t* vga2)
{
    uint16_t pre, raw;
    // The pre-register value is read and not used.
    rd(f, t, f.vga_pre_reg, pre);
    rd(f, t, f.vga.reg, raw);
    uint16_t v = field_of(raw, f.vga.shift, f.vga.width);
    *vga1 = uint8_t(v >> 6);
    uint32_t second = (v + 63u) >> 6;
    *vga2 = uint8_t(second > 7 ? 7 : second);
    return v;
}

int8_t phy_tap_value(const phy_tap& tap, uint16_t raw)
{
    // A tap whose valid bit is clear reads as 0.
    if (!(raw >> tap.valid_bit & 1))
        return 0;
    uint16_t field = field_of(raw, 0, tap.field_width);
    uint16_t top = uint16_t(1u << (tap.field_width - 1));
    // The top bit of the field is the sign. It means positive only for taps with sign_set_positive
    // set, and negative for the others.
    bool positive = (field & top) ? tap.sign_set_positive : !tap.sign_set_positive;
    if (positive)
        return int8_t((tap.sign_set_positive ? uint16_t(field & ~top) : field) >> 5);
    // Negative values are the 16-bit two's complement of the field, shifted right by 5 and masked
    // by magnitude. For example, tap 1 of the 25G family with field 0x1F00 gives 0xE100, then
    // 0x708, which becomes -8.
    uint32_t negated = (0x10000u - field) % 0x10000u;
    return int8_t(-int((negated >> 5) & tap.magnitude));
}

int8_t phy_read_tap(const phy_family& f, const eye_task& t, int tap)
{
    // tap runs from 1 to 5 and indexes taps[tap - 1]. A failed read gives 0.
    const phy_tap& desc = f.taps[tap - 1];
    uint16_t raw;
    if (!rd(f, t, desc.reg, raw))
        return 0;
    return phy_tap_value(desc, raw);
}

void phy_read_state(const phy_family& f, eye_task& t)
{
    eye_phy_state& s = t.state;
    s.att = phy_get(f, t, phy_field::att);
    phy_read_vga(f, t, &s.vga1, &s.vga2);
    // vga is twice vga1. Each field here falls to 0 on its own if its read fails.
    s.vga = uint8_t(2 * s.vga1);
    s.pole = phy_get(f, t, phy_field::pole);
    s.boost = phy_get(f, t, phy_field::boost);
    s.tap1 = phy_read_tap(f, t, 1);
    s.tap2 = phy_read_tap(f, t, 2);
    s.tap3 = phy_read_tap(f, t, 3);
    s.tap4 = phy_read_tap(f, t, 4);
    s.tap5 = phy_read_tap(f, t, 5);
    s.fom = phy_get(f, t, phy_field::fom);
}

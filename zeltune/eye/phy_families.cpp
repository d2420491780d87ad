// The register maps of the scope accessor families. The 25G C10 and xTRL families
// are written as their differences from the family they derive from.
#include <initializer_list>

#include "zeltune/eye/phy_access.h"

namespace {

// ---- steps --------------------------------------------------------------------------

constexpr uint16_t field_mask(int hi, int lo) { return uint16_t((1u << (hi - lo + 1)) - 1); }

// Bits hi:lo = value (read-modify-write).
constexpr phy_step F(uint16_t reg, int hi, int lo, vsrc src = vsrc::arg, uint16_t bypass_reg = 0)
{
    // For example, hi 13 and lo 10 give mask 0xF and keep 0xC3FF, so the read-modify-write
    // replaces only bits 13:10 with the argument shifted up by 10.
    uint16_t m = field_mask(hi, lo);
    return {step_kind::rmw, reg, bypass_reg, uint16_t(~(m << lo)), 0, m, uint8_t(lo), src, false};
}
constexpr phy_step SETBIT(uint16_t reg, int bit, uint16_t bypass_reg = 0)
{
    // This writes a constant 1 into one bit. When bypass_reg is given, that register takes the
    // write under DFE bypass.
    return F(reg, bit, bit, vsrc::one, bypass_reg);
}
// (old & keep) | bits.
constexpr phy_step KO(uint16_t reg, uint16_t keep, uint16_t bits)
{
    // This clears what keep leaves out and ORs in fixed bits, with no argument. For example,
    // KO(0x2104, 0x3FFF, 0) clears bits 15:14 and keeps the rest.
    return {step_kind::rmw, reg, 0, keep, bits, 0, 0, vsrc::none, false};
}
// Whole register = value & mask.
constexpr phy_step W(uint16_t reg, uint16_t mask)
{
    // This writes the whole register with no read. For example, W(0x2100, 0x7FFF) loads a 15-bit
    // value and leaves bit 15 at 0.
    return {step_kind::write, reg, 0, 0, 0, mask, 0, vsrc::arg, false};
}
constexpr phy_step WC(uint16_t reg, uint16_t value)
{
    // This writes a constant over the whole register, so nothing of the old value survives.
    return {step_kind::write, reg, 0, 0, value, 0, 0, vsrc::none, false};
}
constexpr phy_step PULSE(uint16_t reg, int bit)
{
    // This sets one bit and then clears it, each half after a fresh read.
    return {step_kind::pulse, reg, 0, 0, uint16_t(1u << bit), 0, 0, vsrc::none, false};
}
constexpr phy_step RD(uint16_t reg, bool only_when_arg = false)
{
    // With only_when_arg, the read is done only for a non-zero argument.
    return {step_kind::read, reg, 0, 0, 0, 0, 0, vsrc::none, only_when_arg};
}
// This reads and writes back the same value.
constexpr phy_step TOUCH(uint16_t reg) { return {step_kind::touch, reg, 0, 0, 0, 0, 0, vsrc::none, false}; }

// A sequence holds at most PHY_MAX_STEPS (13) steps. The longest here, fixed_config_stat in the
// 32G family, uses all 13, so adding a step there needs a larger limit.
constexpr phy_seq seq(std::initializer_list<phy_step> steps)
{
    phy_seq s{};
    for (const phy_step& st : steps)
        s.steps[s.count++] = st;
    return s;
}
// With count 0, phy_run skips the operation entirely. Derived families use this to drop operations
// their PHY lacks.
constexpr phy_seq NOTHING{};

constexpr phy_read_field R(uint16_t reg, int hi, int lo)
{
    // This turns bits hi:lo into a shift and a width. For example, R(0x2114, 14, 0) gives shift 0
    // and width 15.
    return {reg, uint8_t(lo), uint8_t(hi - lo + 1)};
}

struct op_row {
    phy_op op;
    phy_seq seq;
};

// Each listed row replaces the whole sequence of its op, and ops not listed keep what the family
// already had. They are empty in a fresh family and inherited in a derived one.
constexpr void set_ops(phy_family& f, std::initializer_list<op_row> rows)
{
    for (const op_row& r : rows)
        f.ops[size_t(r.op)] = r.seq;
}

constexpr void set_field(phy_family& f, phy_field which, phy_read_field field)
{
    f.fields[size_t(which)] = field;
}

// ---- lane register routines -----------------------------------------------------------

int palen_read(const eye_task& t, uint32_t reg, uint16_t* v)
{
    // The PALEN, C10 and 32G routines all reach the lane through task.map. Only the xTRL pair uses
    // task.xmap, so a family must be paired with the map its task fills.
    return palen_dxio_lane_read(t.map.get(), t.type_index, t.phy_index, t.lane_index, reg, v);
}
int palen_write(const eye_task& t, uint32_t reg, uint16_t v)
{
    return palen_dxio_lane_write(t.map.get(), t.type_index, t.phy_index, t.lane_index, reg, v);
}
int c10_read(const eye_task& t, uint32_t reg, uint16_t* v)
{
    return gravelund_dxio_lane_read_25g_c10(t.map.get(), t.type_index, t.phy_index, t.lane_index,
                                            reg, v);
}
int c10_write(const eye_task& t, uint32_t reg, uint16_t v)
{
    return gravelund_dxio_lane_write_25g_c10(t.map.get(), t.type_index, t.phy_index, t.lane_index,
                                             reg, v);
}
int grv_read(const eye_task& t, uint32_t reg, uint16_t* v)
{
    return gravelund_dxio_lane_read(t.map.get(), t.type_index, t.phy_index, t.lane_index, reg, v);
}
int grv_write(const eye_task& t, uint32_t reg, uint16_t v)
{
    return gravelund_dxio_lane_write(t.map.get(), t.type_index, t.phy_index, t.lane_index, reg, v);
}
int xtrl_read(const eye_task& t, uint32_t reg, uint16_t* v)
{
    return xtrl_lane_read(t.xmap.get(), t.type_index, t.phy_index, t.lane_index, reg, v);
}
int xtrl_write(const eye_task& t, uint32_t reg, uint16_t v)
{
    return xtrl_lane_write(t.xmap.get(), t.type_index, t.phy_index, t.lane_index, reg, v);
}

// ---- families -------------------------------------------------------------------------

constexpr phy_family make_e25g()
{
    // The family is zero-initialised, so everything not set below is 0 or false. That includes
    // fsm_reg_switch, active_fallback_reg, sleep_before_poll, bypass_always_zero and
    // width_rate_from_status.
    phy_family f{};
    f.suffix = "_25g";
    f.lane_read = palen_read;
    f.lane_write = palen_write;
    using o = phy_op;
    // switch_slicer, switch_vco and switch_cal_lpfbyp_en_ovrd stay empty here, because slicer and
    // VCO go through their registers. select_scope sets bit 0 and puts dfe_bypass in bit 2 in one
    // write, so old 0x0004 without bypass becomes 0x0001. set_iqc and set_pmix share one sequence,
    // and their bypass_reg entries move both writes to the second register set under DFE bypass.
    set_ops(f, {
        {o::sc1_start, seq({SETBIT(0x2100, 15)})},
        {o::set_sc1_ld_val, seq({W(0x2100, 0x7FFF)})},
        {o::set_data_msk_15_0, seq({W(0x2102, 0xFFFF)})},
        {o::set_data_msk_19_16, seq({F(0x2104, 13, 10)})},
        {o::set_pttrn_cr1a_4_0, seq({F(0x2104, 9, 5)})},
        {o::set_pttrn_msk_cr1a_4_0, seq({F(0x2104, 4, 0)})},
        {o::set_sc_timer_mode, seq({F(0x2108, 14, 14)})},
        {o::select_stat_rxclk, seq({F(0x2108, 13, 13)})},
        {o::select_stat_src, seq({F(0x2108, 12, 10)})},
        {o::switch_corr_mode, seq({F(0x2108, 5, 5)})},
        {o::fixed_config_stat,
         seq({KO(0x2104, 0x3FFF, 0), KO(0x2106, 0xF000, 0), KO(0x211E, 0x8000, 0),
              KO(0x2120, 0x8000, 0), KO(0x2122, 0x8000, 0), KO(0x2124, 0x8000, 0),
              KO(0x2108, 0x7C21, 0), KO(0x210A, 0x0380, 0x2408), KO(0x211C, 0xFFC0, 0x08)})},
        {o::switch_cal_comp, seq({F(0x2172, 15, 15)})},
        {o::set_cal_mode, seq({F(0x2172, 14, 13)})},
        {o::switch_slicer_cal, seq({F(0x2172, 12, 12)})},
        {o::switch_cal_short, seq({F(0x2172, 11, 11)})},
        {o::switch_cal_lpfbyp, seq({F(0x2172, 10, 10)})},
        {o::set_cal_muxb_sel, seq({F(0x2172, 9, 5)})},
        {o::select_cal_muxa, seq({F(0x2172, 4, 0)})},
        {o::set_dac, seq({F(0x2176, 7, 0), PULSE(0x2190, 0)})},
        {o::switch_dac_ctrl_ovrd, seq({F(0x217A, 0, 0)})},
        {o::select_dac_ctrl, seq({F(0x217C, 5, 0)})},
        // bit 0 = 1, bit 2 = dfe_bypass, in one write
        {o::select_scope, seq({{step_kind::rmw, 0x2182, 0, uint16_t(~0x5), 0x1, 1, 2,
                                vsrc::bypass, false}})},
        {o::switch_scope, seq({F(0x2182, 1, 1)})},
        {o::set_iq_sense_sel, seq({F(0x2186, 1, 1)})},
        {o::switch_iq_sense, seq({F(0x2186, 0, 0)})},
        {o::set_iqc, seq({F(0x2188, 7, 0, vsrc::arg, 0x218C), SETBIT(0x218A, 0, 0x218E)})},
        {o::set_pmix, seq({F(0x2188, 7, 0, vsrc::arg, 0x218C), SETBIT(0x218A, 0, 0x218E)})},
        {o::switch_iqc_ovrd, seq({F(0x2188, 8, 8, vsrc::arg, 0x218C)})},
        {o::init_sample_sel, seq({F(0x2198, 0, 0, vsrc::none), F(0x2194, 0, 0, vsrc::bypass),
                                  F(0x2196, 0, 0, vsrc::not_bypass)})},
        {o::reset_sample_sel, seq({F(0x2194, 0, 0, vsrc::none), F(0x2196, 0, 0, vsrc::none)})},
    });
    // Both sample counters are 15-bit fields. smpl_cnt1 shares its register with the done flag in
    // bit 15, which is smpl_status_reg below.
    set_field(f, phy_field::cnt3, R(0x2114, 14, 0));
    set_field(f, phy_field::smpl_cnt1, R(0x210C, 14, 0));
    set_field(f, phy_field::att, R(0x20BE, 7, 5));
    set_field(f, phy_field::pole, R(0x20C2, 11, 10));
    set_field(f, phy_field::boost, R(0x20C2, 9, 5));
    set_field(f, phy_field::fom, R(0x6036, 7, 0));
    f.smpl_status_reg = 0x210C;
    f.poll_sleep_us = 100;
    // fsm_reg_switch is left at 0, so every die uses this register.
    f.fsm_reg = 0x6080;
    // With vco_override non-zero, phy_switch_vco applies its register rule and never runs
    // ops[switch_vco].
    f.vco_status1 = 0x201A;
    f.vco_status2 = 0x203A;
    f.vco_override = 0x216E;
    // With slicer_reg non-zero, phy_switch_slicer ORs in 0x0C00 under bypass, or 0x3000 otherwise,
    // and never runs ops[switch_slicer].
    f.slicer_reg = 0x2162;
    f.slicer_bypass_bits = 0x0C00;
    f.slicer_dfe_bits = 0x3000;
    f.override_bypass_reg = 0x200E;
    f.override_rate_reg = 0x2010;
    f.status_reg = 0x2032;
    // Rate comes from status bits 9:7.
    f.rate_shift = 7;
    f.rate_width = 3;
    // Bypass and width depend on the identity code. The first variant uses bit 13 and width bits
    // 11:10, the second bit 14 and width bits 12:10, and any other code is refused.
    f.check_id = true;
    f.variant_count = 2;
    f.variants[0] = {PHY_ID_PALEN_PCIE, 13, 10, 2};
    f.variants[1] = {PHY_ID_RT_PCIE, 14, 10, 3};
    // The activity check uses the same register as the receiver status.
    f.active_reg = 0x2032;
    f.vga_pre_reg = 0x802C;
    // VGA is a 9-bit field. phy_read_vga also reads vga_pre_reg, without using it.
    f.vga = R(0x20C0, 8, 0);
    // Tap 1 has valid bit 13 and a 13-bit field with magnitude 0x7F, and a set top bit means
    // negative.
    f.taps[0] = {0x20C4, 13, 13, 0x7F, false};
    // Taps 2 to 5 sit at 0x20C6 to 0x20CC. Each has valid bit 12 and a 12-bit field with magnitude
    // 0x3F, and a set top bit means positive.
    for (int i = 1; i < 5; ++i)
        f.taps[i] = {uint16_t(0x20C4 + 2 * i), 12, 12, 0x3F, true};
    return f;
}

constexpr phy_family make_e25g_c10()
{
    // The family starts as a full copy of the 25G family. Everything not overridden carries over,
    // including the counter fields, smpl_status_reg, vga_pre_reg and the tap layouts.
    phy_family f = make_e25g();
    f.suffix = "_25g_c10";
    f.lane_read = c10_read;
    f.lane_write = c10_write;
    using o = phy_op;
    // No phase mixer and no IQ sense on this PHY.
    set_ops(f, {
        {o::set_iqc, NOTHING},
        {o::set_pmix, NOTHING},
        {o::switch_iqc_ovrd, NOTHING},
        {o::set_iq_sense_sel, NOTHING},
        {o::switch_iq_sense, NOTHING},
        {o::init_sample_sel, NOTHING},
        {o::reset_sample_sel, NOTHING},
        {o::set_dac, seq({F(0x215E, 7, 0), PULSE(0x2170, 0)})},
        {o::select_scope, seq({KO(0x2168, uint16_t(~0x6), 0x2)})},
        {o::switch_scope, seq({F(0x2168, 0, 0)})},
        {o::switch_slicer, seq({TOUCH(0x2152)})},
        {o::switch_vco, seq({RD(0x202A, true), TOUCH(0x2158)})},
        {o::switch_cal_short, seq({TOUCH(0x215C)})},
        {o::switch_cal_comp, seq({F(0x215C, 15, 15)})},
        {o::set_cal_mode, seq({F(0x215C, 14, 13)})},
        {o::switch_slicer_cal, seq({F(0x215C, 12, 12)})},
        {o::switch_cal_lpfbyp, seq({F(0x215C, 10, 10)})},
        {o::set_cal_muxb_sel, seq({F(0x215C, 9, 5)})},
        {o::select_cal_muxa, seq({F(0x215C, 4, 0)})},
        {o::switch_dac_ctrl_ovrd, seq({F(0x2160, 0, 0)})},
        {o::select_dac_ctrl, seq({F(0x2162, 4, 0)})},
    });
    f.fsm_reg = 0x6040;
    // Zeroing these two sends phy_switch_vco and phy_switch_slicer to the sequences above.
    f.vco_override = 0;
    f.slicer_reg = 0;
    f.status_reg = 0x202A;
    // Bypass is always reported as 0 here, although both registers are still read.
    f.bypass_always_zero = true;
    // Width and rate always come from status, so the override register is read and ignored.
    f.width_rate_from_status = true;
    f.rate_shift = 7;
    // Rate is two bits here, bits 8:7.
    f.rate_width = 2;
    // Without the identity check, this single variant (width bits 10:9) applies to every lane,
    // whatever its code.
    f.check_id = false;
    f.variant_count = 1;
    f.variants[0] = {PHY_ID_GRV_25G_C10, 13, 9, 2};
    f.active_reg = 0x202A;
    set_field(f, phy_field::att, R(0x20D6, 7, 5));
    // Pole is three bits here (12:10) against two in the 25G family.
    set_field(f, phy_field::pole, R(0x20DA, 12, 10));
    set_field(f, phy_field::boost, R(0x20DA, 9, 5));
    set_field(f, phy_field::fom, R(0x6022, 7, 0));
    // VGA widens to 10 bits.
    f.vga = R(0x20D8, 9, 0);
    for (int i = 0; i < 5; ++i)
        f.taps[i].reg = uint16_t(0x20DC + 2 * i);
    return f;
}

constexpr phy_family make_e32g()
{
    // This family starts from zero, and check_id is never set, so variants[0] applies to every
    // lane.
    phy_family f{};
    f.suffix = "_32g";
    f.lane_read = grv_read;
    f.lane_write = grv_write;
    using o = phy_op;
    // Unlike the 25G family, set_dac latches with SETBIT rather than PULSE. select_scope also sets
    // bit 2 of the calibration register. set_pmix writes bit 8 = 1 and bits 7:0 = v in one
    // read-modify-write. switch_cal_lpfbyp_en_ovrd exists only in this family.
    set_ops(f, {
        {o::sc1_start, seq({SETBIT(0x2200, 15)})},
        {o::set_sc1_ld_val, seq({W(0x2200, 0x7FFF)})},
        {o::set_data_msk_15_0, seq({W(0x2202, 0xFFFF)})},
        {o::set_data_msk_19_16, seq({F(0x2204, 13, 10)})},
        {o::set_pttrn_cr1a_4_0, seq({F(0x2204, 9, 5)})},
        {o::set_pttrn_msk_cr1a_4_0, seq({F(0x2204, 4, 0)})},
        {o::set_sc_timer_mode, seq({F(0x2208, 14, 14)})},
        {o::select_stat_rxclk, seq({F(0x2208, 13, 13)})},
        {o::select_stat_src, seq({F(0x2208, 12, 10)})},
        {o::switch_corr_mode, seq({F(0x2208, 6, 6)})},
        {o::fixed_config_stat,
         seq({KO(0x2204, 0x3FFF, 0), KO(0x2206, 0xF000, 0), KO(0x2222, 0x8000, 0),
              KO(0x2224, 0x8000, 0), KO(0x2226, 0x8000, 0), KO(0x2228, 0x8000, 0),
              KO(0x2240, 0xF800, 0), KO(0x2208, 0x7C40, 0), WC(0x220A, 0x2408),
              // low byte 0xD8 when its bit 7 was set, else 0x58
              KO(0x222A, 0xFF80, 0x58), KO(0x223C, 0xFFF0, 0), WC(0x223E, 0x4321),
              KO(0x2220, 0xFFC0, 0x19)})},
        {o::switch_cal_comp, seq({F(0x22BA, 6, 6)})},
        {o::set_cal_mode, seq({F(0x22BA, 5, 4)})},
        {o::switch_slicer_cal, seq({F(0x22BA, 3, 3)})},
        {o::switch_cal_lpfbyp_en_ovrd, seq({F(0x22BA, 1, 1)})},
        {o::switch_cal_lpfbyp, seq({F(0x22BA, 0, 0)})},
        {o::set_cal_muxb_sel, seq({F(0x22BC, 11, 6)})},
        {o::select_cal_muxa, seq({F(0x22BC, 5, 0)})},
        {o::set_dac, seq({F(0x22C0, 8, 0), SETBIT(0x22DC, 0)})},
        {o::switch_dac_ctrl_ovrd, seq({F(0x22C4, 0, 0)})},
        {o::select_dac_ctrl, seq({F(0x22C6, 5, 0)})},
        {o::select_scope, seq({SETBIT(0x22BA, 2),
                               {step_kind::rmw, 0x22CE, 0, uint16_t(~0x5), 0x1, 1, 2,
                                vsrc::bypass, false}})},
        {o::switch_scope, seq({F(0x22CE, 1, 1)})},
        {o::set_iq_sense_sel, seq({F(0x22D2, 1, 1)})},
        {o::switch_iq_sense, seq({F(0x22D2, 0, 0)})},
        {o::set_iqc, seq({F(0x22D4, 7, 0, vsrc::arg, 0x22D8), SETBIT(0x22D6, 0, 0x22DA)})},
        // bit 8 = 1 and bits 7:0 = v, in one write
        {o::set_pmix, seq({{step_kind::rmw, 0x22D4, 0x22D8, uint16_t(~0x1FF), 0x100, 0xFF, 0,
                            vsrc::arg, false},
                           SETBIT(0x22D6, 0, 0x22DA)})},
        {o::switch_iqc_ovrd, seq({F(0x22D4, 8, 8, vsrc::arg, 0x22D8)})},
        {o::init_sample_sel, seq({F(0x22E4, 0, 0, vsrc::none), F(0x22E0, 0, 0, vsrc::bypass),
                                  F(0x22E2, 0, 0, vsrc::not_bypass)})},
        {o::reset_sample_sel, seq({F(0x22E0, 0, 0, vsrc::none), F(0x22E2, 0, 0, vsrc::none)})},
    });
    set_field(f, phy_field::cnt3, R(0x2218, 14, 0));
    set_field(f, phy_field::smpl_cnt1, R(0x220C, 14, 0));
    set_field(f, phy_field::att, R(0x2164, 7, 5));
    set_field(f, phy_field::pole, R(0x2168, 11, 10));
    set_field(f, phy_field::boost, R(0x2168, 9, 5));
    set_field(f, phy_field::fom, R(0x4036, 7, 0));
    f.smpl_status_reg = 0x220C;
    f.poll_sleep_us = 100;
    // Dies of 8 and up share this register, because fsm_reg_switch stays 0.
    f.fsm_reg = 0x40C0;
    f.vco_status1 = 0x2052;
    f.vco_status2 = 0x2070;
    f.vco_override = 0x22B6;
    f.slicer_reg = 0x22AA;
    f.slicer_bypass_bits = 0x3000;
    // The slicer rule ORs 0x3000 under bypass and 0xC000 otherwise.
    f.slicer_dfe_bits = 0xC000;
    f.override_bypass_reg = 0x2040;
    f.override_rate_reg = 0x2042;
    f.status_reg = 0x2062;
    f.rate_shift = 7;
    f.rate_width = 3;
    f.variant_count = 1;
    f.variants[0] = {PHY_ID_GRV_PCIE, 13, 10, 3};
    f.active_reg = 0x2062;
    // The fallback activity register is the same one as override_bypass_reg.
    f.active_fallback_reg = 0x2040;
    f.vga_pre_reg = 0x802C;
    // VGA is a 10-bit field.
    f.vga = R(0x2166, 9, 0);
    // Tap 1 has valid bit 14, a 14-bit field and magnitude 0xFF. Tap 2 has valid bit 13, a 13-bit
    // field and magnitude 0x7F. Both treat a set top bit differently, as their flags show.
    f.taps[0] = {0x216A, 14, 14, 0xFF, false};
    f.taps[1] = {0x216C, 13, 13, 0x7F, true};
    // Taps 3 to 5 sit at 0x216E to 0x2172, each with valid bit 12 and a 12-bit field with
    // magnitude 0x3F.
    for (int i = 2; i < 5; ++i)
        f.taps[i] = {uint16_t(0x216A + 2 * i), 12, 12, 0x3F, true};
    return f;
}

constexpr phy_family make_xtrl_25g()
{
    phy_family f = make_e25g();
    f.suffix = "_25g_xtrl";
    f.lane_read = xtrl_read;
    f.lane_write = xtrl_write;
    // Each poll sleeps 50 us before reading, so 300 polls wait about 15 ms.
    f.poll_sleep_us = 50;
    f.sleep_before_poll = true;
    // The check is off, so variants[0] applies to every lane and its id_code of 0 is never
    // compared.
    f.check_id = false;
    f.variant_count = 1;
    f.variants[0] = {0, 13, 10, 2};
    // The DAC selector widens to bits 6:0. The rest of the 25G register map is kept.
    f.ops[size_t(phy_op::select_dac_ctrl)] = seq({F(0x217C, 6, 0)});
    // The override register doubles as the fallback activity register.
    f.active_fallback_reg = 0x200E;
    return f;
}

constexpr phy_family make_xtrl_32g()
{
    phy_family f = make_e32g();
    f.suffix = "_32g_xtrl";
    f.lane_read = xtrl_read;
    f.lane_write = xtrl_write;
    // Only dies of 8 and up move to the switch-node FSM register. Everything else is the 32G
    // family with xTRL lane routines.
    f.fsm_reg_switch = 0x4300;
    return f;
}

}  // namespace

// Each family is built once when the program is compiled, and the scope code refers to these
// objects by address.
constexpr phy_family PHY_E25G = make_e25g();
constexpr phy_family PHY_E25G_C10 = make_e25g_c10();
constexpr phy_family PHY_E32G = make_e32g();
constexpr phy_family PHY_XTRL_25G = make_xtrl_25g();
constexpr phy_family PHY_XTRL_32G = make_xtrl_32g();

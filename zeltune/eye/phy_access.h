// Register accessors of the lane receiver's scope, one family per PHY kind. A family
// is data: for each operation the lane registers it touches and how (field write,
// whole write, pulse, fixed read-modify-write); one routine per kind of operation
// carries them out on the task's lane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeltune/eye/eye_task.h"

// Operations that write (v is the value argument where the operation takes one).
enum class phy_op : uint8_t {
    sc1_start,
    set_sc1_ld_val,
    set_data_msk_15_0,
    set_data_msk_19_16,
    set_pttrn_cr1a_4_0,
    set_pttrn_msk_cr1a_4_0,
    set_sc_timer_mode,
    select_stat_rxclk,
    select_stat_src,
    switch_corr_mode,
    fixed_config_stat,
    switch_cal_comp,
    set_cal_mode,
    switch_slicer_cal,
    switch_cal_short,
    switch_cal_lpfbyp,
    switch_cal_lpfbyp_en_ovrd,
    set_cal_muxb_sel,
    select_cal_muxa,
    set_dac,
    switch_dac_ctrl_ovrd,
    select_dac_ctrl,
    select_scope,
    switch_scope,
    set_iq_sense_sel,
    switch_iq_sense,
    set_iqc,
    set_pmix,
    switch_iqc_ovrd,
    init_sample_sel,
    reset_sample_sel,
    switch_slicer,   // only where the family has no slicer rule (a plain sequence)
    switch_vco,      // only where the family has no VCO rule (a plain sequence)
    count_
};

// Fields that are read.
enum class phy_field : uint8_t { cnt3, smpl_cnt1, att, pole, boost, fom, count_ };

// Where a step's value comes from.
enum class vsrc : uint8_t { none, arg, one, bypass, not_bypass };

enum class step_kind : uint8_t {
    rmw,     // read, (old & keep) | bits | value, write
    write,   // write bits | value, no read
    pulse,   // read, set the bits, write; read, clear them, write
    read,    // read, value not used
    touch,   // read and write back unchanged
};

struct phy_step {
    step_kind kind;
    uint16_t reg;
    uint16_t bypass_reg;   // register used when dfe_bypass is 1 (0: the same)
    uint16_t keep;
    uint16_t bits;
    uint16_t mask;         // value mask, before the shift
    uint8_t shift;
    vsrc src;
    bool only_when_arg;    // done only when the value argument is non-zero
};

constexpr int PHY_MAX_STEPS = 13;

struct phy_seq {
    uint8_t count;
    phy_step steps[PHY_MAX_STEPS];
};

struct phy_read_field {
    uint16_t reg;
    uint8_t shift;
    uint8_t width;
};

// Signed equaliser taps: a valid bit, a field below it, and the magnitude kept.
struct phy_tap {
    uint16_t reg;
    uint8_t valid_bit;
    uint8_t field_width;
    uint8_t magnitude;
    bool sign_set_positive;   // taps 2 to 5: a set top bit means positive
};

// Receiver status fields that depend on the PHY identity code.
struct phy_id_variant {
    uint32_t id_code;
    uint8_t bypass_bit;
    uint8_t width_shift;
    uint8_t width_width;
};

struct phy_family {
    const char* suffix;   // accessor names end with it ("_25g")
    int (*lane_read)(const eye_task& task, uint32_t reg, uint16_t* value);
    int (*lane_write)(const eye_task& task, uint32_t reg, uint16_t value);

    phy_seq ops[size_t(phy_op::count_)];
    phy_read_field fields[size_t(phy_field::count_)];

    uint16_t smpl_status_reg;   // bit 15: sample done
    unsigned poll_sleep_us;
    bool sleep_before_poll;

    uint16_t fsm_reg;
    uint16_t fsm_reg_switch;    // on a QRB switch node (0: fsm_reg)

    uint16_t vco_status1, vco_status2, vco_override;   // 0: ops[switch_vco] instead
    uint16_t slicer_reg;                               // 0: ops[switch_slicer] instead
    uint16_t slicer_bypass_bits, slicer_dfe_bits;

    uint16_t override_bypass_reg;   // bit 14: override on, bit 13: value
    uint16_t override_rate_reg;     // bit 11: override on, width 14:12, rate 10:8
    uint16_t status_reg;
    bool bypass_always_zero;        // reads both registers, answers 0
    bool width_rate_from_status;    // the override register is read and not used
    uint8_t rate_shift, rate_width;
    bool check_id;                  // variants must match the identity code
    uint8_t variant_count;
    phy_id_variant variants[2];

    uint16_t active_reg;
    uint16_t active_fallback_reg;   // 0: none

    uint16_t vga_pre_reg;
    phy_read_field vga;
    phy_tap taps[5];
};

extern const phy_family PHY_E25G;
extern const phy_family PHY_E25G_C10;
extern const phy_family PHY_E32G;
extern const phy_family PHY_XTRL_25G;
extern const phy_family PHY_XTRL_32G;

// The kinds of operation.
void phy_run(const phy_family& f, const eye_task& t, phy_op op, uint32_t v = 0);
uint16_t phy_get(const phy_family& f, const eye_task& t, phy_field field);
int phy_wait_smpl_done(const phy_family& f, const eye_task& t, int n);
uint16_t phy_disable_fsm(const phy_family& f, const eye_task& t);
void phy_restore_fsm(const phy_family& f, const eye_task& t, uint16_t saved);
int phy_check_fsm(const phy_family& f, const eye_task& t);
void phy_switch_vco(const phy_family& f, const eye_task& t, uint32_t on);
void phy_switch_slicer(const phy_family& f, const eye_task& t, uint32_t on);
uint8_t phy_check_rx_dfe_bypass(const phy_family& f, const eye_task& t);
void phy_get_width_rate(const phy_family& f, eye_task& t);
int phy_lane_active(const phy_family& f, const eye_task& t);
uint16_t phy_read_vga(const phy_family& f, const eye_task& t, uint8_t* vga1, uint8_t* vga2);
int8_t phy_read_tap(const phy_family& f, const eye_task& t, int tap);   // 1..5
// The equaliser state after a capture: att, vga, pole, boost, taps, fom.
void phy_read_state(const phy_family& f, eye_task& t);

// Signed tap value of a raw register (exposed for its conversion rules).
int8_t phy_tap_value(const phy_tap& tap, uint16_t raw);

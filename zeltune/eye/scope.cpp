// The two capture algorithms (25G and 32G kinds) over the accessor families. A member
// of a kind is a row of data: its family, pattern list and the names its messages use.
#include "zeltune/eye/scope.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "log.h"
#include "platform/platform.h"
#include "zeltune/eye/phy_access.h"

namespace {

// The mixer index u runs from 0 to 79 and wraps both ways.
constexpr uint32_t MIXER_STEPS = 80;
// The phase code p is kept between 0 and 69, modulo 70.
constexpr uint32_t PHASE_CODES = 70;
// Alignment moves the mixer by this many steps per try, which is half of the 80 mixer steps.
constexpr uint32_t ALIGN_WALK = 40;
constexpr int ALIGN_TRIES = 321;
// Sample polls for most samples. At 100 us per poll this is about 30 ms before the process ends.
constexpr int SAMPLE_POLLS = 300;
constexpr int SWEEP_POLLS_32G = 600;
// Each member has four pattern codes, 6, 4, 2 and 0.
constexpr int PATTERNS = 4;

// found is set by the pattern check when a sample with that code counted anything. It is never
// cleared in this file.
struct pattern_entry {
    uint8_t found;
    uint8_t code;
};

struct pattern_list {
    pattern_entry entries[PATTERNS];
};

// Scope configuration constants by DFE bypass state.
struct scope_consts {
    // Each row is indexed by dfe_bypass, 0 or 1. The dac entries are selectors for
    // select_dac_ctrl, and the muxa entries feed select_cal_muxa.
    uint8_t even_dac, odd_dac, dcc_diff_dac, dcc_cm_dac, dcc_diff_muxa, dcc_cm_muxa;
};
// There are two bypass states per kind. Row 1 is used when the lane reports DFE bypass.
constexpr scope_consts consts_25g[2] = {{23, 25, 11, 10, 16, 30}, {22, 24, 15, 14, 16, 7}};
constexpr scope_consts consts_32g[2] = {{33, 34, 18, 17, 30, 14}, {25, 29, 22, 21, 30, 13}};

// Names a member's sample time-outs carry.
struct timeout_names {
    const char* dac_search;
    const char* stag1;
    const char* stag23;
    const char* check_pattern;
    const char* sweep;
    const char* iqc_search;
    const char* alignment_check;   // 32G kind
};

struct scope_member {
    const char* entry;   // capture entry, named in its messages
    const phy_family* fam;
    pattern_list* list;
    timeout_names names;
    bool inactive_is_error;        // "[ERROR]: ... not active" rather than a warning
    const char* pattern_warning;   // format with (patterns, 4)
    const char* dac_search_print;  // 32G kind: the search's own line
    const char* iqc_search_print;
    bool quiet_32g;                // xTRL 32G: progress lines only as debug lines
};

// Each member owns one list, and only the pattern checks here write found. A flag set in one
// capture therefore stays set for later captures of the same member in this process.
pattern_list e25g_list{{{0, 6}, {0, 4}, {0, 2}, {0, 0}}};
pattern_list c10_list{{{0, 6}, {0, 4}, {0, 2}, {0, 0}}};
pattern_list xtrl25_list{{{0, 6}, {0, 4}, {0, 2}, {0, 0}}};
pattern_list e32g_list{{{0, 6}, {0, 4}, {0, 2}, {0, 0}}};
pattern_list xtrl32_list{{{0, 6}, {0, 4}, {0, 2}, {0, 0}}};

// 25G members leave the 32G-only names and prints null. Only the 32G algorithm reads them.
const scope_member member_e25g = {
    "do_scope_e25g_v2", &PHY_E25G, &e25g_list,
    {"scope_dac_search", "phase_alignment_stag1", "phase_alignment_stag23", "check_pattern",
     "sweep_dac", "scope_iqc_search", nullptr},
    true, "[WARNING]: check_pattern %d != pttrn_list_count %d\n", nullptr, nullptr, false};
const scope_member member_c10 = {
    "do_scope_25g_c10_v2", &PHY_E25G_C10, &c10_list,
    {"e25_c10_scope_dac_search", "e25_c10_phase_alignment_stag1",
     "e25_c10_phase_alignment_stag23", "e25_c10_check_pattern", "e25_c10_sweep_dac",
     "e25_c10_scope_iqc_search", nullptr},
    true, "WARNING: e25_c10_check_pattern %d != pttrn_list_count %d\n", nullptr, nullptr, false};
const scope_member member_xtrl25 = {
    "do_scope_25g_xtrl_v2", &PHY_XTRL_25G, &xtrl25_list,
    {"xtrl_e25_scope_dac_search", "phase_alignment_stag1", "phase_alignment_stag23",
     "check_pattern", "sweep_dac", "xtrl_e25_scope_iqc_search", nullptr},
    false, "[WARNING]: WARNING: check_pattern %d != pttrn_list_count %d\n", nullptr, nullptr,
    false};
const scope_member member_e32g = {
    "do_scope_32g_v2", &PHY_E32G, &e32g_list,
    {"e32_rx_scope_dac_search", "e32_phase_alignment_stag1", "e32_phase_alignment_stag23",
     "e32_check_pattern", "e32_sweep_dac", "e32_scope_iqc_search", "e32_alignment_check"},
    false, "[WARNING]: check_pattern %d != pttrn_list_count %d\n",
    "e32_rx_scope_dac_search dac_code:%d, best_dac_code:%d\n",
    "e32_scope_iqc_search iqc_code:%d, best_iqc_code:%d\n", false};
const scope_member member_xtrl32 = {
    "do_scope_32g_xtrl_v2", &PHY_XTRL_32G, &xtrl32_list,
    {"e32g_xtrl_rx_scope_dac_search", "phase_alignment_stag1_32g_xtrl",
     "phase_alignment_stag23_32g_xtrl", "check_pattern_32g_xtrl", "sweep_dac_32g_xtrl",
     "xtrl_e32_scope_iqc_search", "alignment_check_32g_xtrl"},
    false, "[WARNING]: check_pattern %d != pttrn_list_count %d\n",
    "e32g_xtrl_rx_scope_dac_search dac_code:%d, best_dac_code:%d\n",
    "xtrl_e32_scope_iqc_search iqc_code:%d, best_iqc_code:%d\n", true};

// One capture in progress: the member, the task, and where the phase mixer stands.
struct capture {
    const scope_member& m;
    eye_task& task;
    // u and p must stay in step with the hardware. Every mixer move goes through step_forward or
    // step_backward, which write set_pmix.
    uint32_t u = 0;   // mixer index
    uint32_t p = 0;   // phase code

    const phy_family& f() const { return *m.fam; }
    void op(phy_op o, uint32_t v = 0) { phy_run(f(), task, o, v); }
    // This must be read after receiver_config, because that is where task.dfe_bypass is refreshed.
    const scope_consts& c25() const { return consts_25g[task.dfe_bypass ? 1 : 0]; }
    const scope_consts& c32() const { return consts_32g[task.dfe_bypass ? 1 : 0]; }
    // The sample load value is one less than the sample count, so 2048 samples load 2047.
    uint32_t ld() const { return uint32_t(task.desc->sample_count) - 1; }

    struct counts {
        uint32_t cnt3, cnt1;
    };

    // One scope sample; a sample that never completes ends the process.
    counts sample(const char* name, int polls = SAMPLE_POLLS)
    {
        // Each sample starts the counter and then polls for completion. On time-out it logs the
        // name and source line and ends the process, so callers never see a partial result.
        op(phy_op::sc1_start);
        if (!phy_wait_smpl_done(f(), task, polls)) {
            LOG_ERROR_AS(name, "ERROR:%d sample timeout\n", __LINE__);
            plat::fatal_exit(-1);
        }
        uint32_t cnt3 = phy_get(f(), task, phy_field::cnt3);
        uint32_t cnt1 = phy_get(f(), task, phy_field::smpl_cnt1);
        return {cnt3, cnt1};
    }

    void step_forward()
    {
        // 79 wraps to 0, and each step is a separate set_pmix write.
        u = (u + 1) % MIXER_STEPS;
        op(phy_op::set_pmix, pmix_code(u));
    }
    void step_backward()
    {
        // Adding 79 before the modulo keeps the unsigned index from going negative, so 0 wraps to
        // 79.
        u = (u + MIXER_STEPS - 1) % MIXER_STEPS;
        op(phy_op::set_pmix, pmix_code(u));
    }
    void walk_forward(uint32_t steps)
    {
        for (uint32_t i = 0; i < steps; ++i)
            step_forward();
    }
    void walk_backward(uint32_t steps)
    {
        for (uint32_t i = 0; i < steps; ++i)
            step_backward();
    }
    void walk_forward_to(uint32_t phase)
    {
        uint32_t target = phase_code_index(phase);
        // This counts the forward steps to the target. For example, u = 75 and target 5 gives (5 +
        // 80 - 75) % 80 = 10 steps, and a target already reached gives 0.
        walk_forward((target + MIXER_STEPS - u) % MIXER_STEPS);
    }
    void walk_backward_to(uint32_t phase)
    {
        uint32_t target = phase_code_index(phase);
        // For example, u = 5 and target 75 gives (5 + 80 - 75) % 80 = 10 backward steps.
        walk_backward((u + MIXER_STEPS - target) % MIXER_STEPS);
    }

    void set_masks(uint32_t low, uint32_t high)
    {
        op(phy_op::set_data_msk_15_0, low);
        op(phy_op::set_data_msk_19_16, high);
    }
    // Sample count, data mask, pattern, pattern mask, timer, clock, source, correlation.
    void stat_config(uint32_t mlow, uint32_t mhigh, uint32_t pattern, uint32_t pmask,
                     uint32_t timer, uint32_t rxclk, uint32_t src, uint32_t corr)
    {
        // Each field is a separate operation, written in this fixed order: load value, both mask
        // halves, pattern, pattern mask, timer, clock, source, correlation.
        op(phy_op::set_sc1_ld_val, ld());
        set_masks(mlow, mhigh);
        op(phy_op::set_pttrn_cr1a_4_0, pattern);
        op(phy_op::set_pttrn_msk_cr1a_4_0, pmask);
        op(phy_op::set_sc_timer_mode, timer);
        op(phy_op::select_stat_rxclk, rxclk);
        op(phy_op::select_stat_src, src);
        op(phy_op::switch_corr_mode, corr);
    }
    void dac_at(uint32_t select, uint32_t code)
    {
        // The selector is written first, so the code lands in the chosen DAC.
        op(phy_op::select_dac_ctrl, select);
        op(phy_op::set_dac, code);
    }
};

// Rate 0 starts at code 6 and rate 1 at 112. Every other rate starts at 46.
uint32_t initial_pmix_code(uint16_t rate) { return rate == 0 ? 6 : rate == 1 ? 112 : 46; }

uint32_t index_of_code(uint32_t code)
{
    // This is a linear search over all 80 indices. A code not in the table gives index 0.
    for (uint32_t u = 0; u < MIXER_STEPS; ++u)
        if (pmix_code(u) == code)
            return u;
    return 0;
}

uint32_t inverse_phase(uint32_t u) { return phase_of_index(u); }

// ---- searches, 25G kind -----------------------------------------------------------------

struct dac_params {
    int start = 128;
    int binary = 7;
    int linear = 4;
    int percent = 50;
};

int scope_dac_search(capture& c, const dac_params& prm)
{
    // The binary phase halves a step that starts at 64 whatever the start is. With start 128 and 7
    // rounds, the steps run 64 down to 1, and the code always ends odd, between 1 and 255.
    int cur = prm.start;
    c.op(phy_op::set_dac, uint32_t(cur));
    int step = 64;
    for (int i = 0; i < prm.binary; ++i) {
        auto s = c.sample(c.m.names.dac_search);
        // The threshold is a percentage of the sample count. For example, cnt1 2048 at 50 percent
        // gives 1024, and the code goes up when cnt3 is above it.
        uint32_t t = s.cnt1 * uint32_t(prm.percent) / 100;
        cur = s.cnt3 > t ? cur + step : cur - step;
        step /= 2;
        c.op(phy_op::set_dac, uint32_t(cur));
    }
    // With linear 0, the binary result is already programmed and is returned as is.
    if (prm.linear == 0)
        return cur;
    // The linear phase keeps the code closest to the threshold. It moves up by 1 while above, down
    // by 1 while below, and stays put on an exact match, clamped to 0..255.
    uint32_t best_diff = 0xFFFF;
    int best = cur;
    for (int i = 0; i < prm.linear; ++i) {
        auto s = c.sample(c.m.names.dac_search);
        uint32_t t = s.cnt1 * uint32_t(prm.percent) / 100;
        if (s.cnt3 > t) {
            uint32_t d = s.cnt3 - t;
            if (d < best_diff) {
                best_diff = d;
                best = cur;
            }
            cur = cur + 1 > 255 ? 255 : cur + 1;
        } else {
            uint32_t d = t - s.cnt3;
            // On the under side, an equal distance also takes the newer code.
            if (d < best_diff || (d == best_diff && s.cnt3 < t)) {
                best_diff = d;
                best = cur;
            }
            if (s.cnt3 < t)
                cur = cur - 1 < 0 ? 0 : cur - 1;
        }
        c.op(phy_op::set_dac, uint32_t(cur));
    }
    // The best code, not the last one tried, is programmed before returning.
    c.op(phy_op::set_dac, uint32_t(best));
    return best;
}

uint32_t scope_iqc_search(capture& c, uint32_t start, int percent = 50)
{
    uint32_t index = start;
    c.op(phy_op::set_iqc, pmix_code(index));
    // Over 20 samples, the index climbs while cnt3 is over half of cnt1 and falls while it is
    // under, clamped to 0..79, keeping the closest.
    uint32_t best_diff = 0xFFFF, best = index;
    for (int i = 0; i < 20; ++i) {
        auto s = c.sample(c.m.names.iqc_search);
        uint32_t t = s.cnt1 * uint32_t(percent) / 100;
        uint32_t d = s.cnt3 > t ? s.cnt3 - t : t - s.cnt3;
        if (d < best_diff || (d == best_diff && s.cnt3 < t)) {
            best_diff = d;
            best = index;
        }
        if (s.cnt3 > t && index != MIXER_STEPS - 1)
            ++index;
        else if (s.cnt3 < t && index != 0)
            --index;
        c.op(phy_op::set_iqc, pmix_code(index));
    }
    // The mixer then walks one index at a time back to the best. The caller stores the returned
    // index as the new u.
    while (index != best) {
        index = index < best ? index + 1 : index - 1;
        c.op(phy_op::set_iqc, pmix_code(index));
    }
    return best;
}

int check_pattern(capture& c, pattern_list& list, int count, int n)
{
    // Each code is written as the pattern mask, and an entry counts as found when the sample has
    // any count. n carries on from the previous call, so the even and odd passes add up.
    for (int i = 0; i < count; ++i) {
        c.op(phy_op::set_pttrn_msk_cr1a_4_0, list.entries[i].code);
        auto s = c.sample(c.m.names.check_pattern);
        if (s.cnt1 != 0) {
            list.entries[i].found = 1;
            ++n;
        }
    }
    return n;
}

int cal_eye_measurement(capture& c, uint32_t top_pattern, uint32_t bottom_pattern)
{
    c.op(phy_op::set_pttrn_cr1a_4_0, top_pattern);
    // The top edge is searched at 93 percent and the bottom at 6 percent, and their midpoint is
    // returned with truncation. For example, 181 and 70 give 125.
    int top = scope_dac_search(c, {.percent = 93});
    c.op(phy_op::set_pttrn_cr1a_4_0, bottom_pattern);
    int bottom = scope_dac_search(c, {.percent = 6});
    return (top + bottom) / 2;
}

// The 1X measurement uses patterns 6 and 4, and the 0X measurement patterns 2 and 0.
int cal_1x_eye_measuerment(capture& c) { return cal_eye_measurement(c, 6, 4); }
int cal_0x_eye_measuerment(capture& c) { return cal_eye_measurement(c, 2, 0); }

// ---- searches, 32G kind -----------------------------------------------------------------

struct dac32_params {
    // This is for a 9-bit DAC. The search starts at 256 with a first step of 128 and clamps its
    // linear steps to 0..511.
    int start = 256;
    int binary = 8;
    int linear = 16;
    float fraction = 0.5f;
};

int e32_rx_scope_dac_search(capture& c, const dac32_params& prm)
{
    int cur = prm.start;
    c.op(phy_op::set_dac, uint32_t(cur));
    int step = 128;
    for (int i = 0; i < prm.binary; ++i) {
        auto s = c.sample(c.m.names.dac_search);
        // The error is cnt3 minus fraction times cnt1. With fraction 0 it is just cnt3, which
        // never goes negative, so the code only rises or holds.
        float e = float(s.cnt3) - float(s.cnt1) * prm.fraction;
        if (e > 0)
            cur += step;
        else if (e < 0)
            cur -= step;
        step /= 2;
        c.op(phy_op::set_dac, uint32_t(cur));
    }
    float best_err = 32767.0f;
    int best = cur;
    for (int i = 0; i < prm.linear; ++i) {
        auto s = c.sample(c.m.names.dac_search);
        float e = float(s.cnt3) - float(s.cnt1) * prm.fraction;
        int ie = int(e), ib = int(best_err);
        // The errors are compared as truncated integers. An equal magnitude of opposite sign also
        // replaces the best, so -3 displaces 3 and 3 displaces -3.
        if (std::abs(ie) < std::abs(ib) || ie == -ib) {
            best_err = e;
            best = cur;
        }
        if (e > 0)
            cur = cur + 1 > 511 ? 511 : cur + 1;
        else if (e < 0)
            cur = cur - 1 < 0 ? 0 : cur - 1;
        c.op(phy_op::set_dac, uint32_t(cur));
    }
    c.op(phy_op::set_dac, uint32_t(best));
    // The print shows the last code tried beside the best one.
    printf(c.m.dac_search_print, cur, best);
    return best;
}

uint32_t e32_scope_iqc_search(capture& c, uint32_t start)
{
    uint32_t index = start;
    c.op(phy_op::set_iqc, pmix_code(index));
    // The starting code is written twice before the first sample.
    c.op(phy_op::set_iqc, pmix_code(index));
    float best_err = 65535.0f;
    uint32_t best = index;
    for (int i = 0; i < 20; ++i) {
        auto s = c.sample(c.m.names.iqc_search);
        float e = float(s.cnt3) - float(s.cnt1) * 0.5f;
        int ie = int(e), ib = int(best_err);
        if (std::abs(ie) < std::abs(ib) || ie == -ib) {
            best_err = e;
            best = index;
        }
        if (e > 0 && index != MIXER_STEPS - 1)
            ++index;
        else if (e < 0 && index != 0)
            --index;
        c.op(phy_op::set_iqc, pmix_code(index));
    }
    // The walk back to the best index goes forward only, with wrap. For example, index 10 and best
    // 8 pass through 78 codes, 11..79 then 0..8.
    while (index != best) {
        index = (index + 1) % MIXER_STEPS;
        c.op(phy_op::set_iqc, pmix_code(index));
    }
    printf(c.m.iqc_search_print, int(index), int(best));
    return best;
}

// ---- the parts both kinds share ------------------------------------------------------

void receiver_config(capture& c, uint16_t& saved)
{
    // The FSM value is saved first and restored last, in reinit.
    saved = phy_disable_fsm(c.f(), c.task);
    // Bypass is read before any step that depends on it. select_scope, the bypass_reg steps and
    // the scope constants all use dfe_bypass.
    c.task.dfe_bypass = phy_check_rx_dfe_bypass(c.f(), c.task);
    // Rate must be known here, because it chooses the initial mixer code and later the phase
    // steps.
    phy_get_width_rate(c.f(), c.task);
    c.op(phy_op::select_scope);
    c.op(phy_op::switch_scope, 1);
    phy_switch_slicer(c.f(), c.task, 1);
    phy_switch_vco(c.f(), c.task, 1);
    c.op(phy_op::switch_iqc_ovrd, 1);
    uint32_t code = initial_pmix_code(c.task.rate);
    c.op(phy_op::set_pmix, code);
    // u is synced to the table index of the code written, or 0 if the code is not in the table.
    c.u = index_of_code(code);
    c.op(phy_op::fixed_config_stat);
}

void reinit(capture& c, uint16_t saved)
{
    // This undoes the configuration, and the saved FSM value goes back last. Both capture
    // algorithms call it on every return after receiver_config.
    c.op(phy_op::switch_dac_ctrl_ovrd, 0);
    phy_switch_vco(c.f(), c.task, 0);
    phy_switch_slicer(c.f(), c.task, 0);
    c.op(phy_op::switch_iqc_ovrd, 0);
    c.op(phy_op::switch_scope, 0);
    phy_restore_fsm(c.f(), c.task, saved);
}

// Clock phase alignment: find the high-correlation window (and with a fast lane its
// middle). stop_on_high: the 32G kind's second stage stops on a high sample.
void phase_alignment(capture& c, bool stop_on_high, bool announce_stage2)
{
    // j stays at ALIGN_TRIES when no sample ever exceeded 90 percent.
    int j = ALIGN_TRIES;
    for (int i = 0; i < ALIGN_TRIES; ++i) {
        auto s = c.sample(c.m.names.stag1);
        // High correlation means cnt3 above 90 percent of cnt1, with integer division. For
        // example, cnt1 2048 needs cnt3 above 1843.
        if (s.cnt3 > s.cnt1 * 90 / 100) {
            j = i;
            break;
        }
        c.walk_forward(ALIGN_WALK);
    }
    // Rates 0 and 1, or a failed first stage, leave the mixer where stage 1 stopped.
    if (c.task.rate < 2 || j == ALIGN_TRIES)
        return;
    if (announce_stage2)
        printf("phase_alignment_stag2\n");
    int s_end = ALIGN_TRIES;
    // Stage 2 continues from the first high sample. The 25G kind stops at the first sample below
    // 90 percent, the 32G kind at the next high one.
    for (int i = j; i < ALIGN_TRIES; ++i) {
        auto s = c.sample(c.m.names.stag23);
        bool high = s.cnt3 > s.cnt1 * 90 / 100;
        bool stop = stop_on_high ? high : s.cnt3 < s.cnt1 * 90 / 100;
        if (stop) {
            s_end = i;
            break;
        }
        c.walk_forward(ALIGN_WALK);
    }
    // This walks back to the middle of the window. For example, j = 3 and s_end = 9 gives 9 - 6 =
    // 3 moves of 40 steps, and an unfinished stage 2 uses s_end = 321.
    for (int k = 0; k < s_end - (j + s_end) / 2; ++k)
        c.walk_backward(ALIGN_WALK);
}

bool alloc_points(eye_task& task)
{
    try {
        // There is one grid per found pattern. A pattern count of 0 gives no grids, and the eye
        // loops then do nothing.
        task.points.assign(task.pattern_count, eye_grid());
    } catch (const std::bad_alloc&) {
        LOG_ERROR_AS("scope_sample", "task->points calloc Failed\n");
        return false;
    }
    for (uint16_t k = 0; k < task.pattern_count; ++k) {
        try {
            // Each grid is phase_count by dac_count zeros. On failure, grids already made are kept
            // and false is returned.
            task.points[k].assign(size_t(task.desc->phase_count) * task.desc->dac_count, 0.0f);
        } catch (const std::bad_alloc&) {
            LOG_ERROR_AS("scope_sample", "task->points[%d] calloc Failed\n", int(k));
            return false;
        }
    }
    return true;
}

void progress_dot()
{
    fputc('.', stdout);
    // The dot is flushed at once, so progress shows while each column is sampled.
    fflush(stdout);
}

// ---- 25G kind -----------------------------------------------------------------------

int scope_sample_25g(const scope_member& m, eye_task& task)
{
    capture c{m, task};
    const eye_desc& d = *task.desc;
    uint16_t saved = 0;
    receiver_config(c, saved);
    // The constants are picked after receiver_config has refreshed dfe_bypass.
    const scope_consts k = c.c25();

    // Duty-cycle correction.
    c.op(phy_op::switch_cal_comp, 1);
    c.op(phy_op::switch_slicer_cal, 0);
    c.op(phy_op::switch_cal_short, 0);
    c.op(phy_op::switch_cal_lpfbyp, 0);
    c.op(phy_op::set_cal_muxb_sel, 16);
    c.op(phy_op::set_iq_sense_sel, 0);
    c.op(phy_op::switch_iq_sense, 0);
    c.op(phy_op::init_sample_sel);
    c.op(phy_op::switch_dac_ctrl_ovrd, 1);
    // Only bit 0 of the data mask is counted, with pattern and correlation off.
    c.stat_config(1, 0, 0, 0, 0, 0, 0, 0);
    c.dac_at(k.dcc_diff_dac, 128);
    c.dac_at(k.dcc_cm_dac, 128);
    auto dcc = [&](uint32_t mode, uint32_t muxa, uint32_t dac, const dac_params& prm) {
        c.op(phy_op::set_cal_mode, mode);
        c.op(phy_op::select_cal_muxa, muxa);
        c.op(phy_op::select_dac_ctrl, dac);
        return scope_dac_search(c, prm);
    };
    // Each side first gets a binary-only search. The linear-only pass below then starts from each
    // result, because binary 0 keeps the start value.
    int diff = dcc(1, k.dcc_diff_muxa, k.dcc_diff_dac, {.linear = 0});
    int cm = dcc(3, k.dcc_cm_muxa, k.dcc_cm_dac, {.linear = 0});
    diff = dcc(1, k.dcc_diff_muxa, k.dcc_diff_dac, {.start = diff, .binary = 0});
    cm = dcc(3, k.dcc_cm_muxa, k.dcc_cm_dac, {.start = cm, .binary = 0});
    printf("DCC CALIBRATION: differential code = %d\n", diff);
    printf("DCC CALIBRATION: common-mode code = %d\n", cm);
    c.op(phy_op::reset_sample_sel);

    // Clock phase alignment.
    c.stat_config(0xFFFF, 0xF, 0, 0, 0, 1, 4, 1);
    c.dac_at(k.even_dac, 128);
    c.dac_at(k.odd_dac, 128);
    phase_alignment(c, false, false);

    // Phase calibration.
    c.op(phy_op::switch_cal_comp, 1);
    c.op(phy_op::set_cal_mode, 0);
    c.op(phy_op::switch_slicer_cal, 0);
    c.op(phy_op::switch_cal_short, 0);
    c.op(phy_op::switch_cal_lpfbyp, 1);
    c.op(phy_op::set_cal_muxb_sel, 17);
    c.op(phy_op::select_cal_muxa, 17);
    c.op(phy_op::switch_iq_sense, 1);
    c.stat_config(1, 0, 0, 0, 0, 0, 0, 0);
    // The IQ search runs only at rates 0 and 1. The phase code p is then derived from wherever u
    // ends up.
    if (task.rate < 2)
        c.u = scope_iqc_search(c, c.u);
    c.p = inverse_phase(c.u);

    // Which patterns the lane carries.
    c.op(phy_op::set_iq_sense_sel, 0);
    c.op(phy_op::switch_cal_comp, 1);
    c.op(phy_op::switch_cal_lpfbyp, 0);
    c.op(phy_op::select_cal_muxa, 0);
    c.op(phy_op::set_cal_muxb_sel, 0);
    c.op(phy_op::switch_cal_comp, 0);
    // The pattern check uses a fixed load of 2047, not the descriptor's sample count.
    c.op(phy_op::set_sc1_ld_val, 2047);
    c.op(phy_op::set_pttrn_msk_cr1a_4_0, 6);
    c.op(phy_op::set_sc_timer_mode, 1);
    c.op(phy_op::select_stat_rxclk, 1);
    c.op(phy_op::select_stat_src, 4);
    c.set_masks(0xAAAA, 0xA);
    // The even-bit pass and then the odd-bit pass each add to n.
    int n = check_pattern(c, *m.list, PATTERNS, 0);
    c.set_masks(0x5555, 0x5);
    n = check_pattern(c, *m.list, PATTERNS, n);
    // A code found on both sides counts 2. For example, all four on both sides gives 8 / 2 = 4,
    // and a code seen on one side adds only half.
    int patterns = n / 2;
    printf("PATTERN CHECK: patterns = %d\n", patterns);
    if (patterns != PATTERNS)
        printf(m.pattern_warning, patterns, PATTERNS);
    // This count limits how many grids are made and filled.
    task.pattern_count = uint16_t(patterns);

    // Slicer offsets (reported only).
    uint32_t pmask = task.dfe_bypass ? 2 : 6;
    struct slicer_side {
        const char* name;
        uint8_t dac;
        uint32_t mlow, mhigh;
    };
    for (slicer_side side : {slicer_side{"even", k.even_dac, 0xAAAA, 0xA},
                             slicer_side{"odd", k.odd_dac, 0x5555, 0x5}}) {
        c.op(phy_op::select_dac_ctrl, side.dac);
        c.op(phy_op::set_sc1_ld_val, c.ld());
        c.set_masks(side.mlow, side.mhigh);
        c.op(phy_op::set_pttrn_msk_cr1a_4_0, pmask);
        c.op(phy_op::set_sc_timer_mode, 0);
        c.op(phy_op::select_stat_rxclk, 1);
        c.op(phy_op::select_stat_src, 3);
        c.op(phy_op::switch_corr_mode, 0);
        printf("SLC CALIBRATION: %s 1X code = %d\n", side.name, cal_1x_eye_measuerment(c));
        if (!task.dfe_bypass)
            printf("SLC CALIBRATION: %s 0X code = %d\n", side.name, cal_0x_eye_measuerment(c));
    }

    // Eye plot.
    c.op(phy_op::set_sc1_ld_val, c.ld());
    c.set_masks(0xFFFF, 0xF);
    c.op(phy_op::set_sc_timer_mode, 0);
    c.op(phy_op::select_stat_rxclk, 1);
    // This later even-bit mask is the one in force during the sweep.
    c.set_masks(0xAAAA, 0xA);
    // A failed allocation still restores the receiver before returning -1.
    if (!alloc_points(task)) {
        reinit(c, saved);
        return -1;
    }
    // rstep is the phase move per column: 1 at rate 0 and 4 at rate 2.
    const uint32_t rstep = 1u << task.rate;
    uint16_t k_grid = 0;
    // Entries are taken from last to first (codes 0, 2, 4, 6), skipping those not found, until
    // pattern_count grids are filled.
    for (int e = PATTERNS - 1; e >= 0 && k_grid < task.pattern_count; --e) {
        const pattern_entry& entry = m.list->entries[e];
        if (!entry.found)
            continue;
        c.op(phy_op::set_pttrn_cr1a_4_0, entry.code);
        // Before each grid, the phase moves forward (35 / phs_step + 1) times by phs_step shifted
        // by rate. For example, phs_step 5 at rate 0 gives 8 moves of 5 codes.
        for (uint32_t i = 0; i < 35u / d.phs_step + 1; ++i) {
            c.p = (c.p + (uint32_t(d.phs_step) << task.rate)) % PHASE_CODES;
            c.walk_forward_to(c.p);
        }
        eye_grid& grid = task.points[k_grid];
        for (uint32_t col = 0; col < d.phase_count; ++col) {
            progress_dot();
            // Each column first moves p back by rstep, wrapping, so p 0 with rstep 4 becomes 66.
            c.p = (c.p + PHASE_CODES - rstep % PHASE_CODES) % PHASE_CODES;
            c.walk_backward_to(c.p);
            for (uint32_t row = 0; row < d.dac_count; ++row) {
                // Row r samples DAC code r times dac_step on both the even and the odd DAC.
                uint32_t code = row * d.dac_step;
                c.dac_at(k.even_dac, code);
                c.dac_at(k.odd_dac, code);
                auto s = c.sample(m.names.sweep);
                // The grid is stored row by DAC row, at col + row * phase_count. A sample with
                // cnt1 0 stores raw cnt3.
                grid[col + size_t(row) * d.phase_count] =
                    s.cnt1 ? float(s.cnt3) / float(s.cnt1) : float(s.cnt3);
            }
        }
        // After the grid, the phase moves forward by (35 / phs_step) * 2 + 1 steps of rstep.
        for (uint32_t i = 0; i < (35u / d.phs_step) * 2 + 1; ++i) {
            c.p = (c.p + rstep) % PHASE_CODES;
            c.walk_forward_to(c.p);
        }
        ++k_grid;
    }
    // This ends the line of progress dots.
    fputc('\n', stdout);
    reinit(c, saved);
    return 0;
}

// ---- 32G kind -----------------------------------------------------------------------

struct slicer_info {
    uint8_t bypass;
    // single is set when either the even or the odd pass found exactly one pattern code.
    bool single;
};

int e32_cal_1x_eye_measuerment(capture& c, const slicer_info& info, uint32_t code)
{
    c.op(phy_op::set_pttrn_cr1a_4_0, 6);
    if (c.m.quiet_32g)
        LOG_DEBUG_AS("e32_cal_1x_eye_measuerment", "NYQUIST PATTERN CHECK\n");
    else
        printf("NYQUIST PATTERN CHECK\n");
    // This walk is 40 mixer steps shifted by rate, for example 160 at rate 2.
    int w = int(ALIGN_WALK) << c.task.rate;
    while (w < 0)
        w += 80;
    // A single-sided lane whose code has bit 1 clear (4 or 0) is shifted. The net mixer move is +w
    // when shifted, -w when single without a shift, and 0 otherwise, with p left unchanged.
    bool shift = info.single && !(code & 2);
    if (shift) {
        c.walk_forward(uint32_t(w));
        c.op(phy_op::set_pttrn_cr1a_4_0, code);
    }
    // Both edges use fraction 0, so the search settles on codes where cnt3 reaches 0 and climbs
    // past them.
    int top = e32_rx_scope_dac_search(c, {.fraction = 0.0f});
    c.op(phy_op::set_pttrn_cr1a_4_0, 4);
    if (info.single) {
        c.walk_backward(uint32_t(w));
        c.op(phy_op::set_pttrn_cr1a_4_0, code);
    }
    if (c.m.quiet_32g)
        LOG_DEBUG_AS("e32_cal_1x_eye_measuerment", "1X EYE MEASUREMENT RUN BINARY SEARCH bot\n");
    else
        printf("1X EYE MEASUREMENT RUN BINARY SEARCH bot\n");
    int bottom = e32_rx_scope_dac_search(c, {.fraction = 0.0f});
    if (shift)
        c.walk_forward(uint32_t(w));
    return (top + bottom) / 2;
}

int e32_cal_0x_eye_measuerment(capture& c, const slicer_info& info)
{
    // Under bypass or on a single-sided lane, this returns 0 without sampling.
    if (info.bypass == 1 || info.single)
        return 0;
    c.op(phy_op::set_pttrn_cr1a_4_0, 2);
    int top = e32_rx_scope_dac_search(c, {.fraction = 0.0f});
    c.op(phy_op::set_pttrn_cr1a_4_0, 0);
    int bottom = e32_rx_scope_dac_search(c, {.fraction = 0.0f});
    return (top + bottom) / 2;
}

int scope_sample_32g(const scope_member& m, eye_task& task)
{
    capture c{m, task};
    const eye_desc& d = *task.desc;
    // The FSM check result is unused. Only the register read happens.
    phy_check_fsm(c.f(), task);
    uint16_t saved = 0;
    receiver_config(c, saved);
    const scope_consts k = c.c32();

    // Duty-cycle correction.
    c.op(phy_op::switch_cal_comp, 1);
    c.op(phy_op::switch_slicer_cal, 0);
    c.op(phy_op::switch_cal_lpfbyp_en_ovrd, 1);
    c.op(phy_op::switch_cal_lpfbyp, 0);
    c.op(phy_op::set_cal_muxb_sel, 30);
    c.op(phy_op::set_iq_sense_sel, 0);
    c.op(phy_op::switch_iq_sense, 0);
    c.op(phy_op::init_sample_sel);
    c.op(phy_op::switch_dac_ctrl_ovrd, 1);
    c.stat_config(1, 0, 0, 0, 0, 0, 0, 0);
    c.dac_at(k.dcc_diff_dac, 256);
    c.dac_at(k.dcc_cm_dac, 256);
    auto dcc = [&](uint32_t mode, uint32_t muxa, uint32_t dac, const dac32_params& prm) {
        c.op(phy_op::set_cal_mode, mode);
        c.op(phy_op::select_cal_muxa, muxa);
        c.op(phy_op::select_dac_ctrl, dac);
        return e32_rx_scope_dac_search(c, prm);
    };
    // Seven binary rounds from 256 use steps 128 down to 2, so the coarse code is even, between 2
    // and 510.
    int diff = dcc(1, k.dcc_diff_muxa, k.dcc_diff_dac, {.binary = 7, .linear = 0});
    int cm = dcc(3, k.dcc_cm_muxa, k.dcc_cm_dac, {.binary = 7, .linear = 0});
    diff = dcc(1, k.dcc_diff_muxa, k.dcc_diff_dac, {.start = diff, .binary = 0});
    cm = dcc(3, k.dcc_cm_muxa, k.dcc_cm_dac, {.start = cm, .binary = 0});
    LOG_DEBUG_AS("e32_scope_sample", "DCC CALIBRATION: differential code = %d\n", diff);
    LOG_DEBUG_AS("e32_scope_sample", "DCC CALIBRATION: common-mode code = %d\n", cm);
    c.op(phy_op::reset_sample_sel);

    // Bit alignment.
    c.stat_config(0xFFFF, 0xF, 0, 0, 0, 1, 4, 1);
    c.dac_at(k.even_dac, 256);
    c.dac_at(k.odd_dac, 256);
    // The second alignment stage stops on a high sample. Its heading is printed unless the member
    // is quiet.
    phase_alignment(c, true, !m.quiet_32g);

    // Phase calibration.
    c.op(phy_op::switch_cal_comp, 1);
    c.op(phy_op::set_cal_mode, 0);
    c.op(phy_op::switch_slicer_cal, 0);
    c.op(phy_op::switch_cal_lpfbyp_en_ovrd, 1);
    c.op(phy_op::switch_cal_lpfbyp, 1);
    c.op(phy_op::set_cal_muxb_sel, 31);
    c.op(phy_op::select_cal_muxa, 31);
    c.op(phy_op::switch_iq_sense, 1);
    c.stat_config(1, 0, 0, 0, 0, 0, 0, 0);
    if (task.rate < 2)
        c.u = e32_scope_iqc_search(c, c.u);
    c.p = inverse_phase(c.u);

    // Even and odd pattern check.
    c.op(phy_op::set_iq_sense_sel, 0);
    c.op(phy_op::switch_cal_comp, 0);
    c.op(phy_op::switch_cal_lpfbyp, 0);
    c.op(phy_op::switch_cal_lpfbyp_en_ovrd, 0);
    c.op(phy_op::select_cal_muxa, 0);
    c.op(phy_op::set_cal_muxb_sel, 0);
    c.op(phy_op::set_sc1_ld_val, c.ld());
    c.op(phy_op::set_pttrn_msk_cr1a_4_0, 6);
    c.op(phy_op::set_sc_timer_mode, 1);
    c.op(phy_op::select_stat_rxclk, 1);
    c.op(phy_op::select_stat_src, 4);
    c.op(phy_op::switch_corr_mode, 0);
    // Each side records its found codes in list order, so lists[side][0] is the first code found
    // among 6, 4, 2 and 0.
    uint8_t lists[2][PATTERNS];
    int counts[2] = {0, 0};
    const uint32_t masks[2][2] = {{0xAAAA, 0xA}, {0x5555, 0x5}};
    for (int side = 0; side < 2; ++side) {
        c.set_masks(masks[side][0], masks[side][1]);
        for (pattern_entry& entry : m.list->entries) {
            c.op(phy_op::set_pttrn_cr1a_4_0, entry.code);
            auto s = c.sample(m.names.check_pattern);
            if (s.cnt1 != 0) {
                entry.found = 1;
                lists[side][counts[side]++] = entry.code;
            }
        }
    }
    int patterns = (counts[0] + counts[1]) / 2;
    slicer_info info{task.dfe_bypass, counts[0] == 1 || counts[1] == 1};
    printf("PATTERN CHECK: patterns = %d\n", patterns);
    if (patterns != PATTERNS)
        printf(m.pattern_warning, patterns, PATTERNS);
    task.pattern_count = uint16_t(patterns);

    // Slicer offsets (debug lines only).
    uint32_t pmask = (task.dfe_bypass || info.single) ? 2 : 6;
    const uint8_t dacs[2] = {k.even_dac, k.odd_dac};
    const char* names[2] = {"even", "odd"};
    for (int side = 0; side < 2; ++side) {
        c.op(phy_op::select_dac_ctrl, dacs[side]);
        c.op(phy_op::set_sc1_ld_val, c.ld());
        c.set_masks(masks[side][0], masks[side][1]);
        c.op(phy_op::set_pttrn_msk_cr1a_4_0, pmask);
        c.op(phy_op::set_sc_timer_mode, 0);
        c.op(phy_op::select_stat_rxclk, 1);
        c.op(phy_op::select_stat_src, 3);
        c.op(phy_op::switch_corr_mode, 0);
        // A side with nothing found measures with code 0.
        uint32_t first = counts[side] ? lists[side][0] : 0;
        int one = e32_cal_1x_eye_measuerment(c, info, first);
        LOG_DEBUG_AS("e32_scope_sample", "SLC CALIBRATION: %s 1X code = %d\n", names[side], one);
        // A single-sided lane always logs 0X as 0, because the measurement returns 0 for it.
        if (task.dfe_bypass == 0 || info.single) {
            int zero = e32_cal_0x_eye_measuerment(c, info);
            LOG_DEBUG_AS("e32_scope_sample", "SLC CALIBRATION: %s 0X code = %d\n", names[side],
                         zero);
        }
    }

    if (!alloc_points(task)) {
        reinit(c, saved);
        return -1;
    }
    const uint32_t rstep = 1u << task.rate;
    uint16_t k_grid = 0;
    for (int e = PATTERNS - 1; e >= 0 && k_grid < task.pattern_count; --e) {
        const pattern_entry& entry = m.list->entries[e];
        if (!entry.found)
            continue;
        // Before each grid, a correlation sample under the alignment settings is printed.
        // corr_norm is 0 when nothing was sampled.
        c.stat_config(0xFFFF, 0xF, 0, 0, 0, 1, 4, 1);
        c.dac_at(k.even_dac, 256);
        c.dac_at(k.odd_dac, 256);
        auto a = c.sample(m.names.alignment_check);
        printf("EYE PLOT: pattern = %i, corr_norm = %2.2f, corr = %d, samp = %d\n",
               int(entry.code), a.cnt1 ? double(a.cnt3) / a.cnt1 : 0.0, int(a.cnt3),
               int(a.cnt1));
        c.stat_config(0xFFFF, 0xF, 0, 6, 0, 1, 4, 1);
        // data_parity 2 counts all bits, 1 the 0xAAAA bits, and any other value the 0x5555 bits.
        if (d.data_parity == 2)
            c.set_masks(0xFFFF, 0xF);
        else if (d.data_parity == 1)
            c.set_masks(0xAAAA, 0xA);
        else
            c.set_masks(0x5555, 0x5);
        c.op(phy_op::set_pttrn_cr1a_4_0, entry.code);
        for (uint32_t i = 0; i < 35u / d.phs_step + 1; ++i) {
            c.p = (c.p + (uint32_t(d.phs_step) << task.rate)) % PHASE_CODES;
            c.walk_forward_to(c.p);
        }
        eye_grid& grid = task.points[k_grid];
        for (uint32_t col = 0; col < d.phase_count; ++col) {
            progress_dot();
            c.p = (c.p + PHASE_CODES - rstep % PHASE_CODES) % PHASE_CODES;
            c.walk_backward_to(c.p);
            for (uint32_t row = 0; row < d.dac_count; ++row) {
                uint32_t code = row * d.dac_step;
                c.dac_at(k.even_dac, code);
                c.dac_at(k.odd_dac, code);
                // Sweep samples get 600 polls, twice the default.
                auto s = c.sample(m.names.sweep, SWEEP_POLLS_32G);
                // A point without samples holds nothing: 0, not a division by zero.
                grid[col + size_t(row) * d.phase_count] =
                    s.cnt1 ? float(s.cnt3) / float(s.cnt1) : 0.0f;
            }
        }
        // The phase moves forward phase_count - 35 / phs_step - 1 times. For example, 64 columns
        // with phs_step 5 gives 56 moves, and a negative count moves nothing.
        int center = int(d.phase_count) - int(35u / d.phs_step) - 1;
        for (int i = 0; i < center; ++i) {
            c.p = (c.p + rstep) % PHASE_CODES;
            c.walk_forward_to(c.p);
        }
        ++k_grid;
    }
    // Unlike the 25G kind, no newline follows the progress dots.
    reinit(c, saved);
    return 0;
}

// ---- entries ------------------------------------------------------------------------

int scope_entry(const scope_member& m, eye_task& task, int (*routine)(const scope_member&, eye_task&))
{
    // An inactive lane stops before any register is changed, and task.active records the result.
    task.active = uint8_t(phy_lane_active(*m.fam, task));
    if (!task.active) {
        if (m.inactive_is_error)
            LOG_ERROR_AS(m.entry, "PHY%d Lane%d not active\n", int(task.phy_index),
                         int(task.lane_index));
        else
            printf("[WARNING]: PHY%d Lane%d not active\n", int(task.phy_index),
                   int(task.lane_index));
        return -1;
    }
    dump_eye_desc(*task.desc);
    try {
        // The combined buffer is phase_count by dac_count zeros. It is allocated before the
        // capture, and a failure stops the capture.
        task.points_combine.assign(size_t(task.desc->phase_count) * task.desc->dac_count, 0.0f);
    } catch (const std::bad_alloc&) {
        LOG_ERROR_AS(m.entry, "task->points_combine calloc Failed\n");
        return -1;
    }
    // A non-zero result is passed on as is, skipping the state read, valid and the dump.
    int rc = routine(m, task);
    if (rc != 0)
        return rc;
    // The equaliser state is read after reinit has restored the receiver.
    phy_read_state(*m.fam, task);
    task.valid = 1;
    dump_task(task);
    return 0;
}

}  // namespace

// Three members share the 25G algorithm and two the 32G one. They differ only in their data rows.
int do_scope_e25g_v2(eye_task& task) { return scope_entry(member_e25g, task, scope_sample_25g); }
int do_scope_25g_c10_v2(eye_task& task) { return scope_entry(member_c10, task, scope_sample_25g); }
int do_scope_25g_xtrl_v2(eye_task& task) { return scope_entry(member_xtrl25, task, scope_sample_25g); }
int do_scope_32g_v2(eye_task& task) { return scope_entry(member_e32g, task, scope_sample_32g); }
int do_scope_32g_xtrl_v2(eye_task& task) { return scope_entry(member_xtrl32, task, scope_sample_32g); }

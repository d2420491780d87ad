// The receiver of each DXIO PCIe lane with its built-in scope.
//
// The lane carries an NRZ signal. The level of a bit is centre +/- A (its own value)
// +/- isi (the bit before it, one post-cursor); between bits the level moves to the
// next bit's within a rise time, at a crossing time spread uniformly over the part of
// the unit interval (UI) that the eye does not cover (deterministic jitter), and
// Gaussian noise is added. The main cursor A is chosen so that the inner opening of
// the eye, with both neighbours' post-cursors taken into account, is the configured
// height; the jitter leaves the configured width open at the centre threshold.
//
// The scope counts, over the loaded number of samples (bits 14:0 of the control
// register + 1), how many bits of the selected slots (data mask) and pattern (the bit
// before and the bit itself, under the pattern mask) lie above the threshold DAC at
// the sampling phase of the phase mixer. Its other sources: the duty-cycle comparators
// (calibration mode 1 differential, 3 common-mode: above while the DAC is below the
// lane's offset), the IQ-sense comparator (above while the mixer is before the eye
// centre) and, in correlation mode, how often the scope's decision agrees with the
// data path's decision of the filtered bit. The phase mixer rotates and wraps: a full
// turn comes back to the same sampling instant relative to the data path's.
//
// The PCIe lanes of a card and the lanes of its chip-to-chip (xTRL) links have such a
// receiver; so have the xTRL lanes of a QRB switch. The model claims the lane area
// (0x2000..0x3FFF) of every PHY of those PCS blocks; the PHY's other registers
// (identity, state machine, figures of merit, link controller) are not the
// receiver's.
//
// Configuration: key "eye" of the card or switch (see sim/README.md), per PCIe lane
// overrides in "eye.lanes" {"<lane>": {...}}, per xTRL link in "eye.links".
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/card.h"

namespace sim {
namespace {

constexpr int LANES = 16;
constexpr int LANES_PER_PHY = 4;
constexpr int MIXER_STEPS = 80;
constexpr int MIXER_PHASES = 70;
constexpr double COLUMNS_PER_TWO_UI = 71.0;
constexpr int JITTER_POINTS = 8;
constexpr double RISE_TIME_UI = 0.1;
constexpr double DCC_SPREAD = 0.7;   // codes, comparator noise of the calibration
constexpr uint16_t SAMPLE_DONE = 0x8000;
constexpr uint16_t COUNT_MASK = 0x7FFF;
constexpr uint16_t LANE_ACTIVE = 0x04;     // low byte AND 0x64 = 0x04
constexpr uint16_t LANE_INACTIVE = 0x24;
constexpr uint8_t NO_BIT = 16;

// Lane registers of a PHY live from 0x2000 of the PHY, one block of lane_stride per
// lane, up to the adaptation state machine's registers at 0x4000.
constexpr uint32_t LANE_AREA = 0x2000;
constexpr uint32_t LANE_AREA_SIZE = 0x2000;

// Every 16-bit lane register of a PHY kind (offsets as from lane 0's block): the
// scope, statistics, calibration, slicer, DAC, phase-mixer and sample-select
// controls, the width/rate and bypass overrides, the status registers and the
// equaliser state.
constexpr uint16_t e25g_lane_regs[] = {
    0x200E, 0x2010, 0x201A, 0x2032, 0x203A, 0x20BE, 0x20C0, 0x20C2, 0x20C4, 0x20C6, 0x20C8, 0x20CA,
    0x20CC, 0x2100, 0x2102, 0x2104, 0x2106, 0x2108, 0x210A, 0x210C, 0x2114, 0x211C, 0x211E, 0x2120,
    0x2122, 0x2124, 0x2162, 0x216E, 0x2172, 0x2176, 0x217A, 0x217C, 0x2182, 0x2186, 0x2188, 0x218A,
    0x218C, 0x218E, 0x2190, 0x2194, 0x2196, 0x2198,
};
constexpr uint16_t e32g_lane_regs[] = {
    0x2040, 0x2042, 0x2052, 0x2062, 0x2070, 0x2164, 0x2166, 0x2168, 0x216A, 0x216C, 0x216E, 0x2170,
    0x2172, 0x2200, 0x2202, 0x2204, 0x2206, 0x2208, 0x220A, 0x220C, 0x2218, 0x2220, 0x2222, 0x2224,
    0x2226, 0x2228, 0x222A, 0x223C, 0x223E, 0x2240, 0x22AA, 0x22B6, 0x22BA, 0x22BC, 0x22C0, 0x22C4,
    0x22C6, 0x22CE, 0x22D2, 0x22D4, 0x22D6, 0x22D8, 0x22DA, 0x22DC, 0x22E0, 0x22E2, 0x22E4,
};
// The 25G C10 PHY: no phase mixer, no IQ sense, calibration and scope elsewhere.
constexpr uint16_t c10_lane_regs[] = {
    0x200E, 0x2010, 0x202A, 0x20D6, 0x20D8, 0x20DA, 0x20DC, 0x20DE, 0x20E0, 0x20E2, 0x20E4, 0x2100,
    0x2102, 0x2104, 0x2106, 0x2108, 0x210A, 0x210C, 0x2114, 0x211C, 0x211E, 0x2120, 0x2122, 0x2124,
    0x2152, 0x2158, 0x215C, 0x215E, 0x2160, 0x2162, 0x2168, 0x2170,
};

// Register layout of one PHY kind's receiver (lane register offsets).
struct rx_layout {
    uint32_t lane_stride;
    uint16_t ctrl, status, cnt3, mask_lo, pattern, stat;
    uint8_t corr_bit;
    uint16_t cal;
    uint8_t cal_mode_shift;
    uint16_t iq_sense;   // 0: none
    uint16_t dac;
    uint8_t dac_bits;
    uint16_t pmix, pmix_bypass;   // 0: no phase mixer
    uint16_t lane_status;
    uint8_t rate_shift, rate_bits, bypass_bit;
    uint16_t att, vga, pole_boost;
    uint8_t pole_shift, pole_bits;
    uint16_t tap1;
    uint8_t tap1_valid, tap2_valid;
    double mv_per_code;
    std::span<const uint16_t> regs;   // every lane register
    uint16_t fom = 0;   // the lane's receiver figure of merit (bits 7:0), beyond the lane area

    // Whether the 32-bit word at this lane offset holds a register of the lane.
    constexpr bool has_word(uint32_t off) const
    {
        for (uint16_t r : regs)
            if ((r & ~3u) == off)
                return true;
        return false;
    }
};

constexpr rx_layout with_fom(rx_layout l, uint16_t fom)
{
    l.fom = fom;
    return l;
}
constexpr rx_layout palen_rx = with_fom(rx_layout{0x200, 0x2100, 0x210C, 0x2114, 0x2102, 0x2104, 0x2108, 5,
                             0x2172, 13, 0x2186, 0x2176, 8, 0x2188, 0x218C, 0x2032, 7, 3, 13,
                             0x20BE, 0x20C0, 0x20C2, 10, 2, 0x20C4, 13, 12, 2.55, e25g_lane_regs}, 0x6036);
// The RT-family PHY keeps its DFE bypass status one bit higher.
constexpr rx_layout with_bypass_bit(rx_layout l, uint8_t bit)
{
    l.bypass_bit = bit;
    return l;
}
constexpr rx_layout rt_rx = with_bypass_bit(palen_rx, 14);
constexpr rx_layout grv_rx = with_fom(rx_layout{0x400, 0x2200, 0x220C, 0x2218, 0x2202, 0x2204, 0x2208, 6,
                           0x22BA, 4, 0x22D2, 0x22C0, 9, 0x22D4, 0x22D8, 0x2062, 7, 3, 13,
                           0x2164, 0x2166, 0x2168, 10, 2, 0x216A, 14, 13, 1.86, e32g_lane_regs}, 0x4036);
constexpr rx_layout c10_rx = with_fom(rx_layout{0x200, 0x2100, 0x210C, 0x2114, 0x2102, 0x2104, 0x2108, 5,
                           0x215C, 13, 0, 0x215E, 8, 0, 0, 0x202A, 7, 2, NO_BIT,
                           0x20D6, 0x20D8, 0x20DA, 10, 3, 0x20DC, 13, 12, 2.55, c10_lane_regs}, 0x6022);

// The registers the receiver reacts to are among the lane's registers, and four
// lanes fit the lane area.
constexpr bool consistent(const rx_layout& l)
{
    const uint16_t used[] = {l.ctrl, l.status, l.cnt3, l.mask_lo, l.pattern, l.stat, l.cal, l.dac,
                             l.lane_status, l.att, l.vga, l.pole_boost, l.tap1};
    for (uint16_t r : used)
        if (!l.has_word(r & ~3u) || r < LANE_AREA || r >= LANE_AREA + l.lane_stride)
            return false;
    for (uint16_t r : {l.iq_sense, l.pmix, l.pmix_bypass})
        if (r && !l.has_word(r & ~3u))
            return false;
    for (uint16_t r : l.regs)
        if (r < LANE_AREA || r >= LANE_AREA + l.lane_stride)
            return false;
    return l.lane_stride * LANES_PER_PHY <= LANE_AREA_SIZE;
}
static_assert(consistent(palen_rx) && consistent(rt_rx) && consistent(grv_rx) && consistent(c10_rx));

// PHYs of one PCS block, side by side; lanes of a block are numbered PHY x 4 + lane.
struct rx_block {
    uint32_t base;
    uint8_t phys;
    uint32_t phy_stride;
    int link;   // xTRL link of the block; -1: the card's PCIe lanes
};

constexpr rx_block pcie_blocks[] = {{0x11e00000, 4, 0x20000, -1}};
constexpr rx_block c10_blocks[] = {{0x11e80000, 4, 0x20000, -1}};
// TN-5200 links: 0 and 1 at 0x11a/0x11b, the others from 0x120 on, two PHYs each.
constexpr rx_block tn5200_links[] = {
    {0x11a00000, 2, 0x40000, 0}, {0x11b00000, 2, 0x40000, 1}, {0x12000000, 2, 0x40000, 2},
    {0x12100000, 2, 0x40000, 3}, {0x12200000, 2, 0x40000, 4}, {0x12300000, 2, 0x40000, 5},
    {0x12400000, 2, 0x40000, 6},
};
// The Palen board's chip: four links, the first two with four PHYs.
constexpr rx_block palen_links[] = {
    {0x11a00000, 4, 0x20000, 0}, {0x11b00000, 4, 0x20000, 1}, {0x11c00000, 1, 0x20000, 2},
    {0x11d00000, 1, 0x20000, 3},
};
// A QRB switch: eight links 1 MiB apart from 0x5a100000, two PHYs each.
constexpr rx_block qrb_links[] = {
    {0x5a100000, 2, 0x40000, 0}, {0x5a200000, 2, 0x40000, 1}, {0x5a300000, 2, 0x40000, 2},
    {0x5a400000, 2, 0x40000, 3}, {0x5a500000, 2, 0x40000, 4}, {0x5a600000, 2, 0x40000, 5},
    {0x5a700000, 2, 0x40000, 6}, {0x5a800000, 2, 0x40000, 7},
};

// What a device carries, by its device ID.
struct chip_rx {
    std::span<const uint16_t> device_ids;
    const rx_layout* layout;
    std::span<const rx_block> blocks;
    bool seed_status;   // xTRL lanes: their status is this model's (active unless told)
};
// Lists of their own length: a padded array would give device ID 0 every row.
constexpr uint16_t tn5200_ids[] = {0x6310, 0x6320};
constexpr uint16_t palen_board_ids[] = {0x54B7};
constexpr uint16_t qrb_ids[] = {0xA110, 0xA120, 0x0001};
constexpr chip_rx chips[] = {
    {tn5200_ids, &grv_rx, pcie_blocks, false},
    {tn5200_ids, &c10_rx, c10_blocks, false},
    {tn5200_ids, &grv_rx, tn5200_links, true},
    {palen_board_ids, &palen_rx, palen_links, true},
    {qrb_ids, &grv_rx, qrb_links, true},
};
// Cards without an entry of their own: the 25G PHY by device type.
constexpr chip_rx palen_pcie{{}, &palen_rx, pcie_blocks, false};
constexpr chip_rx rt_pcie{{}, &rt_rx, pcie_blocks, false};

// Phase-mixer codes in the order the mixer turns; every eighth step repeats a phase.
constexpr std::array<uint8_t, MIXER_STEPS> mixer_codes()
{
    std::array<uint8_t, MIXER_STEPS> t{};
    // Groups of eight steps: starting code and direction.
    constexpr int starts[10] = {78, 48, 46, 16, 14, 144, 142, 112, 110, 80};
    for (int g = 0; g < 10; ++g)
        for (int i = 0; i < 8; ++i)
            t[size_t(g * 8 + i)] = uint8_t(g % 2 == 0 ? starts[g] - 2 * i : starts[g] + 2 * i);
    return t;
}
constexpr auto MIXER_CODES = mixer_codes();

int mixer_step_of(uint8_t code)
{
    for (int u = 0; u < MIXER_STEPS; ++u)
        if (MIXER_CODES[size_t(u)] == code)
            return u;
    return -1;
}
int phase_of_step(int u) { return u >= MIXER_STEPS - 1 ? 0 : u - u / 8; }

// The lane as configured.
struct lane_cfg {
    double height = 100;       // DAC codes of inner opening
    double width = 0.6;        // UI open at the centre threshold
    double centre_phase = 34;  // mixer phase (0..69) of the eye centre
    double centre_dac = -1;    // -1: the middle of the DAC range
    double noise = 1.0;        // Gaussian, DAC codes (sigma)
    double isi = 10;           // post-cursor, DAC codes
    double dcc_diff = -1, dcc_cm = -1;   // duty-cycle comparator offsets, DAC codes
    double slicer_offset = 0;
    double iq_spread = 1.0;    // mixer steps
    std::array<bool, 4> pattern_present{true, true, true, true};   // by (prev, cur)
    bool never_completes = false;
    bool active = true;        // xTRL lanes: the status register says active
    double fom = 200;          // xTRL lanes: the receiver's figure of merit
};

double number_key(const nlohmann::json& o, const char* key, double dflt, double lo, double hi,
                  const std::string& where)
{
    if (!o.contains(key))
        return dflt;
    const nlohmann::json& v = o[key];
    double d;
    if (v.is_number())
        d = v.get<double>();
    else
        d = double(json_number(v, where + "." + key));
    if (!(d >= lo && d <= hi))
        throw ConfigError(where + "." + key + ": out of range " + std::to_string(lo) + ".." +
                          std::to_string(hi));
    return d;
}

void apply(lane_cfg& c, const nlohmann::json& o, const std::string& where)
{
    if (!o.is_object())
        throw ConfigError(where + ": expected an object");
    c.height = number_key(o, "height", c.height, -1000, 1000, where);
    if (o.contains("height_mv"))
        c.height = -12345;   // resolved per PHY kind (mV per code)
    c.width = number_key(o, "width", c.width, 0, 1, where);
    c.centre_phase = number_key(o, "centre_phase", c.centre_phase, 0, 69, where);
    c.centre_dac = number_key(o, "centre_dac", c.centre_dac, -1, 511, where);
    c.noise = number_key(o, "noise", c.noise, 0, 100, where);
    c.isi = number_key(o, "isi", c.isi, 0, 200, where);
    c.dcc_diff = number_key(o, "dcc_differential", c.dcc_diff, -1, 511, where);
    c.dcc_cm = number_key(o, "dcc_common_mode", c.dcc_cm, -1, 511, where);
    c.slicer_offset = number_key(o, "slicer_offset", c.slicer_offset, -100, 100, where);
    c.iq_spread = number_key(o, "iq_spread", c.iq_spread, 0.1, 20, where);
    c.fom = number_key(o, "fom", c.fom, 0, 255, where);
    if (c.fom != std::floor(c.fom))
        throw ConfigError(where + ".fom: expected a whole number 0..255");
    if (o.contains("patterns")) {
        const nlohmann::json& p = o["patterns"];
        if (!p.is_array())
            throw ConfigError(where + ".patterns: expected a list of pattern codes");
        c.pattern_present.fill(false);
        for (const nlohmann::json& v : p) {
            uint64_t code = json_number(v, where + ".patterns");
            if (code > 6 || code % 2)
                throw ConfigError(where + ".patterns: codes are 0, 2, 4, 6");
            c.pattern_present[code / 2] = true;
        }
    }
    auto flag = [&](const char* key, bool& out) {
        if (!o.contains(key))
            return;
        if (!o[key].is_boolean())
            throw ConfigError(where + "." + key + ": expected true or false");
        out = o[key].get<bool>();
    };
    flag("sample_never_completes", c.never_completes);
    flag("active", c.active);
}

// The lanes of one block as configured: "eye" for all, then the block's overrides
// ("eye.lanes" by PCIe lane, "eye.links" by xTRL link).
std::vector<lane_cfg> lane_configs(const nlohmann::json& dev_cfg, double mv_per_code,
                                   const rx_block& block)
{
    const size_t count = size_t(block.phys) * LANES_PER_PHY;
    std::vector<lane_cfg> out(count);
    if (!dev_cfg.contains("eye"))
        return out;
    const nlohmann::json& eye = dev_cfg["eye"];
    auto resolve_mv = [&](lane_cfg& c, const nlohmann::json& o, const std::string& where) {
        if (o.contains("height_mv"))
            c.height = number_key(o, "height_mv", 0, -2000, 2000, where) / mv_per_code;
    };
    lane_cfg all;
    apply(all, eye, "eye");
    resolve_mv(all, eye, "eye");
    std::fill(out.begin(), out.end(), all);
    const char* key = block.link < 0 ? "lanes" : "links";
    if (!eye.contains(key))
        return out;
    const nlohmann::json& over = eye[key];
    const std::string where = std::string("eye.") + key;
    if (!over.is_object())
        throw ConfigError(where + ": expected an object keyed by " +
                          (block.link < 0 ? "lane" : "link") + " number");
    const int limit = block.link < 0 ? LANES : 8;
    for (auto it = over.begin(); it != over.end(); ++it) {
        int n = -1;
        try {
            size_t used = 0;
            n = std::stoi(it.key(), &used);
            if (used != it.key().size())
                n = -1;
        } catch (...) {
        }
        if (n < 0 || n >= limit)
            throw ConfigError(where + "." + it.key() + ": " + (block.link < 0 ? "lanes are 0..15" : "links are 0..7"));
        const std::string w = where + "." + it.key();
        if (block.link < 0) {
            if (size_t(n) < count) {
                apply(out[size_t(n)], it.value(), w);
                resolve_mv(out[size_t(n)], it.value(), w);
            }
        } else if (n == block.link) {
            for (lane_cfg& c : out) {
                apply(c, it.value(), w);
                resolve_mv(c, it.value(), w);
            }
        }
    }
    return out;
}

// Weighted levels of the sampled bit at one phase, for one pattern filter.
struct level_set {
    struct entry {
        double level;
        double weight;   // weights sum to 1
        bool data_bit;   // the bit the data path decided (the filtered one)
    };
    std::vector<entry> levels;
    double match = 0;    // share of bits the filter passes
};

class Receiver {
public:
    Receiver(const rx_layout& l, const lane_cfg& c) : l_(l), c_(c)
    {
        dac_range_ = 1u << l.dac_bits;
        centre_ = c.centre_dac >= 0 ? c.centre_dac : dac_range_ / 2.0;
        dcc_diff_ = c.dcc_diff >= 0 ? c.dcc_diff : centre_ + 3;
        dcc_cm_ = c.dcc_cm >= 0 ? c.dcc_cm : centre_ - 3;
        // A negative opening is a closed one: the levels meet, they do not swap.
        main_ = std::max(c.height, 0.0) / 2 + c.isi;
    }

    uint16_t status = 0;
    uint16_t cnt3 = 0;
    uint16_t cnt1 = 0;

    // The mixer turned to this code (through either mixer register). A mixer has no
    // memory of how often it went round: a phase is a phase, whichever way it came.
    void mixer_code(uint8_t code)
    {
        int u = mixer_step_of(code);
        if (u < 0)
            return;
        phase_ = phase_of_step(u);
        have_phase_ = true;
        step_ = u;
    }

    void start(Card& card, uint32_t lane_base)
    {
        auto reg = [&](uint16_t off) {
            uint32_t a = lane_base + off;
            return uint16_t(card.peek(a & ~3u) >> ((a & 2) * 8));
        };
        uint16_t ctrl = reg(l_.ctrl);
        uint32_t n = uint32_t(ctrl & COUNT_MASK) + 1;
        uint16_t mask_lo = reg(l_.mask_lo);
        uint16_t pat = reg(l_.pattern);
        uint16_t stat = reg(l_.stat);
        uint16_t lstat = reg(l_.lane_status);
        rate_ = (lstat >> l_.rate_shift) & ((1u << l_.rate_bits) - 1);
        bool bypass = l_.bypass_bit != NO_BIT && (lstat >> l_.bypass_bit & 1);
        if (l_.pmix) {
            uint16_t mixer = reg(bypass ? l_.pmix_bypass : l_.pmix);
            if (!have_phase_ || (mixer & 0xFF) != MIXER_CODES[size_t(step_)])
                mixer_code(uint8_t(mixer & 0xFF));
        }
        double thr = double(reg(l_.dac) & ((1u << l_.dac_bits) - 1));
        uint32_t src = (stat >> 10) & 7;
        bool corr = stat >> l_.corr_bit & 1;
        uint32_t cal_mode = (reg(l_.cal) >> l_.cal_mode_shift) & 3;
        bool iq = l_.iq_sense && (reg(l_.iq_sense) & 1);

        double frac_above = 0;
        double counted = n;
        if (src == 0) {
            if (cal_mode == 1)
                frac_above = q_above(dcc_diff_, thr, DCC_SPREAD);
            else if (cal_mode == 3)
                frac_above = q_above(dcc_cm_, thr, DCC_SPREAD);
            else if (cal_mode == 0 && iq)
                frac_above = iq_above();
        } else {
            int slots = __builtin_popcount(mask_lo) + __builtin_popcount((pat >> 10) & 0xF);
            uint32_t pattern = (pat >> 5) & 0x1F, pmask = pat & 0x1F;
            level_set s = levels(pattern, pmask);
            counted = n * slots / 20.0 * s.match;
            double offset = src == 3 ? c_.slicer_offset : 0;
            for (const level_set::entry& e : s.levels) {
                double above = q_above(e.level + offset, thr, c_.noise);
                // Correlation: how often the scope's decision agrees with the data path.
                frac_above += e.weight * (!corr ? above : e.data_bit ? above : 1 - above);
            }
        }
        cnt1 = uint16_t(std::min<double>(std::floor(counted + 0.5), COUNT_MASK));
        cnt3 = uint16_t(std::min<double>(std::floor(cnt1 * frac_above + 0.5), COUNT_MASK));
        status = c_.never_completes ? 0 : SAMPLE_DONE;
    }

private:
    // Share of samples above thr for a level with Gaussian noise.
    static double q_above(double level, double thr, double sigma)
    {
        if (sigma <= 0)
            return level > thr ? 1.0 : 0.0;
        return 0.5 * std::erfc((thr - level) / (sigma * M_SQRT2));
    }

    // Sampling instant relative to the centre of the data bit, in UI.
    double time_ui() const
    {
        if (!l_.pmix)
            return 0;   // no phase mixer: the scope samples where the data path does
        double codes_per_ui = COLUMNS_PER_TWO_UI / 2 * double(1u << rate_);
        // The data path samples at the eye centre; the scope's phase is taken from
        // there the shorter way round the turn, so a turn later is the same place.
        double d = phase_ - c_.centre_phase;
        d -= MIXER_PHASES * std::floor((d + MIXER_PHASES / 2.0) / MIXER_PHASES);
        return d / codes_per_ui;
    }

    double iq_above() const
    {
        int centre_step = int(c_.centre_phase) + int(c_.centre_phase) / 7;
        int d = step_ - centre_step;
        d = ((d % MIXER_STEPS) + MIXER_STEPS + MIXER_STEPS / 2) % MIXER_STEPS - MIXER_STEPS / 2;
        return 0.5 * std::erfc(double(d) / (c_.iq_spread * M_SQRT2));
    }

    double bit_level(int bit, int before) const
    {
        return centre_ + (bit ? main_ : -main_) + (before ? c_.isi : -c_.isi);
    }

    bool allowed(int prev, int cur) const { return c_.pattern_present[size_t(prev * 2 + cur)]; }

    // Levels of the sampled bit over the bit sequences the lane carries, the bits
    // b[-3..2] (index 0..5), filtered on (b[-1], b[0]).
    level_set levels(uint32_t pattern, uint32_t pmask)
    {
        auto key = std::make_tuple(phase_, pattern, pmask);
        auto it = cache_.find(key);
        if (it != cache_.end())
            return it->second;
        level_set out;
        double t = time_ui();
        int k = int(std::floor(t + 0.5));
        double tau = t - k;
        double total = 0, passed = 0;
        std::map<std::pair<double, bool>, double> merged;
        for (int seq = 0; seq < 64; ++seq) {
            auto b = [&](int i) { return (seq >> (i + 3)) & 1; };
            bool ok = true;
            for (int i = -2; i <= 2 && ok; ++i)
                ok = allowed(b(i - 1), b(i));
            if (!ok)
                continue;
            total += 1;
            uint32_t here = uint32_t(b(-1) << 2 | b(0) << 1);
            if ((here & pmask & 6) != (pattern & pmask & 6))
                continue;
            passed += 1;
            // Further away than the neighbours, the bits sampled relate to the filtered
            // ones no more than the neighbours do.
            int kk = std::clamp(k, -1, 1);
            int neighbour = tau >= 0 ? kk + 1 : kk - 1;
            double own = bit_level(b(kk), b(kk - 1));
            double next = (neighbour - 1 >= -3 && neighbour <= 2)
                              ? bit_level(b(neighbour), b(neighbour - 1))
                              : own;
            for (int j = 0; j < JITTER_POINTS; ++j) {
                double spread = (1 - c_.width) / 2;
                double jit = -spread + 2 * spread * j / (JITTER_POINTS - 1);
                double ramp = std::clamp(0.5 + (std::fabs(tau) - 0.5 - jit) / RISE_TIME_UI, 0.0, 1.0);
                merged[{own + (next - own) * ramp, b(0) != 0}] += 1.0 / JITTER_POINTS;
            }
        }
        out.match = total > 0 ? passed / total : 0;
        for (auto& [key, w] : merged)
            out.levels.push_back({key.first, passed > 0 ? w / passed : 0, key.second});
        cache_[key] = out;
        return out;
    }

    const rx_layout& l_;
    lane_cfg c_;
    uint32_t dac_range_;
    double centre_, dcc_diff_, dcc_cm_, main_;
    uint32_t rate_ = 0;
    bool have_phase_ = false;
    int phase_ = 0;   // of the turn, 0..MIXER_PHASES - 1
    int step_ = 0;
    std::map<std::tuple<int, uint32_t, uint32_t>, level_set> cache_;
};

// The receivers of a device: for every PHY of every PCS block it carries, the PHY's
// lane area, one receiver per lane. The scope's control, phase-mixer, status and
// counter registers act; the lane's other registers are plain; an access beyond
// the PHY's four lanes is logged (no lane answers there).
class Receivers : public Model {
public:
    Receivers(const std::vector<const chip_rx*>& kinds, const nlohmann::json& cfg)
    {
        for (const chip_rx* chip : kinds)
            for (const rx_block& b : chip->blocks) {
                const std::vector<lane_cfg> lanes = lane_configs(cfg, chip->layout->mv_per_code, b);
                for (uint32_t p = 0; p < b.phys; ++p) {
                    Phy phy{chip->layout, &b, p, {}};
                    for (uint32_t lane = 0; lane < LANES_PER_PHY; ++lane)
                        phy.rx[lane] = std::make_unique<Receiver>(*chip->layout, lanes[p * LANES_PER_PHY + lane]);
                    claim(b.base + p * b.phy_stride + LANE_AREA, LANE_AREA_SIZE);
                    phys_.push_back(std::move(phy));
                }
            }
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        Receiver* r;
        uint16_t off;
        const Access a = lane_register(card, at, "read", r, off);
        if (a != Access::done)
            return a;
        const rx_layout& l = *phys_[at.range].layout;
        if (off != l.status && off != l.cnt3)
            return Access::plain;
        const uint16_t low = off == l.status ? uint16_t(r->status | r->cnt1) : r->cnt3;
        value = (card.peek(at.addr) & 0xFFFF0000u) | low;
        return Access::done;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        Receiver* r;
        uint16_t off;
        const Access a = lane_register(card, at, "write", r, off);
        if (a != Access::done)
            return a;
        const rx_layout& l = *phys_[at.range].layout;
        if (l.pmix && (off == l.pmix || off == l.pmix_bypass)) {
            card.poke(at.addr, value);
            r->mixer_code(uint8_t(value & 0xFF));
            return Access::done;
        }
        if (off != l.ctrl)
            return Access::plain;
        card.poke(at.addr, value);
        if (value & SAMPLE_DONE) {
            r->status = 0;
            r->start(card, at.addr - off);
        }
        return Access::done;
    }

private:
    struct Phy {
        const rx_layout* layout;
        const rx_block* block;
        uint32_t index;
        std::array<std::unique_ptr<Receiver>, LANES_PER_PHY> rx;
    };

    // The lane and its register offset (as from lane 0's block) of an access: done
    // when it is a register of a lane, else what the card should make of it.
    Access lane_register(Card& card, const Hit& at, const char* access, Receiver*& r, uint16_t& off)
    {
        const Phy& phy = phys_[at.range];
        const uint32_t lane = at.offset / phy.layout->lane_stride;
        if (lane >= uint32_t(LANES_PER_PHY)) {
            card.misuse(name(), "%s of 0x%08x: lane %u of PHY %u of %s, whose PHYs have lanes 0..%d", access,
                        at.addr, lane, phy.index, block_name(*phy.block).c_str(), LANES_PER_PHY - 1);
            return Access::plain;
        }
        off = uint16_t(LANE_AREA + at.offset % phy.layout->lane_stride);
        if (!phy.layout->has_word(off))
            return Access::unclaimed;
        r = phy.rx[lane].get();
        return Access::done;
    }

    static std::string block_name(const rx_block& b)
    {
        return b.link < 0 ? std::string("the PCIe lanes") : "xTRL link " + std::to_string(b.link);
    }

    std::vector<Phy> phys_;
};

// Equaliser state registers read after a capture.
void seed_state(Card& card, const chip_rx& chip, const nlohmann::json& cfg)
{
    const rx_layout& l = *chip.layout;
    nlohmann::json st = cfg.contains("eye") && cfg["eye"].contains("state") ? cfg["eye"]["state"]
                                                                             : nlohmann::json::object();
    if (!st.is_object())
        throw ConfigError("eye.state: expected an object");
    auto num = [&](const char* key, int dflt, int lo, int hi) {
        return int(number_key(st, key, dflt, lo, hi, "eye.state"));
    };
    int att = num("att", 3, 0, 7), vga = num("vga", 0x41, 0, 511), pole = num("pole", 1, 0, 3),
        boost = num("boost", 9, 0, 31);
    int taps[5] = {-4, 2, 0, -1, 1};
    if (st.contains("taps")) {
        const nlohmann::json& t = st["taps"];
        if (!t.is_array() || t.size() != 5)
            throw ConfigError("eye.state.taps: expected five values");
        for (int i = 0; i < 5; ++i) {
            taps[i] = t[size_t(i)].get<int>();
            if (taps[i] < -63 || taps[i] > 63)
                throw ConfigError("eye.state.taps: values are -63..63");
        }
    }
    auto poke16 = [&](uint32_t a, uint16_t v) {
        uint32_t w = card.peek(a & ~3u);
        unsigned sh = (a & 2) * 8;
        card.poke(a & ~3u, (w & ~(0xFFFFu << sh)) | uint32_t(v) << sh);
    };
    // Signed taps: two's complement of value * 32 below a valid bit; taps 2..5 mark
    // positive values with their top bit.
    auto tap_raw = [](int v, int valid_bit, bool set_is_positive) {
        uint16_t field_mask = uint16_t((1u << valid_bit) - 1);
        uint16_t top = uint16_t(1u << (valid_bit - 1));
        uint16_t field;
        if (v >= 0)
            field = uint16_t((uint32_t(v) << 5) | (set_is_positive ? top : 0));
        else
            field = uint16_t((0x10000u - (uint32_t(-v) << 5)) & (set_is_positive ? top - 1 : field_mask));
        return uint16_t((1u << valid_bit) | (field & field_mask));
    };
    for (const rx_block& block : chip.blocks) {
      std::vector<lane_cfg> lanes = lane_configs(cfg, l.mv_per_code, block);
      for (size_t lane = 0; lane < lanes.size(); ++lane) {
        uint32_t b = block.base + uint32_t(lane / LANES_PER_PHY) * block.phy_stride +
                     uint32_t(lane % LANES_PER_PHY) * l.lane_stride;
        // xTRL lanes are this model's alone (the PCIe lanes' status and FOM are dxio's).
        if (chip.seed_status) {
            poke16(b + l.lane_status, lanes[lane].active ? LANE_ACTIVE : LANE_INACTIVE);
            poke16(b + l.fom, uint16_t(lanes[lane].fom));
        }
        poke16(b + l.att, uint16_t(att << 5));
        poke16(b + l.vga, uint16_t(vga));
        poke16(b + l.pole_boost, uint16_t(pole << l.pole_shift | boost << 5));
        poke16(b + l.tap1, tap_raw(taps[0], l.tap1_valid, false));
        for (int i = 1; i < 5; ++i) {
            int valid = i == 1 ? l.tap2_valid : 12;
            poke16(b + l.tap1 + 2 * i, tap_raw(taps[i], valid, true));
        }
      }
    }
}

// Device IDs whose PCIe PHY is the RT-family one; other cards without an entry of
// their own carry the Palen PHY.
constexpr uint16_t rt_device_ids[] = {0x61B7, 0x62B7, 0x6210, 0x6211};
constexpr uint16_t no_pcie_lanes[] = {0x6410, 0xA110, 0xA120, 0x0001, 0x0002};

std::vector<const chip_rx*> kinds_of(const nlohmann::json& cfg, bool on_switch)
{
    const uint16_t id = uint16_t(json_number_or(cfg, "device_id", on_switch ? 0xA110 : 0x6320));
    std::vector<const chip_rx*> out;
    for (const chip_rx& chip : chips)
        if (std::find(chip.device_ids.begin(), chip.device_ids.end(), id) != chip.device_ids.end() &&
            (chip.blocks.data() == qrb_links) == on_switch)
            out.push_back(&chip);
    if (!on_switch && out.empty() &&
        std::find(std::begin(no_pcie_lanes), std::end(no_pcie_lanes), id) == std::end(no_pcie_lanes)) {
        bool rt = std::find(std::begin(rt_device_ids), std::end(rt_device_ids), id) !=
                  std::end(rt_device_ids);
        out.push_back(rt ? &rt_pcie : &palen_pcie);
    } else if (!on_switch && id == 0x54B7) {
        out.insert(out.begin(), &palen_pcie);
    }
    return out;
}

void create_on(Card& card, const nlohmann::json& cfg, bool on_switch)
{
    for (const chip_rx* chip : kinds_of(cfg, on_switch))
        seed_state(card, *chip, cfg);   // also checks the configuration
}

std::unique_ptr<Model> open_on(const nlohmann::json& cfg, bool on_switch)
{
    const std::vector<const chip_rx*> kinds = kinds_of(cfg, on_switch);
    if (kinds.empty())
        return nullptr;
    return std::make_unique<Receivers>(kinds, cfg);
}

void create_card(Card& card, const nlohmann::json& cfg) { create_on(card, cfg, false); }
std::unique_ptr<Model> open_card(Card&, const nlohmann::json& cfg) { return open_on(cfg, false); }

const ModelSpec spec{"receiver", create_card, open_card};
const ModelRegistrar registrar(spec);

void create_switch(Card& sw, const nlohmann::json& cfg) { create_on(sw, cfg, true); }
std::unique_ptr<Model> open_switch(Card&, const nlohmann::json& cfg) { return open_on(cfg, true); }

const ModelSpec switch_spec{"switch_receiver", create_switch, open_switch};
const SwitchModelRegistrar switch_registrar(switch_spec);

}  // namespace
}  // namespace sim

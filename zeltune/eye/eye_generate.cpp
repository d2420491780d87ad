// From raw sample grids to derivative grids, the open cells of the eye, its
// measurement and the grid that is drawn.
#include "zeltune/eye/eye_task.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "log.h"
#include "platform/platform.h"

namespace {

// Normalized derivatives above 0.01 block the eye, and so do negative ones. 0.01 itself still
// counts as open.
constexpr float BLOCK_THRESHOLD = 0.01f;

bool blocks(float v) { return v > BLOCK_THRESHOLD || v < 0.0f; }

// Row-major layout: row r holds indices r·phase_count up to r·phase_count + phase_count − 1. With
// 64 phases, row 2 and column 5 give index 133.
size_t cell(const eye_desc& d, uint32_t row, uint32_t col)
{
    return col + size_t(row) * d.phase_count;
}

// One bit per cell, rounded up to whole bytes. For example, 64×33 cells need 2112 bits, or 264
// bytes, and 10×3 cells need 4 bytes. An allocation failure ends the process.
eye_bitmap new_bitmap(const eye_desc& d)
{
    eye_bitmap b;
    b.width = d.phase_count;
    b.height = d.dac_count;
    b.byte_count = (b.width * b.height + 7) / 8;
    try {
        b.bits.assign(b.byte_count, 0);
    } catch (const std::bad_alloc&) {
        perror("calloc");
        plat::fatal_exit(-1);
    }
    return b;
}

// Marks, per column, the cells from one edge of the grid up to the first one that
// blocks.
enum class edge : uint8_t { top, bottom };

// For each column, walks from the top, which is row dac_count−1, or from the bottom, which is row
// 0. It marks cells until it reaches the first blocking cell, and leaves that cell unmarked. A
// column that blocks right at its edge gets no marks.
eye_bitmap open_from(const eye_desc& d, const eye_grid& g, edge from)
{
    eye_bitmap b = new_bitmap(d);
    for (uint32_t c = 0; c < d.phase_count; ++c) {
        for (uint32_t i = 0; i < d.dac_count; ++i) {
            uint32_t r = from == edge::top ? d.dac_count - 1 - i : i;
            if (blocks(g[cell(d, r, c)]))
                break;
            b.set(uint32_t(cell(d, r, c)));
        }
    }
    return b;
}

// A cell stays marked only when it is open in both bitmaps. Both come from the same description,
// so their sizes match.
void and_into(eye_bitmap& acc, const eye_bitmap& other)
{
    for (size_t i = 0; i < acc.bits.size(); ++i)
        acc.bits[i] &= other.bits[i];
}

// Which derivative grids each plot type combines: (from top, from bottom) pairs.
struct plot_rule {
    uint32_t plot_type;
    uint8_t pairs;          // 1 or 2
    uint8_t grids[2][2];    // d_points indices
};

// Plot type 4 uses grids 0 and 1, type 5 uses grids 2 and 3, and type 6 needs both pairs to agree.
// No rule exists for other types, so they produce no eye bitmap.
constexpr plot_rule plot_rules[] = {
    {4, 1, {{0, 1}, {0, 0}}},
    {5, 1, {{2, 3}, {0, 0}}},
    {6, 2, {{0, 1}, {2, 3}}},
};

}  // namespace

// Maps values linearly onto 0 to 1. For example, {2, 4, 6} becomes {0, 0.5, 1}.
void eye_normalize(eye_grid& grid)
{
    if (grid.empty())
        return;
    auto [lo, hi] = std::minmax_element(grid.begin(), grid.end());
    float min = *lo, max = *hi;
    if (!(max > min)) {
        // Nothing to scale against: a flat grid holds no edge, so it shows none.
        std::fill(grid.begin(), grid.end(), 0.0f);
        return;
    }
    for (float& v : grid)
        v = (v - min) / (max - min);
}

// Each raw grid becomes a grid of the absolute differences between a cell and the row above it.
// The inner rows are then averaged over three rows, and the result is normalized. In plain mode
// all three inputs come from the unsmoothed column in `before`. In running mode the lower input is
// the already-smoothed cell, so smoothing carries upward: the column {3, 0, 0, 0} gives 1, 0 in
// plain mode and 1, 0.333 in running mode at rows 1 and 2. d_points is rebuilt from scratch on
// every call.
void gen_d_points(eye_task& task, eye_smoothing smoothing)
{
    const eye_desc& d = *task.desc;
    task.d_points.clear();
    for (uint32_t k = 0; k < d.grid_count; ++k) {
        const eye_grid& p = task.points[k];
        eye_grid g = eye_new_grid(d, "gen_d_points");
        for (uint32_t c = 0; c < d.phase_count; ++c)
            for (uint32_t r = 0; r + 1 < d.dac_count; ++r)
                g[cell(d, r, c)] = std::fabs(p[cell(d, r, c)] - p[cell(d, r + 1, c)]);
        // With fewer than three rows there is no inner row to average.
        if (d.dac_count > 2) {
            std::vector<float> before(d.dac_count);
            for (uint32_t c = 0; c < d.phase_count; ++c) {
                for (uint32_t r = 0; r < d.dac_count; ++r)
                    before[r] = g[cell(d, r, c)];
                for (uint32_t r = 1; r + 1 < d.dac_count; ++r) {
                    float below = smoothing == eye_smoothing::running ? g[cell(d, r - 1, c)]
                                                                      : before[r - 1];
                    g[cell(d, r, c)] = (below + before[r] + before[r + 1]) / 3;
                }
            }
        }
        eye_normalize(g);
        task.d_points.push_back(std::move(g));
    }
}

namespace {

// Adds two derivative grids cell by cell. After normalization the sums lie between 0 and 2. Grids
// a and b must exist, which eye_task_generatable checks beforehand.
void sum_grids(eye_task& task, eye_grid& out, size_t a, size_t b, const char* caller)
{
    out = eye_new_grid(*task.desc, caller);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = task.d_points[a][i] + task.d_points[b][i];
}

}  // namespace

void gen_dfe0_points(eye_task& task) { sum_grids(task, task.dfe0_points, 0, 1, __func__); }
void gen_dfe1_points(eye_task& task) { sum_grids(task, task.dfe1_points, 2, 3, __func__); }

// The sums read d_points, so gen_d_points must run first.
void process_points(eye_task& task, eye_smoothing smoothing)
{
    gen_d_points(task, smoothing);
    gen_dfe0_points(task);
    gen_dfe1_points(task);
}

// "have" is the smaller of pattern_count and the number of grids actually held. For example,
// grid_count 2 with 6 patterns but 3 grids gives have 3 against needed 4, so the function warns
// and returns false.
bool eye_task_generatable(const eye_task& task, int index)
{
    // The sums of the generation read the first four derivative grids.
    constexpr uint32_t SUMMED_GRIDS = 4;
    uint32_t needed = std::max(task.desc->grid_count, SUMMED_GRIDS);
    uint32_t have = std::min<uint32_t>(task.pattern_count, uint32_t(task.points.size()));
    if (have >= needed)
        return true;
    printf("[WARNING]: task[%d] has %u pattern grid(s), %u needed, not generated\n", index,
           have, needed);
    return false;
}

// The eye is the set of cells open from the top in one grid and from the bottom in its partner,
// intersected over every pair of the plot type's rule. For a type without a rule, out is left
// untouched and the function returns false.
bool get_eye_v2(const eye_task& task, eye_bitmap& out)
{
    const eye_desc& d = *task.desc;
    for (const plot_rule& rule : plot_rules) {
        if (rule.plot_type != d.plot_type)
            continue;
        out = open_from(d, task.d_points[rule.grids[0][0]], edge::top);
        and_into(out, open_from(d, task.d_points[rule.grids[0][1]], edge::bottom));
        for (uint8_t i = 1; i < rule.pairs; ++i) {
            and_into(out, open_from(d, task.d_points[rule.grids[i][0]], edge::top));
            and_into(out, open_from(d, task.d_points[rule.grids[i][1]], edge::bottom));
        }
        return true;
    }
    return false;
}

// Returns the start and length of the first run of set cells in the row. Later runs are ignored,
// and a row with no set cell gives {0, 0}.
eye_run first_run_row(const eye_bitmap& b, uint32_t row)
{
    eye_run run{0, 0};
    uint32_t c = 0;
    while (c < b.width && !b.test(c + row * b.width))
        ++c;
    if (c == b.width)
        return run;
    run.start = c;
    while (c < b.width && b.test(c + row * b.width)) {
        ++run.length;
        ++c;
    }
    return run;
}

eye_run first_run_col(const eye_bitmap& b, uint32_t col)
{
    eye_run run{0, 0};
    uint32_t r = 0;
    while (r < b.height && !b.test(col + r * b.width))
        ++r;
    if (r == b.height)
        return run;
    run.start = r;
    while (r < b.height && b.test(col + r * b.width)) {
        ++run.length;
        ++r;
    }
    return run;
}

// The measurement is reset first, so a plot type with no rule, or an empty eye, leaves every value
// at zero with valid false. The centre row is dac_count/2 and the centre column is phase_count/2.
// The maxima take the longest first run of any column or row. Because the comparison is strict,
// ties keep the earliest one.
void measure_eye_v2(eye_task& task)
{
    const eye_desc& d = *task.desc;
    eye_measurement& m = task.measurement;
    m = eye_measurement{};
    eye_bitmap b;
    if (!get_eye_v2(task, b))
        return;
    uint32_t area = 0;
    for (uint32_t n = 0; n < b.width * b.height; ++n)
        area += b.test(n);
    if (area == 0)
        return;

    eye_run center_row = first_run_row(b, d.dac_count / 2);
    m.center_width = center_row.length;
    m.center_start_col = center_row.start;
    eye_run center_col = first_run_col(b, d.phase_count / 2);
    m.center_height = center_col.length;
    m.center_start_row = center_col.start;

    for (uint32_t c = 0; c < d.phase_count; ++c) {
        eye_run run = first_run_col(b, c);
        if (run.length > m.max_height) {
            m.max_height = run.length;
            m.max_start_row = run.start;
            m.max_phase = c;
        }
    }
    for (uint32_t r = 0; r < d.dac_count; ++r) {
        eye_run run = first_run_row(b, r);
        if (run.length > m.max_width) {
            m.max_width = run.length;
            m.max_start_col = run.start;
            m.max_width_row = r;
        }
    }
    // The phase span counts as 2 UI, so 32 open phases out of 64 give 1.0. A height is its rows ×
    // dac_step × mv_per_dac; for example, 20 × 2 × 0.5 gives 20 mV.
    m.center_width_by_ui = float(2.0 * m.center_width / d.phase_count);
    m.max_width_by_ui = float(2.0 * m.max_width / d.phase_count);
    m.center_height_by_mv = float(m.center_height * d.dac_step) * d.mv_per_dac;
    m.max_height_by_mv = float(m.max_height * d.dac_step) * d.mv_per_dac;
    m.opening_area = area;
    // The eye is valid only when some row and some column had an open run.
    m.valid = m.max_width != 0 && m.max_height != 0;
}

// Types 0 to 3 copy their derivative grid when it exists. Types 4 and 5 copy a sum grid, and type
// 6 adds both sums, giving values from 0 to 4. Every other type, including types 0 to 3 whose grid
// is missing, falls through to a fresh grid.
void prepare_image(eye_task& task)
{
    const eye_desc& d = *task.desc;
    uint32_t t = d.plot_type;
    if (t <= 3 && t < task.d_points.size())
        task.image = task.d_points[t];
    else if (t == 4)
        task.image = task.dfe0_points;
    else if (t == 5)
        task.image = task.dfe1_points;
    else if (t == 6) {
        task.image = eye_new_grid(d, __func__);
        for (size_t i = 0; i < task.image.size(); ++i)
            task.image[i] = task.dfe0_points[i] + task.dfe1_points[i];
    } else
        task.image = eye_new_grid(d, __func__);
}

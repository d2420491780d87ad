// Eye generation: derivative grids, open cells, measurement and image grid, on small
// hand-made grids.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "zeltune/eye/eye_task.h"

namespace {

// A task whose description has the given size and whose derivative grids are filled
// by a rule (grid index, row, column) -> value.
struct task_fixture {
    // Only dac_count, phase_count and plot_type are overridden, so every other field keeps its
    // eye_default_e25g value; the first measurement test expects 2.55 mV per row from it.
    eye_desc desc = eye_default_e25g();
    // task.desc points into this same object, so the fixture must outlive every use of task, and a
    // copied fixture's task would still point at the original desc.
    eye_task task{};

    task_fixture(uint32_t rows, uint32_t cols, uint32_t plot_type)
    {
        desc.dac_count = rows;
        desc.phase_count = cols;
        desc.plot_type = plot_type;
        task.desc = &desc;
    }
    void fill_d_points(const std::function<float(int, uint32_t, uint32_t)>& value)
    {
        // assign replaces whatever grids were there with four zeroed row-major grids, where cell
        // (r, c) lives at c + r * phase_count; for 256 by 71 that is 18176 cells per grid.
        task.d_points.assign(4, eye_grid(size_t(desc.dac_count) * desc.phase_count, 0.0f));
        for (int k = 0; k < 4; ++k)
            for (uint32_t r = 0; r < desc.dac_count; ++r)
                for (uint32_t c = 0; c < desc.phase_count; ++c)
                    task.d_points[k][c + r * desc.phase_count] = value(k, r, c);
    }
};

// Plot type 4 reads grids 0 and 1, so a cell is open where both are 0: rows 100..150 from grid 0
// and grid 1 together, and columns 20..50 from grid 0.
TEST(EyeMeasure, PlotType4OpeningOn256By71Grid)
{
    task_fixture f(256, 71, 4);
    f.fill_d_points([](int k, uint32_t r, uint32_t c) -> float {
        if (k == 0)
            return (r >= 100 && c >= 20 && c <= 50) ? 0.0f : 1.0f;
        if (k == 1)
            return r <= 150 ? 0.0f : 1.0f;
        return 1.0f;
    });
    measure_eye_v2(f.task);
    const eye_measurement& m = f.task.measurement;
    EXPECT_EQ(m.valid, 1);
    // 51 rows is 100..150 inclusive, 31 columns is 20..50, and the area 1581 is 51 * 31.
    EXPECT_EQ(m.max_height, 51u);
    EXPECT_EQ(m.max_phase, 20u);
    EXPECT_EQ(m.max_start_row, 100u);
    EXPECT_EQ(m.max_width, 31u);
    EXPECT_EQ(m.max_width_row, 100u);
    EXPECT_EQ(m.max_start_col, 20u);
    EXPECT_EQ(m.opening_area, 1581u);
    EXPECT_EQ(m.center_height, 51u);
    EXPECT_EQ(m.center_start_row, 100u);
    EXPECT_EQ(m.center_width, 31u);
    EXPECT_EQ(m.center_start_col, 20u);
    // Width in UI is 2 * width / phase_count, here 62 / 71, about 0.873.
    EXPECT_FLOAT_EQ(m.max_width_by_ui, float(2.0 * 31 / 71));
    // Height in mV is rows times the default mv_per_dac, here 51 * 2.55 = 130.05.
    EXPECT_FLOAT_EQ(m.max_height_by_mv, 51 * 2.55f);
}

TEST(EyeMeasure, ShapesOfTheOpening)
{
    struct shape {
        const char* what;
        uint32_t plot_type;
        std::function<float(int, uint32_t, uint32_t)> value;
        uint8_t valid;
        uint32_t max_width, max_height, area;
    };
    const shape shapes[] = {
        // Column 3's top cell blocks: nothing opens there, although its lower cells are 0.
        {"blocked top cell", 4,
         [](int k, uint32_t r, uint32_t c) -> float {
             // Columns 0..2 stay open on all 8 rows, which gives the expected width 3, height 8
             // and area 3 * 8 = 24.
             return k == 0 && c == 3 && r == 7 ? 1.0f : 0.0f;
         },
         1, 3, 8, 24},
        // Open cells only in row 0: wide but one row tall, still valid.
        {"row 0 only", 6,
         [](int k, uint32_t r, uint32_t) -> float { return k == 1 && r >= 1 ? 1.0f : 0.0f; },
         1, 4, 1, 4},
        {"closed", 6, [](int, uint32_t, uint32_t) { return 1.0f; }, 0, 0, 0, 0},
        {"negative cell blocks", 5,
         [](int k, uint32_t r, uint32_t) -> float { return k == 3 && r == 2 ? -0.5f : 0.0f; },
         1, 4, 2, 8},
        {"plot type without bitmap", 3, [](int, uint32_t, uint32_t) { return 0.0f; }, 0, 0, 0,
         0},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.what);
        // Every shape uses the same 8 by 4 grid, so the largest possible area is 32.
        task_fixture f(8, 4, s.plot_type);
        f.fill_d_points(s.value);
        measure_eye_v2(f.task);
        EXPECT_EQ(f.task.measurement.valid, s.valid);
        EXPECT_EQ(f.task.measurement.max_width, s.max_width);
        EXPECT_EQ(f.task.measurement.max_height, s.max_height);
        EXPECT_EQ(f.task.measurement.opening_area, s.area);
    }
}

TEST(EyeMeasure, UnitConversions)
{
    task_fixture f(200, 71, 4);
    // Set after construction but before measuring, so only the mV conversion changes: 100 rows *
    // 1.86 = 186 mV, and 2 * 35 / 71 is about 0.9859 UI.
    f.desc.mv_per_dac = 1.86f;
    // Rows 50..149 and columns 10..44 open: 100 rows, 35 columns.
    f.fill_d_points([](int k, uint32_t r, uint32_t c) -> float {
        bool open_col = c >= 10 && c < 45;
        if (k == 0)
            return open_col && r >= 50 ? 0.0f : 1.0f;
        return r < 150 ? 0.0f : 1.0f;
    });
    measure_eye_v2(f.task);
    EXPECT_NEAR(f.task.measurement.max_width_by_ui, 0.9859f, 1e-4);
    EXPECT_NEAR(f.task.measurement.max_height_by_mv, 186.0f, 1e-3);
}

TEST(EyeGenerate, DifferenceSmoothingAndNormalisation)
{
    // One column of five rows: raw 0, 0, 3, 9, 9 -> differences 0, 3, 6, 0, (0).
    struct smoothing_case {
        eye_smoothing smoothing;
        float rows[5];   // before normalisation
    };
    // Both expected columns have a largest value of 3, so row 1 normalises to 1.0 in both cases,
    // while row 3 becomes 1/3 for running and 2/3 for moving_average.
    const smoothing_case cases[] = {
        // Each row from the already smoothed row below.
        {eye_smoothing::running, {0, 3, 3, 1, 0}},
        {eye_smoothing::moving_average, {0, 3, 3, 2, 0}},
    };
    for (const smoothing_case& c : cases) {
        task_fixture f(5, 1, 6);
        f.task.points.assign(4, eye_grid{0, 0, 3, 9, 9});
        f.task.pattern_count = 4;
        gen_d_points(f.task, c.smoothing);
        // The expected rows are divided by their own largest value, so the test expects
        // gen_d_points to scale each grid to a maximum of 1.
        float max = 0;
        for (float v : c.rows)
            max = std::max(max, v);
        for (int r = 0; r < 5; ++r)
            EXPECT_FLOAT_EQ(f.task.d_points[0][r], c.rows[r] / max) << "row " << r;
    }
}

TEST(EyeGenerate, FlatGridNormalisesToZeros)
{
    task_fixture f(4, 2, 6);
    // A constant grid has no differences, so the maximum is 0; the test expects exact zeros here,
    // not the NaN that dividing by that maximum would give.
    f.task.points.assign(4, eye_grid(8, 0.5f));
    process_points(f.task, eye_smoothing::running);
    for (const eye_grid& g : f.task.d_points)
        for (float v : g)
            EXPECT_EQ(v, 0.0f);
    measure_eye_v2(f.task);
    // All 8 cells (4 rows by 2 columns) count as open once every grid is 0.
    EXPECT_EQ(f.task.measurement.opening_area, 8u);
}

TEST(EyeGenerate, ImageGridByPlotType)
{
    for (uint32_t plot_type : {0u, 3u, 4u, 5u, 6u, 9u}) {
        SCOPED_TRACE(plot_type);
        task_fixture f(2, 1, plot_type);
        // Grid k holds 1 << k, that is 1, 2, 4 and 8, so each expected value shows which grids the
        // plot type adds together.
        f.fill_d_points([](int k, uint32_t, uint32_t) { return float(1 << k); });
        gen_dfe0_points(f.task);
        gen_dfe1_points(f.task);
        prepare_image(f.task);
        // Types 0..3 pick a single grid, 4 adds grids 0 and 1 (3), 5 adds grids 2 and 3 (12), 6
        // adds all four (15), and type 9 yields 0.
        float expected = plot_type <= 3 ? float(1 << plot_type)
                         : plot_type == 4 ? 3.0f
                         : plot_type == 5 ? 12.0f
                         : plot_type == 6 ? 15.0f
                                          : 0.0f;
        ASSERT_EQ(f.task.image.size(), 2u);
        EXPECT_EQ(f.task.image[1], expected);
    }
}

TEST(EyeGenerate, FewerPatternsThanGridsIsNotGenerated)
{
    task_fixture f(4, 2, 6);
    f.task.points.assign(3, eye_grid(8, 0.0f));
    f.task.pattern_count = 3;
    testing::internal::CaptureStdout();
    // The warning names the task index passed in (2), not anything stored in the task.
    EXPECT_FALSE(eye_task_generatable(f.task, 2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING]: task[2] has 3 pattern grid(s), 4 needed, not generated\n");
    // points and pattern_count are changed together, so the test does not show which of the two
    // the check reads.
    f.task.points.assign(4, eye_grid(8, 0.0f));
    f.task.pattern_count = 4;
    EXPECT_TRUE(eye_task_generatable(f.task, 2));
}

TEST(EyeDump, DescriptionLines)
{
    eye_desc d = eye_default_e25g();
    testing::internal::CaptureStdout();
    dump_eye_desc(d);
    // Each field name is right-aligned in a 22-character column, and the 71 phases and 256 rows
    // are the sizes used by the measurement test above.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "eye description:\n"
              "            full_scope: 0\n"
              "              agnostic: 1\n"
              "              dac_step: 1\n"
              "              ui_count: 1\n"
              "           phase_count: 71\n"
              "          sample_point: 1\n"
              "             dac_start: 0\n"
              "             dac_count: 256\n");
}

}  // namespace

// Eye capture records: the description shared by one run, one task per lane with its
// sample grids and PHY state, and the measurement taken from the generated grids.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zeltune/lanes/dxio.h"

// A sample grid: dac_count rows of phase_count columns, row by row; cell (r, c) is
// element c + r * phase_count. Row 0 is DAC code 0, column 0 the first phase swept.
using eye_grid = std::vector<float>;

struct eye_desc {
    uint8_t full_scope;
    uint8_t agnostic;
    uint32_t plot_type;
    uint32_t phase_count;
    uint32_t ui_count;
    uint16_t sample_point;
    uint32_t grid_count;
    uint32_t dac_start;
    uint32_t dac_count;
    uint16_t phs_step;
    uint16_t dac_step;
    uint16_t sample_count;
    uint32_t generate_version;
    float mv_per_dac;
    uint32_t data_parity;
};

// Default descriptions of the two PHY kinds (the 25G C10 PHY uses the 32G one).
eye_desc eye_default_e25g();
eye_desc eye_default_e32g();

struct eye_phy_state {
    uint16_t att;
    uint8_t vga1;
    uint8_t vga2;
    uint8_t vga;   // 2 * vga1
    uint16_t pole;
    uint16_t boost;
    int8_t tap1, tap2, tap3, tap4, tap5;
    uint16_t fom;
};

struct eye_measurement {
    uint8_t valid;
    uint32_t center_width;
    uint32_t center_start_col;
    float center_width_by_ui;
    uint32_t center_height;
    float center_height_by_mv;
    uint32_t center_start_row;
    uint32_t max_width;
    uint32_t max_start_col;
    uint32_t max_width_row;
    float max_width_by_ui;
    uint32_t max_height;
    float max_height_by_mv;
    uint32_t max_start_row;
    uint32_t max_phase;
    uint32_t opening_area;
};

struct eye_task {
    const eye_desc* desc;
    // The lane map; the tasks of one command share it and the last one frees it.
    std::shared_ptr<const dxio_map> map;    // PCIe lanes
    std::shared_ptr<const xtrl_map> xmap;   // xTRL lanes
    uint32_t die;
    uint32_t second_id;
    uint32_t type_index;
    uint32_t phy_index;
    uint32_t lane_index;
    uint8_t active;
    uint8_t dfe_bypass;
    uint8_t adapt_dfe_en, adapt_afe_en;
    uint16_t pstate;
    uint16_t sample_point, correction_dac;
    uint16_t width;
    uint16_t rate;
    uint16_t mode;
    uint32_t phase_start;
    uint32_t phase_step;
    uint16_t data_width;
    uint32_t speed_index;
    eye_phy_state state;
    uint8_t valid;
    uint8_t started;
    uint32_t phase_index, dac_index;
    uint16_t pattern_count;
    std::vector<eye_grid> points;
    eye_grid points_combine;
    std::vector<eye_grid> d_points;
    eye_grid dfe0_points, dfe1_points;
    eye_grid image;
    eye_measurement measurement;
};

// Open cells of a grid: bit c + r * width stands for cell (r, c); set means open.
struct eye_bitmap {
    uint32_t width;
    uint32_t height;
    uint32_t byte_count;
    std::vector<uint8_t> bits;

    bool test(uint32_t n) const { return bits[n / 8] >> (n % 8) & 1; }
    void set(uint32_t n) { bits[n / 8] |= uint8_t(1u << (n % 8)); }
    void clear(uint32_t n) { bits[n / 8] &= uint8_t(~(1u << (n % 8))); }
};

// How the derivative grids are smoothed along the DAC axis.
enum class eye_smoothing : uint8_t {
    running,          // in place from row 1 upward (PCIe command)
    moving_average,   // three-point average of the unsmoothed values (xTRL command)
};

// A zero-filled grid of the description's size; an allocation failure ends the
// process with "calloc" under the caller's name.
eye_grid eye_new_grid(const eye_desc& desc, const char* caller);

// Task building for PCIe lanes of one die: one task per set bit of the mask, in lane
// order. Ends the process when the lane map or a lane position cannot be had.
std::vector<eye_task> eye_prepare_task_descriptor(uint32_t die, const eye_desc* desc,
                                                  uint32_t lane_mask);
// Task building for the lanes of one xTRL link: one task per set bit among bits 0..15
// of the mask (PHY bit / 4, lane bit mod 4), with the link's data-rate code. Ends the
// process when the lane map cannot be had.
std::vector<eye_task> prepare_task_descriptor_palen(uint32_t second_id, uint32_t node_id,
                                                    const eye_desc* desc, uint32_t link_id,
                                                    uint32_t lane_mask);
std::vector<eye_task> prepare_task_descriptor_tn5200_a0(uint32_t second_id, uint32_t node_id,
                                                        const eye_desc* desc, uint32_t link_id,
                                                        uint32_t lane_mask);
std::vector<eye_task> prepare_task_descriptor_qrb10(uint32_t second_id, uint32_t node_id,
                                                    const eye_desc* desc, uint32_t link_id,
                                                    uint32_t lane_mask);

// Generation steps.
void gen_d_points(eye_task& task, eye_smoothing smoothing);
void gen_dfe0_points(eye_task& task);
void gen_dfe1_points(eye_task& task);
void process_points(eye_task& task, eye_smoothing smoothing);
// The open cells for the task's plot type; false when the plot type has none.
bool get_eye_v2(const eye_task& task, eye_bitmap& out);
void measure_eye_v2(eye_task& task);
void prepare_image(eye_task& task);
// Scales a grid to [0, 1]; a grid whose cells are all equal becomes all zeros.
void eye_normalize(eye_grid& grid);
// True when the capture left the grids the generation needs; otherwise a warning
// naming the task and false.
bool eye_task_generatable(const eye_task& task, int index);

// First run of open cells in a row or a column: start and length (0, 0 when none).
struct eye_run {
    uint32_t start;
    uint32_t length;
};
eye_run first_run_row(const eye_bitmap& bitmap, uint32_t row);
eye_run first_run_col(const eye_bitmap& bitmap, uint32_t col);

// Dumps on standard output.
void dump_eye_desc(const eye_desc& desc);
void dump_task(const eye_task& task);
void dump_measure(const eye_measurement& m);

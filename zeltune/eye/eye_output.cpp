// Eye pictures with their captions, and the text reports.
#include "zeltune/eye/eye_output.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "json_lines.h"
#include "log.h"
#include "platform/platform.h"

namespace {

// One palette entry: a byte value up to and including `last` that no earlier band took gets
// `colour`, so the bands must stay in rising order of `last`.
struct palette_band {
    uint8_t last;
    rgb colour;
};

// eye_palette scans these bands in order and takes the first whose `last` is at least the index,
// so index 20 skips the bands ending at 1, 5 and 19 and gets {255, 165, 0}; the final band ends at
// 255, so every byte value finds a band.
constexpr palette_band palette[] = {
    {1, {0, 0, 0}},       {5, {0, 0, 255}},     {19, {255, 255, 0}},
    {64, {255, 165, 0}},  {127, {255, 140, 0}}, {255, {255, 0, 0}},
};

// Each phase column is painted this many pixels wide; eye_picture's overlay also uses a literal 8
// and adds 4 to reach a column's centre, so the two must change together.
constexpr uint32_t PIXELS_PER_PHASE = 8;
// Grids with fewer DAC rows than this are drawn at double height: E25G's 256 rows give a 512-pixel
// picture, and E32G's 512 rows stay at scale 1, also 512 pixels.
constexpr uint32_t SCALE_LIMIT_ROWS = 512;
constexpr int TICK_LENGTH = 10;
// The side ticks are H / 8 pixels apart, so a 512-pixel picture gets one every 64 rows.
constexpr int TICK_ROWS = 8;
// A caption line is kept shorter than this, at most 127 characters, because a piece is appended
// only while the sum stays below it.
constexpr size_t CAPTION_SIZE = 128;
constexpr size_t CAPTION_PIECE = 32;
// Each report line is cut to 127 characters by the lambda in eye_save_report.
constexpr size_t LINE_SIZE = 128;

// The vertical layout of a picture: `scale` pixel rows per DAC row, and `offset` pixels that move
// the overlay's row ends inward when rows are doubled.
struct geometry {
    int scale;
    int offset;
};

geometry geometry_of(const eye_desc& d)
{
    return d.dac_count < SCALE_LIMIT_ROWS ? geometry{2, 1} : geometry{1, 0};
}

// The PCIe file name, built from die, type, PHY and lane: die 0, type 1, PHY 2, lane 3 with "bmp"
// gives "D0T1P2L3.bmp".
std::string pcie_name(const eye_task& t, const char* extension)
{
    char name[128];
    snprintf(name, sizeof name, "D%dT%dP%dL%d.%s", int(t.die), int(t.type_index),
             int(t.phy_index), int(t.lane_index), extension);
    return name;
}

// The third caption line holds the maximum height and width, for example "eh=12.34 mV  ew=0.45 UI
// "; each piece fits the 32-byte piece buffer.
std::string pcie_value_caption(const eye_task& t)
{
    std::string line;
    eye_append_caption_piece(line, "eh=%0.02f mV  ", double(t.measurement.max_height_by_mv));
    eye_append_caption_piece(line, "ew=%0.02f UI  ", double(t.measurement.max_width_by_ui));
    return line;
}

// A measured value as the report prints it, to two decimals.
double two_decimals(float v)
{
    // Rounds half away from zero at the second decimal: 0.456 becomes 45.6, then 46, then 0.46.
    return std::round(double(v) * 100) / 100;
}

// The lane's entry in the command's "lanes": where it is, the files written and, when
// they were, the measured opening as the report states it.
void lane_json(const eye_task& task, const eye_output_kind& kind, bool written)
{
    if (!json_lines_enabled())
        return;
    json::value& r = json_record();
    // The array is created here when the handler has not set it, so the first lane always has
    // somewhere to go.
    json::value* lanes = r.find("lanes");
    if (!lanes)
        lanes = &r.set("lanes", json::value::array());
    json::value& o = lanes->push(json::value::object());
    o.set("phy", task.phy_index);
    o.set("phy_lane", task.lane_index);
    o.set("written", written);
    json::value& files = o.set("files", json::value::array());
    // A lane that was not written keeps an empty "files" array and gets none of the measurement
    // keys.
    if (!written)
        return;
    // The names come from the same kind.file_name call used when saving, so they match the files
    // on disk.
    files.push(kind.file_name(task, "bmp"));
    files.push(kind.file_name(task, "txt"));
    const eye_measurement& m = task.measurement;
    o.set("center_width_units", m.center_width);
    o.set("center_width_ui", two_decimals(m.center_width_by_ui));
    o.set("center_height_units", m.center_height);
    o.set("center_height_mv", two_decimals(m.center_height_by_mv));
    o.set("opening_area_units", m.opening_area);
    o.set("max_width_units", m.max_width);
    o.set("max_width_ui", two_decimals(m.max_width_by_ui));
    o.set("max_height_units", m.max_height);
    o.set("max_height_mv", two_decimals(m.max_height_by_mv));
    o.set("fom", int(task.state.fom));
}

// Each caption line is echoed to standard output before it is drawn on the picture's text line
// `text_line`.
void draw_caption(bmp& b, const std::string& line, int text_line)
{
    printf("mesaure_data %s\n", line.c_str());
    bmp_draw_text(b, line.c_str(), text_line);
}

}  // namespace

void eye_append_caption_piece(std::string& line, const char* fmt, ...)
{
    char piece[CAPTION_PIECE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    // A piece that would push the line to 128 characters or more is dropped whole rather than cut,
    // and a later, shorter piece can still fit.
    if (line.size() + strlen(piece) < CAPTION_SIZE)
        line += piece;
}

// Reads back the picture that eye_plot saved under the same name, draws three caption lines on it
// and saves it over that file, so eye_plot must run first. A failed read ends the process. The
// read and save variants are both chosen by kind.announce, matching eye_plot's choice of save
// variant.
void eye_save_caption(const eye_task& task, const eye_output_kind& kind)
{
    std::string name = kind.file_name(task, "bmp");
    bmp b{};
    if ((kind.announce ? bmp_img_read_v2(b, name) : bmp_img_read(b, name)) != 0) {
        if (kind.announce)
            LOG_ERROR_AS("save_measurement_bmp", "bmp_img_read_v2\n");
        else
            LOG_ERROR_AS("eye_save_measurement_bmp", "bmp_img_read\n");
        plat::fatal_exit(-1);
    }
    const eye_phy_state& s = task.state;
    std::string line;
    // The first line, for example "att=3, vga=10, boost=5, pole=2", fits well within 127
    // characters.
    eye_append_caption_piece(line, "att=%d, ", int(s.att));
    eye_append_caption_piece(line, "vga=%d, ", int(s.vga));
    eye_append_caption_piece(line, "boost=%d, ", int(s.boost));
    eye_append_caption_piece(line, "pole=%d", int(s.pole));
    draw_caption(b, line, 0);

    line.clear();
    eye_append_caption_piece(line, "tap[1:5]=(");
    // The int8_t taps become ints in the initializer list; taps 1 to 4 each carry ", " and tap 5
    // closes the bracket, as in "tap[1:5]=(1, -2, 0, 3, 4) fom=120".
    for (int tap : {s.tap1, s.tap2, s.tap3, s.tap4})
        eye_append_caption_piece(line, "%d, ", tap);
    eye_append_caption_piece(line, "%d) ", int(s.tap5));
    eye_append_caption_piece(line, "fom=%d", int(s.fom));
    draw_caption(b, line, 2);

    draw_caption(b, kind.value_caption(task), kind.caption_value_line);
    if (kind.announce)
        bmp_save_v2(b, name);
    else
        bmp_save(b, name);
}

// Builds the whole report in memory and writes it with one replace_work_file call. On failure it
// logs, or prints the system error when the kind is silent, and ends the process. On success it
// announces the file and records the lane as written. The report lists vga1 and vga2, while the
// caption shows vga.
void eye_save_report(const eye_task& task, const eye_output_kind& kind)
{
    const eye_measurement& m = task.measurement;
    const eye_phy_state& s = task.state;
    std::string text;
    // snprintf returns the length the text would have had, so the appended count is clamped to 127
    // and a negative (failed) result to 0. A 200-character line therefore appends only its first
    // 127 characters and never reads past the buffer.
    auto add = [&text](const char* fmt, auto... args) {
        char line[LINE_SIZE];
        int n = snprintf(line, sizeof line, fmt, args...);
        text.append(line, size_t(n < 0 ? 0 : std::min<int>(n, LINE_SIZE - 1)));
    };
    add("Eye center width: %d units, %.2f UI\n", int(m.center_width),
        double(m.center_width_by_ui));
    add("Eye center height: %d units, %.2f mv\n", int(m.center_height),
        double(m.center_height_by_mv));
    add("Eye opening area: %d units\n", int(m.opening_area));
    add("Eye max width: %d units, %.2f UI\n", int(m.max_width), double(m.max_width_by_ui));
    add("Eye max height: %d units, %.2f mv\n", int(m.max_height), double(m.max_height_by_mv));
    add("\n");
    add("att %d\n", int(s.att));
    add("vga1 %d\n", int(s.vga1));
    add("vga2 %d\n", int(s.vga2));
    add("boost %d\n", int(s.boost));
    add("pole %d\n", int(s.pole));
    add("tap1 %d\n", int(s.tap1));
    add("tap2 %d\n", int(s.tap2));
    add("tap3 %d\n", int(s.tap3));
    add("tap4 %d\n", int(s.tap4));
    add("tap5 %d\n", int(s.tap5));
    add("fom %d\n", int(s.fom));

    std::string name = kind.file_name(task, "txt");
    if (plat::get().replace_work_file(name, text.data(), text.size()) != 0) {
        if (kind.announce)
            LOG_ERROR_AS("save_eye_measurement", "%s\n", name.c_str());
        else
            perror(name.c_str());
        plat::fatal_exit(-1);
    }
    if (kind.announce)
        printf("Output PHY_INDEX[%d] LANE_INDEX[%d] EYE data file: %s\n", int(task.phy_index),
               int(task.lane_index), name.c_str());
    // This runs last, after the picture and the report exist, so "written" is true and both file
    // names are listed.
    lane_json(task, kind, true);
}

// Builds the picture from the task's grid and measurement, then saves it under the kind's "bmp"
// name; in announce mode it also prints the path.
void eye_plot(eye_task& task, const eye_output_kind& kind)
{
    bmp_ptr b = eye_picture(task, kind.announce);
    std::string name = kind.file_name(task, "bmp");
    if (kind.announce) {
        bmp_save_v2(*b, name);
        printf("Output PHY_INDEX[%d] LANE_INDEX[%d] EYE Diagram bmp file: %s\n",
               int(task.phy_index), int(task.lane_index), name.c_str());
    } else {
        bmp_save(*b, name);
    }
}


// Logs both file names under the command's tag and records the lane as not written, with no
// measurement.
void eye_report_not_written(const char* func, const eye_task& task, const eye_output_kind& kind)
{
    LOG_ERROR_AS(func, "PHY%d Lane%d: %s and %s not written\n", int(task.phy_index),
                 int(task.lane_index), kind.file_name(task, "bmp").c_str(),
                 kind.file_name(task, "txt").c_str());
    lane_json(task, kind, false);
}

// Unlike eye_report_not_written, it logs nothing and only adds the lane's JSON entry.
void eye_lane_not_captured(const eye_task& task, const eye_output_kind& kind)
{
    lane_json(task, kind, false);
}

const eye_output_kind EYE_OUTPUT_PCIE = {
    .announce = false,
    .caption_value_line = 8,
    .file_name = pcie_name,
    .value_caption = pcie_value_caption,
};

rgb eye_palette(uint8_t index)
{
    for (const palette_band& band : palette)
        if (index <= band.last)
            return band.colour;
    return palette[std::size(palette) - 1].colour;
}

// Normalises task.image in place, which is why the task is not const. It paints every cell as a
// block, overlays the measured opening when it is valid, then adds edge ticks.
bmp_ptr eye_picture(eye_task& task, bool print_size)
{
    const eye_desc& d = *task.desc;
    const geometry geo = geometry_of(d);
    const int W = int(PIXELS_PER_PHASE * d.phase_count);
    const int H = int(d.dac_count) * geo.scale;
    bmp_ptr b = print_size ? bmp_new_v2(24, uint32_t(W), uint32_t(H))
                           : bmp_new(24, uint32_t(W), uint32_t(H));

    eye_normalize(task.image);
    for (uint32_t r = 0; r < d.dac_count; ++r) {
        for (uint32_t c = 0; c < d.phase_count; ++c) {
            // Grid cell (r, c) sits at c + r * phase_count and is drawn at y = scale * r, so DAC
            // row 0 maps to bitmap row 0.
            float v = task.image[c + size_t(r) * d.phase_count];
            // The normalised value is scaled to 0..255 and truncated: 1.0 gives 255 and 0.5 gives
            // 127, which falls in the band ending at 127.
            rgb colour = eye_palette(uint8_t(int(v * 255) & 0xFF));
            for (int dy = 0; dy < geo.scale; ++dy)
                for (uint32_t dx = 0; dx < PIXELS_PER_PHASE; ++dx)
                    bmp_put(*b, int(PIXELS_PER_PHASE * c + dx), geo.scale * int(r) + dy,
                            colour);
        }
    }

    const eye_measurement& m = task.measurement;
    // The measurement is printed for every picture, valid or not.
    dump_measure(m);
    if (m.valid) {
        const int s = geo.scale, o = geo.offset;
        // The x values are centres of 8-pixel columns: with max_start_col 10 and max_width 20, xl
        // = 84 (column 10) and xr = 236 (column 29). The four lines form a diamond joining the
        // ends of the widest row to the bottom and top of the tallest run at column max_phase. At
        // scale 2, a run starting at row 100 with height 50 gives yb = 201 and yt = 299.
        int xl = int(8 * m.max_start_col + 4);
        int xr = int(8 * (m.max_start_col + m.max_width)) - 4;
        int xm = int(8 * m.max_phase + 4);
        int yw = o + s * int(m.max_width_row);
        int yb = o + s * int(m.max_start_row);
        int yt = s * int(m.max_start_row + m.max_height) - o;
        bmp_draw_line(*b, xl, yw, xm, yb);
        bmp_draw_line(*b, xl, yw, xm, yt);
        bmp_draw_line(*b, xr, yw, xm, yb);
        bmp_draw_line(*b, xr, yw, xm, yt);
    }

    if (W > 4) {
        // Top and bottom ticks start at pixel 4 and step phase_count pixels: W = 568 with 71
        // phases gives ticks at 4, 75, 146 and so on, eight in all.
        for (int x = 4; x < W; x += int(d.phase_count)) {
            bmp_draw_line(*b, x, 0, x, TICK_LENGTH);
            bmp_draw_line(*b, x, H - TICK_LENGTH, x, H - 1);
        }
        // Side ticks start at the offset and step H / 8. The H / 8 > 0 test stops a zero step,
        // which would loop forever on pictures under 8 rows. At H = 512 with offset 1, the ticks
        // fall at 1, 65, …, 449.
        for (int y = geo.offset; y < H && H / TICK_ROWS > 0; y += H / TICK_ROWS) {
            bmp_draw_line(*b, 0, y, TICK_LENGTH, y);
            bmp_draw_line(*b, W - TICK_LENGTH, y, W - 1, y);
        }
    }
    return b;
}

void eye_plot_v2(eye_task& task) { eye_plot(task, EYE_OUTPUT_PCIE); }
void eye_save_measurement_bmp(const eye_task& task) { eye_save_caption(task, EYE_OUTPUT_PCIE); }
void eye_save_eye_measurement(const eye_task& task) { eye_save_report(task, EYE_OUTPUT_PCIE); }

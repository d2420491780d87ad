// Eye pictures and text reports of generated eye tasks.
#pragma once

#include <string>

#include "zeltune/eye/bmp.h"
#include "zeltune/eye/eye_task.h"

// The eye palette: a colour for each byte value of a normalised cell.
rgb eye_palette(uint8_t index);

// How one eye command names and captions its files.
struct eye_output_kind {
    bool announce;            // print the "Output ..." lines and the picture size
    int caption_value_line;   // text line of the height and width caption
    std::string (*file_name)(const eye_task& task, const char* extension);
    // The third caption line, from the measurement.
    std::string (*value_caption)(const eye_task& task);
};

extern const eye_output_kind EYE_OUTPUT_PCIE;

// Appends a caption piece (at most 31 characters) while the line stays within its
// 128-character buffer.
void eye_append_caption_piece(std::string& line, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The picture, its caption and the text report of a generated task, named and
// announced as the kind says.
void eye_plot(eye_task& task, const eye_output_kind& kind);
void eye_save_caption(const eye_task& task, const eye_output_kind& kind);
void eye_save_report(const eye_task& task, const eye_output_kind& kind);
// Says, as an error of the command `func`, that a lane's picture and report were not
// written (a lane whose eye could not be made).
void eye_report_not_written(const char* func, const eye_task& task, const eye_output_kind& kind);
// Records (JSON mode) a lane whose capture failed, so no files were written.
void eye_lane_not_captured(const eye_task& task, const eye_output_kind& kind);

// The picture of an eye (normalised image grid, measured opening, ticks), saved.
bmp_ptr eye_picture(eye_task& task, bool print_size);
void eye_plot_v2(eye_task& task);
void eye_save_measurement_bmp(const eye_task& task);
void eye_save_eye_measurement(const eye_task& task);

// Printouts of an eye description, task and measurement.
#include <cstdio>
#include <initializer_list>

#include "zeltune/eye/eye_task.h"

namespace {

// A printable name and value. long carries both the signed and the unsigned fields that are passed
// in.
struct int_field {
    const char* name;
    long value;
};

// Prints each name right-aligned in 20 columns. The value is narrowed to int for %d.
void print_ints(std::initializer_list<int_field> fields)
{
    for (const int_field& f : fields)
        printf("  %20s: %d\n", f.name, int(f.value));
}

}  // namespace

// The explicit casts to long turn the unsigned fields into the entry's value type before they are
// listed.
void dump_eye_desc(const eye_desc& d)
{
    printf("eye description:\n");
    print_ints({{"full_scope", d.full_scope},
                {"agnostic", d.agnostic},
                {"dac_step", d.dac_step},
                {"ui_count", long(d.ui_count)},
                {"phase_count", long(d.phase_count)},
                {"sample_point", d.sample_point},
                {"dac_start", long(d.dac_start)},
                {"dac_count", long(d.dac_count)}});
}

// Prints the task's lane selection, its adaptation and rate settings, and its scan position (phase
// and DAC indices), all through the same 20-column layout.
void dump_task(const eye_task& t)
{
    printf("eye task:\n");
    print_ints({{"die", long(t.die)},
                {"type_index", long(t.type_index)},
                {"phy_index", long(t.phy_index)},
                {"lane_index", long(t.lane_index)},
                {"adapt_dfe_en", t.adapt_dfe_en},
                {"adapt_afe_en", t.adapt_afe_en},
                {"pstate", t.pstate},
                {"mode", t.mode},
                {"sample_point", t.sample_point},
                {"correction_dac", t.correction_dac},
                {"rate", t.rate},
                {"width", t.width},
                {"data_width", t.data_width},
                {"phase_start", long(t.phase_start)},
                {"phase_step", long(t.phase_step)},
                {"phase_index", long(t.phase_index)},
                {"dac_index", long(t.dac_index)},
                {"started", t.started}});
}

// Integer fields print through %d after a cast to int, and the float unit forms print through %g.
// The labels are left-aligned in 30 columns. Each size is followed by its derived UI or millivolt
// value and by its start position.
void dump_measure(const eye_measurement& m)
{
    auto i = [](const char* name, uint32_t v) { printf("  %-30s: %d\n", name, int(v)); };
    auto g = [](const char* name, float v) { printf("  %-30s: %g\n", name, double(v)); };
    printf("Dump eye measurement:\n");
    i("center width", m.center_width);
    g("center width by ui", m.center_width_by_ui);
    i("center start col", m.center_start_col);
    i("center height", m.center_height);
    g("center height by mv", m.center_height_by_mv);
    i("center start row", m.center_start_row);
    i("max width", m.max_width);
    g("max width by ui", m.max_width_by_ui);
    i("max start col", m.max_start_col);
    i("max height", m.max_height);
    g("max height by mv", m.max_height_by_mv);
    i("max start row", m.max_start_row);
    i("max phase", m.max_phase);
    i("opening area", m.opening_area);
}

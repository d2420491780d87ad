// xtrleye=<Chip, Node, Link, Lane>: eye diagrams of the lanes of one chip-to-chip link,
// on a TN-5200 chip, a QRB switch or the Palen board's chip, written with time-stamped
// names into the working directory.
#include "zeltune/xtrl/xtrl_eye.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arg_number.h"
#include "json_lines.h"
#include "log.h"
#include "platform/platform.h"
#include "util.h"
#include "zeltune/access/register_op.h"
#include "zeltune/eye/eye_output.h"
#include "zeltune/eye/eye_task.h"
#include "zeltune/eye/scope.h"

// Written only by parse_params, then read by the handler for the register target and by xtrl_eye.
// Its timestamp goes into every file name of a run.
xtrl_global_info g_global_info;

namespace {

constexpr int PARAM_FIELDS = 4;
constexpr int TASK_RULE_WIDTH = 103;

struct chip_keyword {
    const char* word;
    uint32_t code;
};
// Matched exactly and case-sensitively against the first field; any other word leaves
// XTRL_CHIP_OTHER.
constexpr chip_keyword chip_keywords[] = {
    {"pn", XTRL_CHIP_PN}, {"tn5200", XTRL_CHIP_TN5200}, {"hrv", XTRL_CHIP_HRV},
    {"qrb10", XTRL_CHIP_QRB10},
};

// A numeric field, read whole as the other commands read their numbers: node and link
// in decimal, the lane mask in hexadecimal after a lower-case "0x" and in decimal
// otherwise. "-1", "x", "1zz" or " 1" are no numbers, never taken for 0 or 1.
bool field_number(const std::string& text, number_base base, uint32_t* value)
{
    // The bounds 0..UINT32_MAX keep any accepted value within the uint32_t output after the cast.
    int64_t v = 0;
    if (!parse_number_in(text.c_str(), base, 0, UINT32_MAX, &v))
        return false;
    *value = uint32_t(v);
    return true;
}

// Values handed from the record to generate_eye_v2. xtrl_eye sets second_id to 0.
struct eye_input {
    uint32_t node_id;
    uint32_t second_id;
    uint32_t link_id;
    uint32_t lane_mask;
    eye_desc* desc;
};

// Link data-rate code -> the speed in file names and captions.
constexpr const char* speed_strings[] = {"ErroGbps", "12.8Gbps", "16.0Gbps", "25.6Gbps",
                                         "32.0Gbps"};

const char* speed_string(uint32_t index)
{
    // Index 0 and any index past the table both give "ErroGbps".
    return index < std::size(speed_strings) ? speed_strings[index] : speed_strings[0];
}

std::string xtrl_file_name(const eye_task& t, const char* extension)
{
    char name[128];
    // For example, die 0, type_index 2, phy 1, lane 3, speed 4 and extension "ext" give
    // Socket0Link2Phy1Lane3_32.0Gbps_<timestamp>.ext. snprintf cuts names beyond 127 characters.
    snprintf(name, sizeof name, "Socket%dLink%dPhy%dLane%d_%s_%s.%s", int(t.die),
             int(t.type_index), int(t.phy_index), int(t.lane_index), speed_string(t.speed_index),
             g_global_info.timestamp, extension);
    return name;
}

std::string xtrl_value_caption(const eye_task& t)
{
    std::string line;
    eye_append_caption_piece(line, "eh=%0.02f mV  ", double(t.measurement.max_height_by_mv));
    eye_append_caption_piece(line, "ew=%0.02f UI  ", double(t.measurement.max_width_by_ui));
    eye_append_caption_piece(line, "speed=%s", speed_string(t.speed_index));
    return line;
}

// Hooks the shared eye output code receives for xTRL lanes: the file naming and the value caption
// defined above.
const eye_output_kind EYE_OUTPUT_XTRL = {
    .announce = true,
    .caption_value_line = 4,
    .file_name = xtrl_file_name,
    .value_caption = xtrl_value_caption,
};

void plot_eye_v2(eye_task& task) { eye_plot(task, EYE_OUTPUT_XTRL); }
void save_measurement_bmp(const eye_task& task) { eye_save_caption(task, EYE_OUTPUT_XTRL); }
void save_eye_measurement(const eye_task& task) { eye_save_report(task, EYE_OUTPUT_XTRL); }

// The order is fixed: points are smoothed before measuring, and the measurement exists before the
// caption, whose value line (xtrl_value_caption) reads task.measurement.
void task_generate_eye_v2(eye_task& task)
{
    process_points(task, eye_smoothing::moving_average);
    measure_eye_v2(task);
    prepare_image(task);
    plot_eye_v2(task);
    save_measurement_bmp(task);
}

// Targets by device ID: how their lanes are mapped and captured.
struct xtrl_eye_target {
    uint16_t device_ids[3];
    std::vector<eye_task> (*build)(uint32_t second_id, uint32_t node_id, const eye_desc* desc,
                                   uint32_t link_id, uint32_t lane_mask);
    int (*capture)(eye_task& task);
};

// The first row whose device_ids hold the ID is picked; the Palen row repeats one ID to fill its
// three slots. These IDs must match the switch in xtrl_eye that picks the default descriptor,
// because an ID listed in only one of them ends in "Not support device id".
constexpr xtrl_eye_target eye_targets[] = {
    {{0x0001, 0xA110, 0xA120}, prepare_task_descriptor_qrb10, do_scope_32g_xtrl_v2},
    {{0x54B7, 0x54B7, 0x54B7}, prepare_task_descriptor_palen, do_scope_25g_xtrl_v2},
    {{0x6310, 0x6320, 0x6410}, prepare_task_descriptor_tn5200_a0, do_scope_32g_xtrl_v2},
};

const xtrl_eye_target* eye_target_of(uint16_t id)
{
    for (const xtrl_eye_target& t : eye_targets)
        for (uint16_t d : t.device_ids)
            if (d == id)
                return &t;
    return nullptr;
}

int generate_eye_v2(eye_input& input)
{
    // For example, mask 0x3 counts two lanes. An empty mask ends the process through fatal_exit
    // rather than returning.
    int count = std::popcount(input.lane_mask);
    LOG_DEBUG("lane_mask: %x, lane_count: %x\n", input.lane_mask, count);
    if (count == 0) {
        LOG_ERROR("Nothing to do, exit.\n");
        plat::fatal_exit(-1);
    }
    uint16_t id = SmnGetDeviceID();
    const xtrl_eye_target* target = eye_target_of(id);
    if (!target) {
        LOG_ERROR("Not support device id %x\n", id);
        return -1;
    }
    // Tasks, grids and the lane map live until the next eye command replaces them.
    static std::vector<eye_task> tasks;
    tasks = target->build(input.second_id, input.node_id, input.desc, input.link_id,
                          input.lane_mask);
    // Any lane without its files fails the command, not only the last one.
    int result = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        eye_task& task = tasks[i];
        printf("\n%s\n\n", std::string(TASK_RULE_WIDTH, '-').c_str());
        printf("Start Capture PHY_INDEX[%d] LANE_INDEX[%d] EYE data ...\n\n", int(task.phy_index),
               int(task.lane_index));
        // A failed capture is reported and the loop moves on to the next lane, so one bad lane
        // does not stop the others.
        if (target->capture(task) != 0) {
            printf("[WARNING]: Capture PHY_INDEX[%d] LANE_INDEX[%d] EYE data Failed !\n",
                   int(task.phy_index), int(task.lane_index));
            eye_lane_not_captured(task, EYE_OUTPUT_XTRL);
            result = -1;
            continue;
        }
        // A captured task marked not valid is skipped without output and without failing the
        // command.
        if (!task.valid)
            continue;
        // Lanes that cannot be generated get a report saying nothing was written, and they fail
        // the command.
        if (!eye_task_generatable(task, int(i))) {
            eye_report_not_written("generate_eye_v2", task, EYE_OUTPUT_XTRL);
            result = -1;
            continue;
        }
        printf("Start generate PHY_INDEX[%d] LANE_INDEX[%d] EYE Diagram ...\n\n",
               int(task.phy_index), int(task.lane_index));
        task_generate_eye_v2(task);
        // The measurement report is saved after the caption image, once per generated lane.
        save_eye_measurement(task);
    }
    return result;
}

}  // namespace

int parse_params(const char* text)
{
    // A null argument becomes empty text, which has no commas and fails the count.
    std::string arg = text ? text : "";
    LOG_DEBUG("%s\n", arg.c_str());
    int commas = comma_count(arg.c_str());
    LOG_DEBUG_AS("parse_params", "xtrl_eye_handler: argv_num = %d\n", commas + 1);
    // For example, "tn5200,3,2,0x3" has three commas and passes; "tn5200,3,2" and
    // "tn5200,3,2,0x3," do not.
    if (commas != PARAM_FIELDS - 1) {
        LOG_ERROR("input param error.\n");
        return -1;
    }
    // Fields as they stand, blanks included.
    std::string field[PARAM_FIELDS];
    size_t from = 0;
    for (int i = 0; i < PARAM_FIELDS; ++i) {
        // The last field runs to the end of the text, so it holds everything after the third
        // comma.
        size_t comma = i + 1 < PARAM_FIELDS ? arg.find(',', from) : arg.size();
        field[i] = arg.substr(from, comma - from);
        from = comma + 1;
    }
    LOG_DEBUG("device_type:%s node_id:%s link_id:%s lane_mask:%s \n", field[0].c_str(),
              field[1].c_str(), field[2].c_str(), field[3].c_str());

    // A field that is no number fails the parse, which keeps the record as it was.
    uint32_t node = 0, link = 0, mask = 0;
    // Blanks stay in the fields, so "tn5200, 3, 2, 0x3" fails at " 3".
    if (!field_number(field[1], number_base::decimal, &node) ||
        !field_number(field[2], number_base::decimal, &link) ||
        !field_number(field[3], number_base::hex_after_0x, &mask)) {
        LOG_ERROR("input param error.\n");
        return -1;
    }

    // Resetting first clears every field of the previous parse, timestamp included, before the new
    // values go in.
    g_global_info = xtrl_global_info{};
    g_global_info.device_type = XTRL_CHIP_OTHER;
    for (const chip_keyword& k : chip_keywords)
        if (field[0] == k.word)
            g_global_info.device_type = k.code;
    g_global_info.node_id = node;
    g_global_info.link_id = link;
    g_global_info.lane_mask = mask;
    // The supplied flags are set on every successful parse; they stay 0 only in a record no parse
    // has filled.
    g_global_info.node_supplied = 1;
    g_global_info.link_supplied = 1;
    g_global_info.lane_mask_supplied = 1;

    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // Resolution is one second, so two runs on the same lanes within one second produce the same
    // file names.
    strftime(g_global_info.timestamp, sizeof g_global_info.timestamp, "%Y-%m-%d_%H-%M-%S", &local);
    LOG_DEBUG("g_global_info , device_type:%d node_id:%d link:%d lane_mask:0x%x \n",
              int(g_global_info.device_type), int(g_global_info.node_id),
              int(g_global_info.link_id), g_global_info.lane_mask);
    return 0;
}

int xtrl_eye(const xtrl_global_info& info)
{
    // Static so the descriptor outlives this call, as does the static task list built from it.
    static eye_desc desc;
    uint16_t id = SmnGetDeviceID();
    // The IDs here are those of eye_targets: 0x54B7 takes the 25G defaults and the rest take the
    // 32G ones.
    switch (id) {
    case 0x54B7:
        LOG_DEBUG_AS("fill_default_E25G", "\n");
        desc = eye_default_e25g();
        break;
    case 0x0001:
    case 0x6310:
    case 0x6320:
    case 0x6410:
    case 0xA110:
    case 0xA120:
        LOG_DEBUG_AS("fill_default_E32G", "\n");
        desc = eye_default_e32g();
        break;
    default:
        LOG_ERROR("Not support device id %x\n", id);
        return -1;
    }
    LOG_DEBUG_AS("override_default", "\n");
    // Without a node from a parse, only the defaults are loaded; nothing is captured and the
    // result is 0.
    if (!info.node_supplied)
        return 0;
    std::unique_ptr<eye_input> input(new (std::nothrow) eye_input{});
    if (!input) {
        LOG_ERROR_AS("override_default", "calloc\n");
        plat::fatal_exit(-1);
    }
    input->node_id = info.node_id;
    input->second_id = 0;
    input->link_id = info.link_id;
    // When no mask was given, only lane 0 is captured (mask 1).
    input->lane_mask = info.lane_mask_supplied ? info.lane_mask : 1;
    input->desc = &desc;
    // data_parity is cleared on the shared descriptor after the defaults are loaded and before the
    // tasks are built from it.
    desc.data_parity = 0;
    // The node, link and mask go into the JSON record before capture starts, together with an
    // empty lanes array.
    if (json_lines_enabled()) {
        json::value& r = json_record();
        r.set("node", info.node_id);
        r.set("link", info.link_id);
        r.set("lane_mask", input->lane_mask);
        r.set("lanes", json::value::array());
    }
    int result = generate_eye_v2(*input);
    input.reset();
    return result;
}

int xtrl_eye_handler(const char* arg)
{
    bool ok = parse_params(arg) == 0;
    // The register target is set from the record before register access is opened.
    set_register_operation_target(g_global_info.device_type, g_global_info.node_id);
    // A switch that could not be reached is not captured: its reads would be guesses.
    if (init_register_operation() == 0)
        ok = xtrl_eye(g_global_info) == 0 && ok;
    else
        ok = false;
    // Freed on every path: after a failed init, a failed capture or a failed parse alike.
    free_register_operation();
    // The messages say what went wrong; the result lets the command line fail too.
    return ok ? 0 : -1;
}

// pcieeyediagram=<SelectLane>: one eye capture per selected PCIe lane of die 0, each
// written as a picture and a report into the working directory.
#include "zeltune/eye/pcie_eye.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "arg_number.h"
#include "json_lines.h"
#include "device_traits.h"
#include "libtune.h"
#include "log.h"
#include "platform/platform.h"
#include "util.h"
#include "zeltune/eye/eye_output.h"
#include "zeltune/eye/eye_task.h"
#include "zeltune/eye/scope.h"

namespace {

constexpr uint32_t GEN3X2_MAX_MASK = 0x3;
constexpr uint32_t MASK_MAX = 0xFFFF;

struct eye_input {
    uint32_t die;
    uint32_t lane_mask;
    eye_desc* desc;
};

// The mask: hexadecimal after a lower-case "0x", decimal otherwise, the whole text
// ("5zz" is no mask 5). Text that is no number reads as 0, which is out of range;
// one too large for any type reads as the largest, which is out of range as well.
int64_t parse_mask(const char* arg)
{
    const number_result r = parse_number(arg, number_base::hex_after_0x);
    return r.ok() || r.status == number_status::out_of_range ? r.value : 0;
}

// The eye description for the card, or false after the messages. The PHY class of the
// device type picks the defaults; the GRV chip's PHYs depend on the strapped work mode.
bool fill_defaults(int type, eye_desc& desc)
{
    const device_traits& traits = device_traits_of(type);
    if (traits.device_type != type || !traits.pcie_eye) {
        LOG_ERROR_AS("pcie_eye_handler", "Not support Device Type(%d)\n", type);
        return false;
    }
    if (traits.lane_map == pcie_lane_map::by_work_mode) {
        uint32_t mode = pcie_phy_work_mode();
        if (mode == PHY_MODE_GEN5X16 || mode == PHY_MODE_GEN4X16) {
            LOG_DEBUG_AS("eye_fill_default_E32G_PHY", "\n");
            desc = eye_default_e32g();
            return true;
        }
        if (mode == PHY_MODE_GEN3X2) {
            LOG_DEBUG_AS("eye_fill_default_C10_PHY", "\n");
            desc = eye_default_e32g();
            return true;
        }
        LOG_ERROR_AS("pcie_eye_handler", "PCIe PHY work mode undefine, mode[%x]\n", mode);
        return false;
    }
    if (traits.phy_class == pcie_phy_class::e25g) {
        LOG_DEBUG_AS("eye_fill_default_E25G_PHY", "\n");
        desc = eye_default_e25g();
    } else {
        LOG_DEBUG_AS("eye_fill_default_E32G_PHY", "\n");
        desc = eye_default_e32g();
    }
    return true;
}

struct capture_row {
    uint32_t id_code;
    int (*entry)(eye_task&);
    const char* debug;     // null: none
    const char* failure;
};

constexpr capture_row captures[] = {
    {PHY_ID_PALEN_PCIE, do_scope_e25g_v2, "do_scope_25g_v2 palen\n", "do_scope_25g_v2 failed.\n"},
    {PHY_ID_RT_PCIE, do_scope_e25g_v2, "do_scope_25g_v2 rathlow\n", "do_scope_25g_v2 failed.\n"},
    {PHY_ID_GRV_25G_C10, do_scope_25g_c10_v2, nullptr, "do_scope_25g_c10 failed.\n"},
    {PHY_ID_GRV_PCIE, do_scope_32g_v2, nullptr, "do_scope_32g failed.\n"},
};

void eye_task_generate_eye_v2(eye_task& task)
{
    process_points(task, eye_smoothing::running);
    measure_eye_v2(task);
    prepare_image(task);
    eye_plot_v2(task);
}

int eye_generate_v2(eye_input& input)
{
    int count = std::popcount(input.lane_mask);
    LOG_DEBUG("lane_mask: %x, lane_count: %x\n", input.lane_mask, count);
    if (count == 0) {
        LOG_ERROR("Nothing to do, exit.\n");
        plat::fatal_exit(-1);
    }
    // Tasks, grids and the lane map live until the next eye command replaces them.
    static std::vector<eye_task> tasks;
    tasks = eye_prepare_task_descriptor(input.die, input.desc, input.lane_mask);
    int result = 0;
    bool lane_not_written = false;
    for (size_t i = 0; i < tasks.size(); ++i) {
        eye_task& task = tasks[i];
        if (!task.valid) {
            printf("[WARNING]: task[%d].valid is False !\n", int(i));
            continue;
        }
        uint32_t id = task.map->types[0].phys[0].id_code;
        LOG_DEBUG_AS("pcie_eye_handler", "task_index: %d, id_code: %x\n", int(i), id);
        const capture_row* row = nullptr;
        for (const capture_row& r : captures)
            if (r.id_code == id)
                row = &r;
        if (!row) {
            LOG_ERROR_AS("pcie_eye_handler", "PHY(id code: %08X) not supported.\n", id);
            plat::fatal_exit(-1);
        }
        if (row->debug)
            LOG_DEBUG_AS("pcie_eye_handler", "%s", row->debug);
        result = row->entry(task);
        if (result < 0) {
            LOG_ERROR_AS("pcie_eye_handler", "%s", row->failure);
            return result;
        }
        if (!eye_task_generatable(task, int(i))) {
            // The other lanes are still captured; the command fails at the end.
            eye_report_not_written("pcie_eye_handler", task, EYE_OUTPUT_PCIE);
            lane_not_written = true;
            continue;
        }
        eye_task_generate_eye_v2(task);
        eye_save_measurement_bmp(task);
        eye_save_eye_measurement(task);
    }
    return lane_not_written ? -1 : result;
}

}  // namespace

int pcie_eye_handler(const char* arg)
{
    LOG_DEBUG("pcie_eye_handler: input_num = %d\n", arg ? comma_count(arg) + 1 : 0);
    const int64_t mask = parse_mask(arg);
    int type = drv_get_device_type();
    if ((type == 3 || type == 4) && mask > GEN3X2_MAX_MASK &&
        pcie_phy_work_mode() == PHY_MODE_GEN3X2) {
        LOG_ERROR("Lane 0x%x Not Support, GEN3x2 Mode Only Support PHY0/Lane0~1\n",
                  uint32_t(mask & 0xFFFC));
        return -1;
    }
    if (mask < 1 || mask > MASK_MAX) {
        LOG_ERROR("input para out of range, should be in 0x1~0xffff.\n");
        return -1;
    }
    if (json_lines_enabled()) {
        json_record().set("lane_mask", int(mask));
        json_record().set("lanes", json::value::array());
    }
    static eye_desc desc;
    if (!fill_defaults(type, desc)) {
        LOG_ERROR("PCIe PHY eye diagram report file created fail\n");
        return -1;
    }
    LOG_DEBUG_AS("eye_override_default", "\n");
    std::unique_ptr<eye_input> input(new (std::nothrow) eye_input{0, uint32_t(mask), &desc});
    if (!input) {
        LOG_ERROR_AS("eye_override_default", "calloc\n");
        plat::fatal_exit(-1);
    }
    LOG_DEBUG_AS("eye_generate_v2", "\n");
    int result = eye_generate_v2(*input);
    if (result < 0) {
        input.reset();
        LOG_ERROR("PCIe PHY eye diagram report file created fail\n");
        return result;
    }
    input.reset();
    printf("Collecting data on lane %x...\n", uint32_t(mask));
    printf("PCIe PHY eye diagram report file created successfully\n");
    return result;
}

// Eye descriptions of the PHY kinds and the building of PCIe eye tasks.
#include "zeltune/eye/eye_task.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "log.h"
#include "platform/platform.h"

namespace {

// A 71-phase by 256-row grid, 18176 cells, which eye_picture draws at double height.
constexpr eye_desc E25G_DEFAULT = {
    .full_scope = 0, .agnostic = 1, .plot_type = 6, .phase_count = 71, .ui_count = 1,
    .sample_point = 1, .grid_count = 4, .dac_start = 0, .dac_count = 256, .phs_step = 2,
    .dac_step = 1, .sample_count = 30000, .generate_version = 2, .mv_per_dac = 2.55f,
    .data_parity = 0,
};

// A 71-phase by 512-row grid, 36352 cells, drawn at single height.
constexpr eye_desc E32G_DEFAULT = {
    .full_scope = 0, .agnostic = 1, .plot_type = 6, .phase_count = 71, .ui_count = 1,
    .sample_point = 1, .grid_count = 4, .dac_start = 0, .dac_count = 512, .phs_step = 1,
    .dac_step = 1, .sample_count = 2048, .generate_version = 2, .mv_per_dac = 1.86f,
    .data_parity = 0,
};

// Every bit of the 32-bit PCIe mask is scanned, and each set bit is a lane number passed to
// dxio_get_lane_position.
constexpr uint32_t PCIE_LANE_BITS = 32;
// Each PCIe task is given this phase step.
constexpr uint32_t PCIE_PHASE_STEP = 2;
// Only mask bits 0..15 count for xTRL links, and bit j maps to PHY j / 4 and lane j % 4, so bit 9
// is PHY 2, lane 1.
constexpr uint32_t XTRL_LANE_BITS = 16;
constexpr uint32_t XTRL_LANES_PER_PHY = 4;

// The xTRL task builders differ in their lane map and in what they say when it fails.
struct xtrl_builder {
    // Used as the log tag for both failure messages.
    const char* name;
    xtrl_map* (*get)(uint32_t a, uint32_t b);
    bool map_message;            // "dxio_get == NULL" before the process ends
    const char* calloc_message;
};

// The palen builder exits silently when the map is missing; the other two log first.
constexpr xtrl_builder palen_builder{"prepare_task_descriptor_palen", dxio_get_palen, false,
                                     "calloc\n"};
constexpr xtrl_builder tn5200_builder{"prepare_task_descriptor_tn5200_a0", dxio_get_tn5200_a0,
                                      true, "calloc task list failed\n"};
constexpr xtrl_builder qrb10_builder{"prepare_task_descriptor_qrb10", dxio_get_qrb10, true,
                                     "calloc task list failed\n"};

std::vector<eye_task> build_xtrl(const xtrl_builder& b, uint32_t second_id, uint32_t node_id,
                                 const eye_desc* desc, uint32_t link_id, uint32_t lane_mask)
{
    xtrl_map* map = b.get(second_id, node_id);
    if (!map) {
        if (b.map_message)
            LOG_ERROR_AS(b.name, "dxio_get == NULL\n");
        plat::fatal_exit(-1);
    }
    // The map is freed by xtrl_map_free when the last task copy is gone, or on return when no bits
    // are set, which gives zero tasks and "0 task(s)".
    const std::shared_ptr<const xtrl_map> owner(map, xtrl_map_free);
    const uint32_t lanes = lane_mask & ((1u << XTRL_LANE_BITS) - 1);
    long count = std::popcount(lanes);
    std::vector<eye_task> tasks;
    try {
        // resize value-initialises the tasks (zero fields, empty grids); a failed allocation logs
        // the builder's message and ends the process.
        tasks.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        LOG_ERROR_AS(b.name, "%s", b.calloc_message);
        plat::fatal_exit(-1);
    }
    printf("Preparing... %ld task(s) in total\n", count);
    size_t next = 0;
    for (uint32_t j = 0; j < XTRL_LANE_BITS; ++j) {
        if (!(lanes >> j & 1))
            continue;
        // `next` advances only on set bits, so the tasks are packed in rising bit order.
        eye_task& task = tasks[next++];
        task.desc = desc;
        task.xmap = owner;
        task.die = node_id;
        task.second_id = second_id;
        task.type_index = link_id;
        task.phy_index = j / XTRL_LANES_PER_PHY;
        task.lane_index = j % XTRL_LANES_PER_PHY;
        // Every task of one call gets the same code, since node and link do not change across
        // lanes.
        task.speed_index = xtrl_phy_mode(node_id, link_id);
    }
    return tasks;
}

}  // namespace

// The default is returned by value, so callers can change their copy freely.
eye_desc eye_default_e25g() { return E25G_DEFAULT; }

std::vector<eye_task> prepare_task_descriptor_palen(uint32_t second_id, uint32_t node_id,
                                                    const eye_desc* desc, uint32_t link_id,
                                                    uint32_t lane_mask)
{
    return build_xtrl(palen_builder, second_id, node_id, desc, link_id, lane_mask);
}

std::vector<eye_task> prepare_task_descriptor_tn5200_a0(uint32_t second_id, uint32_t node_id,
                                                        const eye_desc* desc, uint32_t link_id,
                                                        uint32_t lane_mask)
{
    return build_xtrl(tn5200_builder, second_id, node_id, desc, link_id, lane_mask);
}

std::vector<eye_task> prepare_task_descriptor_qrb10(uint32_t second_id, uint32_t node_id,
                                                    const eye_desc* desc, uint32_t link_id,
                                                    uint32_t lane_mask)
{
    return build_xtrl(qrb10_builder, second_id, node_id, desc, link_id, lane_mask);
}
eye_desc eye_default_e32g() { return E32G_DEFAULT; }

eye_grid eye_new_grid(const eye_desc& desc, const char* caller)
{
    try {
        return eye_grid(size_t(desc.phase_count) * desc.dac_count, 0.0f);
    } catch (const std::bad_alloc&) {
        LOG_ERROR_AS(caller, "calloc\n");
        plat::fatal_exit(-1);
    }
}

std::vector<eye_task> eye_prepare_task_descriptor(uint32_t die, const eye_desc* desc,
                                                  uint32_t lane_mask)
{
    // The map of the die's first entry; losing it ends the process before any task is built.
    dxio_map* map = dxio_get(die, 0);
    if (!map) {
        LOG_ERROR("dxio_get == NULL\n");
        plat::fatal_exit(-1);
    }
    std::shared_ptr<const dxio_map> owner(map, dxio_free);
    long count = std::popcount(lane_mask);
    std::vector<eye_task> tasks;
    try {
        tasks.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        LOG_ERROR("calloc task list failed\n");
        plat::fatal_exit(-1);
    }
    printf("Preparing... %ld task(s) in total\n", count);
    size_t next = 0;
    for (uint32_t lane = 0; lane < PCIE_LANE_BITS; ++lane) {
        if (!(lane_mask >> lane & 1))
            continue;
        uint8_t type_index = 0, phy_index = 0, lane_index = 0;
        // Each set lane bit is turned into type, PHY and lane positions through the map; one
        // failure ends the whole command.
        if (dxio_get_lane_position(map, lane, &type_index, &phy_index, &lane_index) != 0) {
            LOG_ERROR("dxio_get_lane_position failed\n");
            // The tasks drop their map copies first and then the owner is reset, so the map is
            // freed before the process ends.
            tasks.clear();
            owner.reset();
            plat::fatal_exit(-1);
        }
        eye_task& task = tasks[next++];
        task.desc = desc;
        task.map = owner;
        task.die = die;
        task.type_index = type_index;
        task.phy_index = phy_index;
        task.lane_index = lane_index;
        // Only PCIe tasks are marked valid here, which is the flag pcie_eye checks before
        // capturing.
        task.phase_step = PCIE_PHASE_STEP;
        task.valid = 1;
    }
    return tasks;
}

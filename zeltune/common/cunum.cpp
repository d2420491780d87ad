// `cunum`: the number of active compute units.
#include <bit>
#include <cstdio>

#include "libtune.h"
#include "log.h"
#include "common_commands.h"
#include "shader_engine.h"

namespace {

// Device types whose CU count comes from the banked per-engine masks.
struct banked_cu_layout {
    int device_type;
    int shader_engines;
    uint32_t cu_bits;   // CU bits of the mask registers
    int cu_total;
};

constexpr banked_cu_layout banked_layouts[] = {
    {2, 8, 0xFFFF0000, 128},
    {3, 8, 0x07FF0000, 88},   // 11 CUs per engine
};

// Device type 1 keeps its CU disables in fuses and masks, 64 bits wide.
constexpr uint32_t CU_FUSE_HI = 0x0005D294;
constexpr uint32_t CU_FUSE_MID = 0x0005D298;
constexpr uint32_t CU_FUSE_LO = 0x0005D29C;
constexpr uint32_t CU_MASK_HI = 0x00000164;
constexpr uint32_t CU_MASK_LO = 0x00000168;

int banked_cu_count(const banked_cu_layout& layout)
{
    int disabled = 0;
    for (int se = 0; se < layout.shader_engines; ++se) {
        smn_write32(SE_INDEX_REG, se_select(uint32_t(se)));
        const uint32_t mask = smn_read32(CU_DISABLE_REG) | smn_read32(CU_USER_MASK_REG);
        disabled += std::popcount(mask & layout.cu_bits);
    }
    smn_write32(SE_INDEX_REG, SE_BROADCAST);
    return layout.cu_total - disabled;
}

int fused_cu_count()
{
    const uint32_t hi = smn_read32(CU_FUSE_HI);
    const uint32_t mid = smn_read32(CU_FUSE_MID);
    const uint32_t lo = smn_read32(CU_FUSE_LO);
    // Each word's low byte comes from the next register.
    const uint64_t fuses = uint64_t((hi & ~0xFFu) | (mid & 0xFF)) << 32 | ((mid & ~0xFFu) | (lo & 0xFF));
    const uint64_t masks = uint64_t(smn_read32(CU_MASK_HI)) << 32 | smn_read32(CU_MASK_LO);
    return 64 - std::popcount(fuses | masks);
}

}  // namespace

int cu_num_handler(const char*)
{
    const int type = drv_get_device_type();
    int count = 0;
    if (type == 1)
        count = fused_cu_count();
    for (const banked_cu_layout& layout : banked_layouts)
        if (layout.device_type == type)
            count = banked_cu_count(layout);
    printf("\tCU Num : %d\n", count);
    return 0;
}

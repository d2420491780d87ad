// `cunum`: the number of active compute units.
#include <bit>
#include <cstdio>

#include "device_traits.h"
#include "json_lines.h"
#include "libtune.h"
#include "log.h"
#include "zeltune/common/common_commands.h"
#include "zeltune/common/shader_engine.h"

namespace {

// Some chips keep its CU disables in fuses and masks, 64 bits wide.
constexpr uint32_t CU_FUSE_HI = 0x0005D294;
// The three fuse words overlap by a byte, and fused_cu_count stitches them into one 64-bit disable
// set.
constexpr uint32_t CU_FUSE_MID = 0x0005D298;
constexpr uint32_t CU_FUSE_LO = 0x0005D29C;
constexpr uint32_t CU_MASK_HI = 0x00000164;
constexpr uint32_t CU_MASK_LO = 0x00000168;

// Selects each shader engine in turn and ORs its hardware disable register with its user mask. It
// counts the set bits inside the chip's CU field and subtracts the total from cu_total. For
// example, 8 engines with 2 disabled CUs each on a 128-CU chip give 112.
int banked_cu_count(const device_traits& chip)
{
    int disabled = 0;
    for (int se = 0; se < chip.shader_engines; ++se) {
        smn_write32(A_SE_INDEX, se_select(uint32_t(se)));
        const uint32_t mask = smn_read32(A_CU_DISABLE) | smn_read32(A_CU_USER_MASK);
        disabled += std::popcount(chip.cu_bits.get(mask));
    }
    // Returns to broadcast, so that later accesses reach every engine and not only the last one
    // selected.
    smn_write32(A_SE_INDEX, SE_BROADCAST);
    return chip.cu_total - disabled;
}

int fused_cu_count()
{
    const uint32_t hi = smn_read32(CU_FUSE_HI);
    const uint32_t mid = smn_read32(CU_FUSE_MID);
    const uint32_t lo = smn_read32(CU_FUSE_LO);
    // Each word's low byte comes from the next register.
    const uint64_t fuses = uint64_t((hi & ~0xFFu) | (mid & 0xFF)) << 32 | ((mid & ~0xFFu) | (lo & 0xFF));
    const uint64_t masks = uint64_t(smn_read32(CU_MASK_HI)) << 32 | smn_read32(CU_MASK_LO);
    // A CU is active only when neither its fuse bit nor its mask bit is set, so this counts the
    // zero bits among all 64. For example, 10 set bits give 54.
    return std::popcount(~(fuses | masks));
}

}  // namespace

int cu_num_handler(const char*)
{
    const device_traits& chip = current_device_traits();
    int count = 0;
    // Chips of any other count kind report 0.
    if (chip.cu_count == cu_count_kind::fused64)
        count = fused_cu_count();
    else if (chip.cu_count == cu_count_kind::banked)
        count = banked_cu_count(chip);
    printf("\tCU Num : %d\n", count);
    json_record().set("cu_count", count);
    return 0;
}

// `cunum` and `cumask`: active compute units and the per-shader-engine CU mask.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libtune.h"
#include "log.h"
#include "status_cmds.h"

namespace {

constexpr uint32_t SE_INDEX_REG = 0x00030800;
constexpr uint32_t SE_SELECT = 0x40000000;      // | (SE << 16): one shader engine
constexpr uint32_t SE_BROADCAST = 0xE0000000;   // every engine again
constexpr uint32_t CU_DISABLE_REG = 0x000089BC;
constexpr uint32_t CU_USER_MASK_REG = 0x000089C0;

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
        smn_write32(SE_INDEX_REG, uint32_t(se) << 16 | SE_SELECT);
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

bool parse_hex(const char* text, unsigned long max, uint32_t* value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 16);
    if (end == text || *end != '\0' || errno == ERANGE || v > max || strchr(text, '-'))
        return false;
    *value = uint32_t(v);
    return true;
}

}  // namespace

int cmd_cunum(const char*)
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

int cmd_cumask(const char* arg)
{
    // "$se,$mask", both hexadecimal. The engine number lands in bits 23..16 of the
    // select register and the mask in bits 31..16 of the mask register: wider
    // values would spill into other fields, so they are refused like a missing one.
    char se_text[32] = "", mask_text[32] = "";
    const char* comma = arg ? strchr(arg, ',') : nullptr;
    uint32_t se = 0, mask = 0;
    if (comma && size_t(comma - arg) < sizeof se_text && strlen(comma + 1) < sizeof mask_text) {
        memcpy(se_text, arg, size_t(comma - arg));
        strcpy(mask_text, comma + 1);
    }
    if (!comma || !parse_hex(se_text, 0xFF, &se) || !parse_hex(mask_text, 0xFFFF, &mask)) {
        printf("[ERROR]: Parsing Command-Line Options!\n\n");
        return -1;
    }
    smn_write32(SE_INDEX_REG, se << 16 | SE_SELECT);
    smn_write32(CU_USER_MASK_REG, (~mask) << 16);
    smn_write32(SE_INDEX_REG, SE_BROADCAST);
    return 0;
}

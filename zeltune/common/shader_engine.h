// Shader-engine select and the per-engine CU mask registers, shared by `cunum`
// and `cumask`.
#pragma once

#include <cstdint>

constexpr uint32_t SE_INDEX_REG = 0x00030800;
constexpr uint32_t SE_SELECT = 0x40000000;      // | (SE << 16): one shader engine
constexpr uint32_t SE_BROADCAST = 0xE0000000;   // every engine again
constexpr uint32_t CU_DISABLE_REG = 0x000089BC;
constexpr uint32_t CU_USER_MASK_REG = 0x000089C0;

// The select value of one shader engine.
constexpr uint32_t se_select(uint32_t se) { return se << 16 | SE_SELECT; }

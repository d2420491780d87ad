// Shader-engine select and the per-engine CU mask registers, shared by `cunum`
// and `cumask`.
#pragma once

#include <cstdint>

#include "reg_field.h"

REG32(SE_INDEX, 0x00030800)
FIELD(SE_INDEX, SE, 16, 8)             // the engine that one-engine accesses reach
constexpr uint32_t SE_SELECT = 0x40000000;      // one shader engine, the one in SE
constexpr uint32_t SE_BROADCAST = 0xE0000000;   // every engine again
REG32(CU_DISABLE, 0x000089BC)
REG32(CU_USER_MASK, 0x000089C0)
FIELD(CU_USER_MASK, INACTIVE, 16, 16)  // a set bit switches that CU off

// The select value of one shader engine.
constexpr uint32_t se_select(uint32_t se) { return SE_INDEX_SE.set(SE_SELECT, se); }

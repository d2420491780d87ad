// DEVICE_ID of the HBM stacks, read through each stack's IEEE 1500 test wrapper.
#pragma once

#include <cstdint>

#include "reg_field.h"

constexpr int HBM_STACKS = 4;

// Test-wrapper registers of tile 0; tile t adds t << 20.
constexpr uint32_t HBM_WIR_MASTER = 0x00057020;      // master-tile register (tile 0 of a pair)
constexpr uint32_t HBM_WIR_MASTER_ODD = 0x00157020;  // the same in the pair's odd tile
constexpr uint32_t HBM_WIR_DATA = 0x00057028;
constexpr uint32_t HBM_WIR_CMD = 0x0005702C;
constexpr uint32_t HBM_WIR_CTRL = 0x00057034;
constexpr reg_field HBM_WIR_CTRL_RESET{0, 2};        // pulse 3 then 2
constexpr reg_field HBM_WIR_CTRL_WORD_SELECT{6, 2};  // data word 3..0
constexpr reg_field HBM_WIR_CTRL_KEEP{8, 8};         // kept across the reset pulse
constexpr reg_field HBM_WIR_DONE = reg_bit(28);      // of HBM_WIR_CMD

// Polls of the done bit before a command is given up.
constexpr int HBM_WIR_DONE_POLLS = 1000;

constexpr uint32_t hbm_tile_reg(int tile, uint32_t reg) { return reg + (uint32_t(tile) << 20); }

// The master tile of the pair starting at even tile t; repairs the master
// registers (even tile master) when they are unset or disagree.
int master_tile_get(int t);

// The 34-bit device ID of stack s (bits 51..18 of its 82-bit DEVICE_ID). 0, or -1
// after an error line when the wrapper does not finish a command.
int hbm_read_device_id(int stack, uint64_t* id);

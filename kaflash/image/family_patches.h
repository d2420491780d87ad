// What the card decides in the image it receives: subsystem IDs from its GPIO,
// pin-strap and memory configuration, the link setting, memory parameters.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kaflash/flash/job.h"

// ---- hardware readings (current adapter) ----------------------------------------

constexpr uint32_t GPIO_CTRL_REG = 0x5A510;
constexpr uint32_t GPIO_STATE_REG = 0x5A514;
constexpr uint32_t PIN_STRAP_REG = 0x5A530;
constexpr uint32_t MEM_REVISION_REG = 0x5D44C;
constexpr uint32_t MEM_DIE_REG = 0x140;
constexpr uint32_t MEM_SIZE_REG = 0x378C;
constexpr uint32_t WX_REVISION_REG = 0x5D5C8;

enum memory_die : uint32_t { DIE_SAMSUNG_M = 1, DIE_HYNIX = 3, DIE_SAMSUNG_C = 4 };

// The memory die code of the card and its text ("hynix die, ", ...), or null.
uint32_t memory_die_code();
const char* memory_die_text(uint32_t die);

// GPIO[1:0], read three times; false when the readings disagree.
bool read_gpio(uint32_t* gpio);

// ---- image patches ----------------------------------------------------------------

// RT/WX: the UMC options of --board, --ecc, --rate applied to the image's UMC
// block (only when one of them was given). 0 or -1 after the lines.
int modify_buf_base_umc_option(const job_settings& rs, std::span<uint8_t> image);
// RT/WX: the subsystem code of the card for an OPN of board type 2 or 3 (or the
// custom one). 0 or -1 after the lines.
int get_board_subsysid(const job_settings& rs, std::span<const uint8_t> image, uint32_t opn, uint16_t* code);
// RT/WX: the code at 0xBC bits 20..5 and 0x11C bits 32..17.
void write_rt_subsystem(std::span<uint8_t> image, uint16_t code);
// GRV/HRV: subsystem fields from --subsysId or the pin-strap, and the xTRL link bit.
void patch_grv_subsystem_and_link(const job_settings& rs, std::span<uint8_t> image);

// The UMC parameter block (RT/WX) at `location` of buf; 0 or -1.
int set_umc_para(const job_settings& rs, std::span<uint8_t> buf, uint32_t location, bool* changed);

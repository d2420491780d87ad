// Firmware mailboxes of the current adapter: the SMU message mailbox of the
// power-management firmware (and its second, unit mailbox) and the MP0 register
// mailbox that reads and writes registers on the host's behalf.
#pragma once

#include <cstdint>

#include "fw_structs.h"

// SMU message mailbox.
constexpr uint32_t SMU_MSG_REG = 0x03B10530;   // writing starts the message
constexpr uint32_t SMU_ARG_REG = 0x03B109C4;   // argument in, result out
constexpr uint32_t SMU_RESP_REG = 0x03B1057C;  // 0 pending, 1 done, other: error code
// Second (unit) mailbox.
constexpr uint32_t UNIT_MSG_REG = 0x03B10A30;
constexpr uint32_t UNIT_ARG_REG = 0x03B109A4;
constexpr uint32_t UNIT_RESP_REG = 0x03B109A8;

constexpr int PMFW_POLLS = 1000;       // 10 ms apart: about 10 s
constexpr unsigned PMFW_POLL_MS = 10;

// MP0 register mailbox.
constexpr uint32_t MP0_REG_ADDR_LO = 0x03810A54;
constexpr uint32_t MP0_REG_ADDR_HI = 0x03810A50;
constexpr uint32_t MP0_OPCODE = 0x03810A58;
constexpr uint32_t MP0_VALUE = 0x03810A5C;      // 1 for a read, the value for a write
constexpr uint32_t MP0_RESULT_LO = 0x038109C8;  // physical address of the result buffer
constexpr uint32_t MP0_RESULT_HI = 0x038109CC;
constexpr uint32_t MP0_STRUCT_LO = 0x03810A44;  // physical address of the structure page
constexpr uint32_t MP0_STRUCT_HI = 0x03810A48;
constexpr uint32_t MP0_LOAD_ARM = 0x03810A04;
constexpr uint32_t MP0_LOAD_CMD = 0x03810A40;   // reads 0 when MP0 has finished

constexpr int MP0_LOAD_POLLS = 501;    // 1 ms apart

// MP0 operation codes used by the callers.
constexpr uint32_t FW_OP_READ = 1;
constexpr uint32_t FW_OP_WRITE = 2;
constexpr uint32_t FW_OP_READ_SECURE = 3;

// The flash program's build of the library differs in three details (a shorter
// TN-5200 structure, fw_read leaves the value register alone, a larger structure
// allocation). kaflash switches them on at start-up.
void mailbox_set_kaflash_build(bool on);
bool mailbox_kaflash_build();

// 0 when answered with 1 (result in SMU_ARG_REG), -2 when no answer came,
// -1 on an error answer (after two error lines).
int send_smu_msg(uint32_t message, uint32_t argument);
// The same through the unit mailbox (result in UNIT_ARG_REG).
int send_unit_msg(uint32_t message, uint32_t argument);
// Polls a response register: the response, 0 after the last poll; an error
// answer is reported here.
uint32_t wait_pmfw_done(uint32_t resp_reg);

// The value MP0 read, or 0xFFFFFFFF when the buffer address is unknown or the
// structure load failed.
uint32_t fw_read(uint64_t address, uint32_t operation);
// The same, telling a failed read (0, or -1 with 0xFFFFFFFF in value) from a
// register that reads all ones: a read-modify-write needs to know.
int fw_read_checked(uint64_t address, uint32_t operation, uint32_t* value);
// 0 or -1.
int fw_write(uint64_t address, uint32_t value, uint32_t operation);
// Hands a structure to MP0 and waits for it to finish; 0 or -1.
int action_loadfw_struct(const fw_struct& structure);
// The structure MP0 expects from the current adapter.
const fw_struct& fw_struct_for_current_adapter();

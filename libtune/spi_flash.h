// SPI flash access through the chip's SPI controller (current adapter): bus
// claim from the power-management firmware, flash reset, unprotect, identify,
// page reads, page programs and block erases through the 256-byte data buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reg_field.h"

// ---- controller registers (SMN) ------------------------------------------

constexpr uint32_t SPI_CFG = 0x5A380;
constexpr reg_field SPI_CFG_DIVIDER{24, 8};
constexpr reg_field SPI_CFG_DIVIDER_SET = reg_bit(28);  // written 1 with every divider
constexpr reg_field SPI_CFG_UNDIVIDED{20, 2};           // both set for divider 0
constexpr uint32_t SPI_MIRR_CNTL = 0x5A384;  // access path
constexpr uint32_t SPI_IND_ADDR = 0x5A390;   // indirect read address
constexpr uint32_t SPI_IND_DATA = 0x5A394;   // indirect read data
constexpr uint32_t SPI_CTRL = 0x5A39C;
constexpr reg_field SPI_CTRL_DATA_BYTES{0, 16};
constexpr reg_field SPI_CTRL_ADDRESS_BYTES{16, 2};
constexpr reg_field SPI_CTRL_READ = reg_bit(18);     // data comes from the flash
constexpr uint32_t SPI_DONE = 0x5A3A0;       // 1 when finished; write 0 to acknowledge
constexpr uint32_t SPI_CMD = 0x5A3A4;
constexpr reg_field SPI_CMD_OPCODE{0, 8};
constexpr reg_field SPI_CMD_ADDRESS{8, 24};
constexpr uint32_t SPI_DATA = 0x5A3A8;       // 64 words up to 0x5A4A4
constexpr uint32_t SPI_DATA_WORDS = 64;
constexpr uint32_t SPI_PAGE_SIZE = 256;
constexpr uint32_t SPI_MAPPED_BASE = 0x01100000;  // flash seen as memory

constexpr uint32_t PMFW_RUNNING_REG = 0x3B10024;  // 1 while the power firmware runs

// Access paths of drv_flash_set_mirr_cntl.
enum : int { SPI_PATH_INDIRECT = 0, SPI_PATH_COMMAND = 1, SPI_PATH_MAPPED = 2 };
constexpr uint32_t SPI_MIRR_VALUES[3] = {0x2000000, 0x4000000, 0};

// ---- flash commands --------------------------------------------------------

enum : uint8_t {
    FLASH_OP_WRSR = 0x01,
    FLASH_OP_PP = 0x02,
    FLASH_OP_READ = 0x03,
    FLASH_OP_WRDI = 0x04,
    FLASH_OP_RDSR1 = 0x05,
    FLASH_OP_WREN = 0x06,
    FLASH_OP_SE4K = 0x20,
    FLASH_OP_RDSR2 = 0x35,
    FLASH_OP_BE32K = 0x52,
    FLASH_OP_RSTEN = 0x66,
    FLASH_OP_RST = 0x99,
    FLASH_OP_RDID = 0x9F,
    FLASH_OP_BE64K = 0xD8,
};
// Command control words: data bytes, address bytes, direction.
constexpr uint32_t spi_ctrl(uint32_t data_bytes, uint32_t address_bytes, bool read)
{
    return SPI_CTRL_DATA_BYTES.place(data_bytes) | SPI_CTRL_ADDRESS_BYTES.place(address_bytes) |
           SPI_CTRL_READ.place(read ? 1 : 0);
}
constexpr uint32_t SPI_CTRL_NONE = spi_ctrl(0, 0, false);
constexpr uint32_t SPI_CTRL_STATUS_IN = spi_ctrl(1, 0, true);
constexpr uint32_t SPI_CTRL_STATUS_OUT = spi_ctrl(1, 0, false);
constexpr uint32_t SPI_CTRL_JEDEC_IN = spi_ctrl(3, 0, true);
constexpr uint32_t SPI_CTRL_PAGE_OUT = spi_ctrl(256, 3, false);
constexpr uint32_t SPI_CTRL_PAGE_IN = spi_ctrl(256, 3, true);
constexpr uint32_t SPI_CTRL_ERASE = spi_ctrl(0, 3, false);
static_assert(SPI_CTRL_STATUS_IN == 0x40001 && SPI_CTRL_PAGE_IN == 0x70100 &&
              SPI_CTRL_PAGE_OUT == 0x30100 && SPI_CTRL_ERASE == 0x30000);

// Flash status registers.
constexpr reg_field FLASH_SR1_SRP0 = reg_bit(7);
constexpr reg_field FLASH_SR1_PROTECT{2, 5};   // block protect bits
constexpr reg_field FLASH_SR2_SRP1 = reg_bit(0);
// The JEDEC ID arrives in the three low bytes of the first data word.
constexpr reg_field FLASH_JEDEC_ID{0, 24};

constexpr int SPI_DONE_POLLS = 1000;        // 100 us apart
constexpr unsigned SPI_DONE_POLL_US = 100;
constexpr int FLASH_BUSY_TRIES = 1000;

// ---- geometry and map ------------------------------------------------------

struct erase_geometry {
    uint32_t unit;
    uint8_t opcode;
};
// Indexed by erase mode.
constexpr erase_geometry flash_erase_modes[] = {
    {0x10000, FLASH_OP_BE64K},
    {0x8000, FLASH_OP_BE32K},
    {0x1000, FLASH_OP_SE4K},
    {0x10000, FLASH_OP_BE64K},
};
constexpr int FLASH_ERASE_MODE_SIZE = 3;   // "size erase": the run's erase size

struct flash_area {
    uint32_t addr;
    uint32_t len;
};
// Indexed by the flash-area setting of the run.
constexpr flash_area flash_areas[] = {
    {0x000000, 0xC0000},   // 0: VBIOS image (the valid flash data)
    {0x0C0000, 0x10000},   // 1: log area
    {0x0D0000, 0x10000},   // 2: memory-repair area
    {0x000000, 0x10000},   // 3: header block
    {0x0B0000, 0x10000},   // 4: memory parameters above 0xFFFF
};
constexpr int FLASH_AREA_COUNT = 5;
constexpr uint32_t FLASH_IMAGE_SIZE = 0xC0000;

// GRV/HRV boards: 2 MiB in three segments.
constexpr uint32_t RV_FLASH_SIZE = 0x200000;
constexpr flash_area rv_segments[] = {
    {0x000000, 0xC0000},    // VBIOS image
    {0x0C0000, 0x40000},    // user log
    {0x100000, 0x100000},   // DF coefficients
};

struct flash_type {
    uint32_t jedec;   // manufacturer 7..0, memory type 15..8, capacity 23..16
    const char* name;
    uint32_t size;
};
constexpr flash_type flash_types[] = {
    {0x1440C8, "GD25Q80C", 0x100000},
    {0x142020, "M25P80", 0x100000},
    {0x1540C8, "GD25Q16C", 0x200000},
    {0x1660C8, "GD25LQ32E", 0x400000},
};

struct flash_info {
    int32_t adapter;
    uint32_t jedec;
    char name[16];
    uint32_t size;
};

// ---- bus ownership ---------------------------------------------------------

constexpr uint32_t PMFW_MSG_GET_VERSION = 2;
constexpr uint32_t PMFW_MSG_SPI_OWNER = 0x50;   // argument 0: host takes the bus, 1: firmware
constexpr uint32_t PMFW_SHARED_SPI_MIN_VERSION = 0x030402;

// 0 claimed; 1 firmware too old to need a claim; 2 timeout, carry on; -1 failure.
int drv_spi_bus_req();
// 0; 2 timeout, carry on; -1 failure.
int drv_spi_bus_release();
// Set while the power firmware was asked to keep off the bus.
bool drv_spi_pmfw_owned();

// ---- controller and flash operations ---------------------------------------

// Runs one command: command word, control word, completion wait, acknowledge.
// A completion time-out only warns.
void flash_exec(uint8_t opcode, uint32_t address, uint32_t control);
// Waits while the flash reports write-in-progress; 0, or -1 after the time-out.
int flash_wait_busy(unsigned sleep_us);

void drv_flash_set_mirr_cntl(int path);
void flash_set_clock_divider(uint32_t divider);
int flash_reset();
void drv_flash_enable_hardware_unprotected();
void flash_write_disable();
int flash_read(uint8_t* buf, uint32_t address, uint32_t length);
// Whole pages only: a tail below 256 bytes is not written.
int flash_program(const uint8_t* data, uint32_t address, uint32_t length);
int flash_erase_blocks(uint32_t start, uint32_t length, uint8_t opcode, uint32_t unit);
// Bytes erased and programmed by this process so far (blocks and pages that
// completed); a job reports the difference over its run.
struct flash_write_totals {
    uint64_t bytes_erased = 0;
    uint64_t bytes_programmed = 0;
};
flash_write_totals flash_totals();
void flash_read_indirect(uint8_t* buf, uint32_t length);
void flash_read_mapped(uint8_t* buf, uint32_t length);

// Progress of the long flash jobs: called after each erased block, programmed
// page and read page with the bytes done and the job's total. It costs no
// register access; without a hook nothing is called.
enum class flash_job { erase, program, read };
using flash_progress_fn = void (*)(flash_job job, uint32_t done, uint32_t total);
void flash_set_progress(flash_progress_fn fn);

// What the run asks of an erase (Palen, RT/WX).
struct flash_erase_request {
    int area = 0;                 // flash area 0..4
    bool erase_command = false;   // the primary command is an erase
    bool image_write = false;     // the primary command is an image write
    uint32_t erase_size_kb = 0;   // the run's erase size; 0 = not set
};
// Erase and check the read-back; 0 or -1.
int flash_chip_erase(int mode, const flash_erase_request& req);
// GRV/HRV erase of 64 KiB blocks; modes 0 and 4 only. 0 or -1.
int flash_erase_sector(int mode, uint32_t address, uint32_t length);

// GRV/HRV segment access over a 2 MiB buffer (segment mode on).
struct rv_segment_flags {
    uint32_t access_vbios_segment;   // the segment mode itself
    uint32_t vbios_rom_en;
    uint32_t user_log_en;
    uint32_t df_coef_en;
};
int flash_rv_segment_read(uint8_t* buf, const rv_segment_flags& seg);
int flash_rv_segment_program(const uint8_t* buf, const rv_segment_flags& seg);
int flash_rv_segment_erase(const rv_segment_flags& seg);
// GRV/HRV erase with the segment mode off: area 1 or 2, else the image (or a
// size erase from 0 when size_erase is set: erase_size_kb, 2 MiB when 0). 0 or -1.
int flash_rv_area_erase(const flash_erase_request& req, bool size_erase);

// Identifies the flash of an adapter (makes it current); the record is left as it
// was for an unknown flash or a failed claim.
void drv_get_flashinfo(int adapter, int force, flash_info* out);
// The table row of a JEDEC word, or null.
const flash_type* flash_find_type(uint32_t jedec);

/*
 * Drives an SPI flash through the chip's SPI controller registers, using smn_read32 and
 * smn_write32 on the current adapter. Each command writes a command word and a control word (data
 * length, address bytes, direction), then polls the done register. Data passes through a 64-word
 * buffer, so reads and programs go page by page and erases block by block, with a wait on the
 * flash's busy bit after each write. Callers may first ask the power firmware to keep off the bus
 * and hand it back later; a file-level flag records that claim. Erases read their range back and
 * fail at the first byte that is not 0xFF, and the write loops add to running byte totals and call
 * an optional progress hook.
 */
#include "spi_flash.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "flash_job_lock.h"
#include "libtune.h"
#include "log.h"
#include "mailbox.h"
#include "util.h"

namespace {

// Set while the power firmware has been asked to keep off the SPI bus.
bool pmfw_spi_owned = false;
flash_progress_fn progress_hook = nullptr;

void report_progress(flash_job job, uint32_t done, uint32_t total)
{
    if (progress_hook)
        progress_hook(job, done, total);
}

constexpr unsigned BUSY_SLEEP_PROGRAM_US = 100;
constexpr unsigned BUSY_SLEEP_ERASE_US = 1000;
constexpr unsigned PMFW_SETTLE_MS = 1000;
constexpr unsigned FLASH_RESET_SETTLE_MS = 1000;

// Rounds up to a whole unit: round_up(102400, 0x10000) = 131072.
uint32_t round_up(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// Words read from the flash carry the first byte in bits 7..0.
void put_read_word(uint8_t* out, uint32_t word, uint32_t nbytes)
{
    // Bytes 11 22 33 44 of the flash arrive as 0x44332211, while pack_write_word packs the same
    // bytes as 0x11223344. An nbytes below 4 stores only that many bytes, for a buffer tail.
    for (uint32_t k = 0; k < nbytes; ++k)
        out[k] = static_cast<uint8_t>(word >> (8 * k));
}

// Words written to the flash carry the first byte in bits 31..24.
uint32_t pack_write_word(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | in[3];
}

uint32_t read_status(uint8_t opcode)
{
    // The status byte comes back in the low byte of the first data word, and flash_wait_busy tests
    // its bit 0.
    flash_exec(opcode, 0, SPI_CTRL_STATUS_IN);
    return smn_read32(SPI_DATA);
}

// First offset of buf that is not 0xFF, or -1.
long first_not_erased(const std::vector<uint8_t>& buf)
{
    for (size_t i = 0; i < buf.size(); ++i)
        if (buf[i] != 0xFF)
            return static_cast<long>(i);
    return -1;
}

}  // namespace

// ---- bus ownership ---------------------------------------------------------

int drv_spi_bus_req()
{
    if (smn_read32(PMFW_RUNNING_REG) != 1) {
        // No firmware running: nobody else drives the bus.
        delay_ms(PMFW_SETTLE_MS);
        return 0;
    }
    uint32_t version = 0;
    // The version is asked over the SMU mailbox. A -2 reply there is retried through the unit
    // mailbox, and a -2 from that one too ends with 2. The version is the low 24 bits of the
    // argument register.
    const int r = send_smu_msg(PMFW_MSG_GET_VERSION, 0);
    if (r == 0) {
        version = smn_read32(SMU_ARG_REG) & 0xFFFFFF;
    } else if (r == -2) {
        const int u = send_unit_msg(PMFW_MSG_GET_VERSION, 0);
        if (u == -2) {
            log_warning("check and disable pmfw timeout\n");
            return 2;
        }
        if (u != 0) {
            LOG_ERROR("disable_pmfw failed\n");
            return -1;
        }
        version = smn_read32(UNIT_ARG_REG) & 0xFFFFFF;
    } else {
        LOG_ERROR("disable_pmfw failed\n");
        return -1;
    }
    // Older firmware returns 1 without a claim, so the flag stays clear and drv_spi_bus_release
    // sends nothing.
    if (version < PMFW_SHARED_SPI_MIN_VERSION)
        return 1;  // this firmware never touches the bus

    const int s = send_smu_msg(PMFW_MSG_SPI_OWNER, 0);
    pmfw_spi_owned = true;
    if (s == -1) {
        LOG_ERROR("disable_pmfw failed\n");
        return -1;
    }
    if (s == -2) {
        log_warning("check and disable pmfw timeout\n");
        return 2;
    }
    // After a claim, as when no firmware runs, the bus is left to settle for PMFW_SETTLE_MS before
    // use.
    delay_ms(PMFW_SETTLE_MS);
    return 0;
}

int drv_spi_bus_release()
{
    if (!pmfw_spi_owned)
        return 0;
    // The flag is cleared before the request, so a later call does not retry a hand-back that
    // failed or timed out.
    pmfw_spi_owned = false;
    const int r = send_smu_msg(PMFW_MSG_SPI_OWNER, 1);
    if (r == 0)
        return 0;
    if (r == -2) {
        log_warning("enable_pmfw timeout\n");
        return 2;
    }
    LOG_ERROR("enable_pmfw failed\n");
    return -1;
}

bool drv_spi_pmfw_owned() { return pmfw_spi_owned; }

// ---- controller ------------------------------------------------------------

void flash_exec(uint8_t opcode, uint32_t address, uint32_t control)
{
    smn_write32(SPI_CMD, SPI_CMD_ADDRESS.place(address) | SPI_CMD_OPCODE.place(opcode));
    smn_write32(SPI_CTRL, control);
    // Polls are 100 us apart, about 0.1 s in all. Done is acknowledged with 0 even after a
    // time-out, so the next command starts from a cleared register.
    for (int i = 0; i < SPI_DONE_POLLS; ++i) {
        if (smn_read32(SPI_DONE) == 1) {
            smn_write32(SPI_DONE, 0);
            return;
        }
        delay_us(SPI_DONE_POLL_US);
    }
    smn_write32(SPI_DONE, 0);
    log_warning("ROM wait done timeout\n");
}

int flash_wait_busy(unsigned sleep_us)
{
    // Each try is a full status command plus sleep_us. That gives at least 0.1 s of waiting for a
    // page program and 1 s for an erase before failing.
    for (int i = 0; i < FLASH_BUSY_TRIES; ++i) {
        if (!(read_status(FLASH_OP_RDSR1) & 1))
            return 0;
        delay_us(sleep_us);
    }
    LOG_ERROR("wait flash busy failed\n");
    return -1;
}

void drv_flash_set_mirr_cntl(int path)
{
    // path indexes SPI_MIRR_VALUES. A value outside 0..2 logs an error and leaves the register as
    // it was.
    if (path < 0 || path > 2) {
        LOG_ERROR("input parameter failed\n");
        return;
    }
    smn_write32(SPI_MIRR_CNTL, SPI_MIRR_VALUES[path]);
}

void flash_set_clock_divider(uint32_t divider)
{
    // The divider field is cleared, then written along with the bit that goes with every divider
    // write. Divider 0 also sets both undivided bits.
    uint32_t v = SPI_CFG_DIVIDER.set(smn_read32(SPI_CFG), 0);
    if (divider == 0)
        v = SPI_CFG_UNDIVIDED.set(v, 3);
    v |= SPI_CFG_DIVIDER.place(divider) | SPI_CFG_DIVIDER_SET.place(1);
    smn_write32(SPI_CFG, v);
    smn_read32(SPI_CFG);
}

int flash_reset()
{
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    // The reset-enable command must come right before reset for the flash to accept it. The busy
    // wait and the settle delay follow.
    flash_exec(FLASH_OP_RSTEN, 0, SPI_CTRL_NONE);
    flash_exec(FLASH_OP_RST, 0, SPI_CTRL_NONE);
    if (flash_wait_busy(BUSY_SLEEP_ERASE_US) != 0)
        return -1;
    delay_ms(FLASH_RESET_SETTLE_MS);
    return 0;
}

void drv_flash_enable_hardware_unprotected()
{
    const uint32_t st1 = read_status(FLASH_OP_RDSR1);
    const uint32_t st2 = read_status(FLASH_OP_RDSR2);
    if (FLASH_SR2_SRP1.test(st2))
        log_warning("SRP1 is 1\n");
    LOG_DEBUG("flash st_b07: 0x%x, st_b8f: 0x%x\n", st1, st2);
    // SRP0 set and no block protected: nothing to do.
    if (FLASH_SR1_SRP0.test(st1) && FLASH_SR1_PROTECT.get(st1) == 0)
        return;
    // The status write needs write enable first. Its one byte out is the top byte of SPI_DATA, the
    // same layout pack_write_word uses.
    flash_exec(FLASH_OP_WREN, 0, SPI_CTRL_NONE);
    smn_write32(SPI_DATA, 0x80000000);  // SRP0 in the first byte out, nothing protected
    flash_exec(FLASH_OP_WRSR, 0, SPI_CTRL_STATUS_OUT);
}

void flash_write_disable() { flash_exec(FLASH_OP_WRDI, 0, SPI_CTRL_NONE); }

int flash_read(uint8_t* buf, uint32_t address, uint32_t length)
{
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    // Pages are rounded up. A length of 300 gives 2 page commands, and the second copies only 44
    // bytes, as 11 words.
    const uint32_t pages = length / SPI_PAGE_SIZE + (length % SPI_PAGE_SIZE ? 1 : 0);
    for (uint32_t i = 0; i < pages; ++i) {
        const uint32_t off = i * SPI_PAGE_SIZE;
        flash_exec(FLASH_OP_READ, address + off, SPI_CTRL_PAGE_IN);
        // The last page of an odd length fills only what is left of the buffer.
        const uint32_t want = length - off < SPI_PAGE_SIZE ? length - off : SPI_PAGE_SIZE;
        for (uint32_t w = 0; w * 4 < want; ++w) {
            const uint32_t n = want - w * 4 < 4 ? want - w * 4 : 4;
            put_read_word(buf + off + w * 4, smn_read32(SPI_DATA + w * 4), n);
        }
        report_progress(flash_job::read, off + want, length);
    }
    return 0;
}

namespace {
flash_write_totals totals;
}  // namespace

flash_write_totals flash_totals() { return totals; }

int flash_program(const uint8_t* data, uint32_t address, uint32_t length)
{
    // Length 600 gives 2 pages: the last 88 bytes are not written, and progress counts 512 as the
    // total.
    const uint32_t pages = length / SPI_PAGE_SIZE;
    for (uint32_t i = 0; i < pages; ++i) {
        const uint8_t* page = data + i * SPI_PAGE_SIZE;
        // Each page gets its own write enable, since the flash clears write enable after every
        // program.
        flash_exec(FLASH_OP_WREN, 0, SPI_CTRL_NONE);
        for (uint32_t w = 0; w < SPI_DATA_WORDS; ++w)
            smn_write32(SPI_DATA + w * 4, pack_write_word(page + w * 4));
        flash_exec(FLASH_OP_PP, address + i * SPI_PAGE_SIZE, SPI_CTRL_PAGE_OUT);
        if (flash_wait_busy(BUSY_SLEEP_PROGRAM_US) != 0)
            return -1;
        // Only pages whose busy wait ended are counted. A failure returns with the earlier pages
        // already in the totals.
        totals.bytes_programmed += SPI_PAGE_SIZE;
        report_progress(flash_job::program, (i + 1) * SPI_PAGE_SIZE, pages * SPI_PAGE_SIZE);
    }
    return 0;
}

int flash_erase_blocks(uint32_t start, uint32_t length, uint8_t opcode, uint32_t unit)
{
    if (unit == 0) {
        LOG_ERROR("erase unit 0\n");
        return -1;
    }
    // The block count comes from length alone, and the first block starts at start rounded down to
    // the unit. Length 0x18000 with unit 0x10000 erases two blocks.
    const uint32_t n = length / unit + (length % unit ? 1 : 0);
    uint32_t address = start / unit * unit;
    for (uint32_t i = 0; i < n; ++i, address += unit) {
        flash_exec(FLASH_OP_WREN, 0, SPI_CTRL_NONE);
        flash_exec(opcode, address, SPI_CTRL_ERASE);
        if (flash_wait_busy(BUSY_SLEEP_ERASE_US) != 0)
            return -1;
        totals.bytes_erased += unit;
        report_progress(flash_job::erase, (i + 1) * unit, n * unit);
    }
    return 0;
}

void flash_set_progress(flash_progress_fn fn) { progress_hook = fn; }

void flash_read_indirect(uint8_t* buf, uint32_t length)
{
    drv_flash_set_mirr_cntl(SPI_PATH_INDIRECT);
    for (uint32_t off = 0; off < length; off += 4) {
        smn_write32(SPI_IND_ADDR, off);
        put_read_word(buf + off, smn_read32(SPI_IND_DATA), length - off < 4 ? length - off : 4);
    }
}

void flash_read_mapped(uint8_t* buf, uint32_t length)
{
    drv_flash_set_mirr_cntl(SPI_PATH_MAPPED);
    for (uint32_t off = 0; off < length; off += 4)
        put_read_word(buf + off, smn_read32(SPI_MAPPED_BASE + off), length - off < 4 ? length - off : 4);
}

// ---- erase with verification -----------------------------------------------

int flash_chip_erase(int mode, const flash_erase_request& req)
{
    if (mode < 0 || mode >= static_cast<int>(std::size(flash_erase_modes))) {
        LOG_ERROR("Unkown erase mode %d\n", mode);
        return -1;
    }
    if (req.area < 0 || req.area >= FLASH_AREA_COUNT) {
        LOG_ERROR("Unkown flash area %d\n", req.area);
        return -1;
    }
    const erase_geometry& geo = flash_erase_modes[mode];
    const uint32_t base = flash_areas[req.area].addr;
    uint32_t length = flash_areas[req.area].len;
    if (mode == FLASH_ERASE_MODE_SIZE)
        length = req.erase_command && req.erase_size_kb ? req.erase_size_kb * 1024 : 0x100000;
    // The reported size is rounded up to the unit: 100 KB with 64 KiB blocks erases and reports
    // 128 KB, yet only the first 100 KB are read back.
    const int reported_kb = static_cast<int>(round_up(length, geo.unit) / 1024);

    if (flash_erase_blocks(base, length, geo.opcode, geo.unit) != 0) {
        LOG_ERROR("erase %d KB failed\n", req.image_write ? 1024 : reported_kb);
        return -1;
    }
    std::vector<uint8_t> back(length);
    flash_read(back.data(), base, length);
    if (const long bad = first_not_erased(back); bad >= 0) {
        LOG_ERROR("Buf[%d]=0x%x Erase Check failed!\n", static_cast<int>(bad), back[bad]);
        return -1;
    }
    // An image write reports 1024 KB: on failure for any area, on success only for area 0. Other
    // runs report the rounded size.
    std::printf("erase %d KB success!\n", req.image_write && req.area == 0 ? 1024 : reported_kb);
    return 0;
}

int flash_erase_sector(int mode, uint32_t address, uint32_t length)
{
    // The mode is only checked here; modes 0 and 4 both erase 64 KiB blocks.
    if (mode != 0 && mode != 4) {
        LOG_ERROR("Unkown erase_cmd\n");
        return -1;
    }
    constexpr uint32_t unit = 0x10000;
    if (flash_erase_blocks(address, length, FLASH_OP_BE64K, unit) != 0) {
        LOG_ERROR("erase addr:0x%x size: %d KB failed\n", address,
                  static_cast<int>(round_up(length, unit) / 1024));
        return -1;
    }
    return 0;
}

// ---- GRV/HRV segments --------------------------------------------------------

namespace {
uint32_t segment_enabled(const rv_segment_flags& seg, size_t i)
{
    // i follows the order of rv_segments: 0 image, 1 user log, 2 DF coefficients. Any nonzero flag
    // enables that segment.
    const uint32_t en[] = {seg.vbios_rom_en, seg.user_log_en, seg.df_coef_en};
    return en[i];
}
}  // namespace

int flash_rv_segment_read(uint8_t* buf, const rv_segment_flags& seg)
{
    // Each segment goes to its own flash offset in buf, so buf must hold RV_FLASH_SIZE bytes.
    // Disabled segments read as 0xFF, so the erase check passes over them.
    for (size_t i = 0; i < std::size(rv_segments); ++i) {
        const flash_area& s = rv_segments[i];
        if (segment_enabled(seg, i))
            flash_read(buf + s.addr, s.addr, s.len);
        else
            std::memset(buf + s.addr, 0xFF, s.len);
    }
    return 0;
}

int flash_rv_segment_program(const uint8_t* buf, const rv_segment_flags& seg)
{
    for (size_t i = 0; i < std::size(rv_segments); ++i) {
        const flash_area& s = rv_segments[i];
        if (segment_enabled(seg, i) && flash_program(buf + s.addr, s.addr, s.len) != 0)
            return -1;
    }
    return 0;
}

int flash_rv_segment_erase(const rv_segment_flags& seg)
{
    for (size_t i = 0; i < std::size(rv_segments); ++i) {
        const flash_area& s = rv_segments[i];
        if (segment_enabled(seg, i) && flash_erase_sector(0, s.addr, s.len) != 0)
            return -1;
    }
    // The check runs once after all the erases and reads back only the enabled segments.
    std::vector<uint8_t> back(RV_FLASH_SIZE);
    flash_rv_segment_read(back.data(), seg);
    if (const long bad = first_not_erased(back); bad >= 0) {
        LOG_ERROR("Buf[%d]=0x%x Erase Check failed!\n", static_cast<int>(bad), back[bad]);
        LOG_ERROR("----access_vbios_segment: 0x%x, vbios_rom_en: 0x%x, user_log_en: 0x%x, df_coef_en: 0x%x ----\n",
                  seg.access_vbios_segment, seg.vbios_rom_en, seg.user_log_en, seg.df_coef_en);
        return -1;
    }
    std::printf("erase %d KB success!\n", static_cast<int>(RV_FLASH_SIZE / 1024));
    return 0;
}

int flash_rv_area_erase(const flash_erase_request& req, bool size_erase)
{
    uint32_t base = 0, length = FLASH_IMAGE_SIZE;
    if (size_erase) {
        length = req.erase_size_kb ? req.erase_size_kb * 1024 : RV_FLASH_SIZE;
    } else if (req.area == 1 || req.area == 2) {
        base = flash_areas[req.area].addr;
        length = flash_areas[req.area].len;
    }
    // Modes 4 and 0 erase alike. The success message rounds length up to 64 KiB, while the check
    // reads only length bytes.
    if (flash_erase_sector(size_erase ? 4 : 0, base, length) != 0)
        return -1;
    std::vector<uint8_t> back(length);
    flash_read(back.data(), base, length);
    if (const long bad = first_not_erased(back); bad >= 0) {
        LOG_ERROR("Buf[%d]=0x%x Erase Check failed!!!\n", static_cast<int>(bad), back[bad]);
        LOG_ERROR("-------- ist.flag: 0x%x ---------\n", req.area);
        return -1;
    }
    std::printf("erase %d KB success!\n", static_cast<int>(round_up(length, 0x10000) / 1024));
    return 0;
}

// ---- identification ----------------------------------------------------------

const flash_type* flash_find_type(uint32_t jedec)
{
    for (const flash_type& t : flash_types)
        if (t.jedec == jedec)
            return &t;
    return nullptr;
}

void drv_get_flashinfo(int adapter, int force, flash_info* out)
{
    drv_smn_set_current_adapter(adapter);
    const flash_job_lock job(adapter);
    // Without the job lock the function returns and out is left untouched.
    if (!job.held())
        return;
    // With force set, both the firmware claim and the release are skipped. Claim results of 1 and
    // 2 carry on.
    if (!force && drv_spi_bus_req() < 0) {
        LOG_ERROR("drv_spi_bus_req failed\n");
        return;
    }
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    flash_exec(FLASH_OP_RDID, 0, SPI_CTRL_JEDEC_IN);
    const uint32_t jedec = FLASH_JEDEC_ID.get(smn_read32(SPI_DATA));
    if (const flash_type* t = flash_find_type(jedec)) {
        out->adapter = adapter;
        out->jedec = t->jedec;
        std::snprintf(out->name, sizeof out->name, "%s", t->name);
        out->size = t->size;
    } else {
        log_warning("flash id:0x%x not FOUND\n", jedec);
    }
    // The bus is handed back only after a claim was made, so old firmware or a forced run sends no
    // message.
    if (!force && drv_spi_pmfw_owned() && drv_spi_bus_release() < 0)
        LOG_ERROR("drv_spi_bus_release failed\n");
}

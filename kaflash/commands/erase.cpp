// --erase, --eraseFlashHeader, --eraseFlash (the flash from address 0 over a
// size) and --eraseFlashLog (the log area).
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "kaflash/cli/frame.h"
#include "kaflash/commands/commands.h"
#include "kaflash/flash/safety.h"
#include "libtune.h"
#include "log.h"
#include "spi_flash.h"

namespace {

constexpr uint32_t HEADER_ERASE_KB = 64;

// Erases an area the way the family erases (GRV/HRV by area, the others by chip
// erase command); `size_mode` erases over the job's erase size.
int erase_area(const kaflash_job& job, flash_erase_request& req, bool size_mode)
{
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    drv_flash_enable_hardware_unprotected();
    if (job.family.erase_by_area)
        return flash_rv_area_erase(req, size_mode);
    return flash_chip_erase(size_mode ? FLASH_ERASE_MODE_SIZE : 0, req);
}

}  // namespace

int take_erase(command_parse& p, const command_row& row, const char* arg)
{
    if (!p.take_primary(row))
        return -1;
    // A size that is no number is refused: read as 0 it would erase the whole chip.
    if (arg && !all_digits(arg)) {
        std::printf("%s", row.format);
        return -1;
    }
    const char* size = arg ? arg : p.next_digits();
    uint32_t kb = ERASE_DEFAULT_KB;
    if (size) {
        const unsigned long v = std::strtoul(size, nullptr, 10);
        kb = v > ERASE_DEFAULT_KB ? ERASE_DEFAULT_KB : uint32_t(v);
    }
    p.job.settings.erase_kb = kb;
    return 0;
}

int take_erase_header(command_parse& p, const command_row& row, const char*)
{
    if (!p.take_primary(row))
        return -1;
    p.job.settings.erase_kb = HEADER_ERASE_KB;
    return 0;
}

int take_erase_flash(command_parse& p, const command_row& row, const char*)
{
    if (!p.take_primary(row))
        return -1;
    p.job.settings.erase_kb = p.job.family.flash_size / 1024;
    return 0;
}

int erase_all_chip(kaflash_job& job, int, const char*)
{
    // The size erase runs from address 0 over the erase size (a whole 1 MiB, or the
    // GRV/HRV chip, when none), in 64 KiB blocks.
    const family_desc& family = job.family;
    const uint32_t kb = job.settings.erase_kb;
    const uint32_t length = kb ? kb * 1024 : family.erase_by_area ? RV_FLASH_SIZE : 0x100000;
    const backup_area erased[] = {erase_blocks_of("erased", 0, length, family.flash_size)};
    const int guard = guard_before_erase(job, erased, {});
    if (guard != GUARD_WRITE)
        return guard == GUARD_SKIP ? 0 : -1;
    flash_erase_request req;
    req.area = AREA_IMAGE;
    req.erase_command = true;
    req.erase_size_kb = job.settings.erase_kb;
    const int r = erase_area(job, req, true);
    if (r != 0)
        LOG_ERROR("flash chip erase failed\n");
    return r;
}

int erase_vbios_log(kaflash_job& job, int, const char*)
{
    const flash_area& log = flash_areas[AREA_LOG];
    const backup_area erased[] = {erase_blocks_of("log", log.addr, log.len, job.family.flash_size)};
    const int guard = guard_before_erase(job, erased, {});
    if (guard != GUARD_WRITE)
        return guard == GUARD_SKIP ? 0 : -1;
    flash_erase_request req;
    req.area = AREA_LOG;
    const int r = erase_area(job, req, false);
    if (r != 0)
        LOG_ERROR("flash log erase failed\n");
    return r;
}

// Per-adapter flash dispatch, its pre-check and the erase commands.
#include "kaflash/commands/dispatch.h"

#include <cstdio>
#include <string>

#include "kaflash/flash/burn.h"
#include "flash_job_lock.h"
#include "libtune.h"
#include "log.h"
#include "kaflash/image/family_patches.h"
#include "kaflash/commands/log_area.h"
#include "kaflash/commands/save_compare.h"
#include "kaflash/flash/job.h"
#include "spi_flash.h"
#include "kaflash/commands/verify.h"

namespace {

constexpr int WRITE_ATTEMPTS = 3;

const char* dispatch_func(const family_desc& family) { return family.dispatch_func; }

// Checks of a full-image write before anything touches the flash. 0 or -1.
int burn_verify_vbiosfile(kaflash_job& job, uint32_t* chip_opn)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    auto exit_line = [&] { log_error_at(dispatch_func(family), __LINE__, "%s", family.update_exit); };
    const uint32_t chip = *chip_opn;
    if (chip == 0) {
        LOG_ERROR("Unknown board\n");
        exit_line();
        return -1;
    }
    int type = drv_get_devtype_via_opn(chip);
    if (type < 0 || type > 4)
        type = 0;
    if (!family.board_accepted[type]) {
        const char* refusal = family.refusal[type >= 1 && type <= 4 ? type - 1 : 4];
        log_error_at(__func__, __LINE__, refusal, chip);
        exit_line();
        return -1;
    }
    uint32_t file_opn = 0;
    if (family.id == FAMILY_PALEN) {
        if (!verify_pn_file(rs.image_file, opn_wording::error_line, &file_opn)) {
            exit_line();
            return -1;
        }
    } else if (!verify_vtlb_file(family, rs.image_file, &file_opn)) {
        std::printf("\tERROR: Verify vbios file failed. Can't get the Opn_value from %s \n", rs.image_file.c_str());
        exit_line();
        return -1;
    }
    if (opn_check(chip, file_opn) != 0) {
        exit_line();
        return -1;
    }
    std::printf("\e[96m---------------- Update vbios Start ----------------\e[0m\n");
    job.burn_started = true;
    return 0;
}

// Primary command 3: erase from address 0 over the erase size.
int erase_all_chip(const kaflash_job& job)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    drv_flash_enable_hardware_unprotected();
    flash_erase_request req;
    req.area = AREA_IMAGE;
    req.erase_command = true;
    req.erase_size_kb = rs.erase_kb;
    const int r = family.id == FAMILY_GRV ? flash_rv_area_erase(req, true) : flash_chip_erase(FLASH_ERASE_MODE_SIZE, req);
    if (r != 0)
        LOG_ERROR("flash chip erase failed\n");
    return r;
}

// Primary command 6: erase the log area.
int erase_vbios_log(const kaflash_job& job)
{
    const family_desc& family = job.family;
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    drv_flash_enable_hardware_unprotected();
    flash_erase_request req;
    req.area = AREA_LOG;
    const int r = family.id == FAMILY_GRV ? flash_rv_area_erase(req, false) : flash_chip_erase(0, req);
    if (r != 0)
        LOG_ERROR("flash log erase failed\n");
    return r;
}


}  // namespace

int flash_dispatch(kaflash_job& job, int adapter)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    const char* func = dispatch_func(family);
    static adapter_info info;
    int count = 0;
    if (drv_smn_get_zel_adptinfo(&info, &count) != 0 || adapter < 0 || adapter >= count) {
        log_error_at(func, __LINE__, family.unrecognized_adapter, adapter);
        return -1;
    }
    if (!info.zel_barg[adapter].mapped) {
        log_error_at(func, __LINE__, "ZEL adapter_%d bar maped failed!\n", adapter);
        return -1;
    }
    const char* bus = info.zel_barg[adapter].busid;
    drv_smn_set_current_adapter(adapter);

    rv_segment_flags& seg = job.segments;
    seg = rv_segment_flags{};
    job.write_erased = false;
    const bool full_write = rs.primary == PRIMARY_WRITE && rs.area == AREA_IMAGE;
    if (full_write && family.id == FAMILY_GRV)
        seg = rv_segment_flags{1, 1, 0, 1};
    uint32_t chip_opn = 0;
    // A file that cannot be written, or a profile that would write outside what is
    // written, stops here, before any check or claim.
    if (rs.primary == PRIMARY_WRITE && check_write_input(job) != 0)
        return -1;
    if (full_write) {
        chip_opn = drv_get_raw_board_opn(adapter) & 0xFFFF;
        if (!rs.force && burn_verify_vbiosfile(job, &chip_opn) != 0)
            return -1;
        drv_smn_set_current_adapter(adapter);
    }

    // From before the claim to after the release: no other job on this flash
    // (another write, a post-code read) claims or hands back the bus meanwhile.
    const flash_job_lock lock(adapter);
    if (!lock.held()) {
        log_error_at(func, __LINE__, "[adapter %d][%7s] flash job lock failed\n", adapter, bus);
        return -1;
    }
    if (!rs.force) {
        const int r = drv_spi_bus_req();
        if (r < 0) {
            log_error_at(func, __LINE__, "[adapter %d][%7s] drv_spi_bus_req failed\n", adapter, bus);
            return r;
        }
    }
    int result = 0;
    const int last_primary = family.id == FAMILY_PALEN ? PRIMARY_ERASE_LOG : PRIMARY_MEM_PARA;
    for (int attempt = 1; attempt <= WRITE_ATTEMPTS; ++attempt) {
        if (flash_reset() != 0) {
            log_error_at(func, __LINE__, "[adapter %d][%7s] flash reset failed.\n", adapter, bus);
            result = -1;
            break;
        }
        if (flash_reset() != 0) {
            log_error_at(func, __LINE__, "[adapter %d][%7s] flash reset failed!\n", adapter, bus);
            result = -1;
            break;
        }
        flash_set_clock_divider(rs.spi_clk_div);
        if (rs.primary <= PRIMARY_NONE || rs.primary > last_primary) {
            log_warning("[adapter %d][%7s] not do_flash command\n", adapter, bus);
            result = 0;
            break;
        }
        if (rs.primary == PRIMARY_WRITE || rs.primary == PRIMARY_WRITE_LOG_DATA) {
            const bool log = rs.primary == PRIMARY_WRITE_LOG_DATA;
            if ((log ? write_log_to_flash(job) : write_file_to_flash(job, rs.image_file, chip_opn)) == 0) {
                if (log)
                    log_success("[adapter %d][%7s] write log to flash success\n", adapter, bus);
                else
                    log_success("[adapter %d][%7s] write %s to flash data success\n", adapter, bus,
                                rs.image_file.c_str());
                result = 0;
                break;
            }
            if (attempt < WRITE_ATTEMPTS) {
                log_warning("[adapter %d][%7s] Now,we will goto retry!\n", adapter, bus);
                continue;
            }
            if (log)
                log_error_at(func, __LINE__, "[adapter %d][%7s] write log to flash failed\n", adapter, bus);
            else
                log_error_at(func, __LINE__, "[adapter %d][%7s] write %s to flash data failed\n", adapter, bus,
                             rs.image_file.c_str());
            result = -1;
            break;
        }
        if (rs.primary == PRIMARY_ERASE) {
            if (erase_all_chip(job) == 0) {
                log_success("[adapter %d][%7s] chip erase success\n", adapter, bus);
            } else {
                log_error_at(func, __LINE__, "[adapter %d][%7s] chip erase failed\n", adapter, bus);
                result = -1;
            }
            break;
        }
        if (rs.primary == PRIMARY_ERASE_LOG) {
            if (erase_vbios_log(job) == 0) {
                log_success("[adapter %d][%7s] log erase success\n", adapter, bus);
            } else {
                log_error_at(func, __LINE__, "[adapter %d][%7s] log erase failed\n", adapter, bus);
                result = -1;
            }
            break;
        }
        if (rs.primary == PRIMARY_SAVE || rs.primary == PRIMARY_SAVE_LOG) {
            const bool log = rs.primary == PRIMARY_SAVE_LOG;
            if (read_flash_to_file(job, rs.image_file, rs.read_mode, log) == 0)
                log_success(log ? "[adapter %d][%7s] read flash log data to %s success\n"
                                : "[adapter %d][%7s] read flash data to %s success\n",
                            adapter, bus, rs.image_file.c_str());
            else
                result = -1;
            break;
        }
        result = do_mem_para(job, adapter, bus);   // primary 7
        break;
    }
    if (!rs.force) {
        const int r = drv_spi_bus_release();
        if (r < 0) {
            log_error_at(func, __LINE__, "[adapter %d][%7s] drv_spi_bus_release failed\n", adapter, bus);
            return r;
        }
    }
    return result;
}

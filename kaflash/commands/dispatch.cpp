// The flash dispatch of one adapter: the command's checks, the flash job lock
// and the bus claim, up to three attempts of the command with flash resets, the
// release. What each command does is the function its row names.
#include "kaflash/commands/dispatch.h"

#include <cstdio>
#include <string>

#include "flash_job_lock.h"
#include "json_lines.h"
#include "kaflash/commands/commands.h"
#include "kaflash/flash/safety.h"
#include "libtune.h"
#include "log.h"
#include "spi_flash.h"

namespace {

constexpr int ATTEMPTS = 3;

}  // namespace

int flash_dispatch(kaflash_job& job, int adapter)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    const char* func = family.dispatch_func;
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

    job.segments = rv_segment_flags{};
    job.write_erased = false;
    job.chip_opn = 0;
    job.adapter = adapter;
    job.bus = bus;
    job.guard = write_guard{};
    const command_row* cmd = rs.command;
    if (cmd && cmd->before_claim && cmd->before_claim(job, adapter) != 0)
        return -1;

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
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        json_record().set("attempts", attempt);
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
        if (!cmd) {
            log_warning("[adapter %d][%7s] not do_flash command\n", adapter, bus);
            result = 0;
            break;
        }
        if (cmd->run(job, adapter, bus) == 0) {
            if (cmd->success && !job.guard.skipped)
                log_success(cmd->success, adapter, bus, rs.image_file.c_str());
            result = 0;
            break;
        }
        // Refused before anything was erased (an interrupted update, no backup or
        // journal): another attempt would be refused the same way.
        if (cmd->retries && attempt < ATTEMPTS && !job.guard.refused) {
            log_warning("[adapter %d][%7s] Now,we will goto retry!\n", adapter, bus);
            continue;
        }
        if (cmd->failure)
            log_error_at(func, __LINE__, cmd->failure, adapter, bus, rs.image_file.c_str());
        result = -1;
        break;
    }
    // Still on the claimed bus: a write that failed every attempt is undone here.
    guard_after_attempts(job, result == 0);
    if (!rs.force) {
        const int r = drv_spi_bus_release();
        if (r < 0) {
            log_error_at(func, __LINE__, "[adapter %d][%7s] drv_spi_bus_release failed\n", adapter, bus);
            return r;
        }
    }
    return result;
}

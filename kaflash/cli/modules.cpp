// Module table and the run of a family module: information pass, flash pass,
// dispatch on one adapter or all, banners, reset and reboot.
#include "kaflash/cli/modules.h"

#include <cstdio>
#include <string>

#include "kaflash/cli/help.h"
#include "kaflash/cli/passes.h"
#include "kaflash/commands/dispatch.h"
#include "kaflash/commands/opn_file.h"
#include "kaflash/commands/write_record.h"
#include "kaflash/flash/job.h"
#include "libtune.h"
#include "log.h"
#include "reset.h"

namespace {

void help_of(const char* module_word)
{
    for (const family_desc& f : families)
        if (!std::string(f.module).compare(module_word ? module_word : ""))
            print_basic_help(f);
}

// The module record's run of family row F.
template <int F>
int run_family(int argc, char** argv)
{
    return module_run(families[F], argc, argv);
}

template <int F>
constexpr module_record module_of()
{
    return {families[F].module, families[F].description, families[F].module_id, help_of, nullptr, run_family<F>,
            nullptr};
}

// `erased`: the write of this adapter began erasing its flash. When it failed
// before that (a file, a package line, a patch, the bus claim), the flash holds
// what it held, and the banner says so instead of asking for another burn.
// `restored`: the old image was written back and verified after the failure.
void print_fail_banner(int adapter, bool erased, bool restored)
{
    static const char* const banner[] = {
        "*******************************************",
        "*                                         *",
        "*     ######     ###     ######  ##       *",
        "*     ##        ## ##      ##    ##       *",
        "*     #####    ##   ##     ##    ##       *",
        "*     ##       #######     ##    ##       *",
        "*     ##       ##   ##   ######  ######   *",
        "*                                         *",
        "*******************************************",
    };
    std::printf(CLR_RED);
    for (const char* line : banner)
        std::printf("%s\n", line);
    std::printf(CLR_RESET);
    if (restored) {
        std::printf(CLR_RED "  [ERROR] ZEL_%d failed to burn the VBIOS; the old image restored and verified, the "
                            "board's VBIOS is unchanged." CLR_RESET "\n",
                    adapter);
    } else if (erased) {
        std::printf(CLR_RED "  [ERROR] ZEL_%d failed to burn the VBIOS, and the board's VBIOS was already erased!" CLR_RESET
                            "\n",
                    adapter);
        std::printf(CLR_RED "  [NOTE] Don't reboot the system. Instead, try burning the board's VBIOS again!" CLR_RESET
                            "\n");
    } else {
        std::printf(CLR_RED "  [ERROR] ZEL_%d failed to burn the VBIOS before anything was erased; the board's VBIOS "
                            "is unchanged." CLR_RESET "\n",
                    adapter);
    }
    std::printf(CLR_RED "%s" CLR_RESET "\n", std::string(84, '*').c_str());
}

void print_ok_banner(int adapter)
{
    std::printf("-----------[OK] ZEL_%d burn vbios successful -----------\n", adapter);
    std::printf(CLR_GREEN "%s" CLR_RESET "\n", std::string(55, '*').c_str());
}

// Dispatch on one adapter with its banner and reset; false when it failed.
// In JSON mode the whole of it is the adapter's record.
bool dispatch_one(kaflash_job& job, int adapter)
{
    write_record record(job, adapter);
    drv_smn_set_current_adapter(adapter);
    if (flash_dispatch(job, adapter) != 0) {
        if (job.burn_started)
            print_fail_banner(adapter, job.write_erased, job.guard.restored);
        record.finish(false);
        return false;
    }
    if (job.burn_started && !job.guard.skipped)
        print_ok_banner(adapter);
    if (job.settings.reset)
        process_zel_reset_board(adapter);
    record.finish(true);
    return true;
}

}  // namespace

const module_record kaflash_modules[] = {
    module_of<FAMILY_PALEN>(),
    module_of<FAMILY_RT>(),
    module_of<FAMILY_GRV>(),
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

int module_run(const family_desc& family, int argc, char** argv)
{
    kaflash_job job(family);
    job_settings& rs = job.settings;
    const int info = parse_info_argument(job, argc, argv);
    if (info != INFO_NOTHING_QUEUED)
        return info == 0 ? 0 : -1;
    if (rs.adapter == NO_ADAPTER && !rs.all_adapters)
        rs.adapter = 0;
    if (parse_flash_argument(job, argc, argv) != 0)
        return -1;
    if (family.opn_file_func && rs.custom_opn_set && !rs.source_file.empty() && !rs.dest_file.empty()) {
        const int r = opn_to_file(job, rs.source_file, rs.dest_file, rs.custom_opn);
        std::printf("%s: OPN: 0x%04x TO %s\n", r >= 0 ? "SUCCESS" : "ERROR", rs.custom_opn, rs.dest_file.c_str());
        return r >= 0 ? 0 : -1;
    }
    bool failed = false;
    if (rs.all_adapters) {
        const int count = drv_smn_get_zel_dev_num();
        for (int i = 0; i < count; ++i)
            failed = !dispatch_one(job, i) || failed;
    } else {
        failed = !dispatch_one(job, rs.adapter);
    }
    if (failed)
        return -1;
    if (rs.reboot)
        zel_system_reboot();
    return 0;
}

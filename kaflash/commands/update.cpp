// --update, --updateLogByFile, --updateHbmRprByFile: an image file (or an area
// file) written into its flash area, with the checks of a full-image write
// before anything touches the flash. The write itself is flash/burn.cpp.
#include <cstdio>

#include "kaflash/cli/password.h"
#include "kaflash/commands/commands.h"
#include "kaflash/commands/verify.h"
#include "kaflash/flash/burn.h"
#include "libtune.h"
#include "log.h"

namespace {

// The family's wording of a too-long file name, by the area the file goes to.
int name_wording(int area) { return area == AREA_LOG ? 1 : area == AREA_REPAIR ? 2 : 0; }

// Checks of a full-image write before anything touches the flash. 0 or -1.
int burn_verify_vbiosfile(kaflash_job& job, uint32_t* chip_opn)
{
    const family_desc& family = job.family;
    const job_settings& rs = job.settings;
    auto exit_line = [&] { log_error_at(family.dispatch_func, __LINE__, "%s", family.update_exit); };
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
    if (!family.vtlb_images) {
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

}  // namespace

int take_update(command_parse& p, const command_row& row, const char* arg)
{
    const family_desc& f = p.job.family;
    if (row.area == AREA_LOG) {
        // Writing the log area from a file is for service staff only.
        password_prompt(f.log_prompt_line_end ? "Dangerous,please input the password:\n"
                                             : "Dangerous,please input the password:");
        if (!password_accepted(read_password(ADMIN_READ_MAX), ADMIN_PASSWORD)) {
            p.error("%s", f.log_password_fail);
            return -1;
        }
        std::printf("Pass: The password is right!\n");
    }
    if (!p.take_primary(row))
        return -1;
    return p.file_name(name_wording(row.area), arg, &p.job.settings.image_file) ? 0 : -1;
}

int update_before_claim(kaflash_job& job, int adapter)
{
    const job_settings& rs = job.settings;
    const bool full_write = rs.area == AREA_IMAGE;
    if (full_write)
        job.segments = job.family.full_write_segments;
    // A file that cannot be written, or a profile that would write outside what is
    // written, stops here, before any check or claim.
    if (check_write_input(job) != 0)
        return -1;
    if (full_write) {
        job.chip_opn = drv_get_raw_board_opn(adapter) & 0xFFFF;
        if (!rs.force && burn_verify_vbiosfile(job, &job.chip_opn) != 0)
            return -1;
        drv_smn_set_current_adapter(adapter);
    }
    return 0;
}

int run_update(kaflash_job& job, int, const char*)
{
    return write_file_to_flash(job, job.settings.image_file, job.chip_opn);
}

// --umc (RT/WX) and --mc (GRV/HRV): the memory parameters in the flash's image
// shown and changed in place, the area erased, programmed and checked again.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kaflash/commands/commands.h"
#include "kaflash/flash/burn.h"
#include "kaflash/flash/safety.h"
#include "kaflash/image/family_patches.h"
#include "kaflash/image/image_info.h"
#include "libtune.h"
#include "log.h"
#include "spi_flash.h"
#include "vbios_image.h"

namespace {

// Parameter blocks that start below this offset lie in the hashed header, so changing them calls
// vbios_update_header_hash.
constexpr uint32_t HEADER_BLOCK_LIMIT = 1024;
constexpr uint32_t MC_VALUES = 5;   // fclk, uclk, soc voltage, memory VDDCI, ref


// Erase, program and check one area of the flash from buf; 0 or -1 after the line.
int rewrite_area(kaflash_job& job, int area, const uint8_t* buf, uint32_t length, const char* func,
                 const char* write_failed)
{
    const family_desc& family = job.family;
    job_settings& rs = job.settings;
    // GRV/HRV erase by area: anything but the log and repair areas is the image.
    const flash_area e = family.erase_by_area && area != AREA_LOG && area != AREA_REPAIR
                             ? flash_areas[AREA_IMAGE]
                             : flash_areas[area];
    // The guard sees the erase blocks of e, which for erase-by-area families is the whole image
    // area when the target is neither the log nor the repair area. The programmed piece covers
    // only `length` bytes at the target area's address.
    const backup_area cleared[] = {erase_blocks_of("parameters", e.addr, e.len, family.flash_size)};
    const flash_piece programmed[] = {{flash_areas[area].addr, buf, length}};
    const int guard = guard_before_erase(job, cleared, programmed);
    if (guard != GUARD_WRITE)
        return guard == GUARD_SKIP ? 0 : -1;
    const int saved_area = rs.area;
    // rs.area names the target area while it is erased, programmed and checked, and it is restored
    // on every path before returning.
    rs.area = area;
    flash_write_disable();
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    drv_flash_enable_hardware_unprotected();
    flash_erase_request req;
    req.area = area;
    int result = 0;
    const int erased = family.erase_by_area ? flash_rv_area_erase(req, false) : flash_chip_erase(0, req);
    if (erased != 0) {
        log_error_at(func, __LINE__, "flash chip erase failed\n");
        result = -1;
    } else if (flash_program(buf, flash_areas[area].addr, length) != 0) {
        log_error_at(func, __LINE__, "%s", write_failed);
        result = -1;
    } else {
        flash_write_disable();
        if (write_check(job, buf, length) != 0) {
            log_error_at(func, __LINE__, "flash write check failed\n");
            result = -1;
        }
    }
    rs.area = saved_area;
    return result;
}

}  // namespace

namespace {

// --umc and --mc only modify the parameters their companion options name: with
// another primary command they are refused.
int take_mem_command(command_parse& p, const command_row& row, const char* only_with)
{
    // Any primary command already taken causes a refusal. The row's format line is printed before
    // the error.
    if (p.job.settings.command) {
        std::printf("%s", row.format);
        p.error("%s", only_with);
        return -1;
    }
    p.job.settings.command = &row;
    return 0;
}

}  // namespace

int take_umc(command_parse& p, const command_row& row, const char*)
{
    return take_mem_command(p, row, "--umc only work with --ecc|--board|--rate\n");
}

int take_mc(command_parse& p, const command_row& row, const char*)
{
    return take_mem_command(p, row, "--mc only work with --fclk|--uclk|--socVoltage|--memVddci|--ref\n");
}

int do_umc_para(kaflash_job& job, int adapter, const char* bus)
{
    const job_settings& rs = job.settings;
    // At least one of board, ecc or rate must be given, or nothing is read.
    if (!rs.umc_board.given && !rs.umc_ecc.given && !rs.umc_rate.given) {
        LOG_ERROR_AS("do_rt_flash", "The --umc must work with \"--ecc|--rate|--board\"\n");
        return -1;
    }
    auto failed = [&] {
        LOG_ERROR_AS("do_rt_flash", "[adapter %d][%7s] do umc para failed\n", adapter, bus);
        return -1;
    };
    std::vector<uint8_t> head_block(flash_areas[AREA_HEADER].len);
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    flash_read(head_block.data(), 0, uint32_t(head_block.size()));
    vtlb_head head{};
    const vtlb_entry* e =
        vtlb_load(head_block, vtlb_wording::check_fail, &head) ? vtlb_find(head, VTLB_UMC_PARA) : nullptr;
    if (!e) {
        std::printf("Get umc para entry FAIL!\n");
        return failed();
    }
    // A block above the first 64 KiB lives in the block at 0xB0000.
    int area = AREA_HEADER;
    uint32_t location = e->location;
    std::vector<uint8_t> buf = head_block;
    // For a location above 0xFFFF, buf is refilled from the memory-parameter area, using the
    // header block's size. Locations above 0x10000 are made relative to that area. If it starts at
    // 0xB0000, 0xB0010 becomes 0x10, while exactly 0x10000 is left unchanged.
    if (location > 0xFFFF) {
        area = AREA_MEM_PARA;
        flash_read(buf.data(), flash_areas[AREA_MEM_PARA].addr, uint32_t(buf.size()));
        if (location > 0x10000)
            location -= flash_areas[AREA_MEM_PARA].addr;
    }
    bool changed = false;
    if (set_umc_para(rs, buf, location, &changed) != 0)
        return failed();
    // The hash is refreshed only for a change inside the header block below HEADER_BLOCK_LIMIT.
    if (area == AREA_HEADER && location < HEADER_BLOCK_LIMIT)
        vbios_update_header_hash(buf);
    // When set_umc_para reports no change, the function returns 0 without erasing or writing.
    if (!changed)
        return 0;   // shown only, or nothing to change
    if (rewrite_area(job, area, buf.data(), uint32_t(buf.size()), "do_umc_para", "flash write data failed\n") != 0)
        return failed();
    return 0;
}

int do_mc_para(kaflash_job& job, int adapter, const char* bus)
{
    const job_settings& rs = job.settings;
    auto failed = [&] {
        LOG_ERROR_AS("do_rv_flash", "[adapter %d][%7s] do mc para failed\n", adapter, bus);
        return -1;
    };
    std::vector<uint8_t> image(FLASH_IMAGE_SIZE);
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    // The whole image is read because the mc block can lie anywhere in it and the image area is
    // rewritten as one piece.
    flash_read(image.data(), 0, FLASH_IMAGE_SIZE);
    vtlb_head head{};
    const vtlb_entry* e = nullptr;
    if (vtlb_load(image, vtlb_wording::check_fail, &head)) {
        LOG_DEBUG_AS("get_mc_para_entry", "PspEntry TotalEntries: %d \n\n", int(head.total_entries));
        // The search stops at the first entry of type VTLB_MC_PARA.
        for (uint32_t i = 0; i < head.total_entries && !e; ++i) {
            LOG_DEBUG_AS("get_mc_para_entry", "get PspEntry[%d] type: %x\n\n", int(i), head.entries[i].type);
            if (head.entries[i].type == VTLB_MC_PARA)
                e = &head.entries[i];
        }
    }
    if (!e) {
        std::printf("Get mc para entry Failed!\n");
        return failed();
    }
    std::printf("get mc PspEntry Location: 0x%x \n", e->location);
    // The 18 bytes are the enable word plus the five fields, the last of which is 2 bytes at
    // offset 16.
    if (uint64_t(e->location) + 18 > image.size()) {
        LOG_ERROR_AS("do_mc_para", "mc parameter block at 0x%x is outside the image\n", e->location);
        return failed();
    }
    uint8_t* block = image.data() + e->location;
    struct field {
        const char* name;
        uint32_t offset;
        uint32_t width;
    };
    static constexpr field fields[] = {
        {"fclk", 4, 4}, {"uclk", 8, 4}, {"cfg_soc_voltage", 12, 2}, {"cfg_mem_vddci", 14, 2}, {"cfg_ref", 16, 2}};
    bool any = false;
    for (uint32_t i = 0; i < MC_VALUES; ++i) {
        const field& f = fields[i];
        uint32_t old = 0;
        // old starts at 0, so a 2-byte field fills only part of it before the comparison.
        std::memcpy(&old, block + f.offset, f.width);
        // Two-byte fields are masked to 16 bits, so 0x12345 is compared as 0x2345. Every field is
        // overwritten, including those left at 0, but only changed ones are printed.
        const uint32_t now = f.width == 2 ? rs.mc_values[i] & 0xFFFF : rs.mc_values[i];
        if (old != now)
            std::printf("set %s from %d to %d \n", f.name, int(old), int(now));
        std::memcpy(block + f.offset, &now, f.width);
        any = any || rs.mc_values[i] != 0;
    }
    // The enable word at offset 0 becomes 1 when any value is nonzero. When all five are 0, it
    // becomes 0.
    const uint32_t enable = any ? 1 : 0;
    std::memcpy(block, &enable, 4);
    if (e->location < HEADER_BLOCK_LIMIT)
        vbios_update_header_hash(image);
    // The image area is always rewritten here, even when no value changed.
    if (rewrite_area(job, AREA_IMAGE, image.data(), FLASH_IMAGE_SIZE, "do_mc_para", "flash write failed\n") != 0)
        return failed();
    // A guard skip still returns 0, but without the success line.
    if (!job.guard.skipped)
        log_success("[adapter %d][%7s] write mc parameter to flash success\n", adapter, bus);
    return 0;
}

// Read-only commands of the information pass: adapter list, image versions in
// flash and in files, OPN and security state, and file verification.
#pragma once

#include <string>
#include <vector>

#include "kaflash/flash/job.h"
#include "kaflash/image/image_info.h"
#include "spi_flash.h"

// One adapter, or every compute adapter.
struct adapter_target {
    bool all;
    int adapter;
    const char* command = "";   // the option word of the JSON records
};

// What is known of an adapter's flash and image.
struct rom_info {
    flash_info flash{};
    std::vector<info_row> rows;
};
rom_info& rom_info_of(int adapter);

// Each 0 when every adapter or file it reported on worked, else -1.
int show_listinfo(const kaflash_job& job, const adapter_target& target);
int show_all_rominfo(const kaflash_job& job, const adapter_target& target);
int show_all_opninfo(const kaflash_job& job, const adapter_target& target);
int show_all_ssinfo(const kaflash_job& job, const adapter_target& target);
// In JSON mode its record (opened by the caller) gets the file's size and images.
int get_vbiosinfo_from_file(const family_desc& family, const std::string& path);
// The image rows of an adapter's flash into its rom_info. 0 or -1.
int get_flash_vbios_info(const kaflash_job& job, int adapter);

int verify_vbios_with_adpter(const family_desc& family, int adapter, const std::string& path);
int verify_vbios_all_adapters(const family_desc& family, const std::string& path);

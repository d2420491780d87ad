// Checks of an image file against a card: the file's OPN, the OPN check of
// chip against file, the acceptance of RT/WX and GRV/HRV files, and --verify.
#pragma once

#include <cstdint>
#include <string>

#include "kaflash/flash/family.h"

// How the file-OPN failure is worded.
enum class opn_wording { error_line, tab_line };

// 16-bit OPN at 0x64 of a Palen file (of its image inside a package). False
// after the failure line.
bool verify_pn_file(const std::string& path, opn_wording wording, uint32_t* opn);

// Acceptance of an RT/WX or GRV/HRV file with its OPN block. False after the
// failure lines.
bool verify_vtlb_file(const family_desc& family, const std::string& path, uint32_t* opn);

// OPN check of chip OPN against file OPN; 0, or -1 after the message.
int opn_check(uint32_t chip_opn, uint32_t file_opn);

// --verify on one adapter: 0 or -1.
int verify_vbios(const family_desc& family, int adapter, const std::string& path);

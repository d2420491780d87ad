// The three board families of the flash program and what differs between them:
// one row per family, so the flows are written once.
#pragma once

#include <cstdint>

#include "spi_flash.h"

enum family_id : int { FAMILY_PALEN = 0, FAMILY_RT = 1, FAMILY_GRV = 2 };
constexpr int FAMILY_COUNT = 3;

// Board types (from an OPN) and the family that owns each.
constexpr int BOARD_PALEN = 1, BOARD_R740 = 2, BOARD_R740_AI = 3, BOARD_GRV = 4;

struct family_desc {
    family_id id;
    const char* module;          // module word: pnflash, rtflash, rvflash
    int module_id;               // 3, 4, 5
    const char* family_name;     // in debug lines
    const char* description;     // module description
    const char* parse_func;      // name carried by the flash pass's error lines
    const char* dispatch_func;   // name carried by the dispatch's error lines

    uint32_t image_length;       // bytes of a full image write
    uint32_t combined_length;    // size of a combined file (two images)
    bool encrypted_packages;     // longer files are encrypted packages
    uint32_t flash_size;         // bytes a write buffers and a save reads; --eraseFlash erases all
    bool segmented;              // the flash is read, programmed and checked by segments
    rv_segment_flags full_write_segments;   // the segments of a full-image write
    bool erase_by_area;          // erased area by area, not by the chip erase command

    // Per-family wording of shared messages.
    const char* info_password_fail;   // --passwd in the information pass
    const char* flash_password_fail;  // --passwd in the flash pass
    bool log_prompt_line_end;         // --updateLogByFile prompt ends its line
    const char* log_password_fail;    // --updateLogByFile
    const char* opn_password_fail;    // --opn (Palen, RT)
    const char* name_too_long[3];     // --update, --updateLogByFile, --updateHbmRprByFile
    const char* log_too_long;
    const char* unrecognized_adapter;
    const char* update_exit;
    const char* refusal[5];           // pre-check, by board type 1..4 and any other
    const char* verify_unusable;      // --verify result on one adapter
    bool board_accepted[5];           // board types 0..4 this family writes
};

extern const family_desc families[FAMILY_COUNT];

const family_desc& family_of_module_id(int module_id);

// The three board families of the flash program and what differs between them:
// one row per family, carrying what the family does (its flash, how it is
// erased and written, which patches and comparisons apply) and how it words its
// messages, so the flows are written once.
#pragma once

#include <cstdint>
#include <span>

#include "spi_flash.h"

enum family_id : int { FAMILY_PALEN = 0, FAMILY_RT = 1, FAMILY_GRV = 2 };
constexpr int FAMILY_COUNT = 3;

// Board types (from an OPN) and the family that owns each.
constexpr int BOARD_PALEN = 1, BOARD_R740 = 2, BOARD_R740_AI = 3, BOARD_GRV = 4;

// The OPN rows a custom-OPN image gets: Palen's, or the RT/WX custom ones
// (without the link word and the 0x114 field, the plain 0x8171 row, and only
// 0x8176, 0x8180 and 0x8171).
enum class opn_patch_kind { palen, rt_custom };

struct family_desc;
struct job_settings;

// The family's patch of a full image for the chip OPN; 0 or -1 after the lines.
using image_patch_fn = int (*)(const job_settings& rs, std::span<uint8_t> image, uint32_t chip_opn);
// The family's comparison of two images; 0 equal, -1 different (after the lines).
using image_compare_fn = int (*)(const family_desc& family, std::span<const uint8_t> a,
                                 std::span<const uint8_t> b);

struct family_desc {
    family_id id;
    const char* module;          // module word: pnflash, rtflash, rvflash
    int module_id;               // 3, 4, 5
    const char* family_name;     // in debug lines
    const char* description;     // module description
    const char* parse_func;      // name carried by the flash pass's error lines
    const char* dispatch_func;   // name carried by the dispatch's error lines
    bool board_accepted[5];      // board types 0..4 of this family's cards (the module of a card)

    // ---- images ----
    uint32_t image_length;       // bytes of a full image write
    uint32_t combined_length;    // size of a combined file (two images)
    bool encrypted_packages;     // longer files are encrypted packages
    const char* package_refusal; // without packages: the refusal of a longer file
    bool vtlb_images;            // images carry a head table; else fixed header fields
    bool needs_umc_block;        // an accepted image has the UMC parameter block
    uint64_t psp_limit;          // PSP entries of an image lie below this
    bool psp_trace_entries;      // the PSP directory walk is traced in debug lines
    bool df_coefficients;        // images carry DF coefficients (a PSP entry)
    uint32_t subsystem_shift;    // of the subsystem ID in its header word
    bool board_id_row;           // the information rows name the UMC board
    bool link_row;               // the information rows show the xTRL link
    uint32_t opn_block_compared; // product bytes of the OPN block a compare must find equal
    bool opn_block_thm_flag;     // the OPN block holds the thm flag word after them
    uint32_t profile_limit;      // 0, or profile targets from here on are reported and skipped
    image_patch_fn patch;        // what an update patches for the card
    image_compare_fn compare;    // how two images are compared
    uint32_t compare_length;     // bytes of an image a compare takes

    // ---- flash ----
    uint32_t flash_size;         // bytes a write buffers and a save reads; --eraseFlash erases all
    bool segmented;              // a full image is read, programmed and checked by segments
    rv_segment_flags full_write_segments;   // the segments a full-image write takes
    bool erase_by_area;          // erased area by area, not by the chip erase command
    bool copies_area[5];         // --of gets a copy of a write to area 0..4
    bool force_writes_file;      // --overWrt, --force: the file is written as it is
    bool profile_every_area;     // a profile applies to every area, whatever the options
    bool shows_file_size;        // a write prints the size of its file
    bool dumps_written;          // a failed write check leaves the written data too
    const char* programmed[3];   // "... bytes programmed" of the image, log and repair areas
    const char* opn_file_func;   // custom-OPN files of --opn --in --of: the name of their lines,
                                 // null when the family has none
    opn_patch_kind opn_kind;

    // ---- per-family wording of shared messages ----
    const char* info_password_fail;   // --passwd in the information pass
    const char* flash_password_fail;  // --passwd in the flash pass
    bool log_prompt_line_end;         // --updateLogByFile prompt ends its line
    const char* log_password_fail;    // --updateLogByFile
    const char* opn_password_fail;    // --opn (Palen, RT)
    const char* name_too_long[3];     // --update, --updateLogByFile, --updateHbmRprByFile
    const char* log_too_long;
    const char* log_full;             // --updateLogByData: no free word left
    const char* log_no_room;          // --updateLogByData: the text does not fit
    const char* log_write_failed;
    const char* unrecognized_adapter;
    const char* update_exit;
    const char* refusal[5];           // pre-check, by board type 1..4 and any other
    const char* verify_unusable;      // --verify result on one adapter
    const char* verify_func;          // name carried by the file checks' error lines
    const char* verify_board;         // the line before a file's OPN check
    bool warns_short_image;           // a file shorter than an image is warned about
    const char* select_half[2];       // first and rear image of a combined file
    const char* compare_title;        // --compare with the flash of an adapter
    const char* compare_cant_read;
    const char* compare_size_differs;
    const char* compare_halves[2];    // --compare of two files: first and rear image
};

extern const family_desc families[FAMILY_COUNT];

const family_desc& family_of_module_id(int module_id);
// The family whose cards have that board type, or null.
const family_desc* family_of_board_type(int board_type);

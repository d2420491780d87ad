// What an image tells about itself: the acceptance of RT/WX and GRV/HRV images
// (VTLB checks and blocks) and the information rows of each family.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kaflash/flash/family.h"
#include "vbios_image.h"

struct info_row {
    std::string label;
    std::string value;
};

// How a VTLB failure is worded: the write and verify paths or the information path.
enum class vtlb_wording { check_fail, information };

// The checked VTLB of an image, or false after the message of the failed check.
bool vtlb_load(std::span<const uint8_t> image, vtlb_wording wording, vtlb_head* head);

// The image blocks acceptance takes.
struct accepted_image {
    vtlb_head head{};
    bool has_info = false, has_opn = false, has_umc = false;
    uint8_t info[VTLB_INFO_BLOCK_MAX] = {};
    uint8_t opn[VTLB_OPN_BLOCK_MAX] = {};
    uint8_t umc[VTLB_UMC_BLOCK_MAX] = {};
    uint16_t opn_value() const { return uint16_t(opn[0] | opn[1] << 8); }
};

// Image acceptance (RT/WX needs the information and UMC blocks, GRV/HRV the
// information block). False after the failure message.
bool accept_image(std::span<const uint8_t> image, const family_desc& family, vtlb_wording wording,
                  accepted_image* out);

// Information rows of an image. Palen reads fixed header offsets; the others
// need an accepted image (rows empty and false otherwise).
bool image_info_rows(std::span<const uint8_t> image, const family_desc& family,
                     vtlb_wording wording, std::vector<info_row>* rows);

// Fetches the parts of a flash image that image_info_rows looks at, and no more,
// so that the rows of image.bytes() are those of the whole image.
class image_pages;
void image_info_need(image_pages& image, const family_desc& family);

// Text of a fixed-length field: up to its first NUL, non-printable bytes escaped.
std::string image_text(std::span<const uint8_t> image, uint64_t offset, uint32_t length);

// Board class text of the UMC firmware entry of the PSP directory.
const char* image_board_class(std::span<const uint8_t> image, const family_desc& family);

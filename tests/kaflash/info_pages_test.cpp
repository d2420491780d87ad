// The image rows of --allInfo come from the pages they need, not from the whole
// flash, and are those of the whole image whatever its layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/vbios_gen.h"
#include "kaflash/commands/info.h"
#include "kaflash/flash/job.h"
#include "models/spi_controller.h"
#include "simfixture.h"

namespace {

// One card of each family, at these positions.
constexpr int PALEN_CARD = 0, RT_CARD = 1, GRV_CARD = 2;

class InfoPages : public testsupport::SimLibrary {
protected:
    void SetUp() override
    {
        open(R"({"cards":[{"board":"palen"},{"board":"r740"},{"board":"grv"}]})");
        ASSERT_EQ(init_result, 0) << init_out;
        host_ = std::make_unique<sim::Host>(host->dir());
    }
    void TearDown() override
    {
        host_.reset();
        SimLibrary::TearDown();
    }
    std::unique_ptr<sim::Host> host_;
};

// The rows as printed, and what printing them said.
std::string rows_text(bool ok, const std::vector<info_row>& rows)
{
    std::string s = ok ? "ok\n" : "failed\n";
    for (const info_row& r : rows)
        s += r.label + "=" + r.value + "\n";
    return s;
}

TEST_F(InfoPages, RowsOfTheWholeImageFromAFewPages)
{
    struct Case {
        const char* name;
        int card;
        sim::VbiosImageSpec spec;
        bool blank = false;   // an erased flash instead of the image
    };
    using F = sim::VbiosFamily;
    const Case cases[] = {
        {"palen", PALEN_CARD, {.family = F::palen}},
        {"rt", RT_CARD, {.family = F::rt}},
        {"grv", GRV_CARD, {.family = F::grv}},
        // Table, blocks and directory across page boundaries; the board class
        // byte the last of its page.
        {"rt straddling", RT_CARD,
         {.family = F::rt, .vtlb_offset = 0x7F0, .psp_offset = 0x100F8, .umc_location = 0x20000 - 0x424 + 0xFF}},
        {"grv straddling", GRV_CARD, {.family = F::grv, .vtlb_offset = 0x40FF8, .psp_offset = 0x10FF0}},
        // Blocks past the end of the image read as zeros.
        {"rt table at the end", RT_CARD, {.family = F::rt, .vtlb_offset = 0xBFF80}},
        {"grv table at the end", GRV_CARD, {.family = F::grv, .vtlb_offset = 0xBFF80}},
        {"rt table offset invalid", RT_CARD, {.family = F::rt, .vtlb_offset = 0xC0001}},
        {"rt without UMC block", RT_CARD, {.family = F::rt, .vtlb_umc = false}},
        {"grv UMC firmware past the image", GRV_CARD, {.family = F::grv, .umc_location = 0xBFF00}},
        {"rt directory past the image", RT_CARD, {.family = F::rt, .psp_offset = 0xC0000}},
        {"rt blank", RT_CARD, {.family = F::rt}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Card& card = *host_->card_at(size_t(c.card));
        std::vector<uint8_t> image = c.blank ? std::vector<uint8_t>(sim::flash_size(card), 0xFF)
                                             : sim::make_vbios_image(c.spec);
        sim::flash_replace(card, image);
        const family_desc& family = families[c.spec.family == F::palen ? FAMILY_PALEN
                                             : c.spec.family == F::grv ? FAMILY_GRV
                                                                       : FAMILY_RT];
        const kaflash_job job(family);
        image.resize(VBIOS_IMAGE_SIZE, 0xFF);

        std::vector<info_row> whole_rows;
        bool whole_ok = false;
        const std::string whole_out = output_of([&] {
            whole_ok = image_info_rows(image, family, vtlb_wording::information, &whole_rows);
        });
        const uint32_t before = sim::flash_counts(card).page_reads;
        int r = -1;
        const std::string out = output_of([&] { r = get_flash_vbios_info(job, c.card); });
        const uint32_t pages = sim::flash_counts(card).page_reads - before;

        EXPECT_EQ(rows_text(r == 0, rom_info_of(c.card).rows), rows_text(whole_ok, whole_rows));
        // What the rows said about the image, then the failure line.
        EXPECT_TRUE(out.starts_with(whole_out)) << out;
        // Header, table, blocks, directory and one byte of the UMC firmware:
        // a few of the 3072 pages.
        EXPECT_LE(pages, 16u);
    }
}

}  // namespace

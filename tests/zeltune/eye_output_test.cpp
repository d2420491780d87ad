// Eye pictures and reports: the BMP file layout, palette, lines and caption text, and
// files in the working directory that are never written through a symbolic link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "testsupport.h"
#include "zeltune/eye/bmp.h"
#include "zeltune/eye/eye_output.h"
#include "zeltune/eye/font8x16.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Builds a little-endian 32-bit value from the highest byte down; the cast to uint8_t keeps bytes
// of 0x80 or more from sign-extending. For example, bytes 36 50 0D 00 give 0x000D5036 = 872502.
// The caller must keep at + 3 inside s.
uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(s[at + i]);
    return v;
}

// Treats pixels as rows of exactly width * 3 bytes indexed by stored row y, which holds for the
// widths used here (8, 16 and 568 give rows that are multiples of 4 bytes).
bool white(const bmp& b, int x, int y)
{
    size_t at = (size_t(y) * b.info.width + x) * 3;
    return b.pixels[at] == 255 && b.pixels[at + 1] == 255 && b.pixels[at + 2] == 255;
}

// Runs the test body inside a fresh temporary working directory.
class EyeFiles : public ::testing::Test {
protected:
    // dir_ is built before SetUp runs, and TearDown restores the old directory before dir_ is
    // destroyed, so the process is never left inside a removed directory.
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(old_); }
    TempDir dir_;
    std::filesystem::path old_;
};

TEST(Bmp, HeaderOfAnEyePicture)
{
    testing::internal::CaptureStdout();
    // 568 * 512 * 3 = 872448 pixel bytes; adding the 54 header bytes gives the file size of
    // 872502.
    bmp_ptr b = bmp_new_v2(24, 568, 512);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "568 * 512 * 24 / 8 = 872448\n");
    std::string file = bmp_encode(*b);
    ASSERT_EQ(file.size(), 872502u);
    EXPECT_EQ(file.substr(0, 2), "BM");
    struct field {
        size_t offset;
        uint32_t value;
    };
    // These are the standard BMP header fields: file size, reserved, data offset 54, info size 40,
    // width, height, planes 1 and bit count 24 packed as two 16-bit halves, then compression,
    // image size, resolution and palette counts.
    for (field f : {field{2, 872502}, {6, 0}, {10, 54}, {14, 40}, {18, 568}, {22, 512},
                    {26, 1 | 24 << 16}, {30, 0}, {34, 872448}, {38, 0}, {42, 0}, {46, 0},
                    {50, 0}})
        EXPECT_EQ(le32(file, f.offset), f.value) << "offset " << f.offset;
}

TEST(Bmp, PaletteBands)
{
    struct band {
        float cell;
        rgb colour;
    };
    for (band c : {band{1.0f, {255, 0, 0}}, {0.004f, {0, 0, 0}}, {0.02f, {0, 0, 255}},
                   {0.06f, {255, 255, 0}}, {0.2f, {255, 165, 0}}, {0.4f, {255, 140, 0}}}) {
        // The cell is scaled to a byte by truncation: 0.004 -> 1, 0.02 -> 5, 0.06 -> 15, 0.2 ->
        // 51, 0.4 -> 102, and 1.0 -> 255.
        rgb got = eye_palette(uint8_t(int(c.cell * 255) & 0xFF));
        EXPECT_EQ(got.r, c.colour.r) << c.cell;
        EXPECT_EQ(got.g, c.colour.g) << c.cell;
        EXPECT_EQ(got.b, c.colour.b) << c.cell;
    }
}

TEST(Bmp, LineReachesBothEndsAndClipsOutside)
{
    bmp_ptr b = bmp_new(24, 16, 16);
    bmp_draw_line(*b, 2, 3, 9, 12);
    EXPECT_TRUE(white(*b, 2, 3));
    EXPECT_TRUE(white(*b, 9, 12));
    bmp_draw_line(*b, -5, 20, 30, -7);   // nothing outside is written
    // The unchanged size shows only that the buffer was not grown by the out-of-range line.
    EXPECT_EQ(b->pixels.size(), 16u * 16 * 3);
}

TEST(Bmp, CaptionGlyphRowsAndEnd)
{
    bmp_ptr b = bmp_new(24, 568, 512);
    // The literal is split so that the A after \x80 is not read as another hex digit of the
    // escape.
    bmp_draw_text(*b, "A\x80" "A", 0);
    // X = 128, line 0 occupies rows 488..503; glyph row 0 is at the top (row 503).
    for (int row = 0; row < 16; ++row)
        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ(white(*b, 128 + bit, 503 - row), bool(font8x16['A'][row] >> (7 - bit) & 1))
                << row << "," << bit;
    // The byte 0x80 ends the line: nothing drawn in the next cell.
    for (int row = 488; row < 504; ++row)
        for (int x = 136; x < 144; ++x)
            EXPECT_FALSE(white(*b, x, row));
    // The font is the real one: A has pixels, blank has none.
    int a_bits = 0, blank_bits = 0;
    // Without these counts, an all-zero glyph table would also pass the first loop, because a
    // blank picture matches zero bits.
    for (int row = 0; row < 16; ++row) {
        a_bits += __builtin_popcount(font8x16['A'][row]);
        blank_bits += __builtin_popcount(font8x16[' '][row]);
    }
    EXPECT_GT(a_bits, 20);
    EXPECT_EQ(blank_bits, 0);
}

TEST_F(EyeFiles, SaveAndReadBack)
{
    bmp_ptr b = bmp_new(24, 8, 4);
    bmp_set_pixel(*b, 3, 2);
    bmp_save(*b, "x.bmp");
    bmp back{};
    // Comparing the two encodings checks that the header and every pixel byte survive the round
    // trip.
    ASSERT_EQ(bmp_img_read(back, "x.bmp"), 0);
    EXPECT_EQ(back.info.width, 8);
    EXPECT_EQ(back.info.height, 4);
    EXPECT_TRUE(white(back, 3, 2));
    EXPECT_EQ(bmp_encode(back), bmp_encode(*b));
}

TEST_F(EyeFiles, ReadBackFailures)
{
    bmp_ptr good = bmp_new(24, 8, 4);
    std::string image = bmp_encode(*good);
    struct bad_file {
        const char* name;
        std::string content;
        const char* message;
    };
    // missing.bmp is never written, because its content is empty; 30 bytes pass the 14-byte file
    // header but stop inside the info header; 60 bytes hold both headers but only 6 of the 96
    // pixel bytes.
    const bad_file files[] = {
        {"missing.bmp", "", "[ERROR]: bmp_img_read(),N: ERROR:open missing.bmp Failed\n"},
        {"sig.bmp", "XM" + image.substr(2), "[ERROR]: bmp_img_read(),N: ERROR: read file header Failed\n"},
        {"short.bmp", image.substr(0, 30), "[ERROR]: bmp_img_read(),N: ERROR: read bitmap header Failed\n"},
        {"data.bmp", image.substr(0, 60), "[ERROR]: bmp_img_read(),N: ERROR: read data Failed\n"},
    };
    for (const bad_file& f : files) {
        if (!f.content.empty())
            write_file(f.name, f.content);
        bmp b{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(bmp_img_read(b, f.name), -1);
        EXPECT_EQ(testsupport::mask_lines(testing::internal::GetCapturedStdout()), f.message);
    }
    // A symbolic link is not followed, even to a good picture.
    write_file("good.bmp", image);
    // The captured output is discarded, so only the -1 return is checked for the link.
    ASSERT_EQ(symlink("good.bmp", "link.bmp"), 0);
    bmp b{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(bmp_img_read(b, "link.bmp"), -1);
    testing::internal::GetCapturedStdout();
}

TEST_F(EyeFiles, SaveReplacesALinkNotItsTarget)
{
    // victim stands for any file a link could point at; it must keep its content after the save.
    write_file("victim", "keep");
    ASSERT_EQ(symlink("victim", "D0T0P0L0.bmp"), 0);
    bmp_ptr b = bmp_new(24, 8, 2);
    bmp_save(*b, "D0T0P0L0.bmp");
    EXPECT_EQ(read_file("victim"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink("D0T0P0L0.bmp"));
    EXPECT_EQ(read_file("D0T0P0L0.bmp"), bmp_encode(*b));
    // No temporary file is left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator("."))
        files += e.is_regular_file() || e.is_symlink();
    // The only entries left should be victim and the saved picture.
    EXPECT_EQ(files, 2);
}

// A generated 25G eye with its opening measured: picture, caption and report.
TEST_F(EyeFiles, PictureCaptionAndReport)
{
    eye_desc desc = eye_default_e25g();
    eye_task task{};
    task.desc = &desc;
    task.phy_index = 1;
    task.lane_index = 1;
    // 256 rows * 71 phases = 18176 cells; a value of 1.0 maps to red in the palette above.
    task.image.assign(size_t(desc.dac_count) * desc.phase_count, 0.0f);
    task.image[0] = 1.0f;   // one red cell at the bottom left
    // The measurement is filled in by hand rather than computed, so the drawing and the report
    // depend only on these numbers.
    task.measurement = {.valid = 1, .center_width = 31, .center_start_col = 20,
                        .center_width_by_ui = 0.873239f, .center_height = 51,
                        .center_height_by_mv = 130.05f, .center_start_row = 100,
                        .max_width = 31, .max_start_col = 20, .max_width_row = 128,
                        .max_width_by_ui = 0.873239f, .max_height = 51,
                        .max_height_by_mv = 130.05f, .max_start_row = 100, .max_phase = 35,
                        .opening_area = 1581};
    // vga (4) appears in the console line, but the report file lists only vga1 and vga2.
    task.state = {.att = 3, .vga1 = 2, .vga2 = 3, .vga = 4, .pole = 1, .boost = 9, .tap1 = -4,
                  .tap2 = 2, .tap3 = 0, .tap4 = -1, .tap5 = 1, .fom = 140};
    testing::internal::CaptureStdout();
    eye_plot_v2(task);
    eye_save_measurement_bmp(task);
    eye_save_eye_measurement(task);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Dump eye measurement:\n"), std::string::npos);
    // The eh and ew values are printed with two decimals, so 0.873239 shows as 0.87.
    EXPECT_NE(out.find("mesaure_data att=3, vga=4, boost=9, pole=1\n"
                       "mesaure_data tap[1:5]=(-4, 2, 0, -1, 1) fom=140\n"
                       "mesaure_data eh=130.05 mV  ew=0.87 UI  \n"),
              std::string::npos);

    bmp pic{};
    // phy_index 1 and lane_index 1 appear as P1 and L1 in the file name; each phase is 8 pixels
    // wide (71 * 8 = 568) and each row is 2 pixels tall (256 * 2 = 512).
    ASSERT_EQ(bmp_img_read(pic, "D0T0P1L1.bmp"), 0);
    EXPECT_EQ(pic.info.width, 568);
    EXPECT_EQ(pic.info.height, 512);
    // The red cell fills columns 0..7 of pixel rows 0 and 1 (ticks drawn over it at row 1).
    EXPECT_EQ(pic.pixels[7 * 3 + 2], 255);
    EXPECT_EQ(pic.pixels[7 * 3 + 1], 0);
    // Diamond corners: left at (8*20+4, 1+2*128), bottom tip at (8*35+4, 1+2*100).
    EXPECT_TRUE(white(pic, 164, 257));
    EXPECT_TRUE(white(pic, 284, 201));
    // The top tip lies on row 150 = max_start_row + max_height - 1, giving y = 1 + 2 * 150 = 301.
    EXPECT_TRUE(white(pic, 284, 2 * 151 - 1));
    // Ticks: columns 4, 75, ...; rows 1, 65, ...
    EXPECT_TRUE(white(pic, 75, 5));
    EXPECT_TRUE(white(pic, 5, 65));
    // The value caption is on text line 8: rows 424..439, from column 128 ('e').
    bool drawn = false;
    // This only checks that something is drawn in the first character cell; it does not match the
    // glyph.
    for (int row = 424; row < 440; ++row)
        for (int x = 128; x < 136; ++x)
            drawn |= white(pic, x, row);
    EXPECT_TRUE(drawn);

    // max_width_row, max_phase and max_start_row are drawn in the picture but do not appear in the
    // report.
    EXPECT_EQ(read_file("D0T0P1L1.txt"),
              "Eye center width: 31 units, 0.87 UI\n"
              "Eye center height: 51 units, 130.05 mv\n"
              "Eye opening area: 1581 units\n"
              "Eye max width: 31 units, 0.87 UI\n"
              "Eye max height: 51 units, 130.05 mv\n"
              "\n"
              "att 3\nvga1 2\nvga2 3\nboost 9\npole 1\ntap1 -4\ntap2 2\ntap3 0\ntap4 -1\n"
              "tap5 1\nfom 140\n");
}

}  // namespace

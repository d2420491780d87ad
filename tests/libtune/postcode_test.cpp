// Post codes in words: boot-code tables and the VBIOS image's own name table.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fw_fixture.h"
#include "host/vbios_gen.h"
#include "models/spi_controller.h"
#include "postcode.h"
#include "vbios_image.h"

namespace {

// Standard output of fn, with source line numbers of log lines made "N".
std::string output_of(const std::function<void()>& fn)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    return std::regex_replace(out, std::regex("\\(\\),[0-9]+: "), "(),N: ");
}

struct BootcodeCase {
    uint32_t code;
    const char* expected;
};

TEST(BootcodePostcode, TablesInOrder)
{
    const BootcodeCase cases[] = {
        // The error table compares all 32 bits: four codes are 16-bit values.
        {0xFFFFFFFF, "[ERROR]: drv_bootcode_postcode_analysis(),N: [ERROR]bootcode run error! "
                     "error describe: unsupported interrupt\n"},
        {0x0000FFF9, "[ERROR]: drv_bootcode_postcode_analysis(),N: [ERROR]bootcode run error! "
                     "error describe: ccp sha256 error\n"},
        {0xFFFFFFF9, "\t[Failed] The bootcode postcode cannot be analyzed!\n"},
        {0xFFFFFFAD, "[ERROR]: drv_bootcode_postcode_analysis(),N: [ERROR]bootcode run error! "
                     "error describe: ccp aes error fw\n"},
        // The stop table wins over the state table for the same low byte.
        {0x12345659, "\t[NOTE] bootcode run stop: blank 状态正常运行结束后的最终code\n"},
        {0x00000044, "\t[NOTE] bootcode run stop: blank 状态进入烧录模式\n"},
        {0x0000008E, "\t[NOTE] bootcode run stop: 跳转执行PSP，BootCode运行最后输出的postcode\n"},
        {0x1A0000FF, "\t[INFO] bootcode run state: postcode errcode, not hang. Trace data bit[31:24]\n"},
        {0x00000001, "\t[INFO] bootcode run state: a5 init done\n"},
        {0x07000015, "\t[INFO] bootcode run state: post ext romsignature flag,Trace data bit[31:24]\n"},
        {0x00000058, "\t[INFO] bootcode run state: warm reset handler enabled on tester\n"},
        {0x0000001F, "\t[Failed] The bootcode postcode cannot be analyzed!\n"},
        {0x00000000, "\t[Failed] The bootcode postcode cannot be analyzed!\n"},
    };
    for (const BootcodeCase& c : cases)
        EXPECT_EQ(output_of([&] { drv_bootcode_postcode_analysis(c.code); }), c.expected)
            << std::hex << c.code;
}

TEST(BootcodePostcode, TableSizes)
{
    int errors = 0, states = 0;
    for (uint64_t code = 0; code <= 0xFF; ++code)
        states += bootcode_state_text(uint32_t(code)) != nullptr;
    for (uint64_t code = 0xFFFFFF00; code <= 0xFFFFFFFF; ++code)
        errors += bootcode_error_text(uint32_t(code)) != nullptr;
    for (uint32_t code = 0xFF00; code <= 0xFFFF; ++code)
        errors += bootcode_error_text(code) != nullptr;
    EXPECT_EQ(states, 118);
    EXPECT_EQ(errors, 37);
}

// An image whose last byte is followed by an inaccessible page: reading past
// the end of the flash copy faults instead of passing unnoticed.
class GuardedImage {
public:
    explicit GuardedImage(const std::vector<uint8_t>& image)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_ = image.size();
        const size_t data_pages = (size_ + page - 1) / page;
        total_ = (data_pages + 1) * page;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        mprotect(base_ + data_pages * page, page, PROT_NONE);
        data_ = base_ + data_pages * page - size_;
        memcpy(data_, image.data(), size_);
    }
    ~GuardedImage() { munmap(base_, total_); }
    std::span<const uint8_t> span() const { return {data_, size_}; }

private:
    uint8_t* base_;
    uint8_t* data_;
    size_t size_, total_;
};

std::string analyse(const std::vector<uint8_t>& image, uint32_t code)
{
    GuardedImage guarded(image);
    return output_of([&] { vbios_postcode_analysis_image(guarded.span(), code); });
}

constexpr const char* CANNOT = "\t[Failed] The vbios postcode cannot be analyzed! \n";

TEST(VbiosPostcode, FindsMacroNames)
{
    const auto image = sim::make_vbios_image();
    EXPECT_EQ(analyse(image, 0x1F),
              "\t[NOTE] postcode:0x1f, macro name: VBIOS_POST_MEM_TRAINING_DONE \r\n");
    EXPECT_EQ(analyse(image, 0xA5),
              "\t[NOTE] postcode:0xa5, macro name: VBIOS_POST_BOOT_COMPLETE \r\n");
    EXPECT_EQ(analyse(image, 0x1E), CANNOT);
    // Codes compare as 32-bit values.
    EXPECT_EQ(analyse(image, 0x1001F), CANNOT);
}

// Names come from the card's flash: bytes that would drive the terminal (escape
// sequences, carriage returns, bytes above ASCII) are printed escaped.
TEST(VbiosPostcode, MacroNamesFromFlashAreEscaped)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"PLAIN_NAME-1 (ok)", "PLAIN_NAME-1 (ok)"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"A\rB\tC\n", "A\\x0DB\\x09C\\x0A"},
        {"\xff\x80~\x7f", "\\xFF\\x80~\\x7F"},
        // A backslash is escaped too, so what is shown cannot be mistaken for a byte.
        {"a\\x1B", "a\\\\x1B"},
    };
    for (const Case& c : cases) {
        sim::VbiosImageSpec spec;
        spec.postcodes = {{0x42, 0, c.name}};
        EXPECT_EQ(analyse(sim::make_vbios_image(spec), 0x42),
                  "\t[NOTE] postcode:0x42, macro name: " + c.shown + " \r\n");
    }
}

// Changes one 32-bit field of a generated image.
std::vector<uint8_t> with(std::vector<uint8_t> image, size_t offset, uint32_t value)
{
    sim::vbios_put32(image, offset, value);
    return image;
}

TEST(VbiosPostcode, RejectsBadLayouts)
{
    const sim::VbiosImageSpec spec;
    const auto good = sim::make_vbios_image(spec);
    const size_t dir = spec.psp_offset;
    const size_t pc_entry = dir + sim::VBIOS_GEN_PSP_ENTRY0 + 16 * sim::VBIOS_GEN_POSTCODE_ENTRY;

    sim::VbiosImageSpec no_table = spec;
    no_table.postcode_entry = false;

    const std::vector<uint8_t> cases[] = {
        with(good, 0x48, 0xC0000),                    // ROM header outside the flash copy
        with(good, 0x48, 0xBFFF0),                    // its PSP offset field past the end
        with(good, spec.rom_header + 0x24, 0xC0000),  // PSP directory outside
        with(good, dir, 0x50535025),                  // cookie
        with(good, dir + 8, 65),                      // too many entries
        with(good, dir + 8, 1),                       // the table entry not counted
        sim::make_vbios_image(no_table),
        with(good, pc_entry + 8, 0xC0001),            // table location beyond the flash data
        with(good, pc_entry + 12, 1),                 // location above 4 GiB
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(analyse(cases[i], 0x1F), CANNOT) << "case " << i;
}

TEST(VbiosPostcode, DebugLinesExplainTheFailure)
{
    const sim::VbiosImageSpec spec;
    const auto good = sim::make_vbios_image(spec);
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    const std::string psp = analyse(with(good, spec.rom_header + 0x24, 0xC0000), 0x1F);
    const std::string cookie = analyse(with(good, spec.psp_offset, 0), 0x1F);
    const size_t pc_entry = spec.psp_offset + sim::VBIOS_GEN_PSP_ENTRY0 + 16 * sim::VBIOS_GEN_POSTCODE_ENTRY;
    const std::string location = analyse(with(good, pc_entry + 8, 0xC0001), 0x1F);
    unsetenv("LIBTUNE_LOG_LEVEL");
    EXPECT_EQ(location, std::string("DEBUG: vbios_postcode_analysis(),N: data size error in "
                                    "USER_ROM_POSTCODE_ENTRY_TYPE entry\n") + CANNOT);
    EXPECT_EQ(psp, std::string("DEBUG: vbios_postcode_analysis(),N: \t  psp_data_offset invalid!! "
                               "psp_data_offset=0x000c0000\n") + CANNOT);
    EXPECT_EQ(cookie, std::string("DEBUG: vbios_postcode_analysis(),N: \t  ERROR: cookie or entry "
                                  "check fialed!\n") + CANNOT);
}

TEST(VbiosPostcode, DirectoryAtTheLastValidOffset)
{
    // A directory starting in the last 1040 bytes is read as far as the image goes.
    sim::VbiosImageSpec spec;
    spec.psp_offset = 0xC0000 - 64;
    spec.postcode_location = 0x40000;
    const auto image = sim::make_vbios_image(spec);
    EXPECT_EQ(analyse(image, 0x10), "\t[NOTE] postcode:0x10, macro name: VBIOS_POST_ASIC_INIT \r\n");
}

TEST(VbiosPostcode, TableRunningPastTheFlashCopyIsBounded)
{
    sim::VbiosImageSpec spec;
    spec.postcodes = {{0x11, 0, "FIRST"}, {0x22, 0, "LAST_NAME_WITHOUT_END"}};
    // Header 40 + "FIRST" record 11 + second record 27 bytes; the image ends
    // inside the second name, so its terminator is missing.
    const uint32_t table_size = 40 + 11 + 27;
    spec.postcode_location = 0xC0000 - (table_size - 3);
    std::vector<uint8_t> image = sim::make_vbios_image(spec);
    // The generator leaves out a table that does not fit: write it by hand.
    std::vector<uint8_t> table(40, 0);
    for (const auto& p : spec.postcodes) {
        const size_t at = table.size();
        sim::vbios_put32(table, at, p.code);
        table.push_back(p.flag);
        table.insert(table.end(), p.name.begin(), p.name.end());
        table.push_back(0);
    }
    ASSERT_EQ(table.size(), table_size);
    memcpy(image.data() + spec.postcode_location, table.data(), table_size - 3);
    EXPECT_EQ(analyse(image, 0x11), "\t[NOTE] postcode:0x11, macro name: FIRST \r\n");
    EXPECT_EQ(analyse(image, 0x22), CANNOT);
    EXPECT_EQ(analyse(image, 0x33), CANNOT);
    // The table at exactly the end of the flash data holds nothing.
    const size_t pc_entry =
        spec.psp_offset + sim::VBIOS_GEN_PSP_ENTRY0 + 16 * sim::VBIOS_GEN_POSTCODE_ENTRY;
    EXPECT_EQ(analyse(with(image, pc_entry + 8, 0xC0000), 0x11), CANNOT);
}

// On a card: the analysis reads the pages it looks at, not the whole flash, and
// finds what the in-memory analysis finds, also with the directory and the table
// straddling page boundaries.
class VbiosPostcodeOnFlash : public FwSim {};

TEST_F(VbiosPostcodeOnFlash, ReadsOnlyThePagesItLooksAt)
{
    start();
    sim::VbiosImageSpec spec;
    spec.psp_offset = 0x10000 + 0xF8;
    spec.postcode_location = 0x30000 - 0x13;
    const auto image = sim::make_vbios_image(spec);
    sim::flash_replace(card(), image);
    for (const uint32_t code : {0x1Fu, 0xA5u, 0x1Eu}) {
        const uint32_t before = sim::flash_counts(card()).page_reads;
        const std::string out = output_of([&] { vbios_postcode_analysis(code); });
        const uint32_t pages = sim::flash_counts(card()).page_reads - before;
        EXPECT_EQ(out, analyse(image, code)) << std::hex << code;
        // ROM header, directory and table: a handful of the 3072 pages.
        EXPECT_LE(pages, 16u) << std::hex << code;
    }
}

TEST(PspDirectory, BlockInfoLookup)
{
    const sim::VbiosImageSpec spec;
    const auto good = sim::make_vbios_image(spec);
    const size_t dir = spec.psp_offset;
    const size_t umc_entry = dir + sim::VBIOS_GEN_PSP_ENTRY0;

    uint64_t location = 0;
    uint32_t size = 0;
    std::string out = output_of([&] {
        EXPECT_EQ(vbios_get_psp_block_info(good, PSP_UMC_FW_ENTRY_TYPE, &location, &size), 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(location, spec.umc_location);
    EXPECT_EQ(size, 0x500u);

    struct Case {
        std::vector<uint8_t> image;
        uint64_t limit;
        int result;
        const char* output;
    };
    const Case cases[] = {
        {with(good, dir + 8, 65), VBIOS_LOCATION_LIMIT, -1,
         "[ERROR]: vbios_get_psp_block_info(),N: Get PSP data of vbios file FAIL!\n"},
        {with(good, dir + 8, 64), VBIOS_LOCATION_LIMIT, 0, ""},
        {with(good, spec.rom_header + 0x24, 0xC0001), VBIOS_LOCATION_LIMIT, -1,
         "[ERROR]: vbios_get_psp_block_info(),N: psp_data_offset invalid!! psp_data_offset=0x000c0001\n"},
        {with(good, umc_entry + 8, 0xC0001), VBIOS_LOCATION_LIMIT, -1,
         "Invalid psp data UMC fw Entry. Location: 0xc0001, Size: 0x500 \n"},
        {with(good, umc_entry + 8, 0xC0000), VBIOS_LOCATION_LIMIT, 0, ""},
        {with(good, umc_entry + 8, 0x100000), 0x200000, 0, ""},
        {with(good, umc_entry + 4, 0), VBIOS_LOCATION_LIMIT, -1,
         "Invalid psp data UMC fw Entry. Location: 0x20000, Size: 0x0 \n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        GuardedImage guarded(cases[i].image);
        int result = 0;
        out = output_of([&] {
            result = vbios_get_psp_block_info(guarded.span(), PSP_UMC_FW_ENTRY_TYPE, &location,
                                              &size, cases[i].limit);
        });
        EXPECT_EQ(result, cases[i].result) << "case " << i;
        EXPECT_EQ(out, cases[i].output) << "case " << i;
    }
}

}  // namespace

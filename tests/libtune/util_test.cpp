// Logging switches and the small utilities.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log.h"
#include "path_host.h"
#include "platform/platform.h"
#include "testsupport.h"
#include "util.h"

namespace {

std::string debug_output()
{
    ::testing::internal::CaptureStdout();
    // The debug line is logged under the function name "f". Its output goes to stdout, which is
    // what this captures.
    LOG_DEBUG_AS("f", "x=%d\n", 7);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Log, DebugLinesFollowThePresenceOfTheVariable)
{
    // Debug output depends only on whether the variable is set. An empty value and "0" both turn
    // it on. mask_lines shows N where the line number would be.
    unsetenv("LIBTUNE_LOG_LEVEL");
    EXPECT_EQ(debug_output(), "");
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    EXPECT_EQ(testsupport::mask_lines(debug_output()), "DEBUG: f(),N: x=7\n");
    setenv("LIBTUNE_LOG_LEVEL", "0", 1);
    EXPECT_NE(debug_output(), "");
    // Unset again so later tests start without debug output.
    unsetenv("LIBTUNE_LOG_LEVEL");
}

TEST(Util, NumberToText)
{
    struct Case {
        long v;
        int base;
        const char* text;
    };
    const Case cases[] = {{0, 10, "0"}, {-42, 10, "-42"}, {255, 16, "FF"}, {0x1A2B, 16, "1A2B"},
                          {2147483647, 10, "2147483647"}};
    // 72 bytes hold a 64-bit value in base 2 with its sign and terminator. Hex digits come out in
    // upper case.
    char buf[72];
    for (const Case& c : cases)
        EXPECT_STREQ(num_to_text(c.v, buf, c.base), c.text);
}

TEST(Util, FieldsAndArguments)
{
    // The arguments are value, start bit and width: 0x12345678 shifted right by 4 is 0x1234567,
    // and its low 8 bits are 0x67.
    EXPECT_EQ(bit_field(0x12345678, 4, 8), 0x67u);
    EXPECT_EQ(bit_field(0xFFFFFFFF, 0, 32), 0xFFFFFFFFu);
    // The count is of commas, not of fields, so an empty string gives 0.
    EXPECT_EQ(comma_count("1,2,3"), 2);
    EXPECT_EQ(comma_count(""), 0);
    char text[] = "pcielinkwidth=<Width>";
    // The text is ended at '=' in place.
    cut_at_eq(text);
    EXPECT_STREQ(text, "pcielinkwidth");
}

TEST(Util, UntouchedPageIsNotPresent)
{
    // LIBTUNE_SIM is cleared before the platform reset, so the platform is chosen without it.
    unsetenv("LIBTUNE_SIM");
    plat::reset_for_tests();
    const long page = sysconf(_SC_PAGESIZE);
    // An anonymous private mapping that is never written has no page behind it, so its pagemap
    // entry has no present bit.
    void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    uint64_t phys = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(plat::mem_addr_vir2phy(reinterpret_cast<uint64_t>(p), &phys), -1);
    EXPECT_EQ(testsupport::mask_lines(::testing::internal::GetCapturedStdout()),
              "[ERROR]: mem_addr_vir2phy(),N: page is not present\n");
    munmap(p, page);
}

TEST(Util, PagemapEntries)
{
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    // Bit 63 of a pagemap entry marks the page as present.
    constexpr uint64_t PRESENT = 1ull << 63;
    struct Case {
        const char* what;
        // Each entry is 8 bytes, and the address 2*page+0x56 reads the entry at index 2.
        std::vector<uint64_t> entries;  // the pagemap; the address is in page 2
        int result;
        uint64_t phys;
        const char* output;
    };
    const Case cases[] = {
        {"present page", {0, 0, PRESENT | 0x1234}, 0, 0x1234 * page + 0x56, ""},
        {"flag bits above the frame number are not part of it", {0, 0, PRESENT | (1ull << 55) | 0x77}, 0,
         0x77 * page + 0x56, ""},
        {"not present", {0, 0, 0x1234}, -1, 0, "[ERROR]: mem_addr_vir2phy(),N: page is not present\n"},
        // What a process without the privilege to see frame numbers reads.
        {"present with frame hidden", {0, 0, PRESENT}, -1, 0,
         "[ERROR]: mem_addr_vir2phy(),N: page is not present\n"},
        {"short pagemap", {0, 0}, -1, 0, "[ERROR]: mem_addr_vir2phy(),N: read PAGEMAP failed\n"},
    };
    testsupport::TempDir dir;
    const std::string pagemap = dir.path() + "/pagemap";
    for (const Case& c : cases) {
        // The entries are written as raw bytes in host order, as the kernel's pagemap holds them.
        testsupport::write_file(pagemap, std::string(reinterpret_cast<const char*>(c.entries.data()),
                                                     c.entries.size() * sizeof(uint64_t)));
        testsupport::PathHost::install({{"/proc/self/pagemap", pagemap}});
        uint64_t phys = 0;
        int r = 0;
        ::testing::internal::CaptureStdout();
        r = plat::mem_addr_vir2phy(2 * page + 0x56, &phys);
        std::string out = testsupport::mask_lines(::testing::internal::GetCapturedStdout());
        // The temporary path in the message becomes PAGEMAP, so the expected text stays fixed.
        if (const size_t at = out.find(pagemap); at != std::string::npos)
            out.replace(at, pagemap.size(), "PAGEMAP");
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(phys, c.phys) << c.what;
        }
    }
    // Drops the pagemap redirect so later tests read the real file.
    plat::reset_for_tests();
}

}  // namespace

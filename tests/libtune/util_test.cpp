// Logging switches and the small utilities.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "log.h"
#include "platform/platform.h"
#include "testsupport.h"
#include "util.h"

namespace {

std::string debug_output()
{
    ::testing::internal::CaptureStdout();
    LOG_DEBUG_AS("f", "x=%d\n", 7);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Log, DebugLinesFollowThePresenceOfTheVariable)
{
    unsetenv("LIBTUNE_LOG_LEVEL");
    EXPECT_EQ(debug_output(), "");
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    EXPECT_EQ(testsupport::mask_lines(debug_output()), "DEBUG: f(),N: x=7\n");
    setenv("LIBTUNE_LOG_LEVEL", "0", 1);
    EXPECT_NE(debug_output(), "");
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
    char buf[72];
    for (const Case& c : cases)
        EXPECT_STREQ(num_to_text(c.v, buf, c.base), c.text);
}

TEST(Util, FieldsAndArguments)
{
    EXPECT_EQ(bit_field(0x12345678, 4, 8), 0x67u);
    EXPECT_EQ(bit_field(0xFFFFFFFF, 0, 32), 0xFFFFFFFFu);
    EXPECT_EQ(comma_count("1,2,3"), 2);
    EXPECT_EQ(comma_count(""), 0);
    char text[] = "pcielinkwidth=<Width>";
    cut_at_eq(text);
    EXPECT_STREQ(text, "pcielinkwidth");
}

TEST(Util, UntouchedPageIsNotPresent)
{
    unsetenv("LIBTUNE_SIM");
    plat::reset_for_tests();
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    uint64_t phys = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(mem_addr_vir2phy(reinterpret_cast<uint64_t>(p), &phys), -1);
    EXPECT_EQ(testsupport::mask_lines(::testing::internal::GetCapturedStdout()),
              "[ERROR]: mem_addr_vir2phy(),N: page is not present\n");
    munmap(p, page);
}

}  // namespace

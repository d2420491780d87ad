// Lines of the SMN access log: the process name comes from procfs through the
// platform, and a name that cannot be had is reported instead of written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "path_host.h"
#include "smnbus_lock.h"
#include "testsupport.h"

namespace {

TEST(AccessLog, LineCarriesTheProcessName)
{
    struct Case {
        const char* what;
        const char* comm;    // contents of /proc/<pid>/comm; null: no such file
        int result;
        const char* line;    // the log line after the time stamp
        const char* out;     // standard output
        const char* err;     // start of standard error
    };
    const Case cases[] = {
        {"name with line end", "zeltune\n", 0, "zeltune: ZEL 3 SMN bus init!\n", "", ""},
        {"name without line end", "kaflash", 0, "kaflash: ZEL 3 SMN bus init!\n", "", ""},
        {"no comm file", nullptr, -1, "",
         "[ERROR]: smn_write_sync_info(),N: Get the SMN bus proccess failed! \n\n", "fopen: "},
        {"empty comm file", "", -1, "",
         "[ERROR]: smn_write_sync_info(),N: Get the SMN bus proccess failed! \n\n", ""},
    };
    testsupport::TempDir dir;
    const std::string comm = dir.path() + "/comm";
    const std::string proc_comm = "/proc/" + std::to_string(getpid()) + "/comm";
    for (const Case& c : cases) {
        unlink(comm.c_str());
        if (c.comm)
            testsupport::write_file(comm, c.comm);
        testsupport::PathHost::install({{proc_comm, comm}});
        const std::string log_path = dir.path() + "/log";
        FILE* log = std::fopen(log_path.c_str(), "w+");
        ASSERT_NE(log, nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int r = smn_write_sync_info(log, "3 SMN bus init!");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::fclose(log);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(testsupport::mask_lines(out), c.out) << c.what;
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << c.what << ": " << err;
        const std::string written = testsupport::read_file(log_path);
        if (*c.line) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(written, m, std::regex(R"(\[\d{4}-\d\d-\d\d:\d\d-\d\d-\d\d\]((.|\n)*))")))
                << c.what << ": " << written;
            EXPECT_EQ(m[1], c.line) << c.what;
        } else {
            EXPECT_EQ(written, "") << c.what;
        }
    }
    plat::reset_for_tests();
}

TEST(AccessLog, MissingFileOrMessage)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(smn_write_sync_info(nullptr, "x"), -1);
    EXPECT_EQ(smn_write_sync_info(stdout, nullptr), -1);
    EXPECT_EQ(testsupport::mask_lines(::testing::internal::GetCapturedStdout()),
              "[ERROR]: smn_write_sync_info(),N: smn info file NULL.\n"
              "[ERROR]: smn_write_sync_info(),N: write info buffer NULL.\n");
}

}  // namespace

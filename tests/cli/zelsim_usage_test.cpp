// zelsim's usage text lists every sub-command once, its descriptions in one
// column, and each command it lists exists and explains its own arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// In the order of the usage text.
const std::vector<std::string> listed = {"create", "peek", "poke",   "log",   "flash",
                                         "setpci", "jtag", "reboot", "vbios", "package"};

TEST(ZelsimUsage, HelpListsEveryCommandAligned)
{
    auto r = testsupport::run({ZELSIM_BIN, "--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = testsupport::split_lines(r.out);
    ASSERT_EQ(lines.size(), listed.size() + 1) << r.out;
    EXPECT_EQ(lines[0], "usage:");
    size_t column = std::string::npos;
    for (size_t i = 0; i < listed.size(); ++i) {
        const std::string& line = lines[i + 1];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("  zelsim " + listed[i] + " ", 0), 0u);
        // The description starts after the widest call and two spaces.
        const size_t gap = line.find("  ", 9);
        ASSERT_NE(gap, std::string::npos);
        const size_t start = line.find_first_not_of(' ', gap);
        if (column == std::string::npos)
            column = start;
        EXPECT_EQ(start, column);
    }
}

// Each listed command, run without its arguments, says how to call it.
TEST(ZelsimUsage, EachCommandExplainsItsArguments)
{
    for (const std::string& name : listed) {
        SCOPED_TRACE(name);
        auto r = testsupport::run({ZELSIM_BIN, name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("usage: zelsim " + name, 0), 0u) << r.err;
    }
}

TEST(ZelsimUsage, UnknownOrMissingCommand)
{
    auto unknown = testsupport::run({ZELSIM_BIN, "nosuch"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("zelsim: unknown command 'nosuch'\nusage:\n", 0), 0u) << unknown.err;
    auto none = testsupport::run({ZELSIM_BIN});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.rfind("usage:\n  zelsim create ", 0), 0u) << none.err;
}

}  // namespace

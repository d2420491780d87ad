// Host configuration access through setpci, called in this process on a virtual host:
// what reaches setpci, how its output is read, and what is refused before it runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "libtune.h"
#include "simfixture.h"
#include "zeltune/pcie/sys_pci.h"

namespace {

using testsupport::mask_lines;
using testsupport::read_file;

class SysPci : public testsupport::SimLibrary {
protected:
    // Replaces the virtual host's setpci by a script.
    void fake_setpci(const std::string& body)
    {
        const std::string path = host->path("bin/setpci");
        testsupport::write_file(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
    }
    bool exists(const std::string& rel)
    {
        struct stat st;
        return stat(host->path(rel).c_str(), &st) == 0;
    }
};

TEST_F(SysPci, OutputOfSetpci)
{
    open();
    ASSERT_EQ(init_result, 0);
    struct Case {
        const char* name;
        const char* script;
        int64_t value;
        const char* out;
    };
    const Case cases[] = {
        {"one line", "echo 0a10", 0xA10, ""},
        {"several lines: the last counts", "printf '1234\\nffff\\n00ab\\n'", 0xAB, ""},
        {"no output", "true", 0, ""},
        {"setpci fails", "echo 'setpci: no such register' >&2; exit 1", -1,
         "[ERROR]: sys_pci_set_pci_cmd(),N: run cmd: sudo setpci -s 0000:00:01.0 12.W, failed !\n"},
        {"no number", "echo garbage", -1,
         "[ERROR]: sys_pci_set_pci_cmd(),N: run cmd: sudo setpci -s 0000:00:01.0 12.W, failed !\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_setpci(c.script);
        int64_t v = 0;
        const std::string out = output_of([&] { v = sys_pci_set_pci_cmd("0000:00:01.0", 0x12, 0, 'W', false); });
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(mask_lines(out), c.out);
    }
}

// Each argument reaches setpci as one word, as given; a write gives 0.
TEST_F(SysPci, ArgumentsReachSetpciAsGiven)
{
    open();
    ASSERT_EQ(init_result, 0);
    fake_setpci("for a in \"$@\"; do echo \"[$a]\"; done > \"$(dirname \"$0\")/../args\"");
    EXPECT_EQ(sys_pci_set_pci_cmd("0000:00:01.0", 0x94, 0x3, 'W', true), 0);
    EXPECT_EQ(read_file(host->path("args")), "[-s]\n[0000:00:01.0]\n[94.W=3]\n");
}

// A bus ID that is not of the dddd:bb:dd.f form never reaches a command.
TEST_F(SysPci, MalformedBusIdsAreRefused)
{
    open();
    ASSERT_EQ(init_result, 0);
    fake_setpci("touch \"$(dirname \"$0\")/../ran\"");
    for (const char* bdf : {"", "00:01.0", "0000:00:01.0;touch x", "0000:00:01.0 -D", "0000:0g:01.0",
                            "$(reboot)0000:0"}) {
        SCOPED_TRACE(bdf);
        int64_t v = 0;
        const std::string out = output_of([&] { v = sys_pci_set_pci_cmd(bdf, 6, 0, 'W', false); });
        EXPECT_EQ(v, -1);
        EXPECT_NE(out.find("failed !"), std::string::npos) << out;
        uint32_t cap = 1;
        output_of([&] { cap = sys_pci_find_cap(bdf, 0x10); });
        EXPECT_EQ(cap, 0u);
    }
    EXPECT_FALSE(exists("ran"));
}

// The capability walk on the virtual host's root port, through the real setpci.
TEST_F(SysPci, FindCapabilityOnTheRootPort)
{
    struct Case {
        const char* config;
        uint8_t cap;
        uint32_t offset;
    };
    const Case cases[] = {
        {"{}", 0x10, 0x64},
        {"{}", 0x01, 0x50},
        {"{}", 0x05, 0},
        {R"({"cards":[{"root_port":{"pcie_capability":false}}]})", 0x10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        if (host)
            output_of([] { drv_smn_reinit(); });
        open(c.config);
        ASSERT_EQ(init_result, 0);
        EXPECT_EQ(sys_pci_find_cap("0000:00:01.0", c.cap), c.offset);
    }
}

}  // namespace

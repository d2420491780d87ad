// zeltune with register access over JTAG against `zelsim jtag`.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "jtag_console.h"
#include "testsupport.h"

using testsupport::mask_lines;
using testsupport::VirtualHost;

namespace {

const std::string kPcieBanner = "**PCIE SMN access Mode**";
const std::string kJtagBanner = "**JTAG SMN access Mode**";

std::string without_first_line(const std::string& s)
{
    const size_t eol = s.find('\n');
    return eol == std::string::npos ? "" : s.substr(eol + 1);
}

// zeltune over JTAG prints what it prints in PCIe mode on a card in the same
// state, with the JTAG banner, also when the console answers one byte at a time;
// its "exit" at the end stops the console.
TEST(ZeltuneJtag, CommandsOverJtagMatchPcieMode)
{
    const std::vector<std::string> command_lines[] = {
        {"pcie"},
        {"-sid", "-cunum", "-pciestatus", "-pcieltssm", "-pciedxioshow", "-ctf=90",
         "-cumask=0,0x1", "-cunum"},
    };
    for (const auto& args : command_lines) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(testing::Message() << args[0] << (bytewise ? " byte at a time" : ""));
            VirtualHost pcie_vh, jtag_vh;
            std::string expected = pcie_vh.zeltune(args).out;
            ASSERT_NE(expected.find(kPcieBanner), std::string::npos);
            expected.replace(expected.find(kPcieBanner), kPcieBanner.size(), kJtagBanner);

            JtagConsole console(jtag_vh.dir(), "0", "127.0.3.60",
                                bytewise ? std::vector<std::string>{"--byte-at-a-time"}
                                         : std::vector<std::string>{});
            const auto r = jtag_vh.zeltune(args, {{"LIBTUNE_JTAG_ENABLE", "1"},
                                                  {"LIBTUNE_JTAG_IP", "127.0.3.60"}});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(console.wait_exit(), 0);
        }
    }
}

// The device ID that start-up reads comes from the card, over the console.
TEST(ZeltuneJtag, DeviceIdIsReadFromTheCard)
{
    VirtualHost vh(R"({"cards": [{"device_id": "0x7410"}]})");
    JtagConsole console(vh.dir(), "0", "127.0.3.61");
    const auto r = vh.zeltune({"pcie"}, {{"LIBTUNE_JTAG_ENABLE", "1"},
                                         {"LIBTUNE_JTAG_IP", "127.0.3.61"},
                                         {"LIBTUNE_LOG_LEVEL", ""}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(mask_lines(r.out).find("DEBUG: jtag_get_current_device_id(),N: Device Reg: 74101d94\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(console.wait_exit(), 0);
}

TEST(ZeltuneJtag, StartUpFailuresEndWithStatus255)
{
    VirtualHost vh;
    const struct {
        std::map<std::string, std::string> env;
        std::string out;  // after the version banner
    } cases[] = {
        {{{"LIBTUNE_JTAG_ENABLE", "1"}},
         "[ERROR]: drv_smn_init(),N: Get SMN access mode failed! \n"
         "[ERROR]: lowleve_interface_init(),N: SMN Init failed !\n"},
        {{{"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", "127.0.3.62"}},
         "\e[32m" + kJtagBanner + "\n\e[0m"
         "[ERROR]: jtagSrvConnect(),N: connect() failed: Connection refused\n"
         "[ERROR]: jtag_smn_init(),N: Jtag Smn init error\n\n"
         "[ERROR]: lowleve_interface_init(),N: SMN Init failed !\n"},
    };
    for (const auto& c : cases) {
        const auto r = vh.zeltune({"pcie"}, c.env);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(without_first_line(mask_lines(r.out)), c.out);
    }
}

}  // namespace

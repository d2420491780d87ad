// zeltune with register access over JTAG against `zelsim jtag`.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>

#include "jtag_console.h"
#include "testsupport.h"

using testsupport::command_output;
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

            JtagConsole console(jtag_vh.dir(), "0", loopback_ip("3.60"),
                                bytewise ? std::vector<std::string>{"--byte-at-a-time"}
                                         : std::vector<std::string>{});
            const auto r = jtag_vh.zeltune(args, {{"LIBTUNE_JTAG_ENABLE", "1"},
                                                  {"LIBTUNE_JTAG_IP", loopback_ip("3.60")}});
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
    JtagConsole console(vh.dir(), "0", loopback_ip("3.61"));
    const auto r = vh.zeltune({"pcie"}, {{"LIBTUNE_JTAG_ENABLE", "1"},
                                         {"LIBTUNE_JTAG_IP", loopback_ip("3.61")},
                                         {"LIBTUNE_LOG_LEVEL", ""}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(mask_lines(r.out).find("DEBUG: jtag_get_current_device_id(),N: Device Reg: 74101d94\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(console.wait_exit(), 0);
}

// A console that misbehaves at the first register read of -ctf: no reply from it
// is taken unless it echoes its command and, for a read, carries a well-formed
// value; no wait is without an end. The program ends with the back-end's status
// and says what was wrong, and neither register of the read-modify-writes is
// touched.
TEST(ZeltuneJtag, MisbehavingConsoleNeverFeedsAWrite)
{
    const char* const IP = loopback_ip("3.63");
    const std::map<std::string, std::string> env = {
        {"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", IP}, {"LIBTUNE_JTAG_TIMEOUT_MS", "300"}};
    constexpr uint32_t CTF_REGS[] = {0x00059800, 0x00059808};
    const std::string first_ctf_read = "read_smn 0x00059800";

    // Which reply answers the first read of -ctf, from a run with a well-behaved console.
    std::string at;
    {
        VirtualHost vh;
        const std::string transcript = vh.path("transcript");
        JtagConsole console(vh.dir(), "0", IP, {"--transcript", transcript});
        ASSERT_EQ(vh.zeltune({"-ctf=100"}, env).status, 0);
        const auto cmds = transcript_commands(testsupport::read_file(transcript));
        const auto it = std::find(cmds.begin(), cmds.end(), first_ctf_read);
        ASSERT_NE(it, cmds.end());
        at = std::to_string(it - cmds.begin() + 1);  // reply 0 is the greeting
    }

    const std::string fail = "[ERROR]: jtagWaitReply(),N: ";
    const std::string start_failed = "[ERROR]: jtag_smn_init(),N: Jtag Smn init error\n\n"
                                     "[ERROR]: lowleve_interface_init(),N: SMN Init failed !\n";
    const struct {
        std::vector<std::string> options;
        int status;
        std::string tail;  // the end of the output, line numbers masked
    } cases[] = {
        {{"--unsolicited-at", at}, 1,
         fail + "Jtag reply to \"" + first_ctf_read + "\" carries no echo of its command: "
                "\"console: target voltage changed\\x0a> \"\n"},
        {{"--read-reply", "0x0000abcd77\n"}, 1,
         fail + "Jtag reply to \"read_smn 0x10140000\" carries no hexadecimal 32-bit value: "
                "\"read_smn 0x10140000\\x000x0000abcd77\\x0a> \"\n"},
        {{"--read-reply", std::string(300, 'f')}, 1,
         fail + "Jtag reply to \"read_smn 0x10140000\" is longer than 255 characters: "
                "\"read_smn 0x10140000\\x00" + std::string(44, 'f') + "...\"\n"},
        {{"--mute-at", at}, 1,
         fail + "Jtag server sent no reply to \"" + first_ctf_read + "\" within 300 ms\n"},
        {{"--no-prompt-at", at}, 1,
         fail + "Jtag server sent no reply to \"" + first_ctf_read + "\" within 300 ms\n"},
        {{"--close-at", at}, 1,
         fail + "Jtag server closed the connection while a reply was awaited\n"},
        {{"--close-at", at, "--reset"}, 1,
         fail + "Jtag server closed the connection while a reply was awaited\n"},
        {{"--mute-at", "0"}, 255, fail + "Jtag server sent no greeting within 300 ms\n" + start_failed},
        {{"--trickle", "100"}, 255, fail + "Jtag server sent no greeting within 300 ms\n" + start_failed},
        {{"--mute-at", "2"}, 255,
         fail + "Jtag server sent no reply to \"source ./jtag_up.tcl\" within 300 ms\n" + start_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        VirtualHost vh;
        for (uint32_t reg : CTF_REGS)
            vh.poke("0", reg, 0x5a5a0000);
        JtagConsole console(vh.dir(), "0", IP, c.options);
        ASSERT_FALSE(console.ready_line().empty());
        const auto r = vh.zeltune({"-ctf=100"}, env);
        const std::string out = mask_lines(r.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(out.ends_with(c.tail)) << out;
        EXPECT_EQ(out.find("Set done"), std::string::npos);
        for (uint32_t reg : CTF_REGS)
            EXPECT_EQ(vh.peek("0", reg), 0x5a5a0000u) << std::hex << reg;
    }
}

// Over JTAG there is no host bus: the card and the ports above it are all named as
// the endpoint is, so the AER report names every function as the window's report
// does, only with that name.
TEST(ZeltuneJtag, AerReportNamesEveryFunction)
{
    const char* const IP = loopback_ip("7.18");
    const std::string config = R"({"cards":[{"device_id":"0x6320","functions":{
        "downstream":{"device_status":"0x1","aer_correctable":"0x40"},
        "endpoint":{"aer_uncorrectable":"0x1000"}}}]})";
    VirtualHost pcie_vh(config), jtag_vh(config);
    const std::string window = command_output(pcie_vh.zeltune({"-pcieaerstatus"}));
    const std::string expected =
        std::regex_replace(window, std::regex(R"(\(0000:[0-9a-f]{2}:00\.0\):\n)"), "(00:00.0):\n");
    ASSERT_NE(expected.find("UPSTREAM(00:00.0):\n"), std::string::npos) << window;
    ASSERT_NE(expected.find("DOWNSTREAM(00:00.0):\n"), std::string::npos) << window;
    ASSERT_NE(expected.find("ENDPOINT(00:00.0):\n"), std::string::npos) << window;

    JtagConsole console(jtag_vh.dir(), "0", IP);
    const auto r = jtag_vh.zeltune({"-pcieaerstatus"}, {{"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", IP}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(command_output(r), expected);
    EXPECT_EQ(console.wait_exit(), 0);
}

// The speed is changed at the host's root port, which JTAG access cannot reach: the
// command says so and fails, runs no setpci and leaves the port and the card alone.
TEST(ZeltuneJtag, LinkSpeedChangeNeedsTheHost)
{
    const char* const IP = loopback_ip("7.19");
    VirtualHost vh(R"({"cards":[{"device_id":"0x6320"}]})");
    const std::string port_config = vh.path("sys/bus/pci/devices/0000:00:01.0/config");
    const std::string port_before = testsupport::read_file(port_config);
    ASSERT_FALSE(port_before.empty());
    const uint32_t speed_before = vh.peek("0", 0x111402b0);

    JtagConsole console(vh.dir(), "0", IP);
    const auto r = vh.zeltune({"-pcielinkspeed=3"}, {{"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", IP}});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(command_output(r),
              "[ERROR]: pcie_rc_change_link_speed(),N: Changing the link speed needs the host's PCI access "
              "to the root port, which JTAG access mode does not have !\n");
    EXPECT_EQ(r.err.find("setpci"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::read_file(port_config), port_before);
    EXPECT_EQ(vh.peek("0", 0x111402b0), speed_before);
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
        {{{"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", loopback_ip("3.62")}},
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

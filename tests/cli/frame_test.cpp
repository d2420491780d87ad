// zeltune's frame, run as a program on virtual hosts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "testsupport.h"

using testsupport::mask_lines;
using testsupport::VirtualHost;

namespace {

const std::string BANNER = "KaZelTune version\e[0;35m 1.4.9\e[m";
const std::string PCIE_MODE = "\e[32m**PCIE SMN access Mode**\n\e[0m";

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Everything after the banner line.
std::string after_banner(const std::string& out)
{
    EXPECT_TRUE(starts_with(out, BANNER)) << out;
    const size_t nl = out.find('\n');
    return nl == std::string::npos ? "" : out.substr(nl + 1);
}

TEST(Frame, NoArgumentsPrintsGeneralHelp)
{
    VirtualHost h;
    auto r = h.zeltune({});
    EXPECT_EQ(r.status, 255);
    const std::string body = after_banner(r.out);
    EXPECT_TRUE(std::regex_search(body, std::regex("^\e\\[35mOrvane ZEL KaTune tool, Build Date: .+\\.\e\\[0m\n")))
        << body;
    EXPECT_NE(body.find("HELP:\n"
                        "\tZelTune \e[33mgpustatus         \e[0mDisplays options for ZEL status\n"
                        "\tZelTune \e[33msid               \e[0mDisplays options for ASIC Serial ID\n"
                        "\tZelTune \e[33mpcie              \e[0mDisplays options for PCIe operations\n"
                        "\tZelTune \e[33meye               \e[0mDisplays options for EYE operations\n"
                        "\tZelTune \e[33mxtrl              \e[0mDisplays options for xTRL operations\n"
                        "\nCOMMAND:\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\t-a                        Select all target device to apply commands.\n"),
              std::string::npos);
    // No register access was opened for it.
    EXPECT_EQ(body.find("SMN access Mode"), std::string::npos);
    EXPECT_EQ(testsupport::read_file(h.path("var/log/Orvane_libtune/Zel0-smnbus_info.log")), "");
}

TEST(Frame, ModuleWords)
{
    VirtualHost h;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string body;  // after the banner
    };
    const Case cases[] = {
        {{"pcie"}, 0, PCIE_MODE + "ZelTool module: pcie\n<options>:\n"},
        // A word that names no module is pointed out before any card is opened.
        {{"nosuchmodule"}, 255,
         "[ERROR]: main(),N: Unknown module 'nosuchmodule'; run zeltune without arguments for the "
         "modules!\n"},
        {{"-"}, 255,
         PCIE_MODE + "[ERROR]: report_stray_words(),N: Unexpected argument '-': commands are "
                     "written -<command>[=<value>]!\n"},
        {{"gpustatus", "zelstatus"}, 255, PCIE_MODE + "[Error] ./zeltune invalid action/cmd!\n"},
        // Commands after a word that names no module still run, but the line fails.
        {{"nosuchmodule", "-cunum"}, 255, PCIE_MODE + "\tCU Num : 88\n"},
        {{"pcie", "-cunum"}, 0, PCIE_MODE + "\tCU Num : 88\n"},
        {{"-h"}, 0, ""},
    };
    for (const Case& c : cases) {
        auto r = h.zeltune(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        if (c.args[0] == "-h") {
            EXPECT_NE(r.out.find("HELP:\n"), std::string::npos);
        } else {
            EXPECT_TRUE(starts_with(mask_lines(after_banner(r.out)), c.body)) << c.args[0] << "\n" << r.out;
        }
    }
}

// Scripts gate on the exit status: 255 when any command on the line failed (its
// handler said so or it printed an error line), every command still running.
TEST(Frame, ExitStatusSaysWhetherEveryCommandWorked)
{
    VirtualHost h(R"({"cards":[{"pcie":{"speed_code":4,"nak_received":1}}]})");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* last_line;  // of the output, or "" to skip
    };
    const Case cases[] = {
        {{"-cunum", "-sidslt"}, 0, ""},
        {{"-ctf=9", "-cunum"}, 255, "\tCU Num : 88"},
        // Handlers that report a failure but return 0 count too.
        {{"-pciecheckstatus=5"}, 255, "[ERROR]: pcie_link_status_check(),N: Error: pcie status Failed"},
        {{"-pcscheckfom=abc", "-cunum"}, 255, "\tCU Num : 88"},
        {{"-a", "-pciecheckstatus=5zz"}, 255,
         "[ERROR]: pcie_link_status_check(),N: Param '5zz' not support !"},
        {{"-cumask=1", "-cunum"}, 255, "\tCU Num : 88"},
        {{"-nosuchcommand", "-cunum"}, 255, "\tCU Num : 88"},
    };
    for (const Case& c : cases) {
        auto r = h.zeltune(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        const std::string out = mask_lines(r.out);
        if (*c.last_line) {
            EXPECT_TRUE(out.ends_with(std::string(c.last_line) + "\n")) << c.args[0] << "\n" << out;
        }
    }
    // A refused threshold checks no lane.
    const std::string fom = mask_lines(h.zeltune({"-pcscheckfom=abc"}).out);
    EXPECT_TRUE(fom.ends_with("[ERROR]: pcs_check_fom_handler(),N: Invalid FOM threshold 'abc'!\n")) << fom;
    EXPECT_EQ(fom.find("Lane 0"), std::string::npos) << fom;
}

TEST(Frame, UnknownOptionIsSkippedWithTheParserDiagnostic)
{
    VirtualHost h;
    auto r = h.zeltune({"-nosuchcommand", "-a"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("nosuchcommand"), std::string::npos) << r.err;
}

TEST(Frame, NoAcceptedFunctionStopsStartUp)
{
    VirtualHost h(R"({"cards":[],"other_pci":[{"bus":"0000:00:1f.0"}]})");
    auto r = h.zeltune({"-a"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(mask_lines(after_banner(r.out)),
              PCIE_MODE + "[ERROR]: PCIESmnInit(),N: search device Failed\n"
                          "[ERROR]: lowleve_interface_init(),N: SMN Init failed !\n");
}

// The virtual host says whether the tools run as root (the real check has its own
// test); refused, they touch nothing.
TEST(Frame, RefusedWithoutRoot)
{
    VirtualHost h(R"({"privileged":false})");
    auto r = h.zeltune({"pcie"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(mask_lines(after_banner(r.out)),
              "[ERROR]: main(),N: Application requires administrative privileges.\n");
    EXPECT_EQ(access(h.path("var/lock/Orvane_libtune").c_str(), F_OK), -1);
#ifdef KAFLASH_BIN
    auto k = h.run({KAFLASH_BIN, "--list"});
    EXPECT_EQ(k.status, 255);
    EXPECT_TRUE(mask_lines(k.out).ends_with("[ERROR]: main(),N: Application requires administrative privileges.\n\n"))
        << k.out;
    EXPECT_EQ(access(h.path("var/lock/Orvane_libtune").c_str(), F_OK), -1);
#endif
}

// With a module word, the run ends with a debug line of main's naming the module id
// and the result; a lone module word (its help) and a plain command line print none.
TEST(Frame, ModuleWordDebugLine)
{
    VirtualHost h;
    struct Case {
        std::vector<std::string> args;
        const char* line;  // null: no such line
    };
    const Case cases[] = {
        {{"pcie", "-pcieltssm"}, "DEBUG: main(),N: ----- opt_option module index: 7, retrun: 0----- \n"},
        {{"gpustatus", "zelstatus"}, "DEBUG: main(),N: ----- opt_option module index: 9, retrun: -1----- \n"},
        // A word that names no module fails the line; the commands still ran.
        {{"nosuchmodule", "-pcieltssm"}, "DEBUG: main(),N: ----- opt_option module index: 0, retrun: -1----- \n"},
        {{"pcie"}, nullptr},
        {{"-pcieltssm"}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string out = mask_lines(h.zeltune(c.args, {{"LIBTUNE_LOG_LEVEL", ""}}).out);
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.args[0] << "\n" << out;
        } else {
            EXPECT_EQ(out.find("opt_option module index"), std::string::npos) << c.args[0] << "\n" << out;
        }
    }
}

TEST(Frame, AccessLogGainsOneLinePairPerRun)
{
    // Two cards, a switch, a bridge function of a card's ID and an unrelated device.
    VirtualHost h(R"({"cards":[{"bus":"0000:81:00.0"},{"bus":"0000:03:00.0"}],
                      "switches":[{"bus":"0000:41:00.0"}],
                      "other_pci":[{"bus":"0000:00:1f.0","vendor_id":"0x8086"},
                                   {"bus":"0000:60:00.0","vendor_id":"0x1d94","device_id":"0x6320",
                                    "header_type":1}]})");
    for (int run = 0; run < 2; ++run) {
        auto r = h.zeltune({"pcie"}, {{"LIBTUNE_LOG_LEVEL", ""}});
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(PCIE_MODE), std::string::npos);
        EXPECT_NE(r.out.find("ZelTool module: pcie\n<options>:\n\t-pciestatus"), std::string::npos);
        // Exactly the two cards, numbered by bus ID.
        EXPECT_NE(r.out.find("ainfo.zel_barg[0].config_name /sys/bus/pci/devices/0000:03:00.0/config"),
                  std::string::npos);
        EXPECT_NE(r.out.find("ainfo.zel_barg[1].config_name /sys/bus/pci/devices/0000:81:00.0/config"),
                  std::string::npos);
        EXPECT_EQ(r.out.find("ainfo.zel_barg[2]"), std::string::npos);
    }
    for (const char* lock : {"Zel0-smnbus_lock-1", "Zel1-smnbus_lock-1"})
        EXPECT_TRUE(std::ifstream(h.path(std::string("var/lock/Orvane_libtune/") + lock)).good()) << lock;
    EXPECT_FALSE(std::ifstream(h.path("var/lock/Orvane_libtune/Zel2-smnbus_lock-1")).good());
    const std::regex line(R"(\[\d{4}-\d\d-\d\d:\d\d-\d\d-\d\d\]zeltune: ZEL (\d) SMN bus (init|destory)!)");
    for (int a = 0; a < 2; ++a) {
        const std::string log = testsupport::read_file(
            h.path("var/log/Orvane_libtune/Zel" + std::to_string(a) + "-smnbus_info.log"));
        std::vector<std::string> kinds;
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            EXPECT_EQ(m[1], std::to_string(a));
            kinds.push_back(m[2]);
        }
        EXPECT_EQ(kinds, (std::vector<std::string>{"init", "destory", "init", "destory"}));
    }
    // The switch gets neither lock file nor log.
    EXPECT_EQ(testsupport::read_file(h.path("var/log/Orvane_libtune/Zel2-smnbus_info.log")), "");
}

TEST(Frame, BrokenVirtualHostIsReportedNotCrashed)
{
    testsupport::TempDir empty;
    auto r = testsupport::run({ZELTUNE_BIN, "pcie"}, {{"LIBTUNE_SIM", empty.path()}});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("is not a virtual host"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// How often the frame ran each command: its debug line names every run.
int runs_of(const std::string& out, const std::string& command)
{
    const std::string marker = "handler action cmd: " + command + "\e[0m\n";
    int n = 0;
    for (size_t p = out.find(marker); p != std::string::npos; p = out.find(marker, p + 1))
        ++n;
    return n;
}

TEST(Frame, CommandSequences)
{
    VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:13:00.0"}]})");
    struct Case {
        std::vector<std::string> args;
        int pcieltssm_runs;
        int headers;  // "---- ZEL n ----" lines
    };
    const Case cases[] = {
        {{"-pcieltssm", "-pcieltssm"}, 1, 0},
        {{"-pcieltssm", "-pciestatus", "-pcieltssm"}, 2, 0},
        {{"--pcieltssm"}, 1, 0},
        {{"-pcielt"}, 1, 0},                   // a unique prefix
        {{"-pcieltssm", "-h", "-pcieltssm"}, 1, 0},  // help does not end the collapse
        {{"pcie", "-pcieltssm"}, 1, 0},        // every command whatever the module word
        {{"-pcieltssm", "-a"}, 1, 0},
        {{"-a", "-pcieltssm"}, 2, 2},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const auto& a : c.args)
            args += a + " ";
        auto r = h.zeltune(c.args, {{"LIBTUNE_LOG_LEVEL", ""}});
        EXPECT_EQ(r.status, 0) << args;
        // The all-adapters loop runs the command once per adapter, one debug line each time.
        EXPECT_EQ(runs_of(r.out, "pcieltssm"), c.headers ? 1 : c.pcieltssm_runs) << args;
        int headers = 0;
        for (size_t p = r.out.find("---- ZEL "); p != std::string::npos; p = r.out.find("---- ZEL ", p + 1))
            ++headers;
        EXPECT_EQ(headers, c.headers) << args;
    }
    auto r = h.zeltune({"-pcie"});
    EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
}

// A command written again in a row is dropped only when its argument is the same:
// a second selection or a second temperature is a new request, run in its turn.
TEST(Frame, OnlyAnExactRepeatIsDropped)
{
    constexpr uint32_t CTF_TRIGGER = 0x00059808;
    const auto ctf_value = [](int temp) { return uint32_t(temp + 49) << 6 | 0x20; };
    struct Case {
        std::vector<std::string> args;
        int set_done;            // "Set done" lines
        uint32_t card0, card1;   // CTF trigger registers afterwards
    };
    const Case cases[] = {
        {{"-i=0", "-i=1", "-ctf=100"}, 1, 0, ctf_value(100)},
        {{"-i=1", "-i=0", "-ctf=100"}, 1, ctf_value(100), 0},
        {{"-ctf=100", "-ctf=120"}, 2, ctf_value(120), 0},
        {{"-ctf=100", "--ctf=100"}, 1, ctf_value(100), 0},
        {{"-ctf=100", "-cunum", "-ctf=100"}, 2, ctf_value(100), 0},
        {{"-a", "-ctf=100", "-ctf=120"}, 4, ctf_value(120), ctf_value(120)},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const auto& a : c.args)
            args += a + " ";
        SCOPED_TRACE(args);
        VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:13:00.0"}]})");
        auto r = h.zeltune(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        int set_done = 0;
        for (size_t p = r.out.find("Set done\n"); p != std::string::npos; p = r.out.find("Set done\n", p + 1))
            ++set_done;
        EXPECT_EQ(set_done, c.set_done) << r.out;
        EXPECT_EQ(h.peek("0", CTF_TRIGGER), c.card0);
        EXPECT_EQ(h.peek("1", CTF_TRIGGER), c.card1);
    }
}

// The all-adapters loop needs an adapter list of 1 to 8 compute adapters; otherwise
// the run ends with the list's message and status 255 before any command runs.
TEST(Frame, AllAdaptersRefusedForAnUnservedList)
{
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += std::string(i ? "," : "") + R"({"bus":"0000:)" + std::to_string(10 + 10 * i) + R"(:00.0"})";
    struct Case {
        std::string config;
        const char* message;
    };
    const Case cases[] = {
        {R"({"cards":[)" + nine + "]}",
         "[ERROR]: drv_smn_get_zel_adptinfo(),N: Total 9 compute adapters present in system!\n"},
        {R"({"cards":[],"switches":[{"bus":"0000:41:00.0"}]})",
         "[ERROR]: drv_smn_get_zel_adptinfo(),N: Total 0 compute adapters present in system!\n"},
    };
    for (const Case& c : cases) {
        VirtualHost h(c.config);
        auto r = h.zeltune({"-a", "-pcieltssm"});
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_EQ(mask_lines(after_banner(r.out)), PCIE_MODE + c.message);
    }
}

TEST(Frame, AllAdaptersSkipUnmappableOne)
{
    VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:13:00.0","bar_mappable":false},
                               {"bus":"0000:23:00.0"}]})");
    auto r = h.zeltune({"-a", "-pcieltssm"});
    EXPECT_EQ(r.status, 255);
    const size_t z0 = r.out.find("---- ZEL 0 ----\n");
    const size_t bad = r.out.find("\tERROR: ZEL adapter_1 bar maped failed!");
    const size_t z2 = r.out.find("---- ZEL 2 ----\n");
    ASSERT_NE(z0, std::string::npos) << r.out;
    ASSERT_NE(bad, std::string::npos) << r.out;
    ASSERT_NE(z2, std::string::npos) << r.out;
    EXPECT_LT(z0, bad);
    EXPECT_LT(bad, z2);
    EXPECT_EQ(r.out.find("---- ZEL 1 ----"), std::string::npos);
}

}  // namespace

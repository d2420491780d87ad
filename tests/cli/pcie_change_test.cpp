// pcielinkwidth and pcielinkspeed run as the real program on a fresh virtual host per
// test: the card's width control register, the root port above the card through the
// real setpci, and what the host's PCI tools see afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::command_output;
using testsupport::one_card;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

// Card register read through vh.peek. The tests read the negotiated width code from bits 6:4, and
// a written request sets bits 10, 12 and 17.
constexpr uint32_t WIDTH_CNTL = 0x11140288;
// The speed tests compare bits 2:0 of this register with the expected speed code.
constexpr uint32_t SPEED_STATUS = 0x111402b0;   // device type 3 (0x6320)

const std::string SUCCESS_PREFIX = "PCIE Link Width change successful, new link width =  ";

struct WidthCase {
    const char* name;
    const char* arg;
    const char* pcie;       // the card's "pcie" object
    std::string out;
    int status;
    // Whether the run must have written WIDTH_CNTL; when false, the register must be unchanged.
    bool written;           // the width control register was written
    // Traced from the cases: the default is 6 (X16), and a request for 8, 4 or 0 leaves 4, 3 or 0.
    uint32_t width_code;    // negotiated width afterwards (bits 6:4)
};

// Refused arguments (12, 3, 8x) and the current width change nothing. With width_code 4 the X16
// request is written, but the link stays X8. 100 reconfiguration polls still succeed and 101 fail,
// like a bit that never clears. The error lines say "speed" though they compare widths.
TEST(PcieLinkWidth, RequestsChecksAndOutcomes)
{
    const std::vector<WidthCase> cases = {
        {"x12 refused", "12", "{}", "[ERROR]: search_linkwidth_index(),N: ERROR: set 12 width not support\n",
         255, false, 6},
        {"x3 refused", "3", "{}", "[ERROR]: search_linkwidth_index(),N: ERROR: set 3 width not support\n", 255,
         false, 6},
        {"not a number", "8x", "{}",
         "[ERROR]: search_linkwidth_index(),N: ERROR: set 8x width not support\n", 255, false, 6},
        {"current width", "16", "{}", "PCIE Link Width current == setting \n", 0, false, 6},
        {"x8", "8", "{}", SUCCESS_PREFIX + "X8\n", 0, true, 4},
        {"0 asks for None", "0", "{}", SUCCESS_PREFIX + "None\n", 0, true, 0},
        {"no wider than trained", "16", R"({"width_code":4})",
         "[ERROR]: pcie_change_link_width(),N:          failed:current speed: X8 expect speed: X16\n", 255,
         true, 4},
        {"polls before done", "4", R"({"width_reconfig_polls":100})", SUCCESS_PREFIX + "X4\n", 0, true, 3},
        {"partner cannot", "8", R"({"width_fault":"no_renegotiation"})",
         "[WARNING]: Warning: link partner does not support linkwidth renegotiation\n", 255, false, 6},
        {"never clears", "8", R"({"width_fault":"never_clears"})",
         "[ERROR]: pcie_change_link_width(),N: LC_RECONFIG_NOW == 1\n", 255, true, 6},
        {"too many polls", "8", R"({"width_reconfig_polls":101})",
         "[ERROR]: pcie_change_link_width(),N: LC_RECONFIG_NOW == 1\n", 255, true, 6},
        {"comes back at another width", "8", R"({"width_fault":"other_width"})",
         "[ERROR]: pcie_change_link_width(),N:          failed:current speed: X16 expect speed: X8\n", 255,
         true, 6},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHost vh(one_card("0x6320", std::string("\"pcie\":") + c.pcie));
        const uint32_t before = vh.peek("0", WIDTH_CNTL);
        RunResult r = vh.zeltune({"-pcielinkwidth=" + std::string(c.arg)});
        EXPECT_EQ(command_output(r), c.out);
        EXPECT_EQ(r.status, c.status);
        const uint32_t after = vh.peek("0", WIDTH_CNTL);
        if (c.written)   // bits 10, 12 and 17 set with the request
            EXPECT_EQ(after & 0x21400, 0x21400u) << std::hex << after;
        else
            EXPECT_EQ(after, before);
        // Checked for every case, including refused ones, where the code stays 6.
        EXPECT_EQ((after >> 4) & 7, c.width_code);
    }
}

// The new width is what the card reports afterwards, and the host sees it too.
TEST(PcieLinkWidth, NewWidthShowsInStatusAndOnTheHost)
{
    // After -pcielinkwidth=4, both the card's own status and the host's setpci must show the new
    // width.
    VirtualHost vh(one_card("0x6320"));
    ASSERT_EQ(vh.zeltune({"-pcielinkwidth=4"}).status, 0);
    const std::string status = command_output(vh.zeltune({"-pciestatus"}));
    EXPECT_NE(status.find("PCIE link width = X4\n"), std::string::npos) << status;
    // setpci is pointed at the virtual sysfs tree and reads the upstream port's Link Status at
    // CAP_EXP+0x12.
    RunResult r = vh.run({"/usr/bin/setpci", "-A", "linux-sysfs", "-O", "sysfs.path=" + vh.path("sys/bus/pci"), "-s",
                          "01:00.0", "CAP_EXP+0x12.w"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Bits 9:4 of Link Status hold the negotiated width, so 4 means x4.
    EXPECT_EQ((std::stoul(r.out, nullptr, 16) >> 4) & 0x3F, 4u) << r.out;
}

struct SpeedCase {
    const char* name;
    const char* arg;
    std::string card;   // extra card keys
    std::string out;
    int status;
    // Traced from the cases: card code = generation - 1. The default is 4 (Gen5), and asking for
    // Gen3 leaves 2.
    uint32_t speed_code;   // the card's afterwards
};

// Lines a speed change prints once it has set the root port's target; every case using this asks
// for speed 3.
const std::string SEQUENCE = "Set RC Target Speed 3\n"
                             "Wait Link Exit Configuration/Recovery\n"
                             "Retrain Link\n"
                             "Wait Data Link Layer Link Active\n";

// 0, -2 and 3x are refused before any sequence. 5 on a Gen5 link only warns and exits 0. 9 exceeds
// the Gen5 table, and the current speed prints as "Genx (Unknow GT/s)". A root port with max_speed
// 4 refuses 5 and leaves the card at code 3. On the timeout case the card keeps code 4, although
// the final line reports Gen3.
TEST(PcieLinkSpeed, RequestsChecksAndOutcomes)
{
    const std::vector<SpeedCase> cases = {
        {"zero", "0", "", "[ERROR]: pcie_rc_change_link_speed(),N: Param '0' Error\n", 255, 4},
        {"negative", "-2", "", "[ERROR]: pcie_rc_change_link_speed(),N: Param '-2' Error\n", 255, 4},
        {"not a number", "3x", "", "[ERROR]: pcie_rc_change_link_speed(),N: Param '3x' Error\n", 255, 4},
        {"already at speed", "5", "",
         "[WARNING]: RC CurrentSpeed == TargetSpeed !\nUpstream Current Speed is Gen5 (32GT/s)\n", 0, 4},
        {"above the port's maximum", "5", R"("pcie":{"speed_code":3},"root_port":{"max_speed":4})",
         "[ERROR]: rc_change_speed(),N: RC(0000:00:01.0) Support speed max Gen4 (16GT/s)\n"
         "[ERROR]: pcie_rc_change_link_speed(),N: Upstream Current Speed is Gen5 (32GT/s)\n",
         255, 3},
        {"above every table", "9", "",
         "[ERROR]: rc_change_speed(),N: RC(0000:00:01.0) Support speed max Gen5 (32GT/s)\n"
         "[ERROR]: pcie_rc_change_link_speed(),N: Upstream Current Speed is Genx (Unknow GT/s)\n",
         255, 4},
        {"Gen5 to Gen3", "3", "", SEQUENCE + "Upstream Current Speed is Gen3 (8GT/s)\n", 0, 2},
        {"long training", "3", R"("root_port":{"training_reads":20})",
         SEQUENCE + "Upstream Current Speed is Gen3 (8GT/s)\n", 0, 2},
        {"training never ends", "3", R"("root_port":{"fault":"training_never_ends"})",
         "Set RC Target Speed 3\nWait Link Exit Configuration/Recovery\nRetrain Link\n[WARNING]: TimeOut\n"
         "Wait Data Link Layer Link Active\n"
         "[ERROR]: pcie_rc_change_link_speed(),N: Upstream Current Speed is Gen3 (8GT/s)\n",
         255, 4},
        {"comes back lower", "3", R"("root_port":{"fault":"comes_back_lower"})",
         SEQUENCE + "[ERROR]: pcie_rc_change_link_speed(),N: Upstream Current Speed is Gen3 (8GT/s)\n", 255,
         1},
        {"card slower than asked", "3", R"("pcie":{"speed_code":1,"max_speed":2})",
         SEQUENCE + "[ERROR]: pcie_rc_change_link_speed(),N: Upstream Current Speed is Gen3 (8GT/s)\n", 255,
         1},
        {"no PCI Express capability on the port", "3", R"("root_port":{"pcie_capability":false})",
         "[ERROR]: rc_change_speed(),N: RC(0000:00:01.0) has no PCI Express capability !\n"
         "[ERROR]: pcie_rc_change_link_speed(),N: Upstream Current Speed is Gen3 (8GT/s)\n",
         255, 4},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without extra keys use the one-argument form of one_card.
        VirtualHost vh(c.card.empty() ? one_card("0x6320") : one_card("0x6320", c.card));
        char real[PATH_MAX];
        // The root port's config file is read through its resolved path, and that path is read
        // again after the run.
        ASSERT_TRUE(realpath(vh.path("sys/bus/pci/devices/0000:00:01.0/config").c_str(), real));
        const std::string root_before = read_file(real);
        RunResult r = vh.zeltune({"-pcielinkspeed=" + std::string(c.arg)});
        EXPECT_EQ(command_output(r), c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(vh.peek("0", SPEED_STATUS) & 7, c.speed_code);
        // Nothing is written to the port unless the sequence got to its target speed.
        if (c.out.find("Set RC Target Speed") == std::string::npos) {
            EXPECT_EQ(read_file(real), root_before);
        }
    }
}

// Link lines lspci prints for one function of the virtual host.
std::string link_lines(const std::string& lspci, const std::string& function)
{
    // Finds the function's block in lspci -vvv output: it starts at the address followed by a
    // space and ends at the next blank line. The LnkCap and LnkSta lines are returned, each cut at
    // its newline, or "no <key>" when one is absent. If no blank line follows, end is npos and
    // substr takes the rest of the output.
    const size_t start = lspci.find(function + " ");
    if (start == std::string::npos)
        return "missing " + function;
    const size_t end = lspci.find("\n\n", start);
    const std::string block = lspci.substr(start, end - start);
    std::string out;
    for (const char* key : {"LnkCap:", "LnkSta:"}) {
        const size_t at = block.find(key);
        out += at == std::string::npos ? std::string("no ") + key
                                       : block.substr(at, block.find('\n', at) - at);
        out += "\n";
    }
    return out;
}

// Gen5 to Gen3 and back: the card's own status, and what the host's lspci decodes
// for the root port and both ports of the card (speed, and no overdriven or
// downgraded link against the capabilities).
TEST(PcieLinkSpeed, ChangeShowsInStatusAndInLspci)
{
    VirtualHost vh(one_card("0x6320"));
    const std::vector<std::string> lspci = {"/usr/bin/lspci", "-n", "-vvv", "-A", "linux-sysfs", "-O",
                                            "sysfs.path=" + vh.path("sys/bus/pci")};
    struct Step {
        const char* speed;
        const char* name;
        const char* lnksta;
        const char* downgraded;
    };
    // Order matters: the Gen5 step starts from the state the Gen3 step left on the same host.
    for (const Step& s : {Step{"3", "Gen3 (8GT/s)", "Speed 8GT/s", "Speed 8GT/s (downgraded)"},
                          Step{"5", "Gen5 (32GT/s)", "Speed 32GT/s", "Speed 32GT/s"}}) {
        SCOPED_TRACE(s.speed);
        ASSERT_EQ(vh.zeltune({std::string("-pcielinkspeed=") + s.speed}).status, 0);
        const std::string status = command_output(vh.zeltune({"-pciestatus"}));
        EXPECT_NE(status.find(std::string("PCIE link speed = ") + s.name + "\n"), std::string::npos) << status;
        RunResult r = vh.run(lspci);
        ASSERT_EQ(r.status, 0) << r.err;
        // All four functions advertise the same capability, so only the LnkSta line differs
        // between them.
        const std::string cap = "LnkCap:\tPort #0, Speed 32GT/s, Width x16, ASPM not supported\n";
        // The root port runs the link below its capability by its own choice (the
        // target speed); the card's ports are held below theirs.
        EXPECT_EQ(link_lines(r.out, "00:01.0"), cap + "LnkSta:\t" + s.lnksta + ", Width x16\n");
        EXPECT_EQ(link_lines(r.out, "01:00.0"), cap + "LnkSta:\t" + s.downgraded + ", Width x16\n");
        EXPECT_EQ(link_lines(r.out, "02:00.0"), cap + "LnkSta:\t" + s.lnksta + ", Width x16\n");
        // At Gen5 the status matches the capability, so no function is marked downgraded.
        EXPECT_EQ(link_lines(r.out, "03:00.0"), cap + "LnkSta:\t" + s.downgraded + ", Width x16\n");
    }
}

}  // namespace

// pciestatus, pciecheckstatus and pcieltssm run as the real program on a fresh
// virtual host per test.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::command_output;
using testsupport::RunResult;
using testsupport::VirtualHost;
using testsupport::one_card;
using testsupport::split_lines;

namespace {

// Builds one report line the way the program prints it. The name is right-aligned in a
// 30-character field, followed by " = ", the value and a newline. For example, "PCIE link width"
// has 15 characters, so it gets 15 leading spaces.
std::string label(const char* name, const std::string& value)
{
    char buf[128];
    // snprintf never writes past the 128-byte buffer, so the name and value together must fit in
    // it for the expected text to stay whole.
    std::snprintf(buf, sizeof buf, "%30s = %s\n", name, value.c_str());
    return buf;
}

// Mirrors the per-lane listing. Every fourth lane opens a new "PhyN:" heading, and lanes are
// numbered 0 to 3 inside each Phy. For example, 16 lanes give Phy0 to Phy3 with four lanes each,
// and 6 lanes would give Phy0 with lanes 0 to 3 and Phy1 with lanes 0 and 1.
std::string lanes_listing(int lanes, const std::string& state = "Active")
{
    std::string out;
    for (int i = 0; i < lanes; i++) {
        if (i % 4 == 0)
            out += "\tPhy" + std::to_string(i / 4) + ":\n";
        out += "\t\tLane " + std::to_string(i % 4) + ": " + state + "\n";
    }
    return out;
}

// These are the exact final lines of a failed and a passed -pciecheckstatus run. Cases compare the
// whole output against them, so every character must match.
const char* const FAILED = "[ERROR]: pcie_link_status_check(),N: Error: pcie status Failed\n";
const char* const PASSED = "[SUCCESS]: pcie check link and AER status\n";

// The pcie object sets only the three payload settings. The other fields keep the card's defaults,
// which the expected text shows as an X16 Gen5 link, not reversed, with zero counters, every lane
// detected and all 16 lanes Active.
TEST(PcieStatus, FullReportOfAGen5X16Card)
{
    VirtualHost vh(one_card("0x6320", R"("pcie":{"max_payload":512,"max_read_request":4096,"rcb":128})"));
    RunResult r = vh.zeltune({"-pciestatus"});
    EXPECT_EQ(r.status, 0);
    std::string functions;
    // The same three settings are expected once per function, in the order upstream, downstream,
    // endpoint.
    for (const char* f : {"UPSTREAM", "DOWNSTREAM", "ENDPOINTF0"})
        functions += std::string("\t") + f +
                     ":\n\t\tMaxPayload: 512 Byte\n\t\tMaxReadReq: 4096 Byte\n\t\tRCB: 128 Byte\n";
    // The spelling "Recevied" is what the program prints. The detected-lane table lists lanes 15
    // down to 8, then 7 down to 0, with a Y or N under each.
    EXPECT_EQ(command_output(r),
              "               PCIE link width = X16\n"
              "               PCIE link speed = Gen5 (32GT/s)\n"
              "      PCIE detected link width = X16\n"
              "       PCIE lane configuration = NoReversed\n"
              "      PCIE RX NAKs Recevied_16 = 0\n"
              "     PCIE RX NAKs Generated_16 = 0\n"
              "         PCIE RX NAKs Recevied = 0\n"
              "        PCIE RX NAKs Generated = 0\n"
              "-----------Extended information-----------\n" +
                  functions + lanes_listing(16) +
                  "+------+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+\n"
                  "| detected lane  | 15 | 14 | 13 | 12 | 11 | 10 | 9  | 8  |\n"
                  "|                | Y  | Y  | Y  | Y  | Y  | Y  | Y  | Y  | \n"
                  "| detected lane  | 7  | 6  | 5  | 4  | 3  | 2  | 1  | 0  |\n"
                  "|                | Y  | Y  | Y  | Y  | Y  | Y  | Y  | Y  | \n"
                  "+------+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+\n");
}

// Each function is read from its own configuration space and capability, in the order
// upstream, downstream, endpoint; neighbouring bits of the two registers do not count.
TEST(PcieStatus, EachFunctionReportsItsOwnPayloadSettings)
{
    VirtualHost vh(one_card("0x6320"));
    char real[PATH_MAX];
    // realpath resolves the endpoint's sysfs entry inside the virtual tree. Its parent directory
    // is the downstream port, and that directory's parent is the upstream port, so each function's
    // config file is found by walking up.
    ASSERT_TRUE(realpath(vh.path("sys/bus/pci/devices/0000:03:00.0").c_str(), real));
    const std::string ep = real;
    const std::string ds = ep.substr(0, ep.rfind('/'));
    const std::string us = ds.substr(0, ds.rfind('/'));
    // Holds one function to patch: its config file, the offset of its PCI Express capability, and
    // the Device Control and Link Control words to plant.
    struct Function {
        std::string config;
        size_t cap;
        uint16_t devctl, lnkctl;
    };
    // Device Control: payload bits 7:5, read request 14:12 (codes 6 and 7: 0 bytes);
    // Link Control: RCB bit 3.
    const Function functions[] = {
        {us + "/config", 0x58, 0x0 << 5 | 0x3 << 12 | 0x801F, 0x0008},
        {ds + "/config", 0x58, 0x4 << 5 | 0x7 << 12 | 0x0F10, 0x00F7},
        {ep + "/config", 0x64, 0x2 << 5 | 0x5 << 12, 0x0048},
    };
    // Each function's config file is rewritten before the program runs. Device Control sits at
    // capability offset +8 and Link Control at +0x10, both little-endian, so the low byte is
    // stored first. Upstream gets payload code 0 (128 bytes) and read-request code 3 (1024 bytes).
    // Downstream gets codes 4 (2048) and 7 (0), and endpoint gets codes 2 (512) and 5 (4096). Link
    // Control bit 3 is clear only in downstream's 0x00F7, which gives RCB 64 there. The extra bits
    // 0x801F and 0x0F10 lie outside both fields.
    for (const Function& f : functions) {
        std::string c = testsupport::read_file(f.config);
        c[f.cap + 8] = char(f.devctl & 0xFF);
        c[f.cap + 9] = char(f.devctl >> 8);
        c[f.cap + 0x10] = char(f.lnkctl & 0xFF);
        c[f.cap + 0x11] = char(f.lnkctl >> 8);
        testsupport::write_file(f.config, c);
    }
    // The expected block ends with "\tPhy0:\n", which also checks that the function sections come
    // right before the lane listing.
    std::string out = command_output(vh.zeltune({"-pciestatus"}));
    const std::string expected =
        "-----------Extended information-----------\n"
        "\tUPSTREAM:\n\t\tMaxPayload: 128 Byte\n\t\tMaxReadReq: 1024 Byte\n\t\tRCB: 128 Byte\n"
        "\tDOWNSTREAM:\n\t\tMaxPayload: 2048 Byte\n\t\tMaxReadReq: 0 Byte\n\t\tRCB: 64 Byte\n"
        "\tENDPOINTF0:\n\t\tMaxPayload: 512 Byte\n\t\tMaxReadReq: 4096 Byte\n\t\tRCB: 128 Byte\n"
        "\tPhy0:\n";
    // find is used instead of equality because the link lines printed before this block are not
    // under test here.
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(PcieStatus, DetectedLanesReversalAndCounters)
{
    // The codes come out in the expected text as follows: width code 4 gives X8 and detected width
    // code 6 gives X16. detected_lanes 0x80f1 sets bits 15, 7, 6, 5, 4 and 0, so only those lanes
    // show Y. nak_generated_16 0xffff prints as 65535, and nak_received 70000, which is past 16
    // bits, prints in full.
    VirtualHost vh(one_card("0x6320", R"("pcie":{"width_code":4,"detected_width_code":6,
        "reversed":true,"detected_lanes":"0x80f1","nak_received_16":3,"nak_generated_16":"0xffff",
        "nak_received":70000,"nak_generated":1})"));
    std::string out = command_output(vh.zeltune({"-pciestatus"}));
    // Everything before the extended section is compared exactly, so the order of the eight link
    // lines is fixed.
    EXPECT_EQ(out.substr(0, out.find("-----------Extended")),
              label("PCIE link width", "X8") + label("PCIE link speed", "Gen5 (32GT/s)") +
                  label("PCIE detected link width", "X16") +
                  label("PCIE lane configuration", "Reversed") +
                  label("PCIE RX NAKs Recevied_16", "3") +
                  label("PCIE RX NAKs Generated_16", "65535") +
                  label("PCIE RX NAKs Recevied", "70000") + label("PCIE RX NAKs Generated", "1"));
    // Only the two table rows under the bit pattern are checked, from lane 15's row through lane
    // 0's row.
    EXPECT_NE(out.find("|                | Y  | N  | N  | N  | N  | N  | N  | N  | \n"
                       "| detected lane  | 7  | 6  | 5  | 4  | 3  | 2  | 1  | 0  |\n"
                       "|                | Y  | Y  | Y  | Y  | N  | N  | N  | Y  | \n"),
              std::string::npos)
        << out;
}

// Device type 1 reports no detected lanes; type 2 does. Both read the speed from
// the older speed register.
TEST(PcieStatus, DetectedLaneTableOnlyWhenDeviceTypeIsNotOne)
{
    // Pairs a device id with whether the detected-lane table should appear for it.
    struct Case {
        const char* device_id;
        bool table;
    };
    for (const Case& c : {Case{"0x54b7", false}, Case{"0x61b7", true}, Case{"0x6320", true}}) {
        // speed_code 3 must print Gen4 (16GT/s) on each of the three cards.
        VirtualHost vh(one_card(c.device_id, R"("pcie":{"speed_code":3})"));
        std::string out = command_output(vh.zeltune({"-pciestatus"}));
        EXPECT_EQ(out.find("| detected lane") != std::string::npos, c.table) << c.device_id;
        EXPECT_NE(out.find(label("PCIE link speed", "Gen4 (16GT/s)")), std::string::npos)
            << c.device_id;
        std::string tail = lanes_listing(16);
        // Without the table, the output must end exactly with the 16-lane listing, with nothing
        // printed after it.
        if (!c.table) {
            EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.device_id;
        }
    }
}

TEST(PcieStatus, WidthAndSpeedCodeSevenPrintEmptyNames)
{
    // Code 7 for speed and width prints an empty name, and detected width code 0 prints "None".
    VirtualHost vh(one_card("0x6320", R"("pcie":{"speed_code":7,"width_code":7,"detected_width_code":0})"));
    std::string out = command_output(vh.zeltune({"-pciestatus"}));
    // The cut is made at the padded start of the first counter line, so the four link lines are
    // compared in full.
    EXPECT_EQ(out.substr(0, out.find("      PCIE RX")),
              label("PCIE link width", "") + label("PCIE link speed", "") +
                  label("PCIE detected link width", "None") +
                  label("PCIE lane configuration", "NoReversed"));
}

// Describes one -pciecheckstatus run: the card's device id, the JSON body of its "pcie" object,
// the text after "=", and the complete output expected.
struct CheckCase {
    const char* device_id;
    const char* pcie;       // the card's "pcie" object
    const char* arg;
    std::string expected;   // "" for the link lines below
};

// Expected output of a failed link check: a heading, the width and speed in report format, then
// FAILED.
std::string link_failure(const char* width, const char* speed)
{
    return "Current PCIE link status:\n" + label("PCIE link width", width) +
           label("PCIE link speed", speed) + FAILED;
}

// Expected output when the link passed but a counter is nonzero: the four counter lines, then
// FAILED, with no link lines.
std::string nak_failure(const char* r16, const char* g16, const char* r, const char* g)
{
    return label("PCIE RX NAKs Recevied_16", r16) + label("PCIE RX NAKs Generated_16", g16) +
           label("PCIE RX NAKs Recevied", r) + label("PCIE RX NAKs Generated", g) + FAILED;
}

TEST(PcieCheckStatus, ArgumentsLinksAndCounters)
{
    // Speed codes as the expected text shows them: 0 is Gen1, 2 is Gen3, 3 is Gen4 and 4 is Gen5.
    const char* gen5 = R"({"speed_code":4})";
    const char* gen4 = R"({"speed_code":3})";
    const char* gen3 = R"({"speed_code":2})";
    const char* gen1 = R"({"speed_code":0})";
    // The check needs the exact generation and not a minimum. A Gen5 link fails an argument of 4,
    // and a Gen4 link fails an argument of 3.
    const CheckCase cases[] = {
        {"0x6320", gen5, "5", PASSED},
        {"0x6320", gen4, "4", PASSED},
        {"0x6320", gen5, "4", link_failure("X16", "Gen5 (32GT/s)")},
        // 1, 2 and 3 all expect Gen3.
        {"0x6320", gen3, "3", PASSED},
        {"0x6320", gen3, "2", PASSED},
        {"0x6320", gen3, "1", PASSED},
        {"0x6320", gen5, "0x5", PASSED},
        // Only the whole text counts: what decides the verdict must be a number.
        {"0x6320", gen3, "", "[ERROR]: pcie_link_status_check(),N: Param '' not support !\n"},
        {"0x6320", gen5, "5zz", "[ERROR]: pcie_link_status_check(),N: Param '5zz' not support !\n"},
        {"0x6320", gen5, "-5", "[ERROR]: pcie_link_status_check(),N: Param '-5' not support !\n"},
        {"0x6320", gen1, "1", link_failure("X16", "Gen1 (2.5GT/s)")},
        {"0x6320", gen4, "3", link_failure("X16", "Gen4 (16GT/s)")},
        // Hexadecimal: 10 is 0x10, out of range; so are 0 and 6.
        {"0x6320", gen5, "10", "[ERROR]: pcie_link_status_check(),N: Param '10' not support !\n"},
        {"0x6320", gen5, "0", "[ERROR]: pcie_link_status_check(),N: Param '0' not support !\n"},
        {"0x6320", gen5, "6", "[ERROR]: pcie_link_status_check(),N: Param '6' not support !\n"},
        // Not cut to its low byte: 0x105 is no Gen5.
        {"0x6320", gen5, "105", "[ERROR]: pcie_link_status_check(),N: Param '105' not support !\n"},
        // Only x16 passes.
        {"0x6320", R"({"speed_code":4,"width_code":4})", "5", link_failure("X8", "Gen5 (32GT/s)")},
        // Device types 1 and 2 never pass a Gen5 check, whatever their registers say.
        {"0x54b7", R"({"speed_code":3})", "5", link_failure("X16", "Gen4 (16GT/s)")},
        {"0x61b7", R"({"speed_code":3})", "4", PASSED},
        // Any NAK counter fails the check after the link passed.
        {"0x6320", R"({"speed_code":4,"nak_received_16":1})", "5", nak_failure("1", "0", "0", "0")},
        {"0x6320", R"({"speed_code":4,"nak_generated_16":2})", "5", nak_failure("0", "2", "0", "0")},
        {"0x6320", R"({"speed_code":4,"nak_received":3})", "5", nak_failure("0", "0", "3", "0")},
        {"0x6320", R"({"speed_code":4,"nak_generated":4})", "5", nak_failure("0", "0", "0", "4")},
        // A failed link is reported before the counters are looked at.
        {"0x6320", R"({"speed_code":3,"nak_received":3})", "5", link_failure("X16", "Gen4 (16GT/s)")},
    };
    for (const CheckCase& c : cases) {
        // Each case gets a fresh host, so no register or file change from an earlier case carries
        // over.
        VirtualHost vh(one_card(c.device_id, std::string("\"pcie\":") + c.pcie));
        RunResult r = vh.zeltune({std::string("-pciecheckstatus=") + c.arg});
        // Scripts gate on the status: every failed check, and a refused argument, is 255.
        EXPECT_EQ(r.status, c.expected == PASSED ? 0 : 255) << c.arg;
        EXPECT_EQ(command_output(r), c.expected) << c.device_id << " " << c.pcie << " arg '" << c.arg << "'";
    }
}

// The argument is required: without one the parser complains and nothing runs.
TEST(PcieCheckStatus, MissingArgumentRunsNothing)
{
    VirtualHost vh(one_card("0x6320"));
    RunResult r = vh.zeltune({"-pciecheckstatus"});
    EXPECT_EQ(r.status, 255);
    // The parser's complaint goes to stderr, so the command output stays empty.
    EXPECT_EQ(command_output(r), "");
    EXPECT_NE(r.err.find("pciecheckstatus"), std::string::npos);
}

// Each LTSSM listing opens and closes with this line of 56 dashes.
const std::string DASHES(56, '-');

TEST(PcieLtssm, HistoryLengthByDeviceType)
{
    struct Case {
        const char* device_id;
        size_t states;
    };
    // 0x54b7 and 0x62b7 keep a 48-state history, while 0x6320 and 0x6410 keep 80.
    for (const Case& c : {Case{"0x54b7", 48}, Case{"0x62b7", 48}, Case{"0x6320", 80},
                          Case{"0x6410", 80}}) {
        // Every history byte distinct, so a byte taken from the wrong place shows.
        std::string ltssm;
        // Byte 0 is 0x10, and every later byte is i % 0x3C, so every value stays below 0x3C, the
        // first code that prints as unknown. Index 60 wraps to 00 and index 79 gives 0x13, as the
        // lines below expect.
        for (size_t i = 0; i < 80; i++)
            ltssm += (i ? "," : "") + std::to_string(i == 0 ? 0x10 : i % 0x3C);
        VirtualHost vh(one_card(c.device_id, "\"pcie\":{\"ltssm\":[" + ltssm + "]}"));
        // The listing is a dash line, the current state, LC_STATE1 through LC_STATE(n-1), then a
        // dash line, which is states + 2 lines in all.
        std::vector<std::string> lines = split_lines(command_output(vh.zeltune({"-pcieltssm"})));
        ASSERT_EQ(lines.size(), c.states + 2) << c.device_id;
        EXPECT_EQ(lines.front(), DASHES);
        EXPECT_EQ(lines.back(), DASHES);
        // Each state prints as its label, two lowercase hex digits and its name.
        EXPECT_EQ(lines[1], "LC_CURRENT_STATE, 10, Rcv_L0_and_Tx_L0");
        EXPECT_EQ(lines[2], "LC_STATE1, 01, s_Start_Common_Mode");
        EXPECT_EQ(lines[25], "LC_STATE24, 18, s_L1_Entry xxxx");
        EXPECT_EQ(lines[28], "LC_STATE27, 1b, s L1");
        EXPECT_EQ(lines[48], "LC_STATE47, 2f, Rcv_L0s_Skp_and_Tx_L0s_FTS");
        if (c.states == 80) {
            EXPECT_EQ(lines[49], "LC_STATE48, 30, s_Config_Step2b");
            EXPECT_EQ(lines[60], "LC_STATE59, 3b, s_L1_2_Exit");
            EXPECT_EQ(lines[61], "LC_STATE60, 00, s_Detect_Quiet");
            EXPECT_EQ(lines[80], "LC_STATE79, 13, Rcv_L0_and_Tx_L0s_FTS");
        }
    }
}

// A current state other than L0 is reported, and the command line fails; codes
// beyond the table print as unknown.
TEST(PcieLtssm, NotInL0AndCodesBeyondTheTable)
{
    // Only three bytes are set, so the remaining history bytes read as 00 (s_Detect_Quiet). The
    // output is 80 state lines, plus the error line and the two dash lines, which makes 83.
    VirtualHost vh(one_card("0x6320", R"("pcie":{"ltssm":["0x3c","0xff","0x3b"]})"));
    RunResult r = vh.zeltune({"-pcieltssm"});
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> lines = split_lines(command_output(r));
    ASSERT_EQ(lines.size(), 83u);
    EXPECT_EQ(lines[1], "LC_CURRENT_STATE, 3c, s_Unknown");
    EXPECT_EQ(lines[2], "LC_STATE1, ff, s_Unknown");
    EXPECT_EQ(lines[3], "LC_STATE2, 3b, s_L1_2_Exit");
    EXPECT_EQ(lines[4], "LC_STATE3, 00, s_Detect_Quiet");
    // The error line comes after the last state and before the closing dashes.
    EXPECT_EQ(lines[81], "[ERROR]: pcie_ltssm_status(),N: LC_CURRENT_STATE != L0 !");
    EXPECT_EQ(lines[82], DASHES);
}

// Every adapter reports its own link under -a.
TEST(PcieStatus, AllAdapters)
{
    // The second card, with speed code 2 and width code 3, is a Gen3 X4 link, so only it fails the
    // Gen5 check.
    VirtualHost vh(R"({"cards":[{"bus":"0000:03:00.0","pcie":{"speed_code":4}},
                                 {"bus":"0000:81:00.0","pcie":{"speed_code":2,"width_code":3}}]})");
    std::string out = command_output(vh.zeltune({"-a", "-pciecheckstatus=5"}));
    // Under -a each adapter gets a "---- ZEL n ----" heading in index order, and the failure of
    // card 1 does not hide card 0's pass.
    EXPECT_EQ(out, std::string("---- ZEL 0 ----\n") + PASSED + "---- ZEL 1 ----\n" +
                       link_failure("X4", "Gen3 (8GT/s)"));
}

}  // namespace

// xtrllinkstatus and xtrlfom run as the real program on virtual hosts of one to
// eight cards.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

using testsupport::command_output;
using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

// n cards; card 0 gets the extra keys (JSON members, without braces).
std::string cards(int n, const std::string& card0_extra = "")
{
    // Builds a config of n card objects where only card 0 carries the extra members; for example
    // cards(2, "\"x\":1") gives {"cards":[{"x":1},{}]}, and n of 0 gives an empty card list.
    std::string s = R"({"cards":[)";
    for (int i = 0; i < n; ++i)
        s += std::string(i ? "," : "") + "{" + (i == 0 ? card0_extra : "") + "}";
    return s + "]}";
}

// Each case is a host that the command must refuse, and each is refused with status 255 and
// exactly one error line.
TEST(XtrlLinkStatus, BoardChecks)
{
    struct Case {
        const char* what;
        std::string config;
        const char* out;
    };
    // In the last case the register bit gets past the enable check, so it is the two-card count
    // that the topology check rejects.
    const Case cases[] = {
        {"one device", cards(1),
         "[ERROR]: action_xtrllinkstatus(),N: only one xTRL ZEL device cannot use this command!\n"},
        {"interface disabled", cards(2, R"("xtrl":{"enabled":false})"),
         "[ERROR]: action_xtrllinkstatus(),N: The xTRL interface is not enabled!\n"},
        // Any one of the four enable bits will do.
        {"fewer than eight", cards(2, R"("registers":{"0x697dc":"0x20"},"xtrl":{"enabled":false})"),
         "[ERROR]: action_xtrllinkstatus(),N: This command only supports the customer mass-produced board "
         "with an xTRL Topo of '8 ZEL + 7QRB'! \n"},
    };
    for (const Case& c : cases) {
        VirtualHost vh(c.config);
        RunResult r = vh.zeltune({"-xtrllinkstatus"});
        // The whole output is compared, so any extra line, space or missing newline fails the
        // case.
        EXPECT_EQ(command_output(r), c.out) << c.what;
        EXPECT_EQ(r.status, 255) << c.what;
    }
}

TEST(XtrlLinkStatus, EveryLinkOfAnEightChipBoard)
{
    // Only card 0 carries link overrides; link 0 has none and so shows the defaults (up, X8,
    // 32Gbps, LS0). A link that is down or whose status read fails prints only one line.
    VirtualHost vh(cards(8, R"("xtrl":{"links":{)"
                            R"("1":{"up":false},)"
                            R"("2":{"status":"0xffffffff"},)"
                            R"("3":{"width_code":3,"detected_width":7,"state":"0x72","rate_select":0},)"
                            R"("4":{"width_code":64,"detected_width":18,"rate_class":8,"rate_select_25g":2,"state":"0x11"},)"
                            R"("5":{"width_code":0,"detected_width":0,"rate_class":8,"state":0},)"
                            R"("6":{"width_code":32,"detected_width":16,"rate_class":"0x18","state":"0xe1"}}})"));
    RunResult r = vh.zeltune({"-xtrllinkstatus"});
    EXPECT_EQ(r.status, 0);
    // The state names are padded exactly as the command prints them, trailing spaces and tabs
    // included, so they must be kept byte for byte.
    EXPECT_EQ(command_output(r),
              "-------- link 0 ---------\n"
              "\txTRL0 Linkup\n\txTRL0 linkWidth = X8\n\txTRL0 detect link width =X8\n"
              "\txTRL0 32Gbps\n\txTRL0 current state: LS0\n\n"
              "-------- link 1 ---------\n"
              "\txTRL1 Linkdown\n\n"
              "-------- link 2 ---------\n"
              "\tGet the xTRL2 Status failed\n\n"
              "-------- link 3 ---------\n"
              "\txTRL3 Linkup\n[ERROR]: xTRL3 linkWidth value invalid\n\txTRL3 detect link width =X7\n"
              "\txTRL3 16Gbps\n\txTRL3 current state: FCINIT_DISPARITY1      \n\n"
              "-------- link 4 ---------\n"
              "\txTRL4 Linkup\n\txTRL4 linkWidth = X18\n\txTRL4 detect link width =X18\n"
              "\txTRL4 12.8Gbps\n\txTRL4 current state: QUIET\t\t\t\t\t \n\n"
              "-------- link 5 ---------\n"
              "\txTRL5 Linkup\n\txTRL5 linkWidth = None\n\txTRL5 detect link width =X0\n"
              "\txTRL5 25.6Gbps\n\txTRL5 current state: unknown\n\n"
              "-------- link 6 ---------\n"
              "\txTRL6 Linkup\n\txTRL6 linkWidth = X16\n\txTRL6 detect link width =X16\n"
              "\txTRL6 get speed error!\n\txTRL6 current state: ERROR                  \n\n");
}

TEST(XtrlFom, LinkArgument)
{
    // Two devices are enough for xtrlfom, with or without the xTRL interface.
    VirtualHost vh(cards(2, R"("xtrl":{"enabled":false,"links":{)"
                            R"("0":{"fom":[10,11,12,13,14,15,16,255]},)"
                            R"("2":{"fom":[0,1,2,3,4,5,6,7]},)"
                            R"("6":{"fom":66}}})"));
    // Formats one link's expected output: a heading, then one tab-indented line per value,
    // numbering lanes from 0 in list order.
    auto lanes = [](int link, std::initializer_list<int> fom) {
        std::string s = "ZEL Link" + std::to_string(link) + " Fom value:\n";
        int lane = 0;
        for (int f : fom)
            s += "\tLane" + std::to_string(lane++) + ": " + std::to_string(f) + "\n";
        return s;
    };
    // The same error is expected for every rejected link number.
    const std::string out_of_range =
        "[ERROR]: action_xtrlfom(),N: input para out of range, ZEL device should be 0 ~ 6.\n";
    struct Case {
        const char* arg;
        int status;
        std::string out;
    };
    // "256" masks to 0 and so prints link 0's lanes, while "0x107" masks to 7 and is still out of
    // range.
    const Case cases[] = {
        {"2", 0, lanes(2, {0, 1, 2, 3, 4, 5, 6, 7})},
        {"0x6", 0, lanes(6, {66, 66, 66, 66, 66, 66, 66, 66})},
        // Only the low 8 bits of the number count.
        {"256", 0, lanes(0, {10, 11, 12, 13, 14, 15, 16, 255})},
        {"1", 0, lanes(1, {200, 200, 200, 200, 200, 200, 200, 200})},
        {"7", 255, out_of_range},
        {"0x107", 255, out_of_range},
        // Text that is no number is no link (not link 0).
        {"two", 255, out_of_range},
    };
    // All cases run against the one host, so they share its configuration.
    for (const Case& c : cases) {
        RunResult r = vh.zeltune({std::string("-xtrlfom=") + c.arg});
        EXPECT_EQ(command_output(r), c.out) << c.arg;
        EXPECT_EQ(r.status, c.status) << c.arg;
    }
    // The argument may also be the next word; a later command is not reached after an exit.
    RunResult r = vh.zeltune({"-xtrlfom", "7", "-xtrlfom=2"});
    // Only the error is expected: the later -xtrlfom=2 must print nothing.
    EXPECT_EQ(command_output(r), out_of_range);
    // A unique prefix names the command, as for every command.
    r = vh.zeltune({"--xtrlf=0x6"});
    // Two dashes and a shortened name still select xtrlfom.
    EXPECT_EQ(command_output(r), lanes(6, {66, 66, 66, 66, 66, 66, 66, 66}));
}

// A single card is refused even though link 2 is in range.
TEST(XtrlFom, OneDevice)
{
    VirtualHost vh(cards(1));
    RunResult r = vh.zeltune({"-xtrlfom=2"});
    EXPECT_EQ(command_output(r),
              "[ERROR]: action_xtrlfom(),N: only one xTRL ZEL device cannot use this command!\n");
    EXPECT_EQ(r.status, 255);
}

}  // namespace

// Card status and serial-ID commands of zeltune, run on fresh virtual hosts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

// Shorthand for the helper that reduces a run to the text the commands print; every expectation
// below compares against it.
const auto body = testsupport::command_output;

// Formats v as a quoted JSON string, e.g. 0x5 becomes "\"0x5\"", so it can stand directly as a
// register value; 24 bytes hold the two quotes, "0x", up to 16 hex digits and the terminator.
std::string hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "\"0x%llx\"", (unsigned long long)v);
    return buf;
}

// One card of the given device ID with extra configuration keys.
std::string one_card(const char* device_id, const std::string& extra = "")
{
    // Builds a one-card host description; extra, when given, is spliced after device_id inside the
    // same card object, so one_card("0x6210") yields {"cards":[{"device_id":"0x6210"}]}.
    return std::string(R"({"cards":[{"device_id":")") + device_id + "\"" +
           (extra.empty() ? "" : "," + extra) + "}]}";
}

// ---- adapter selection ----------------------------------------------------------

// Two type-2 cards told apart by their CU count: card 0 has 2 CUs disabled, card 1 has 5.
const char* const TWO_CARDS = R"({"cards":[
    {"device_id":"0x6210","cu":{"disable":["0x00030000"]},"registers":{"0x0005a08c":"7"}},
    {"device_id":"0x6210","cu":{"disable":["0x001f0000"]},"pcie":{"speed_code":1,"width_code":4}}]})";

TEST(AdapterSelect, SelectionAndItsLimits)
{
    VirtualHost vh(TWO_CARDS);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The counts follow from TWO_CARDS: card 0 disables bits 16 and 17 (128 - 2 = 126), card 1
    // bits 16..20 (128 - 5 = 123). Status 255 marks a rejected selection, and commands before it
    // still run, as the third case prints card 1's count before the error.
    const Case cases[] = {
        {{"-i=1", "-cunum"}, 0, "-----ZEL 1-----\n\tCU Num : 123\n"},
        {{"-i=0", "-cunum"}, 0, "-----ZEL 0-----\n\tCU Num : 126\n"},
        // Never wrapped onto another card: 256 is not adapter 0.
        {{"-i=1", "-cunum", "-i=256", "-cunum"}, 255,
         "-----ZEL 1-----\n\tCU Num : 123\n"
         "[ERROR]: action_i(),N: There are only 2 ZEL devices in total, so you cannot select ZEL "
         "device number 256!\n"},
        {{"-i=257", "-ctf=100"}, 255,
         "[ERROR]: action_i(),N: There are only 2 ZEL devices in total, so you cannot select ZEL "
         "device number 257!\n"},
        {{"-i=-1", "-cunum"}, 255, "[ERROR]: action_i(),N: Invalid ZEL device number '-1'!\n"},
        {{"-i=1x", "-cunum"}, 255, "[ERROR]: action_i(),N: Invalid ZEL device number '1x'!\n"},
        // A selection that does not exist ends the process: nothing after it runs.
        {{"-i=3", "-cunum"}, 255,
         "[ERROR]: action_i(),N: There are only 2 ZEL devices in total, so you cannot select ZEL "
         "device number 3!\n"},
        {{"-i=x", "-cunum"}, 255, "[ERROR]: action_i(),N: Invalid ZEL device number 'x'!\n"},
        {{"-i=", "-cunum"}, 255, "[ERROR]: action_i(),N: Invalid ZEL device number ''!\n"},
    };
    // Streaming args[0] names the failing case, since in every case it is the -i argument under
    // test.
    for (const Case& c : cases) {
        const RunResult r = vh.zeltune(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(body(r), c.out) << c.args[0];
    }
}

TEST(AdapterSelect, ListLeavesTheLastAdapterCurrent)
{
    VirtualHost vh(TWO_CARDS);
    // "-i 1": the optional argument needs "=", so this lists; the "1" is pointed out
    // at the end and fails the command line.
    const RunResult r = vh.zeltune({"-i", "1", "-cunum"});
    // Status 255 comes from the stray "1", yet the listing and -cunum still run before it is
    // reported.
    EXPECT_EQ(r.status, 255);
    const std::string out = body(r);
    // Splitting at the first green "ZEL Device" heading checks the column header and the card
    // section separately.
    EXPECT_EQ(out.substr(0, out.find("\e[92mZEL Device")),
              "Instance                    Description\n"
              "--------  --------------------------------------------------------------------\n");
    // Card 0's SocketId of 7 matches its preset register, card 1's pcie codes give GEN2/X8 against
    // card 0's GEN4/X16, and the count of 123 is card 1's, so the listing leaves the last adapter
    // selected.
    EXPECT_EQ(out.substr(out.find("\e[92mZEL Device")),
              "\e[92mZEL Device: \e[0m\n"
              "   0      VendorID: 0x1d94  DeviceID: 0x6210  (0000:03:00.0)  CurrentSpeed: GEN4/X16, SocketId: 7\n"
              "   1      VendorID: 0x1d94  DeviceID: 0x6210  (0000:13:00.0)  CurrentSpeed: GEN2/X8, SocketId: 0\n"
              "\tCU Num : 123\n"
              "[ERROR]: report_stray_words(),N: Unexpected argument '1': commands are written "
              "-<command>[=<value>]!\n");
}

// Cards of different kinds keep their link state in different registers; each is
// listed as its own kind, and the process-wide type stays that of adapter 0.
TEST(AdapterSelect, ListOfMixedChipsReadsEachAsItsKind)
{
    // Card 0 is 0x6320 and card 1 is 0x6210; the buses are given explicitly so each listed line
    // can be found by its address.
    VirtualHost vh(R"({"cards":[{"bus":"0000:03:00.0","device_id":"0x6320","pcie":{"speed_code":4}},
                                {"bus":"0000:13:00.0","device_id":"0x6210","pcie":{"speed_code":1}}]})");
    const std::string out = body(vh.zeltune({"-i", "-cunum"}));
    EXPECT_NE(out.find("(0000:03:00.0)  CurrentSpeed: GEN5/"), std::string::npos) << out;
    EXPECT_NE(out.find("(0000:13:00.0)  CurrentSpeed: GEN2/"), std::string::npos) << out;
    // 88 is the full 0x6320 count applied to card 1, which counted as its own kind (0x6210) would
    // show 128.
    EXPECT_NE(out.find("\tCU Num : 88\n"), std::string::npos) << out;  // adapter 0's kind
}

TEST(AdapterSelect, ListShowsSwitchesAfterTheCards)
{
    VirtualHost vh(R"({"cards":[{"device_id":"0x6210"}],
                       "switches":[{"bus":"0000:41:00.0","device_id":"0xa110","switch_id":3}]})");
    // -i without a value only lists.
    const std::string out = body(vh.zeltune({"-i"}));
    // Switches get their own QRB section after the cards, numbered again from 0.
    EXPECT_TRUE(out.ends_with("\e[92mQRB Device: \e[0m\n"
                              "   0      VendorID: 0x1d94  DeviceID: 0xa110  (0000:41:00.0)\n")) << out;
    EXPECT_LT(out.find("ZEL Device"), out.find("QRB Device"));
}

// ---- CU count and mask ----------------------------------------------------------

TEST(CuNum, CountsByDeviceType)
{
    struct Case {
        const char* device_id;
        std::string cu;
        int count;
    };
    // In the masked type-2 case engine 0 loses bits 16 and 17 (bits 15..0 of 0x0003ffff are
    // ignored) and its user mask repeats bit 16, while engine 7 loses bits 16 and 31: 4 distinct
    // CUs, so 128 - 4 = 124. In the last masked type-1 case the fuses clear 8 bits and the masks
    // 0xff00ff 16 more, so 64 - 24 = 40.
    const Case cases[] = {
        {"0x6210", "", 128},
        {"0x6320", "", 88},
        {"0x6410", "", 0},
        // Only bits 31..16 count, from both registers, on every engine.
        {"0x6210", R"({"disable":["0x0003ffff","0","0","0","0","0","0","0x10000"],
                       "user_mask":["0x00010000","0","0","0","0","0","0","0x80000000"]})", 124},
        // Type 3 has 11 CUs per engine: bits 31..27 are not CUs.
        {"0x6320", R"({"disable":["0","0","0xf8010000"]})", 87},
        // Type 1: zero bits of fuses | masks over 64 bits; the fuse words interleave
        // (bits 39..32 come from the low byte of 0x5D298).
        {"0x51B7", "", 64},
        {"0x51B7", R"({"fuses":"0xff"})", 56},
        {"0x51B7", R"({"fuses":"0xff00000000"})", 56},
        {"0x51B7", R"({"fuses":"0xff00000000000000","fuse_masks":"0xff00ff"})", 40},
        {"0x51B7", R"({"fuses":"0xffffffffffffffff"})", 0},
    };
    for (const Case& c : cases) {
        // Only cases with a cu entry add a "cu" key; an empty string leaves the card at its
        // defaults.
        VirtualHost vh(one_card(c.device_id, c.cu.empty() ? "" : "\"cu\":" + c.cu));
        const RunResult r = vh.zeltune({"-cunum"});
        EXPECT_EQ(body(r), "\tCU Num : " + std::to_string(c.count) + "\n") << c.device_id << c.cu;
    }
}

// Under -a adapter 1's one disabled CU gives 128 - 1 = 127, counted in type 2's layout; selected
// with -i=1 it gives type 3's 88 - 1 = 87.
TEST(CuNum, DeviceTypeIsProcessWide)
{
    // Adapter 0 is type 2, adapter 1 type 3 with one CU disabled on engine 0.
    VirtualHost vh(R"({"cards":[{"device_id":"0x6210"},
                                {"device_id":"0x6320","cu":{"disable":["0x00010000"]}}]})");
    // The all-adapters loop keeps adapter 0's type: both are counted as type 2.
    EXPECT_EQ(body(vh.zeltune({"-a", "-cunum"})),
              "---- ZEL 0 ----\n\tCU Num : 128\n---- ZEL 1 ----\n\tCU Num : 127\n");
    // Selecting an adapter takes its type.
    EXPECT_EQ(body(vh.zeltune({"-i=1", "-cunum"})), "-----ZEL 1-----\n\tCU Num : 87\n");
}

TEST(CuMask, WritesOneEngineAndRestoresBroadcast)
{
    VirtualHost vh(one_card("0x6210"));
    // Mask bits that are 0 disable CUs: 4 on engine 3.
    RunResult r = vh.zeltune({"-cumask=3,fff0", "-cunum"});
    // fff0 has its four low bits clear, so engine 3 loses 4 CUs: 128 - 4 = 124.
    EXPECT_EQ(body(r), "\tCU Num : 124\n");
    // The mask stays with the card; an all-ones mask enables the engine again.
    r = vh.zeltune({"-cunum"});
    EXPECT_EQ(body(r), "\tCU Num : 124\n");
    r = vh.zeltune({"-cumask=3,ffff"});
    r = vh.zeltune({"-cunum"});
    // Writing ffff brings the count back to 128.
    EXPECT_EQ(body(r), "\tCU Num : 128\n");

    // Malformed values: no mask, an empty value, a non-hex engine, an engine of 100, a mask wider
    // than 16 bits, or an empty half. Each prints the parse error, yet the following -cunum still
    // runs and shows 128, so a rejected mask writes nothing.
    for (const char* bad : {"-cumask=2", "-cumask=", "-cumask=zz,1", "-cumask=100,1", "-cumask=1,10000",
                            "-cumask=1,", "-cumask=,1"}) {
        r = vh.zeltune({bad, "-cunum"});
        EXPECT_EQ(body(r), "[ERROR]: Parsing Command-Line Options!\n\n\tCU Num : 128\n") << bad;
    }
}

// ---- CTF trigger ------------------------------------------------------------------

TEST(Ctf, ProgramsTheTriggerWithinBounds)
{
    // Addresses of the trigger register, its control register and the encoding register whose bit
    // 10 selects how the field is written.
    constexpr uint32_t TRIGGER = 0x00059808, CTRL = 0x00059800, ENCODING = 0x00059A68;
    // Bits outside 13..5 must stay; bit 5 starts clear so the second write shows.
    constexpr uint32_t TRIGGER_SEED = 0x1234565B;
    struct Case {
        const char* arg;
        bool direct;     // bit 10 of the encoding register
        uint32_t field;  // expected bits 13..6
    };
    // Without bit 10 the field holds the temperature plus 49 (10 gives 59, 85 gives 134, 150 gives
    // 199); with it, the temperature itself.
    const Case cases[] = {
        {"10", false, 59}, {"150", false, 199}, {"10", true, 10}, {"150", true, 150}, {"85", false, 134},
    };
    for (const Case& c : cases) {
        // The seed goes in as decimal via to_string; 0x400 sets only bit 10, 0xfffffbff sets every
        // bit except bit 10, and the control register starts at 0x5.
        VirtualHost vh(one_card("0x6320", R"("registers":{"0x00059808":")" + std::to_string(TRIGGER_SEED) +
                                              R"(","0x00059a68":")" + (c.direct ? "0x400" : "0xfffffbff") +
                                              R"(","0x00059800":"0x5"})"));
        const RunResult r = vh.zeltune({std::string("-ctf=") + c.arg});
        EXPECT_EQ(body(r), "Set done\n") << c.arg;
        // Bits 13..6 (mask 0x3FC0) take the field and bit 5 is set, while all other seed bits
        // survive; e.g. 10 without bit 10 gives field 59 = 0x3B, so bits 13..6 become 0x3B << 6 =
        // 0xEC0.
        EXPECT_EQ(vh.peek("0", TRIGGER), (TRIGGER_SEED & ~0x3FC0u) | c.field << 6 | 0x20) << c.arg;
        // The control register gains bit 17 (0x20000) on top of its preset 0x5.
        EXPECT_EQ(vh.peek("0", CTRL), 0x20005u) << c.arg;
        (void)ENCODING;
    }
}

TEST(Ctf, RefusesAndChangesNothing)
{
    // This seed already has bit 5 set, unlike the seed of the accepted cases.
    VirtualHost vh(one_card("0x6320", R"("registers":{"0x00059808":"0x1234567b"})"));
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    // The accepted range is 10..150, bracketed by 9 and 151; 50x is refused even though 50 is in
    // range, the message showing only its digits, and an empty value shows as 0.
    const Case cases[] = {
        {{"-ctf=9"}, "[ERROR]: action_ctf(),N: Input invalid trigger tempeture: 9\n"},
        {{"-ctf=151"}, "[ERROR]: action_ctf(),N: Input invalid trigger tempeture: 151\n"},
        {{"-ctf=-20"}, "[ERROR]: action_ctf(),N: Input invalid trigger tempeture: -20\n"},
        {{"-ctf=50x"}, "[ERROR]: action_ctf(),N: Input invalid trigger tempeture: 50\n"},
        {{"-ctf="}, "[ERROR]: action_ctf(),N: Input invalid trigger tempeture: 0\n"},
        // The optional argument needs "=".
        {{"-ctf", "50"}, "[ERROR]: action_ctf(),N: Please input trigger tempeture!\n\n"
                         "[ERROR]: report_stray_words(),N: Unexpected argument '50': commands are "
                         "written -<command>[=<value>]!\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = vh.zeltune(c.args);
        EXPECT_EQ(r.status, 255) << c.args[0];
        EXPECT_EQ(body(r), c.out) << c.args[0];
        // Both registers are unchanged after every refusal; the control register, not preset here,
        // stays 0.
        EXPECT_EQ(vh.peek("0", 0x00059808), 0x1234567Bu) << c.args[0];
        EXPECT_EQ(vh.peek("0", 0x00059800), 0u) << c.args[0];
    }
}

// ---- substrate ----------------------------------------------------------------------

TEST(Substrate, NamesByCode)
{
    // 0xFFFF8FFF naming B01 shows that the set bits around the nibble 8 at bits 15..12 do not stop
    // a match, while 1 and F in that nibble match no name.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x0000, "A01"}, {0xFFFF8FFF, "B01"}, {0x9000, "C01"}, {0xA000, "D01"}, {0x1000, "not match"},
        {0xF000, "not match"},
    };
    for (const auto& [reg, name] : cases) {
        // hex() quotes the code so it stands as the register's JSON string value.
        VirtualHost vh(one_card("0x6320", R"("registers":{"0x0005d44c":)" + hex(reg) + "}"));
        EXPECT_EQ(body(vh.zeltune({"-substrate"})), std::string("Board Substrate Type: ") + name + "\n");
    }
}

// ---- boot-code post code --------------------------------------------------------------

TEST(BootcodeCommand, ReadsOrParsesTheCode)
{
    // Without a value -bp reads the preset register 0x03810990; with a value it analyses the given
    // code instead.
    VirtualHost vh(one_card("0x6320", R"("registers":{"0x03810990":"0x1a0000ff"})"));
    EXPECT_EQ(body(vh.zeltune({"-bp"})),
              " Bootcode postcode:  0x1a0000ff\n"
              "\t[INFO] bootcode run state: postcode errcode, not hang. Trace data bit[31:24]\n\n");
    const std::string stop = "\t[NOTE] bootcode run stop: blank 状态正常运行结束后的最终code\n\n";
    EXPECT_EQ(body(vh.zeltune({"-bp=0x12345659"})), "     Input Bootcode postcode:  0x12345659\n" + stop);
    // 305419865 is 0x12345659 written in decimal, so both forms give the same analysis.
    EXPECT_EQ(body(vh.zeltune({"-bp=305419865"})), "     Input Bootcode postcode:  0x12345659\n" + stop);
    EXPECT_EQ(body(vh.zeltune({"-bp=0xffffffff"})),
              "     Input Bootcode postcode:  0xffffffff\n"
              "[ERROR]: drv_bootcode_postcode_analysis(),N: [ERROR]bootcode run error! error describe: "
              "unsupported interrupt\n\n");
    // A malformed code is refused by the parser before any analysis is printed.
    EXPECT_EQ(body(vh.zeltune({"-bp=0x1g"})), "[ERROR]: parse_postcode(),N: Invalid postcode '0x1g'!\n");
}

// ---- serial ID ----------------------------------------------------------------------------

std::string fuse_regs(uint64_t v)
{
    // Splits the 64-bit serial ID over two 32-bit registers, low half at 0x124 and high half at
    // 0x128.
    return R"("registers":{"0x00000124":)" + hex(uint32_t(v)) + R"(,"0x00000128":)" + hex(v >> 32) + "}";
}

// The same leakage lines follow the serial ID line for every card in these tests.
constexpr const char* LEAKAGE =
    "LeakageValue = 00 A,LeakageID = 00\n\n"
    "SOC LeakageValue = 000.0 A,SOC LeakageID = 0xdead\n\n\n";

TEST(SerialIdCommand, DecodedLineAndSltText)
{
    constexpr uint64_t P6 = 2565726409ull;  // 37^6
    // Lot digits 1 ("A"), 27 ("0"), 36 ("9") at the top; wafer 7, X 12, Y 34, fab 5.
    const uint64_t lot = 1 * P6 * 37 + 27 * P6 + 36;
    // Layout from low to high: fab in bits 4..0, Y in 10..5, X in 16..11, wafer in 21..17, and the
    // lot from bit 22 up.
    const uint64_t v = lot << 22 | 7u << 17 | 12u << 11 | 34u << 5 | 5;
    VirtualHost vh(one_card("0x6210", fuse_regs(v)));
    char raw[32];
    snprintf(raw, sizeof raw, "%llx", (unsigned long long)v);
    // The lot prints as 8 base-37 digits, most significant first, with each 0 digit as a space: 1,
    // 27, five zeros and 36 give "A0     9".
    EXPECT_EQ(body(vh.zeltune({"-sid"})),
              std::string("LOT=A0     9,WFR=07,WFRX=12,FAB=05,SerialID Data = ") + raw + "\n\n" + LEAKAGE);
    // The SLT text is the lot followed by two-digit wafer, X, Y and fab: 07, 12, 34, 05.
    EXPECT_EQ(body(vh.zeltune({"-sidslt"})), "A0     907123405\n\n");

    VirtualHost zero(one_card("0x6210"));
    // All-zero fuse registers print a blank lot and zero fields.
    EXPECT_EQ(body(zero.zeltune({"-sid"})),
              std::string("LOT=        ,WFR=00,WFRX=00,FAB=00,SerialID Data = 0\n\n") + LEAKAGE);
    EXPECT_EQ(body(zero.zeltune({"-sidslt"})), "        00000000\n\n");
}

// Two of the four ids exceed 32 bits; HBM_LINES expects each printed in full.
const char* const HBM_IDS = R"("hbm":{"device_ids":["0x1","0x3ffffffff","0x123456789","0x2aaaaaaaa"]})";
constexpr const char* HBM_LINES =
    "HBM_DeviceID  \n\n\tHBM0 = 0x1\n\n\tHBM1 = 0x3ffffffff\n\n\tHBM2 = 0x123456789\n\n\tHBM3 = 0x2aaaaaaaa\n\n";
constexpr const char* ZERO_SID = "LOT=        ,WFR=00,WFRX=00,FAB=00,SerialID Data = 0\n\n";

TEST(SerialIdCommand, HbmLinesOnlyOnTypesOneAndThree)
{
    const std::pair<const char*, bool> cases[] = {
        {"0x51B7", true}, {"0x6210", false}, {"0x6320", true}, {"0x6410", false},
    };
    for (const auto& [device, hbm] : cases) {
        // Every card gets the same HBM ids, but only 0x51B7 and 0x6320 print them, after the
        // leakage lines.
        VirtualHost vh(one_card(device, HBM_IDS));
        EXPECT_EQ(body(vh.zeltune({"-sid"})), std::string(ZERO_SID) + LEAKAGE + (hbm ? HBM_LINES : ""))
            << device;
    }
}

TEST(SerialIdCommand, MasterTileRegisters)
{
    // Odd tiles as masters.
    {
        // A master value of 4 gives the plain output with no error line.
        VirtualHost vh(one_card("0x6320", R"("hbm":{"master":4,"device_ids":["0x1","0x3ffffffff","0x123456789","0x2aaaaaaaa"]})"));
        EXPECT_EQ(body(vh.zeltune({"-sid"})), std::string(ZERO_SID) + LEAKAGE + HBM_LINES);
    }
    // Unset: reported for each stack and repaired (even tile master) before use.
    {
        VirtualHost vh(one_card("0x6320", R"("hbm":{"master":0,"device_ids":["0x1","0x3ffffffff","0x123456789","0x2aaaaaaaa"]})"));
        // The error appears once, ahead of the HBM lines, and afterwards both master registers
        // read 2.
        const std::string err = "[ERROR]: master_tile_get(),N: tile master register is not set !\n\n";
        EXPECT_EQ(body(vh.zeltune({"-sid"})), std::string(ZERO_SID) + LEAKAGE + err + HBM_LINES);
        EXPECT_EQ(vh.peek("0", 0x00057020), 2u);
        EXPECT_EQ(vh.peek("0", 0x00157020), 2u);
    }
    // Disagreeing registers.
    {
        VirtualHost vh(one_card("0x6320", HBM_IDS));
        // Only the second master register is changed, so the two disagree; the ids are still read
        // and printed after the error.
        vh.poke("0", 0x00157020, 4);
        const std::string err = "[ERROR]: master_tile_get(),N: tile master register error,not same value !\n\n";
        EXPECT_EQ(body(vh.zeltune({"-sid"})), std::string(ZERO_SID) + LEAKAGE + err + HBM_LINES);
    }
}

TEST(SerialIdCommand, WrapperThatNeverFinishesIsGivenUp)
{
    VirtualHost vh(one_card("0x6320", R"("hbm":{"fault":"never_done"})"));
    // -sidslt follows -sid so the output shows it still runs after the HBM read fails.
    const RunResult r = vh.zeltune({"-sid", "-sidslt"});
    EXPECT_EQ(r.status, 255);
    // The wait gives up after 1000 polls, sid_handler reports the failed HBM0 read, no HBM lines
    // appear, the zero serial ID's SLT line still prints, and the run ends with status 255.
    EXPECT_EQ(body(r), std::string(ZERO_SID) + LEAKAGE +
                           "[ERROR]: hbm_wait_done(),N: HBM test wrapper of tile 0: command 0xe0301 not "
                           "done after 1000 polls!\n"
                           "[ERROR]: sid_handler(),N: Read HBM0 DeviceID failed!\n"
                           "        00000000\n\n");
}

}  // namespace

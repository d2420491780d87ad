// pciedxioshow, pciedxioshowall, pcscheckfom and the lane listing of pciestatus,
// run as the real program on a fresh virtual host per test.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

using testsupport::command_output;
using testsupport::RunResult;
using testsupport::VirtualHost;
using testsupport::one_card;

namespace {

// Builds the expected lane map. The die line comes first, then a header with the Type B and Type A
// halves and PHYs 4 down to 0, then the caller's mode row. Lane numbers per PHY follow, then a
// two-row mask index counting 31 down to 0. Only die_line and mode_line vary between chips.
std::string map_picture(const char* die_line, const char* mode_line)
{
    const std::string frame =
        "+-------+-------+-------+-------+---+---+-------+-------+-------+---+---+\n";
    const std::string lanes =
        "+-------+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+\n";
    return std::string(die_line) +
           "+-------+-------------------------------+-------------------------------+\n"
           "| type  |            Type B             |            Type A             |\n" +
           frame + "| phy   |   4   |   3   |   2   | 1 | 0 |   4   |   3   |   2   | 1 | 0 |\n" +
           frame + mode_line + lanes +
           "| lane  |3 2 1 0|3 2 1 0|3 2 1 0|1 0|1 0|3 2 1 0|3 2 1 0|3 2 1 0|1 0|1 0|\n" + lanes +
           "|       |3|3|2|2|2|2|2|2|2|2|2|2|1|1|1|1|1|1|1|1|1|1| | | | | | | | | | |\n"
           "| mask  |1|0|9|8|7|6|5|4|3|2|1|0|9|8|7|6|5|4|3|2|1|0|9|8|7|6|5|4|3|2|1|0|\n" +
           lanes;
}

// Mode row with P under four PHYs. In work mode 3 on 0x6320, the first three become "-".
const char* const FOUR_PHYS = "| mode  |   P   |   P   |   P   | P |\n";

// Both show commands must print the same picture for a chip. 0x54b7 and 0x61b7 differ from the
// others only by two spaces before "Die 0". Work modes 0 and 1 give the all-P row.
TEST(DxioShow, PictureByChip)
{
    struct Case {
        const char* device_id;
        int work_mode;
        std::string expected;
    };
    const Case cases[] = {
        {"0x54b7", 0, map_picture("  Die 0\n", FOUR_PHYS)},
        {"0x61b7", 0, map_picture("  Die 0\n", FOUR_PHYS)},
        {"0x6320", 0, map_picture("Die 0\n", FOUR_PHYS)},
        {"0x6310", 1, map_picture("Die 0\n", FOUR_PHYS)},
        {"0x6320", 3, map_picture("Die 0\n", "| mode  |   -   |   -   |   -   | P |\n")},
    };
    for (const Case& c : cases) {
        VirtualHost vh(one_card(c.device_id,
                                "\"dxio\":{\"work_mode\":" + std::to_string(c.work_mode) + "}"));
        // The failure message names the device, the mode and which of the two commands diverged.
        for (const char* cmd : {"-pciedxioshow", "-pciedxioshowall"}) {
            RunResult r = vh.zeltune({cmd});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(command_output(r), c.expected) << c.device_id << " mode " << c.work_mode << cmd;
        }
    }
}

// Undefined work mode and unsupported device types give no map anywhere.
TEST(DxioShow, NoMapForUndefinedWorkModeOrUnsupportedType)
{
    struct Case {
        const char* device_id;
        const char* cmd;
        std::string expected;
    };
    // Shared error tails: work mode 2 is reported as undefined, and 0x6410 is reported as device
    // type 4.
    const std::string mode2 = "PCIe PHY work mode undefine, mode[2]\n";
    const std::string type4 = "Not support Device Type(4)\n";
    // For -pcscheckfom on 0x6320 the failure cascades: get_lane_number and dxio_get each report
    // the mode, then pcie_phy_check_fom reports the null result. On 0x6410 no get_lane_number line
    // is expected, only the type error from dxio_get.
    const Case cases[] = {
        {"0x6320", "-pciedxioshow", "[ERROR]: dxio_show(),N: " + mode2},
        {"0x6320", "-pciedxioshowall", "[ERROR]: dxio_show_all(),N: " + mode2},
        {"0x6320", "-pcscheckfom=0", "[ERROR]: get_lane_number(),N: " + mode2 +
                                         "[ERROR]: dxio_get(),N: " + mode2 +
                                         "[ERROR]: pcie_phy_check_fom(),N: dxio_get == NULL\n"},
        {"0x6410", "-pciedxioshow", "[ERROR]: dxio_show(),N: " + type4},
        {"0x6410", "-pcscheckfom=0",
         "[ERROR]: dxio_get(),N: " + type4 + "[ERROR]: pcie_phy_check_fom(),N: dxio_get == NULL\n"},
    };
    for (const Case& c : cases) {
        // Every case sets work mode 2, so for 0x6410 the expected text shows that the type error
        // takes the place of the mode error.
        VirtualHost vh(one_card(c.device_id, R"("dxio":{"work_mode":2})"));
        RunResult r = vh.zeltune({c.cmd});
        // All five cases must exit with 255.
        EXPECT_EQ(r.status, 255) << c.device_id << " " << c.cmd;
        EXPECT_EQ(command_output(r), c.expected) << c.device_id << " " << c.cmd;
    }
}

// pciestatus keeps going past the failed lane lookup. The three error lines sit between the RCB
// line and the table border, and the table still follows.
TEST(DxioShow, PcieStatusWithoutMapStillReportsTheLink)
{
    VirtualHost vh(one_card("0x6320", R"("dxio":{"work_mode":2})"));
    std::string out = command_output(vh.zeltune({"-pciestatus"}));
    const std::string expected =
        "\t\tRCB: 64 Byte\n"
        "[ERROR]: get_lane_number(),N: PCIe PHY work mode undefine, mode[2]\n"
        "[ERROR]: dxio_get(),N: PCIe PHY work mode undefine, mode[2]\n"
        "[ERROR]: pcie_phy_show_status(),N: dxio_get == NULL\n"
        "+------+";
    // find is used rather than equality, so only this stretch of the report is pinned down.
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// Expected -pcscheckfom text. A PhyN heading starts every four lanes, and each lane gets one line.
// A lane shows FAILE only when its value is below the threshold, so a value equal to it passes.
// Example: with threshold 128, lane 2 (127) fails and lane 3 (128) passes.
std::string fom_report(int lanes, const int* fom, int threshold)
{
    std::string out;
    for (int i = 0; i < lanes; i++) {
        if (i % 4 == 0)
            out += "\tPhy" + std::to_string(i / 4) + ":\n";
        out += "\t\tLane " + std::to_string(i % 4) + ": FOM(actual " + std::to_string(fom[i]) +
               " expect " + std::to_string(threshold) + ") " +
               (fom[i] < threshold ? "FAILE" : "PASS") + "\n";
    }
    return out;
}

TEST(PcsCheckFom, Thresholds)
{
    // The values straddle each threshold tried: 0/1, 127/128/129, 174/175/176 and 254/255.
    const int fom[16] = {0, 1, 127, 128, 129, 174, 175, 176, 200, 254, 255, 255, 90, 60, 30, 10};
    std::string fom_json;
    // Joined into a comma list such as "0,1,127,..." for the lane_fom array.
    for (int f : fom)
        fom_json += (fom_json.empty() ? "" : ",") + std::to_string(f);
    // Argument and the threshold the report must echo. 0x80 and 128 both give 128. 300, -1 and
    // 4294967296 (2^32) all give 255; none of them wraps to 0.
    struct Case {
        const char* arg;
        int threshold;
    };
    // "0x" reads hexadecimal; anything above 255 or negative is 255.
    const Case cases[] = {{"0x80", 128}, {"128", 128}, {"300", 255}, {"-1", 255},
                          {"4294967296", 255}, {"0", 0}, {"255", 255}, {"175", 175}};
    // Both chips must give the same report for every argument. One host per device serves all
    // eight arguments.
    for (const char* device : {"0x54b7", "0x6320"}) {
        VirtualHost vh(one_card(device, "\"dxio\":{\"lane_fom\":[" + fom_json + "]}"));
        for (const Case& c : cases) {
            RunResult r = vh.zeltune({std::string("-pcscheckfom=") + c.arg});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(command_output(r), fom_report(16, fom, c.threshold)) << device << " " << c.arg;
        }
    }
}

// Only the low byte of the FOM register counts.
TEST(PcsCheckFom, LowByteOfTheRegister)
{
    // lane_fom is a single value here, and all 16 lanes are expected to read it. Only the low byte
    // 0x80 of 0x1f80 is compared, so with threshold 0x81 every lane fails (128 < 129). If the
    // whole value counted, 0x1f80 would pass.
    VirtualHost vh(one_card("0x6320", R"("dxio":{"lane_fom":"0x1f80"})"));
    int fom[16];
    for (int& f : fom)
        f = 0x80;
    EXPECT_EQ(command_output(vh.zeltune({"-pcscheckfom=0x81"})), fom_report(16, fom, 0x81));
}

// Traced against the rule: 0xff04 has bit 2 set and bits 5 and 6 clear, so it is Active despite
// the high byte. 0x64 and 0x2c have bit 5 set, so they are Noactive. 0xfb lacks bit 2, so it is
// Noactive. 0x05, 0x06, 0x07 and 0x14 each have bit 2 set, so they are Active.
TEST(LaneStatus, StatusBytes)
{
    // 0x04 and 0x8C are active (bit 2 set, bits 5 and 6 clear); the others are not.
    VirtualHost vh(one_card("0x6320", R"("dxio":{"lane_status":["0x04","0x8c","0x24","0x44",
        "0x00","0xff04","0x64","0x0c","0x84","0xfb","0x14","0x05","0x06","0x07","0x2c","0x4c"]})"));
    const char* expected[16] = {"Active",   "Active",   "Noactive", "Noactive",
                                "Noactive", "Active",   "Noactive", "Active",
                                "Active",   "Noactive", "Active",   "Active",
                                "Active",   "Active",   "Noactive", "Noactive"};
    // Same PhyN/Lane layout as fom_report, four lanes per PHY.
    std::string listing;
    for (int i = 0; i < 16; i++) {
        if (i % 4 == 0)
            listing += "\tPhy" + std::to_string(i / 4) + ":\n";
        listing += "\t\tLane " + std::to_string(i % 4) + ": " + expected[i] + "\n";
    }
    std::string out = command_output(vh.zeltune({"-pciestatus"}));
    // The listing must sit directly after the RCB line and directly before the table border.
    EXPECT_NE(out.find("\t\tRCB: 64 Byte\n" + listing + "+------+"), std::string::npos) << out;
}

// GEN3x2: both reports list PHY 0 lanes 0 and 1 only, from the 25G C10 PHY.
TEST(LaneStatus, Gen3x2ReportsTwoLanes)
{
    // Lanes 2 to 15 hold Active status and FOM 1. If either report leaked past lane 1, the exact
    // comparisons below would catch it.
    VirtualHost vh(one_card("0x6320", R"("dxio":{"work_mode":3,"lane_status":["0x04","0x00",
        "0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04",
        "0x04","0x04"],"lane_fom":[180,170,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"));
    // Without "=value" nothing at all is printed.
    EXPECT_EQ(command_output(vh.zeltune({"-pcscheckfom"})), "");  // the argument is required
    // 180 >= 175 gives PASS; 170 < 175 gives FAILE.
    EXPECT_EQ(command_output(vh.zeltune({"-pcscheckfom=175"})),
              "\tPhy0:\n"
              "\t\tLane 0: FOM(actual 180 expect 175) PASS\n"
              "\t\tLane 1: FOM(actual 170 expect 175) FAILE\n");
    std::string out = command_output(vh.zeltune({"-pciestatus"}));
    EXPECT_NE(out.find("\t\tRCB: 64 Byte\n\tPhy0:\n\t\tLane 0: Active\n\t\tLane 1: Noactive\n+------+"),
              std::string::npos)
        << out;
}

}  // namespace

// The xtrleye argument: four comma-separated fields into the process-wide record.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "zeltune/xtrl/xtrl_eye.h"

namespace {

TEST(XtrlEyeParse, Fields)
{
    struct parse_case {
        const char* arg;
        uint32_t device_type, node, link, mask;
    };
    const parse_case cases[] = {
        {"tn5200,0,1,0x3", 1, 0, 1, 0x3},
        {"qrb10,8,0,0xFF", 3, 8, 0, 0xFF},
        {"pn,0,2,5", 0, 0, 2, 5},
        {"hrv,3,4,0x10", 2, 3, 4, 0x10},
        // Fields as they stand: a keyword with a blank, or in capitals, is no keyword.
        {" tn5200,1,1,0x3", 4, 1, 1, 0x3},
        {"TN5200,2,3,0x20", 4, 2, 3, 0x20},
        {"qrb10,15,7,4294967295", 3, 15, 7, 0xFFFFFFFF},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.arg);
        testing::internal::CaptureStdout();
        EXPECT_EQ(parse_params(c.arg), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_global_info.device_type, c.device_type);
        EXPECT_EQ(g_global_info.node_id, c.node);
        EXPECT_EQ(g_global_info.link_id, c.link);
        EXPECT_EQ(g_global_info.lane_mask, c.mask);
        EXPECT_EQ(g_global_info.node_supplied, 1);
        EXPECT_TRUE(std::regex_match(g_global_info.timestamp,
                                     std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}")))
            << g_global_info.timestamp;
    }
}

// A wrong number of fields, or a field that is not wholly a number, is refused and
// leaves the record of the last good parse.
TEST(XtrlEyeParse, RefusedArgumentKeepsTheRecord)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(parse_params("qrb10,9,7,0x1"), 0);
    const xtrl_global_info before = g_global_info;
    for (const char* arg : {"tn5200,0,1", "tn5200,0,1,0x3,4", "", "tn5200,-1,1,0x1", "tn5200,x,1,0x1",
                            "tn5200,0,1,1zz", "tn5200,0,1, 0x3", "tn5200, 0,1,0x3", "tn5200,0,1,0X20",
                            "tn5200,0,,0x1", "tn5200,0,1,", "tn5200,4294967296,1,0x1", "tn5200,0,1,-1"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(parse_params(arg), -1);
        EXPECT_EQ(g_global_info.device_type, before.device_type);
        EXPECT_EQ(g_global_info.node_id, before.node_id);
        EXPECT_EQ(g_global_info.link_id, before.link_id);
        EXPECT_EQ(g_global_info.lane_mask, before.lane_mask);
        EXPECT_STREQ(g_global_info.timestamp, before.timestamp);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("input param error.\n"), std::string::npos) << out;
}

}  // namespace

// cunum and cumask called in this process, so the shader-engine select they leave
// behind can be read back: the command line cannot see it, the next register
// access of any tool would.
#include <gtest/gtest.h>

#include <string>

#include "common/common_commands.h"
#include "gpustatus/gpustatus_commands.h"
#include "libtune.h"
#include "simfixture.h"

namespace {

constexpr uint32_t SE_INDEX = 0x00030800, CU_USER_MASK = 0x000089C0;
constexpr uint32_t BROADCAST = 0xE0000000;

class CuCommands : public testsupport::SimLibrary {
protected:
    void SetUp() override
    {
        open(R"({"cards":[{"device_id":"0x6210"}]})");
        ASSERT_EQ(init_result, 0);
        drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));
    }
    uint32_t user_mask_of(int se)
    {
        smn_write32(SE_INDEX, uint32_t(se) << 16 | 0x40000000);
        const uint32_t v = smn_read32(CU_USER_MASK);
        smn_write32(SE_INDEX, BROADCAST);
        return v;
    }
};

TEST_F(CuCommands, LeaveTheSelectOnBroadcast)
{
    struct Case {
        const char* arg;
        int se;
        uint32_t written;  // 0x89C0 of that engine afterwards
    };
    const Case cases[] = {
        {"3,fff0", 3, 0x000F0000},
        {"7,0", 7, 0xFFFF0000},
        {"0x1,0xffff", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_of([&] { EXPECT_EQ(cu_mask_handler(c.arg), 0); }), "") << c.arg;
        EXPECT_EQ(smn_read32(SE_INDEX), BROADCAST) << c.arg;
        for (int se = 0; se < 8; ++se)
            EXPECT_EQ(user_mask_of(se), se == c.se ? c.written : 0u) << c.arg << " engine " << se;
        // Back to all enabled for the next case.
        smn_write32(SE_INDEX, uint32_t(c.se) << 16 | 0x40000000);
        smn_write32(CU_USER_MASK, 0);
        smn_write32(SE_INDEX, BROADCAST);
    }

    // A refused mask touches neither the select nor any engine.
    smn_write32(SE_INDEX, 5u << 16 | 0x40000000);
    EXPECT_EQ(output_of([] { EXPECT_EQ(cu_mask_handler("5"), -1); }),
              "[ERROR]: Parsing Command-Line Options!\n\n");
    EXPECT_EQ(smn_read32(SE_INDEX), 5u << 16 | 0x40000000);
    smn_write32(SE_INDEX, BROADCAST);

    // cunum walks the engines and restores broadcast as well.
    smn_write32(SE_INDEX, 2u << 16 | 0x40000000);
    EXPECT_EQ(output_of([] { cu_num_handler(nullptr); }), "\tCU Num : 128\n");
    EXPECT_EQ(smn_read32(SE_INDEX), BROADCAST);
}

}  // namespace

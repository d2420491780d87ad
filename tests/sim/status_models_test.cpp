// CU mask and HBM test-wrapper models, driven through the library's register access.
#include <gtest/gtest.h>

#include "libtune.h"
#include "simfixture.h"

namespace {

// The select takes an engine number in bits 16 and up with bit 30 set, as se() builds it: se(2) =
// 0x40020000. BROADCAST addresses every engine.
constexpr uint32_t SE_INDEX = 0x00030800, CU_DISABLE = 0x000089BC, CU_USER = 0x000089C0;
constexpr uint32_t BROADCAST = 0xE0000000;
uint32_t se(int n) { return uint32_t(n) << 16 | 0x40000000; }

class CuMaskModel : public testsupport::SimLibrary {
protected:
    void SetUp() override
    {
        // Engines 0 and 1 get disable values and engine 2 gets a user mask; every other engine
        // reads 0 for these registers.
        open(R"({"cards":[{"device_id":"0x6210","cu":{"disable":["0x10000","0x20000"],
                                                       "user_mask":["0","0","0x30000"]}}]})");
        ASSERT_EQ(init_result, 0);
    }
};

TEST_F(CuMaskModel, BanksPerShaderEngine)
{
    EXPECT_EQ(smn_read32(SE_INDEX), BROADCAST);  // power-on select
    // With the select on broadcast, a read answers with engine 0's bank.
    EXPECT_EQ(smn_read32(CU_DISABLE), 0x10000u);  // broadcast reads answer with engine 0
    smn_write32(SE_INDEX, se(1));
    EXPECT_EQ(smn_read32(CU_DISABLE), 0x20000u);
    smn_write32(SE_INDEX, se(2));
    EXPECT_EQ(smn_read32(CU_USER), 0x30000u);
    smn_write32(CU_DISABLE, 0xFFFF0000);          // fuse-derived: read only
    // The write is refused and logged; engine 2 was given no disable value, so it still reads 0.
    EXPECT_EQ(smn_read32(CU_DISABLE), 0u);
    EXPECT_EQ(host->misuse_log(),
              "card 0:\ncu_mask: write of 0xffff0000 to the read-only CU disable register 0x000089bc\n");
    host->allow_misuse();
    // With engine 2 selected, the write reaches it alone, so engine 3 reads 0. Engine 8, past the
    // eight engines the next test walks, reads 0 as well.
    smn_write32(CU_USER, 0x50000);                 // one engine only
    smn_write32(SE_INDEX, se(3));
    EXPECT_EQ(smn_read32(CU_USER), 0u);
    smn_write32(SE_INDEX, se(8));                  // no such engine
    EXPECT_EQ(smn_read32(CU_USER), 0u);
}

TEST_F(CuMaskModel, BroadcastWritesReachEveryEngine)
{
    smn_write32(SE_INDEX, BROADCAST);
    smn_write32(CU_USER, 0x70000);
    for (int n = 0; n < 8; ++n) {
        smn_write32(SE_INDEX, se(n));
        EXPECT_EQ(smn_read32(CU_USER), 0x70000u) << n;
    }
}

constexpr uint32_t CMD = 0x0005702C, CTRL = 0x00057034, DATA = 0x00057028, DONE = 1u << 28;
// Each tile's registers sit 1 << 20 apart: tile(5, CMD) = 0x0055702C.
uint32_t tile(int t, uint32_t reg) { return reg + (uint32_t(t) << 20); }

class HbmWrapperModel : public testsupport::SimLibrary {
protected:
    void reset(int t)
    {
        // Control 3 then 2 is the reset pulse; a tile that skipped it never reports done for a
        // command.
        smn_write32(tile(t, CTRL), 3);
        smn_write32(tile(t, CTRL), 2);
    }
    // Reads of the command register until done shows, at most `limit`.
    int polls_to_done(int t, int limit = 20)
    {
        for (int i = 1; i <= limit; ++i)
            if (smn_read32(tile(t, CMD)) & DONE)
                return i;
        return -1;
    }
    uint32_t word(int t, uint32_t sel)
    {
        // Bits 6 and up of control choose which 32-bit word of the shifted register DATA shows,
        // while the low bits stay 2, as after the reset pulse.
        smn_write32(tile(t, CTRL), 2 | sel << 6);
        return smn_read32(tile(t, DATA));
    }
};

TEST_F(HbmWrapperModel, MasterTileAfterResetShiftsTheDeviceId)
{
    open(R"({"cards":[{"device_id":"0x6320","hbm":{"master":4,"done_after_polls":3,
             "device_ids":["1","2","0x3ffffffff","4"]}}]})");
    ASSERT_EQ(init_result, 0);
    // load is 0xE0301 and shift is 6148; the zero-shifting test sends 13 << 16 in place of 14.
    const uint32_t load = 14 << 16 | 0x301, shift = 96 * 64 + 4;
    // Tile 4 is not the master of its pair (master 4: the odd tile is).
    reset(4);
    smn_write32(tile(4, CMD), load);
    EXPECT_EQ(polls_to_done(4), -1);
    // Tile 5 without its reset pulse does nothing either.
    smn_write32(tile(5, CMD), load);
    EXPECT_EQ(polls_to_done(5), -1);
    reset(5);
    smn_write32(tile(5, CMD), load);
    // done_after_polls 3 means three reads without done, so done shows on the fourth.
    EXPECT_EQ(polls_to_done(5), 4);
    smn_write32(tile(5, CMD), shift);
    EXPECT_EQ(polls_to_done(5), 4);
    // Stack 2: ID 0x3ffffffff in bits 51..18 of the 82-bit register.
    const uint32_t w1 = word(5, 1), w2 = word(5, 2), w3 = word(5, 3);
    EXPECT_EQ(w1 >> 18, 0x3FFFu);
    EXPECT_EQ(w2 & 0xFFFFF, 0xFFFFFu);
    EXPECT_EQ(w3 >> 18, 0u);  // the register ends at bit 81
    EXPECT_EQ(word(5, 0), 0xFFFFFFFFu);
}

TEST_F(HbmWrapperModel, OtherInstructionsShiftZeros)
{
    open(R"({"cards":[{"device_id":"0x6320"}]})");
    ASSERT_EQ(init_result, 0);
    reset(0);
    smn_write32(tile(0, CMD), 13 << 16 | 0x301);
    // With no hbm settings, done shows on the second read.
    EXPECT_EQ(polls_to_done(0), 2);
    smn_write32(tile(0, CMD), 96 * 64 + 4);
    EXPECT_EQ(polls_to_done(0), 2);
    for (uint32_t sel = 0; sel < 4; ++sel)
        EXPECT_EQ(word(0, sel), 0u) << sel;
}

TEST_F(HbmWrapperModel, NeverDoneFault)
{
    open(R"({"cards":[{"device_id":"0x6320","hbm":{"fault":"never_done"}}]})");
    ASSERT_EQ(init_result, 0);
    reset(0);
    smn_write32(tile(0, CMD), 14 << 16 | 0x301);
    // Under this fault, even 100 reads never see done.
    EXPECT_EQ(polls_to_done(0, 100), -1);
}

}  // namespace

namespace {

// Each config must make zelsim create fail with the named field in its error text. The cases
// include nine disable values, one more than the engines walked above, and two device IDs where
// the wrapper test gives four.
TEST(StatusModelConfig, BadKnobsRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"cards":[{"cu":[1]}]})", "cu: an object"},
        {R"({"cards":[{"cu":{"disable":[0,0,0,0,0,0,0,0,0]}}]})", "cu.disable"},
        {R"({"cards":[{"cu":{"fuses":"x"}}]})", "cu.fuses"},
        {R"({"cards":[{"hbm":{"device_ids":["1","2"]}}]})", "hbm.device_ids"},
        {R"({"cards":[{"hbm":{"fault":"slow"}}]})", "hbm.fault"},
    };
    for (const auto& [json, message] : cases) {
        testsupport::TempDir tmp;
        testsupport::write_file(tmp.path() + "/c.json", json);
        auto r = testsupport::run({ZELSIM_BIN, "create", tmp.path() + "/vh", tmp.path() + "/c.json"});
        EXPECT_NE(r.status, 0) << json;
        EXPECT_NE(r.err.find(message), std::string::npos) << json << "\n" << r.err;
    }
}

}  // namespace

// Scope accessor families on a card of the virtual host: where each operation lands in
// SMN space and which bits it changes, the identity-code variants, and the
// conversions of the equaliser state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "libtune.h"
#include "simfixture.h"
#include "zeltune/eye/phy_access.h"

namespace {

class PhyAccess : public testsupport::SimLibrary {
protected:
    // One card; the task addresses PCIe lane 5 (type 0, PHY 1, lane 1).
    void open_card(const char* device_id, int work_mode = 0, const std::string& dxio_extra = "")
    {
        // For example, open_card("0x54b7", 0, R"(,"phy_id":"0x12345678")") builds
        // {"cards":[{"device_id":"0x54b7","dxio":{"work_mode":0,"phy_id":"0x12345678"}}]}, so
        // dxio_extra must begin with a comma.
        open(std::string(R"({"cards":[{"device_id":")") + device_id +
             R"(","dxio":{"work_mode":)" + std::to_string(work_mode) + dxio_extra + "}}]}");
        ASSERT_EQ(init_result, 0);
        // The device type is set from the opened card before dxio_get, and the map is released
        // through dxio_free when task.map is reset or destroyed.
        drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));
        task.map.reset(dxio_get(0, 0), dxio_free);
        ASSERT_TRUE(task.map);
        task.type_index = 0;
        task.phy_index = 1;
        task.lane_index = 1;
    }
    // 16-bit lane register at an SMN address.
    uint16_t peek16(uint32_t addr) { return uint16_t(host->peek("0", addr & ~3u) >> ((addr & 2) * 8)); }
    // Lane registers are 16 bits wide inside 32-bit words, so this is a read-modify-write; for
    // example, 0x11E22376 touches word 0x11E22374 with shift 16, leaving the other half unchanged.
    void poke16(uint32_t addr, uint16_t v)
    {
        uint32_t word = host->peek("0", addr & ~3u);
        unsigned shift = (addr & 2) * 8;
        host->poke("0", addr & ~3u, (word & ~(0xFFFFu << shift)) | uint32_t(v) << shift);
    }

    eye_task task{};
};

// 0x11E20200 + 0x2176 = 0x11E22376, the address checked directly in the first test.
constexpr uint32_t PALEN_LANE5 = 0x11E22200 - 0x2000;   // + register offset
constexpr uint32_t GRV_LANE5 = 0x11E22400 - 0x2000;

TEST_F(PhyAccess, E25GWritesOnTheLane)
{
    open_card("0x54b7");
    poke16(PALEN_LANE5 + 0x2176, 0xAB00);
    poke16(PALEN_LANE5 + 0x2190, 0x0010);
    phy_run(PHY_E25G, task, phy_op::set_dac, 0x1FF);
    // 0x1FF is cut to 0xFF and the upper byte 0xAB is kept.
    EXPECT_EQ(peek16(0x11E22376), 0xABFF);   // only bits 7:0 take the value
    EXPECT_EQ(peek16(0x11E22390), 0x0010);   // bit 0 pulsed: set, then cleared

    poke16(PALEN_LANE5 + 0x2100, 0xFFFF);
    phy_run(PHY_E25G, task, phy_op::set_sc1_ld_val, 30000 - 1);
    // 29999 is 0x752F; starting from 0xFFFF, the load also clears bit 15.
    EXPECT_EQ(peek16(PALEN_LANE5 + 0x2100), 0x752F);
    phy_run(PHY_E25G, task, phy_op::sc1_start);
    // Only bit 15 is added, and the loaded value stays.
    EXPECT_EQ(peek16(PALEN_LANE5 + 0x2100), 0xF52F);

    // The statistics block's fixed set-up.
    poke16(PALEN_LANE5 + 0x210A, 0xFFFF);
    poke16(PALEN_LANE5 + 0x211C, 0xFFFF);
    phy_run(PHY_E25G, task, phy_op::fixed_config_stat);
    EXPECT_EQ(peek16(PALEN_LANE5 + 0x210A), 0x2788);
    EXPECT_EQ(peek16(PALEN_LANE5 + 0x211C), 0xFFC8);

    // The phase mixer register follows the DFE bypass state.
    for (uint8_t bypass : {0, 1}) {
        task.dfe_bypass = bypass;
        phy_run(PHY_E25G, task, phy_op::set_pmix, 0x4E);
        // Bypass 0 uses the pair 0x2188/0x218A and bypass 1 uses 0x218C/0x218E; bit 0 of the
        // second register of each pair ends up set.
        EXPECT_EQ(peek16(PALEN_LANE5 + (bypass ? 0x218C : 0x2188)) & 0xFF, 0x4E);
        EXPECT_EQ(peek16(PALEN_LANE5 + (bypass ? 0x218E : 0x218A)) & 1, 1);
    }

    // Slicer off with DFE bypassed sets the bypass bits rather than clearing anything.
    poke16(PALEN_LANE5 + 0x2162, 0x3000);
    task.dfe_bypass = 1;
    phy_switch_slicer(PHY_E25G, task, 0);
    // Bits 10 and 11 are added, and bits 12 and 13 stay.
    EXPECT_EQ(peek16(PALEN_LANE5 + 0x2162), 0x3C00);
}

TEST_F(PhyAccess, E32GWritesOnTheLane)
{
    open_card("0x6320", 1);
    // The low 9 bits start cleared, so 0xFFFF afterwards shows that E32G takes all 9 bits of
    // 0x1FF, unlike E25G's 8.
    poke16(GRV_LANE5 + 0x22C0, 0xFFFF & ~0x1FF);
    phy_run(PHY_E32G, task, phy_op::set_dac, 0x1FF);
    EXPECT_EQ(peek16(0x11E226C0), 0xFFFF);
    EXPECT_EQ(peek16(GRV_LANE5 + 0x22DC) & 1, 1);

    poke16(GRV_LANE5 + 0x222A, 0x1280);
    phy_run(PHY_E32G, task, phy_op::fixed_config_stat);
    // Bits 0x58 are added to 0x1280.
    EXPECT_EQ(peek16(GRV_LANE5 + 0x222A), 0x12D8);
    EXPECT_EQ(peek16(GRV_LANE5 + 0x223E), 0x4321);

    phy_run(PHY_E32G, task, phy_op::set_pmix, 0x90);
    // Bit 8 is set along with 0x90, giving 0x190.
    EXPECT_EQ(peek16(GRV_LANE5 + 0x22D4) & 0x1FF, 0x190);
}

TEST_F(PhyAccess, StatusFieldsByIdentityCode)
{
    struct id_case {
        const char* device_id;
        int work_mode;
        const phy_family* family;
        uint32_t status_reg;
        uint16_t status;
        uint8_t bypass;
        uint16_t width, rate;
    };
    // For example, 0x2F84 >> 10 & 3 = 3 and 0x5F84 >> 10 & 7 = 7, matching the width fields noted
    // in each row.
    const id_case cases[] = {
        {"0x54b7", 0, &PHY_E25G, 0x2032, 0x2F84, 1, 3, 7},     // bit 13, width 11:10
        {"0x62b7", 0, &PHY_E25G, 0x2032, 0x5F84, 1, 7, 7},     // bit 14, width 12:10
        {"0x6320", 1, &PHY_E32G, 0x2062, 0x2D00, 1, 3, 2},
        {"0x6320", 3, &PHY_E25G_C10, 0x202A, 0x2780, 0, 3, 3},  // never bypassed
    };
    for (const id_case& c : cases) {
        SCOPED_TRACE(c.device_id);
        // Every case after the first resets the earlier card quietly before building a new one.
        if (host)
            output_of([] { drv_smn_reinit(); });
        open_card(c.device_id, c.work_mode);
        uint32_t lane = c.family == &PHY_E32G ? GRV_LANE5 : PALEN_LANE5;
        if (c.family == &PHY_E25G_C10)
            lane = 0x11EA2200 - 0x2000;
        poke16(lane + c.status_reg, c.status);
        EXPECT_EQ(phy_check_rx_dfe_bypass(*c.family, task), c.bypass);
        phy_get_width_rate(*c.family, task);
        EXPECT_EQ(task.width, c.width);
        EXPECT_EQ(task.rate, c.rate);
    }
}

TEST_F(PhyAccess, OverrideRegisterWins)
{
    open_card("0x54b7");
    // The status word alone (bit 13) would read as bypassed in the test above; the override makes
    // it 0.
    poke16(PALEN_LANE5 + 0x200E, 0x4000);   // override on, not bypassed
    poke16(PALEN_LANE5 + 0x2032, 0x2000);
    EXPECT_EQ(phy_check_rx_dfe_bypass(PHY_E25G, task), 0);
    // The value 0x2D00 carries bit 11, with width in bits 13:12 and rate in bits 10:8.
    poke16(PALEN_LANE5 + 0x2010, 0x0800 | 2 << 12 | 5 << 8);
    phy_get_width_rate(PHY_E25G, task);
    EXPECT_EQ(task.width, 2);
    EXPECT_EQ(task.rate, 5);
}

TEST_F(PhyAccess, UnknownIdentityCodeIsNotActive)
{
    open_card("0x54b7", 0, R"(,"phy_id":"0x12345678")");
    // A status that the E32G rule below counts as active still gives 0 here, because the identity
    // code is unknown.
    poke16(PALEN_LANE5 + 0x2032, 0x0004);
    std::string out = output_of([&] { EXPECT_EQ(phy_lane_active(PHY_E25G, task), 0); });
    EXPECT_EQ(testsupport::mask_lines(out),
              "[ERROR]: lane_active_25g(),N: Not supported PHY IDCODE(0x12345678)\n");
}

TEST_F(PhyAccess, LaneActiveRule)
{
    open_card("0x6320", 1);
    struct active_case {
        uint16_t status, fallback;
        int active;
    };
    // Adding bit 5 clears the result, bit 6 with fallback bit 4 sets it, fallback bits alone do
    // not, and the high byte is ignored.
    for (active_case c : {active_case{0x0004, 0, 1}, {0x0024, 0, 0}, {0x0044, 0x0010, 1},
                          {0x0000, 0x0410, 0}, {0xFF04, 0, 1}}) {
        poke16(GRV_LANE5 + 0x2062, c.status);
        poke16(GRV_LANE5 + 0x2040, c.fallback);
        EXPECT_EQ(phy_lane_active(PHY_E32G, task), c.active) << std::hex << c.status;
    }
}

TEST_F(PhyAccess, EqualiserState)
{
    open_card("0x54b7");
    poke16(PALEN_LANE5 + 0x20C0, 0x041);
    poke16(PALEN_LANE5 + 0x20C4, 0x3FE0);
    poke16(PALEN_LANE5 + 0x20C6, 0x1820);
    poke16(PALEN_LANE5 + 0x20C8, 0x1400);
    // This word lacks bit 12, like tap2's 0x0820 case below, which also gives 0.
    poke16(PALEN_LANE5 + 0x20CA, 0x0400);   // not valid
    poke16(PALEN_LANE5 + 0x20BE, 0x00A0);
    // att comes out 5 from 0x00A0, and fom is the low byte 0xC8 of 0x12C8.
    poke16(PALEN_LANE5 + 0x6036, 0x12C8);
    phy_read_state(PHY_E25G, task);
    EXPECT_EQ(task.state.vga1, 1);
    EXPECT_EQ(task.state.vga2, 2);
    EXPECT_EQ(task.state.vga, 2);
    EXPECT_EQ(task.state.tap1, -1);
    EXPECT_EQ(task.state.tap2, 1);
    EXPECT_EQ(task.state.tap3, -32);
    EXPECT_EQ(task.state.tap4, 0);
    EXPECT_EQ(task.state.att, 5);
    EXPECT_EQ(task.state.fom, 0xC8);
}

TEST(PhyTaps, Conversions)
{
    struct tap_case {
        phy_tap tap;
        uint16_t raw;
        int value;
    };
    const phy_tap tap1 = PHY_E25G.taps[0], tap2 = PHY_E25G.taps[1];
    // Each zero case differs from a non-zero one of the same tap by lacking bit 13 (tap1) or bit
    // 12 (tap2).
    for (tap_case c : {tap_case{tap1, 0x3FE0, -1}, {tap1, 0x2040, 2}, {tap1, 0x1040, 0},
                       {tap2, 0x1820, 1}, {tap2, 0x1400, -32}, {tap2, 0x0820, 0}}) {
        EXPECT_EQ(phy_tap_value(c.tap, c.raw), c.value) << std::hex << c.raw;
    }
}

}  // namespace

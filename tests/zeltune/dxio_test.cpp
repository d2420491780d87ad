// Lane maps called in this process on a virtual host: lane positions, the SMN
// address of lane registers per chip, the identity-code dispatch and the xTRL maps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libtune.h"
#include "simfixture.h"
#include "zeltune/lanes/dxio.h"
#include "zeltune/lanes/lane_status.h"

namespace {

using testsupport::split_lines;

class Dxio : public testsupport::SimLibrary {
protected:
    // One card of that device ID and PHY work mode; the library opened on it (again,
    // when a test goes through several cards) and the device type set.
    void open_card(const char* device_id, int work_mode = 0)
    {
        // A second open in one test first reinitialises the library so it lets go of the previous
        // card; its output is swallowed.
        if (host)
            output_of([] { drv_smn_reinit(); });
        // Work mode 3 on 0x6320 gives {"cards":[{"device_id":"0x6320","dxio":{"work_mode":3}}]}.
        open(std::string(R"({"cards":[{"device_id":")") + device_id +
             R"(","dxio":{"work_mode":)" + std::to_string(work_mode) + "}}]}");
        ASSERT_EQ(init_result, 0);
        drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));
    }
    // Raw access to card "0", used to seed and check registers without going through the lane
    // routines.
    uint32_t peek(uint32_t addr) { return host->peek("0", addr); }
    void poke(uint32_t addr, uint32_t value) { host->poke("0", addr, value); }
};

// Maps from dxio_get are released through dxio_free. Holding them in MapPtr frees them even when
// an ASSERT returns early.
struct MapDeleter {
    void operator()(dxio_map* m) const { dxio_free(m); }
};
using MapPtr = std::unique_ptr<dxio_map, MapDeleter>;

TEST_F(Dxio, LanePositions)
{
    open_card("0x6320");
    MapPtr map(dxio_get(0, 0));
    ASSERT_TRUE(map);
    struct Case {
        uint32_t lane;
        int ret;
        uint8_t type, phy, lane_index;
    };
    // Lanes go four to a PHY in type 0: lane 5 is PHY 1 index 1 and lane 15 is PHY 3 index 3.
    // Lanes 16 and up are refused, and their outputs are left unchecked.
    for (const Case& c : {Case{0, 0, 0, 0, 0}, Case{3, 0, 0, 0, 3}, Case{4, 0, 0, 1, 0},
                          Case{5, 0, 0, 1, 1}, Case{15, 0, 0, 3, 3}, Case{16, -1, 0, 0, 0},
                          Case{31, -1, 0, 0, 0}}) {
        // 0xEE shows any output that a successful call failed to write.
        uint8_t t = 0xEE, p = 0xEE, l = 0xEE;
        EXPECT_EQ(dxio_get_lane_position(map.get(), c.lane, &t, &p, &l), c.ret) << c.lane;
        if (c.ret == 0) {
            EXPECT_EQ(t, c.type);
            EXPECT_EQ(p, c.phy);
            EXPECT_EQ(l, c.lane_index) << c.lane;
        }
    }
}

TEST_F(Dxio, OnlyDieZero)
{
    open_card("0x54b7");
    dxio_map* map = nullptr;
    std::string out = testsupport::mask_lines(output_of([&] {
        map = dxio_get(1, 0);
        EXPECT_EQ(dxio_show(1), -1);
        // Flushed so that buffered stdout lands inside the capture; both calls print the same
        // error line.
        fflush(stdout);
    }));
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(out, "[ERROR]: palen_dxio_get(),N: ERROR: Current only support 1 die\n"
                   "[ERROR]: palen_dxio_get(),N: ERROR: Current only support 1 die\n");
}

// Lane 5, register 0x2032: where it lives on each chip, read and written through the
// chip routine, the lane position and the identity-code dispatch. 0x2032 is a lane
// register of the 25G PHYs only; the GRV PHYs' receivers log the access to it.
TEST_F(Dxio, LaneRegisterAddressPerChip)
{
    struct Case {
        const char* device_id;
        int work_mode;
        uint32_t id_code;
        uint32_t addr;
        const char* misuse;
    };
    const auto no_register = [](const char* addr) {
        return std::string("receiver: read of ") + addr + ", where it has no register\n";
    };
    // On GRV PHYs, the read, then the read and write of the whole dword that a 16-bit write makes,
    // each hit an address with no register.
    const std::string grv = no_register("0x11e22430") + no_register("0x11e22430") +
                            "receiver: write of 0x12341111 to 0x11e22430, where it has no register\n";
    const std::string c10 = no_register("0x11ea2230") + no_register("0x11ea2230") +
                            "receiver: write of 0x12341111 to 0x11ea2230, where it has no register\n";
    // Palen and RT put lane 5's 0x2032 at 0x11e22232, and GRV PCIe puts it at 0x11e22432 because
    // its lanes are 0x400 apart rather than 0x200. Mode 3 on 0x6320 selects the 25G C10 PHY, whose
    // base is 0x11ea0000.
    const Case cases[] = {
        {"0x54b7", 0, PHY_ID_PALEN_PCIE, 0x11e22232, ""},
        {"0x62b7", 0, PHY_ID_RT_PCIE, 0x11e22232, ""},
        {"0x6320", 1, PHY_ID_GRV_PCIE, 0x11e22432, grv.c_str()},
        {"0x6310", 0, PHY_ID_GRV_PCIE, 0x11e22432, grv.c_str()},
        {"0x6320", 3, PHY_ID_GRV_25G_C10, 0x11ea2232, c10.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device_id) + " mode " + std::to_string(c.work_mode));
        open_card(c.device_id, c.work_mode);
        MapPtr map(dxio_get(0, 0));
        ASSERT_TRUE(map);
        // Type 0 holds four PHYs of four lanes each, 16 lanes in all; PHY 4 and type 1 are empty.
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(map->types[0].phys[p].id_code, c.id_code);
            EXPECT_EQ(map->types[0].phys[p].mode, DXIO_MODE_PCIE);
            EXPECT_EQ(map->types[0].phys[p].numlanes, 4);
        }
        EXPECT_EQ(map->types[0].phys[4].numlanes, 0);
        EXPECT_EQ(map->types[1].phys[0].numlanes, 0);

        // 0x2032 is the upper half of its aligned dword, so seeding 0xBEEF1111 reads back as
        // 0xBEEF.
        poke(c.addr & ~3u, 0xBEEF1111);
        uint8_t t, p, l;
        ASSERT_EQ(dxio_get_lane_position(map.get(), 5, &t, &p, &l), 0);
        uint16_t v = 0;
        EXPECT_EQ(dxio_lane_read(map.get(), t, p, l, 0x2032, &v), 0);
        EXPECT_EQ(v, 0xBEEF);

        // The write routine is picked by identity code; the RT PHY shares the Palen routine.
        auto write = c.id_code == PHY_ID_GRV_PCIE      ? gravelund_dxio_lane_write
                     : c.id_code == PHY_ID_GRV_25G_C10 ? gravelund_dxio_lane_write_25g_c10
                                                       : palen_dxio_lane_write;
        EXPECT_EQ(write(map.get(), t, p, l, 0x2032, 0x1234), 0);
        // Only the upper half was replaced: 0x1234 went in over 0xBEEF and 0x1111 was kept.
        EXPECT_EQ(peek(c.addr & ~3u), 0x12341111u);
        EXPECT_EQ(host->misuse_log(), *c.misuse ? std::string("card 0:\n") + c.misuse : "");
        host->allow_misuse();
    }
}

// The Palen table takes type 0 in modes 0..2 and type 1 in modes 0 and 1; the GRV
// tables only type 0 in mode 2. Anything else touches no register.
// Each chip routine logs its access when debugging: the PHY base, then the access with
// the lane's offset inside the PHY. Palen xTRL lanes are not logged.
TEST_F(Dxio, LaneAccessDebugLines)
{
    struct Case {
        const char* device_id;
        int work_mode;
        std::function<int(const dxio_map*, const xtrl_map*)> access;
        std::string expected;
        std::string misuse;   // 0x2032 is no lane register of the GRV PHYs
    };
    const std::string pcie_rd = "Lane Read: type_index 0, phy_index 1, ";
    const Case cases[] = {
        {"0x54b7", 0,
         [](const dxio_map* m, const xtrl_map*) {
             uint16_t v;
             // phy_offset 2232 is 0x2032 plus 0x200 for lane 1, added to PHY 1's base 0x11e20000.
             return palen_dxio_lane_read(m, 0, 1, 1, 0x2032, &v);
         },
         "DEBUG: palen_dxio_lane_read(),N: phy_base: 11e20000\n"
         "DEBUG: palen_dxio_lane_read(),N: " + pcie_rd +
             "phy_base 11e20000, phy_offset 2232, reg_offset 2032, smn_addr 11e22232 = abcd\n",
         ""},
        {"0x6320", 1,
         [](const dxio_map* m, const xtrl_map*) {
             // On the GRV PHY, lane 1 adds 0x400, giving 2432. The write into a dword holding
             // 0xABCD0000 stores 0x12340000.
             return gravelund_dxio_lane_write(m, 0, 1, 1, 0x2032, 0x1234);
         },
         "DEBUG: gravelund_dxio_lane_write(),N: phy_base: 11e20000\n"
         "DEBUG: gravelund_dxio_lane_write(),N: Lane Write: type_index 0, phy_index 1, "
         "phy_base 11e20000, phy_offset 2432, reg_offset 2032, smn_addr 11e22432 = 1234\n",
         "receiver: read of 0x11e22430, where it has no register\n"
         "receiver: write of 0x12340000 to 0x11e22430, where it has no register\n"},
        {"0x6320", 3,
         [](const dxio_map* m, const xtrl_map*) {
             uint16_t v;
             return gravelund_dxio_lane_read_25g_c10(m, 0, 1, 1, 0x2032, &v);
         },
         "DEBUG: gravelund_dxio_lane_read_25g_c10(),N: phy_base: 11ea0000\n"
         "DEBUG: gravelund_dxio_lane_read_25g_c10(),N: " + pcie_rd +
             "phy_base 11ea0000, phy_offset 2232, reg_offset 2032, smn_addr 11ea2232 = abcd\n",
         "receiver: read of 0x11ea2230, where it has no register\n"},
        {"0x6320", 0,
         [](const dxio_map*, const xtrl_map* x) {
             // The type 2 base 0x12000000 plus 0x40000 for PHY 1 gives 12040000. Lane 3 at 0x400
             // each, plus register 0x10, gives c10.
             return dxio_lane_write_tn5200_a0(x, 2, 1, 3, 0x10, 0x0F0F);
         },
         "DEBUG: dxio_lane_write_tn5200_a0(),N: phy_base: 12040000\n"
         "DEBUG: dxio_lane_write_tn5200_a0(),N: Lane Write: type_index 2, phy_index 1, "
         "phy_base 12040000, phy_offset c10, reg_offset 10, smn_addr 12040c10 = f0f\n",
         ""},
        {"0x54b7", 0,
         [](const dxio_map*, const xtrl_map* x) {
             uint16_t v;
             return dxio_lane_read_palen(x, 0, 1, 3, 0x0, &v);
         },
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device_id) + " mode " + std::to_string(c.work_mode));
        open_card(c.device_id, c.work_mode);
        // Each chip's dword for 0x2032 on PHY 1 lane 1 holds 0xABCD0000, so a read gives abcd.
        for (uint32_t addr : {0x11e22230u, 0x11e22430u, 0x11ea2230u})
            poke(addr, 0xABCD0000);
        MapPtr map(dxio_get(0, 0));
        // The TN5200 map is freed with xtrl_map_free, while the Palen xTRL map in a later test
        // goes to plain free.
        std::unique_ptr<xtrl_map, void (*)(xtrl_map*)> xmap(dxio_get_tn5200_a0(0, 0),
                                                            xtrl_map_free);
        ASSERT_TRUE(map && xmap);
        // The variable is set only around the access, so the debug lines come from it alone. The
        // third argument overwrites any value already set.
        setenv("LIBTUNE_LOG_LEVEL", "1", 1);
        std::string out = output_of([&] {
            EXPECT_EQ(c.access(map.get(), xmap.get()), 0);
            fflush(stdout);
        });
        unsetenv("LIBTUNE_LOG_LEVEL");
        // Only the chip routine's own lines; the SMN layer logs its accesses too.
        std::string mine;
        for (const std::string& line : split_lines(testsupport::mask_lines(out)))
            if (line.find("dxio_lane_") != std::string::npos)
                mine += line + "\n";
        EXPECT_EQ(mine, c.expected);
        EXPECT_EQ(host->misuse_log(), c.misuse.empty() ? "" : "card 0:\n" + c.misuse);
        host->allow_misuse();
    }
}

// Only PHY 0's mode in the given type is changed. Lane 1, register 0x10 is then accessed at the
// table's base + 0x200 + 0x10; for example, type 1 in mode 1 reads 0x11d00210.
TEST_F(Dxio, PcsLookupByTypeAndMode)
{
    open_card("0x54b7");
    MapPtr map(dxio_get(0, 0));
    ASSERT_TRUE(map);
    struct Case {
        uint8_t type, mode;
        uint32_t base;   // 0: not in the table
    };
    const Case cases[] = {{0, 0, 0x11a00000}, {1, 0, 0x11b00000}, {0, 1, 0x11c00000},
                          {1, 1, 0x11d00000}, {0, 2, 0x11e00000}, {1, 2, 0},
                          {0, 3, 0},          {1, 3, 0}};
    for (const Case& c : cases) {
        map->types[c.type].phys[0].mode = c.mode;
        uint32_t addr = (c.base ? c.base : 0x11f00000) + 0x200 + 0x10;
        poke(addr, 0x0000ABCD);
        // Register 0x10 is the lower half of its dword, so 0x0000ABCD reads as 0xABCD and writing
        // 0x5555 leaves the dword at 0x5555.
        uint16_t v = 0;
        EXPECT_EQ(palen_dxio_lane_read(map.get(), c.type, 0, 1, 0x10, &v), c.base ? 0 : -1);
        EXPECT_EQ(palen_dxio_lane_write(map.get(), c.type, 0, 1, 0x10, 0x5555), c.base ? 0 : -1);
        if (c.base) {
            EXPECT_EQ(v, 0xABCD);
            EXPECT_EQ(peek(addr), 0x5555u);
        }
        uint16_t g = 0x7777;
        EXPECT_EQ(gravelund_dxio_lane_read(map.get(), c.type, 0, 1, 0x10, &g),
                  c.type == 0 && c.mode == 2 ? 0 : -1);
        EXPECT_EQ(gravelund_dxio_lane_write(map.get(), c.type, 0, 1, 0x400, 0x9999),
                  c.type == 0 && c.mode == 2 ? 0 : -1);
    }
    // Indices outside the record are refused, never read past it.
    uint16_t v;
    EXPECT_EQ(palen_dxio_lane_read(map.get(), 2, 0, 0, 0, &v), -1);
    EXPECT_EQ(palen_dxio_lane_read(map.get(), 0, 5, 0, 0, &v), -1);
}

TEST_F(Dxio, FailedReadNamesThePhyKind)
{
    open_card("0x54b7");
    MapPtr map(dxio_get(0, 0));
    ASSERT_TRUE(map);
    struct Case {
        uint32_t id;
        const char* name;
    };
    for (const Case& c : {Case{PHY_ID_PALEN_PCIE, "palen_dxio_lane_read"},
                          Case{PHY_ID_RT_PCIE, "rathlow_dxio_lane_read"},
                          Case{PHY_ID_GRV_PCIE, "gravelund_dxio_lane_read"},
                          Case{PHY_ID_GRV_25G_C10, "gravelund_dxio_lane_read_25g_c10"}}) {
        // Mode 3 makes each chip routine fail, so dxio_lane_read reports the routine it chose by
        // identity code. Here the RT code goes to a rathlow routine.
        map->types[0].phys[2].id_code = c.id;
        map->types[0].phys[2].mode = 3;   // in no table
        std::string out = output_of([&] {
            uint16_t v;
            EXPECT_EQ(dxio_lane_read(map.get(), 0, 2, 0, 0x2032, &v), -1);
            fflush(stdout);
        });
        EXPECT_EQ(testsupport::mask_lines(out),
                  std::string("[ERROR]: dxio_lane_read(),N: ") + c.name + " failed.\n");
    }
}

TEST_F(Dxio, UnknownIdentityCodeEndsTheProcess)
{
    open_card("0x54b7");
    MapPtr map(dxio_get(0, 0));
    ASSERT_TRUE(map);
    map->types[0].phys[1].id_code = 0x12345678;
    uint16_t v;
    // EXPECT_EXIT runs the call in a child process, which must exit with status 255.
    EXPECT_EXIT(dxio_lane_read(map.get(), 0, 1, 0, 0x2032, &v), testing::ExitedWithCode(255),
                "");
    // An empty entry has no identity code either.
    EXPECT_EXIT(dxio_lane_read(map.get(), 0, 4, 0, 0x2032, &v), testing::ExitedWithCode(255), "");
}

TEST_F(Dxio, LaneCountAndUnsupportedFom)
{
    open_card("0x6320", 3);
    // On 0x6320, mode 3 has 2 lanes and mode 1 has 16.
    EXPECT_EQ(get_lane_number(), 2u);
    open_card("0x6320", 1);
    EXPECT_EQ(get_lane_number(), 16u);
    MapPtr map(dxio_get(0, 0));
    ASSERT_TRUE(map);
    // Device type 4 is set by hand. Neither routine takes it, so each prints an error and returns
    // its failure value.
    drv_set_device_type(4);
    std::string out = output_of([&] {
        EXPECT_EQ(get_lane_fom(map.get(), 0), 0xFFFFFFFFu);
        EXPECT_EQ(is_lane_active(map.get(), 0), -1);
        fflush(stdout);
    });
    EXPECT_EQ(testsupport::mask_lines(out),
              "[ERROR]: get_lane_fom(),N: Not support Device Type(4)\n"
              "[ERROR]: is_lane_active(),N: Not support Device Type(4)\n");
}

TEST(FomThreshold, Parsing)
{
    struct Case {
        const char* arg;
        bool accepted;
        uint32_t threshold;
    };
    // With no argument the threshold is 175. Values above 255, including -1 and numbers too big
    // for 32 or 64 bits, come out as 255. Rejected text leaves the threshold unchecked.
    const Case cases[] = {
        {nullptr, true, 175},
        {"0x80", true, 128},
        {"300", true, 255},
        {"-1", true, 255},
        {"0x100000000", true, 255},
        {"99999999999999999999", true, 255},
        // Text that is not wholly a number would pass every lane at threshold 0.
        {"0X80", false, 0},   // only "0x" reads hexadecimal
        {"200abc", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"0x", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t threshold = 0;
        EXPECT_EQ(parse_fom_threshold(c.arg, &threshold), c.accepted) << (c.arg ? c.arg : "null");
        if (c.accepted) {
            EXPECT_EQ(threshold, c.threshold) << (c.arg ? c.arg : "null");
        }
    }
}

// ---- xTRL maps ------------------------------------------------------------------------

TEST_F(Dxio, Tn5200MapAndLanes)
{
    open_card("0x6320");
    const uint32_t bases[7] = {0x11a00000, 0x11b00000, 0x12000000, 0x12100000,
                               0x12200000, 0x12300000, 0x12400000};
    for (uint32_t t = 0; t < 7; t++)
        for (uint32_t p = 0; p < 2; p++)
            poke(bases[t] + p * 0x40000, 0xA0000000 | t << 4 | p);
    std::unique_ptr<xtrl_map, void (*)(xtrl_map*)> map(dxio_get_tn5200_a0(5, 7), xtrl_map_free);
    ASSERT_TRUE(map);
    // The arguments land swapped: the second, 7, goes into id0 and the first, 5, into id1.
    EXPECT_EQ(map->id0, 7u);
    EXPECT_EQ(map->id1, 5u);
    // The eighth type, index 7, has no lanes and identity 0, and xTRL access to it is refused.
    EXPECT_EQ(map->type_count, 8);
    for (uint32_t t = 0; t < 8; t++) {
        EXPECT_EQ(map->types[t].type_index, t);
        EXPECT_EQ(map->types[t].phy_count, 2);
        for (uint32_t p = 0; p < 2; p++) {
            const dxio_phy& phy = map->types[t].phys[p];
            EXPECT_EQ(phy.phy_index, p);
            EXPECT_EQ(phy.mode, DXIO_MODE_XTRL);
            EXPECT_EQ(phy.numlanes, t < 7 ? 4 : 0) << t;
            EXPECT_EQ(phy.id_code, t < 7 ? (0xA0000000 | t << 4 | p) : 0u) << t;
        }
    }
    // Type 2, PHY 1, lane 3, register 0x12 (upper half of its dword).
    poke(0x12040c10, 0x43210000);
    uint16_t v = 0;
    // 0x12 is the upper half of dword 0x12040c10 and 0x10 is the lower half, so the write keeps
    // 0x4321 and leaves 0x43210F0F.
    EXPECT_EQ(xtrl_lane_read(map.get(), 2, 1, 3, 0x12, &v), 0);
    EXPECT_EQ(v, 0x4321);
    EXPECT_EQ(xtrl_lane_write(map.get(), 2, 1, 3, 0x10, 0x0F0F), 0);
    EXPECT_EQ(peek(0x12040c10), 0x43210F0Fu);
    EXPECT_EQ(xtrl_lane_read(map.get(), 7, 0, 0, 0x12, &v), -1);
    EXPECT_EQ(xtrl_lane_write(map.get(), 7, 0, 0, 0x12, 1), -1);
}

TEST_F(Dxio, PalenXtrlMapAndLanes)
{
    open_card("0x54b7");
    // Released as any heap record, with free().
    std::unique_ptr<xtrl_map, void (*)(void*)> map(dxio_get_palen(0, 2), free);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->type_count, 4);
    // Types 0 and 1 have four PHYs and types 2 and 3 have one each, all of four lanes.
    const int phys[4] = {4, 4, 1, 1};
    for (int t = 0; t < 4; t++) {
        EXPECT_EQ(map->types[t].phy_count, phys[t]);
        for (int p = 0; p < phys[t]; p++)
            EXPECT_EQ(map->types[t].phys[p].numlanes, 4);
    }
    poke(0x11d00200, 0x00007777);
    uint16_t v = 0;
    // Type 3, PHY 0, lane 1 sits at 0x11d00000 + 0x200.
    EXPECT_EQ(xtrl_lane_read(map.get(), 3, 0, 1, 0x0, &v), 0);
    EXPECT_EQ(v, 0x7777);
    poke(0x11a20600, 0x00006666);   // type 0, PHY 1, lane 3
    // The Palen chip routine takes the same map: 0x11a00000, plus 0x20000 for PHY 1, plus 3 ×
    // 0x200 for lane 3, gives 0x11a20600.
    EXPECT_EQ(dxio_lane_read_palen(map.get(), 0, 1, 3, 0x0, &v), 0);
    EXPECT_EQ(v, 0x6666);
    EXPECT_EQ(xtrl_lane_read(map.get(), 4, 0, 0, 0x0, &v), -1);
    // Link 1 of this target reports rate 2.
    EXPECT_EQ(xtrl_phy_mode(0, 1), 2u);
}

// 0x6410 has rate registers but no xTRL lane layout.
TEST_F(Dxio, XtrlLanesNeedAKnownTarget)
{
    open_card("0x6410");
    xtrl_map map{};
    uint16_t v;
    // This device has no xTRL lane layout, so both accesses fail even on an empty map. Its rate
    // registers still decode: 0x10 << 17 with 0 gives 3.
    EXPECT_EQ(xtrl_lane_read(&map, 0, 0, 0, 0, &v), -1);
    EXPECT_EQ(xtrl_lane_write(&map, 0, 0, 0, 0, 0), -1);
    poke(0x11a0b194, 0x10 << 17);
    poke(0x11a0b190, 0);
    EXPECT_EQ(xtrl_phy_mode(0, 0), 3u);
}

TEST_F(Dxio, XtrlRateCodes)
{
    open_card("0x6320");
    struct Case {
        uint32_t link, base, r1, r2, r3, rate;
    };
    // Each link's rate registers sit at base + 0xB194, + 0xB190 and + 0x9834. With 0x10 << 17 in
    // the first, the second decides: 0x1000 gives 4, while 0x2000 or neither gives 3. With 0x08 <<
    // 17, the low two bits of the third decide: 1 or 2 gives 1, and 0 gives 2. 0x18 << 17, or 0,
    // gives 0. Links 2 and 5 set the other bits to show that they are ignored.
    const Case cases[] = {
        {0, 0x11a00000, 0x10 << 17, 0x1000, 0, 4},
        {1, 0x11b00000, 0x10 << 17, 0x2000, 0, 3},
        {2, 0x12000000, 0x10 << 17 | 0xFF01FFFF, 0xFFFF0FFF, 0, 3},
        {3, 0x12100000, 0x08 << 17, 0, 1, 1},
        {4, 0x12200000, 0x08 << 17, 0, 2, 1},
        {5, 0x12300000, 0x08 << 17, 0, 0xFFFFFFFC, 2},
        {6, 0x12400000, 0x18 << 17, 0x1000, 3, 0},
        {7, 0x12500000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        poke(c.base + 0xB194, c.r1);
        poke(c.base + 0xB190, c.r2);
        poke(c.base + 0x9834, c.r3);
        EXPECT_EQ(xtrl_phy_mode(9, c.link), c.rate) << c.link;
    }
}

TEST_F(Dxio, XtrlRateOfOtherTargets)
{
    open_card("0x61b7");
    // 0x61b7 reports rate 0 for link 0, with nothing seeded.
    EXPECT_EQ(xtrl_phy_mode(0, 0), 0u);
}

}  // namespace

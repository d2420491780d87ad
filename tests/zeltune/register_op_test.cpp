// The xTRL register operation in this process on a virtual host: target selection
// by chip type and node ID, the zkd driver's topology and version, and switch
// register access through /dev/zkd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/host.h"
#include "zeltune/lanes/dxio.h"
#include "libtune.h"
#include "simfixture.h"
#include "zeltune/access/register_op.h"

namespace {

using testsupport::mask_lines;

class RegisterOp : public testsupport::SimLibrary {
protected:
    void TearDown() override
    {
        unsetenv("LIBTUNE_LOG_LEVEL");
        free_register_operation();
        set_register_operation_target(XTRL_CHIP_PN, 0);
        SimLibrary::TearDown();
    }
    // Cards at buses 03, 13, 23, ... with these socket register values.
    static std::string cards(std::initializer_list<const char*> socket_regs)
    {
        std::string s = "[";
        for (const char* r : socket_regs)
            s += std::string(s.size() > 1 ? "," : "") + R"({"registers":{"0x5a08c":")" + r + "\"}}";
        return s + "]";
    }
    // One card and two switches (nodes 8 and 9) with the given zkd settings.
    void open_switches(const std::string& zkd, const std::string& switch0_extra = "")
    {
        open(R"({"cards":[{}],"switches":[{"bus":"0000:81:00.0")" +
             (switch0_extra.empty() ? "" : "," + switch0_extra) +
             R"(},{"bus":"0000:82:00.0"}],"zkd":)" + zkd + "}");
        ASSERT_EQ(init_result, 0);
    }
};

// Selecting a chip node makes the adapter with that socket ID current.
TEST_F(RegisterOp, ChipNodeSelectsAdapterBySocketId)
{
    struct Case {
        const char* what;
        uint32_t chip_type;
        uint32_t node;
        std::string cards;
        int current;
        const char* out;
    };
    const Case cases[] = {
        {"socket in bits 2:0", XTRL_CHIP_TN5200, 1, cards({"0x0", "0x1", "0x2"}), 1,
         "Capture: ZEL 1(0000:13:00.0) --> SocketID 1\n"},
        // Both report socket 2: each match is announced, the later one stays current.
        {"two with one socket", XTRL_CHIP_HRV, 2, cards({"0x2", "0x0", "0x2"}), 2,
         "Capture: ZEL 0(0000:03:00.0) --> SocketID 2\nCapture: ZEL 2(0000:23:00.0) --> SocketID 2\n"},
        // The Palen chip keeps its socket in bits 6:5; bits 2:0 mean nothing there.
        {"pn socket in bits 6:5", XTRL_CHIP_PN, 3, cards({"0x3", "0x60"}), 1,
         "Capture: ZEL 1(0000:13:00.0) --> SocketID 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (host)
            output_of([] { drv_smn_reinit(); });
        open(R"({"cards":)" + c.cards + "}");
        ASSERT_EQ(init_result, 0);
        set_register_operation_target(c.chip_type, c.node);
        int ret = -1;
        EXPECT_EQ(output_of([&] { ret = init_register_operation(); }), c.out);
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(drv_smn_get_current_adapter(), c.current);
        EXPECT_EQ(get_current_device_type_by_node_id(), 0);
        EXPECT_EQ(SmnGetDeviceID(), 0x6320);
    }
}

// Mismatches end the process with status -1 after their message.
TEST_F(RegisterOp, MismatchEndsProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open(R"({"cards":)" + cards({"0x0", "0x1", "0xffffffff"}) + "}");
    ASSERT_EQ(init_result, 0);
    struct Case {
        uint32_t chip_type;
        uint32_t node;
        const char* out;
    };
    const Case cases[] = {
        {XTRL_CHIP_TN5200, 8,
         "^\\[ERROR\\]: init_register_operation\\(\\),[0-9]+: Chip type does not match the NodeID.\n$"},
        {XTRL_CHIP_QRB10, 3,
         "^\\[ERROR\\]: init_register_operation\\(\\),[0-9]+: Chip type does not match the NodeID.\n$"},
        // An unreadable socket register (all ones, socket field 7) names no socket.
        {XTRL_CHIP_TN5200, 7,
         "^\\[ERROR\\]: init_register_operation\\(\\),[0-9]+: Socket id\\(7\\) Device does not exist !, \n"
         "The SocketID of the existing device is as follow:\n"
         "ZEL Die0\\(0000:03:00.0\\) --> SocketId 0\n"
         "ZEL Die1\\(0000:13:00.0\\) --> SocketId 1\n"
         "ZEL Die2\\(0000:23:00.0\\) --> SocketId 7\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                dup2(2, 1);
                set_register_operation_target(c.chip_type, c.node);
                init_register_operation();
            },
            ::testing::ExitedWithCode(255), c.out);
    }
}

TEST_F(RegisterOp, DeviceIdByChipType)
{
    open(R"({"cards":[{"device_id":"0x6310"}]})");
    ASSERT_EQ(init_result, 0);
    for (uint32_t t : {XTRL_CHIP_PN, XTRL_CHIP_TN5200, XTRL_CHIP_HRV}) {
        set_register_operation_target(t, 0);
        EXPECT_EQ(SmnGetDeviceID(), 0x6310);
    }
    set_register_operation_target(XTRL_CHIP_QRB10, 9);
    EXPECT_EQ(SmnGetDeviceID(), 0xA110);
    EXPECT_EQ(get_current_device_type_by_node_id(), 1);
    set_register_operation_target(XTRL_CHIP_OTHER, 0);
    uint16_t id = 1;
    EXPECT_EQ(mask_lines(output_of([&] { id = SmnGetDeviceID(); })),
              "[ERROR]: SmnGetDeviceID(),N: Not support DeviceID\n");
    EXPECT_EQ(id, 0);
}

// The driver version picks the request codes; a driver answers only its own codes,
// so a read shows whether the choice fits the driver.
TEST_F(RegisterOp, DriverVersionPicksRequestCodes)
{
    struct Case {
        const char* what;
        std::string zkd;
        int version;
        bool read_ok;
        const char* version_out;
    };
    const Case cases[] = {
        {"above the reference", R"({"drv_version":"[1.x.0.B105]"})", 1, true, ""},
        // The version word keeps its line end and so sorts after the reference.
        {"reference with line end", R"({"drv_version":"[1.x.0.B104]"})", 1, true, ""},
        {"at the reference", R"({"build_info":"DrvVersion [1.x.0.B104]","request_codes":"old"})", 0, true, ""},
        {"older driver", R"({"drv_version":"[1.x.0.B103]"})", 0, true, ""},
        {"no version word", R"({"build_info":"Build 7\n","request_codes":"new"})", -1, false, ""},
        {"empty build info", R"({"build_info":"","request_codes":"new"})", -1, false,
         "Failed to read driver version.\n"},
        // A newer driver read as older is refused, as a real driver refuses unknown requests.
        {"new driver taken for old", R"({"build_info":"DrvVersion [1.x.0.B104]","request_codes":"new"})", 0,
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (host) {
            free_register_operation();
            output_of([] { drv_smn_reinit(); });
        }
        open_switches(c.zkd, R"("registers":{"0x5a100040":"0x12345678"})");
        EXPECT_EQ(output_of([&] { EXPECT_EQ(get_driver_version_info(), c.version); }), c.version_out);
        set_register_operation_target(XTRL_CHIP_QRB10, 8);
        output_of([] { EXPECT_EQ(init_register_operation(), 0); });
        uint32_t v = 0;
        const std::string out = mask_lines(output_of([&] { v = qrb_read_register(8, 0x5a100040); }));
        if (c.read_ok) {
            EXPECT_EQ(v, 0x12345678u);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(v, 0u);
            EXPECT_EQ(out, "[ERROR]: qrb_read_register(),N: ERROR, QRB_id 8 read register addr 0x5a100040, "
                           "ioctl ret=-1\n");
        }
    }
}

TEST_F(RegisterOp, DriverVersionDebugLines)
{
    open_switches(R"({"drv_version":"[1.x.0.B105]"})");
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    EXPECT_EQ(mask_lines(output_of([] { get_driver_version_info(); })),
              "DEBUG: get_driver_version_info(),N: Result: DrvVersion [1.x.0.B105]\n\n"
              "DEBUG: get_driver_version_info(),N: Driver version > B103\n");
}

// The switch-ID scan of the driver's topology, seen through init_register_operation.
TEST_F(RegisterOp, SwitchIdScan)
{
    struct Case {
        const char* what;
        std::string zkd;
        std::string switch0;
        int init;
        const char* out;
    };
    const Case cases[] = {
        {"two switches", "{}", "", 0,
         "DEBUG: init_register_operation(),N: qrb_register_op_init --> QRBCount = 2\n"
         "DEBUG: init_register_operation(),N: QRB nodeID = 8, pcieID = 8 \n"
         "DEBUG: init_register_operation(),N: QRB nodeID = 9, pcieID = 9 \n"},
        // A file that holds no number ends the scan with the IDs read before it.
        {"unparsable first ID", "{}", R"("sysfs_switch_id":"none\n")", 0,
         "DEBUG: init_register_operation(),N: qrb_register_op_init --> QRBCount = 0\n"},
        {"switch_id files missing", R"({"topology_readable":false})", "", 1,
         "[ERROR]: qrb_init_register_operation(),N: node /sys/devices/virtual/zkd/zkd/topology/nodes get QRB id "
         "fail - 1\n"
         "DEBUG: init_register_operation(),N: qrb_register_op_init --> QRBCount = 0\n"},
        {"driver not loaded", R"({"loaded":false})", "", -1,
         "Failed to read driver version.\n"
         "[ERROR]: qrb_init_register_operation(),N: Open /dev/zkd fail - -1\n"
         "DEBUG: init_register_operation(),N: qrb_register_op_init --> QRBCount = 0\n"},
        {"device node missing", R"({"device_node":false})", "", -1,
         "[ERROR]: qrb_init_register_operation(),N: Open /dev/zkd fail - -1\n"
         "DEBUG: init_register_operation(),N: qrb_register_op_init --> QRBCount = 2\n"
         "DEBUG: init_register_operation(),N: QRB nodeID = 8, pcieID = 8 \n"
         "DEBUG: init_register_operation(),N: QRB nodeID = 9, pcieID = 9 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (host) {
            free_register_operation();
            output_of([] { drv_smn_reinit(); });
        }
        open_switches(c.zkd, c.switch0);
        set_register_operation_target(XTRL_CHIP_QRB10, 8);
        std::string out;
        int ret = 99;
        {
            setenv("LIBTUNE_LOG_LEVEL", "", 1);
            out = mask_lines(output_of([&] { ret = init_register_operation(); }));
            unsetenv("LIBTUNE_LOG_LEVEL");
        }
        EXPECT_EQ(ret, c.init);
        // Drop the lines that do not concern the scan (version, entry line).
        std::string kept;
        for (const std::string& l : testsupport::split_lines(out))
            if (l.find("get_driver_version_info") == std::string::npos &&
                l != "DEBUG: init_register_operation(),N: " && !l.empty())
                kept += l + "\n";
        EXPECT_EQ(kept, c.out);
        EXPECT_EQ(qrb_switch_count(), std::string(c.out).find("QRBCount = 2") != std::string::npos ? 2 : 0);
    }
}

// A driver without switches: its nodes directory is empty.
TEST_F(RegisterOp, NoSwitchNodes)
{
    open(R"({"cards":[{}],"zkd":{"loaded":true}})");
    ASSERT_EQ(init_result, 0);
    set_register_operation_target(XTRL_CHIP_QRB10, 8);
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    std::string out = mask_lines(output_of([] { EXPECT_EQ(init_register_operation(), 0); }));
    unsetenv("LIBTUNE_LOG_LEVEL");
    EXPECT_EQ(out, "DEBUG: init_register_operation(),N: \n"
                   "Failed to read driver version.\n"
                   "DEBUG: init_register_operation(),N: qrb_register_op_init --> QRBCount = 0\n");
    EXPECT_EQ(qrb_switch_count(), 0);
}

// 16-bit accesses use the dword that holds them; nothing is written after a failed read.
TEST_F(RegisterOp, SwitchRegisterHalves)
{
    open_switches("{}", R"("registers":{"0x5a100010":"0xaaaabbbb"})");
    set_register_operation_target(XTRL_CHIP_QRB10, 8);
    output_of([] { init_register_operation(); });
    for (uint32_t low : {0u, 1u, 3u})
        EXPECT_EQ(qrb_read_register16(8, 0x5a100010 + low), 0xBBBB) << low;
    EXPECT_EQ(qrb_read_register16(8, 0x5a100012), 0xAAAA);
    EXPECT_EQ(qrb_write_register(8, 0x5a100012, 0x1234), 0);
    EXPECT_EQ(qrb_read_register(8, 0x5a100010), 0x1234BBBBu);
    EXPECT_EQ(qrb_write_register(8, 0x5a100011, 0x5678), 0);
    EXPECT_EQ(qrb_read_register(8, 0x5a100010), 0x12345678u);
    // Switch 9 is a different register space; an unknown switch is refused.
    EXPECT_EQ(qrb_read_register(9, 0x5a100010), 0u);
    EXPECT_EQ(mask_lines(output_of([] { EXPECT_EQ(qrb_write_register(12, 0x5a100010, 1), -1); })),
              "[ERROR]: qrb_read_register(),N: ERROR, QRB_id 12 read register addr 0x5a100010, ioctl ret=-1\n");
}

TEST_F(RegisterOp, IoctlErrorWritesNothing)
{
    open_switches(R"({"ioctl_error":true})");
    set_register_operation_target(XTRL_CHIP_QRB10, 8);
    output_of([] { init_register_operation(); });
    uint16_t v = 7;
    EXPECT_EQ(mask_lines(output_of([&] { EXPECT_EQ(qrb_read_register16_checked(8, 0x5a100012, &v), -1); })),
              "[ERROR]: qrb_read_register(),N: ERROR, QRB_id 8 read register addr 0x5a100010, ioctl ret=-1\n");
    EXPECT_EQ(v, 7);
    EXPECT_EQ(mask_lines(output_of([] { EXPECT_EQ(qrb_write_register(8, 0x5a100012, 1), -1); })),
              "[ERROR]: qrb_read_register(),N: ERROR, QRB_id 8 read register addr 0x5a100010, ioctl ret=-1\n");
    sim::Host h(host->dir());
    EXPECT_EQ(h.switch_at(0)->peek(0x5a100010), 0u);
}

// QRB lane maps and lane access through the switch, chosen by the target's device ID.
TEST_F(RegisterOp, QrbLaneMapAndLanes)
{
    open_switches("{}", R"("phy_id":"0x11223344","registers":{"0x5a240c10":"0x43210000"},)"
                        R"("xtrl":{"links":{"1":{"rate_class":8,"rate_select_25g":1}}})");
    set_register_operation_target(XTRL_CHIP_QRB10, 8);
    output_of([] { init_register_operation(); });
    std::unique_ptr<xtrl_map, void (*)(xtrl_map*)> map(dxio_get_qrb10(0, 8), xtrl_map_free);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->id0, 8u);
    EXPECT_EQ(map->type_count, 8);
    for (int t = 0; t < 8; ++t)
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(map->types[t].phys[p].numlanes, 4);
            EXPECT_EQ(map->types[t].phys[p].id_code, 0x11223344u);
        }
    // Type 1, PHY 1, lane 3: 0x5a200000 + 0x40000 + 3 x 0x400, register 0x12.
    uint16_t v = 0;
    EXPECT_EQ(xtrl_lane_read(map.get(), 1, 1, 3, 0x12, &v), 0);
    EXPECT_EQ(v, 0x4321);
    EXPECT_EQ(xtrl_lane_write(map.get(), 1, 1, 3, 0x10, 0x0F0F), 0);
    EXPECT_EQ(qrb_read_register(8, 0x5a240c10), 0x43210F0Fu);
    EXPECT_EQ(xtrl_lane_read(map.get(), 8, 0, 0, 0x12, &v), -1);
    // Link rates of the switch: link 0 at the default 32 Gbps, link 1 at 12.8 Gbps.
    EXPECT_EQ(xtrl_phy_mode(8, 0), 4u);
    EXPECT_EQ(xtrl_phy_mode(8, 1), 1u);
}

}  // namespace

// Device class and type, OPN and board type, security state, driver nodes.
#include "simfixture.h"

using testsupport::mask_lines;
using testsupport::SimLibrary;

namespace {

TEST(DeviceType, FromDeviceId)
{
    struct Case {
        uint16_t id;
        int dev_class, type;
    };
    // The last three rows, 0x51B7, 0x0000 and 0x66A0, all expect class 1 and type 1, and pairs
    // such as 0x6210 and 0x6211 share one result.
    const Case cases[] = {
        {0x6210, 3, 2}, {0x6211, 3, 2}, {0x61B7, 2, 2}, {0x62B7, 2, 2}, {0x6310, 4, 3},
        {0x6320, 4, 3}, {0x6410, 5, 4}, {0xA110, 6, 5}, {0xA120, 6, 5}, {0x0002, 7, 6},
        {0x51B7, 1, 1}, {0x0000, 1, 1}, {0x66A0, 1, 1},
    };
    for (const Case& c : cases) {
        // The device id is streamed in hexadecimal so a failure names its row.
        EXPECT_EQ(drv_get_dev_class(c.id), c.dev_class) << std::hex << c.id;
        EXPECT_EQ(drv_get_dev_type(c.id), c.type) << std::hex << c.id;
    }
}

TEST(BoardType, FromOpn)
{
    // Every OPN from 0x8100 to 0x81FF is expected to give type 1, while the others are single
    // values.
    const std::pair<uint32_t, int> cases[] = {
        {0x8100, 1}, {0x81FF, 1}, {0x8275, 2}, {0x8285, 2}, {0x8277, 3}, {0x8278, 3},
        {0x8375, 3}, {0x8376, 4}, {0x8385, 4},
    };
    for (auto [opn, type] : cases)
        EXPECT_EQ(drv_get_devtype_via_opn(opn), type) << std::hex << opn;
    ::testing::internal::CaptureStdout();
    // 0x8276 lies between recognised OPNs yet gives 0 and one error line, compared with its line
    // number masked to N.
    EXPECT_EQ(drv_get_devtype_via_opn(0x8276), 0);
    EXPECT_EQ(mask_lines(::testing::internal::GetCapturedStdout()),
              "[ERROR]: drv_get_devtype_via_opn(),N: Unrecognized ZEL board (OPN: 0x8276)\n");
}

class Identity : public SimLibrary {
protected:
    void open_card(const std::string& device, const std::string& registers)
    {
        // For example, device "0x6320" with registers "0x0005d22c":"0x83760000" gives
        // {"cards":[{"device_id":"0x6320","registers":{"0x0005d22c":"0x83760000"}}]}, and empty
        // registers give an empty object.
        open(R"({"cards":[{"device_id":")" + device + R"(","registers":{)" + registers + "}}]}");
        // On a failed start the library's start-up output is printed with the failure.
        ASSERT_EQ(init_result, 0) << init_out;
    }
};

TEST_F(Identity, RealBoardOpn)
{
    struct Case {
        const char* device;
        const char* registers;
        uint32_t opn;
        const char* output;
    };
    // The OPN may sit in either half of the register: 0x83760000 and 0x00008376 both give 0x8376.
    // With no fuse value the device id is used instead, with a warning: 0x6320 gives 0x8376, and
    // the unknown 0x5ab7 gives 0 plus an error.
    const Case cases[] = {
        {"0x6320", R"("0x0005d22c":"0x83760000")", 0x8376, ""},
        {"0x6320", R"("0x0005d22c":"0x00008376")", 0x8376, ""},
        {"0x6310", R"("0x0005d22c":"0x83850000")", 0x8385, ""},
        {"0x62b7", R"("0x0005d5c4":"0x82750000")", 0x8275, ""},
        {"0x6210", R"("0x0005d5c4":"0x00008375")", 0x8375, ""},
        {"0x51b7", R"("0x0005d6d0":"0x81800000")", 0x8180, ""},
        // A value in the first register outside its set falls through to the next.
        {"0x6320", R"("0x0005d22c":"0x82750000","0x0005d5c4":"0x82770000")", 0x8277, ""},
        {"0x6320", "", 0x8376, "[WARNING]: Efuse did not burn. Get Vbios Board device id: 0x6320\n"},
        {"0x6320", R"("0x0005d6d0":"0x00001234")", 0x8376,
         "[WARNING]: Efuse burning failed, Unrecognized adapter(opn reg: 0x1234) \n"
         "[WARNING]: Efuse did not burn. Get Vbios Board device id: 0x6320\n"},
        {"0x5ab7", "", 0,
         "[WARNING]: Efuse did not burn. Get Vbios Board device id: 0x5ab7\n"
         "[ERROR]: get_opn_valu_by_devid(),N: Unrecognized ZEL adapter deviceId!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.registers);
        open_card(c.device, c.registers);
        // Starting at 1 shows that a case expecting 0 really had 0 written.
        uint32_t opn = 1;
        EXPECT_EQ(mask_lines(output_of([&] { opn = drv_get_real_board_opn(0); })), c.output);
        EXPECT_EQ(opn, c.opn);
        // Ending each case by hand makes the next case open a fresh host and library.
        TearDown();
    }
}

TEST_F(Identity, BlankFusesGiveBoardTypeFromFallback)
{
    open_card("0x6320", "");
    uint32_t opn = 0;
    // The warnings are captured only to keep them out of the test log.
    output_of([&] { opn = drv_get_real_board_opn(0); });
    // The fallback OPN for 0x6320 is 0x8376, which BoardType maps to 4.
    EXPECT_EQ(drv_get_devtype_via_opn(opn), 4);
}

TEST_F(Identity, RawBoardOpn)
{
    struct Case {
        const char* registers;
        uint32_t opn;
        const char* output;
    };
    // The raw read differs from the other one. It refuses 0x8100, gives its own warning on blank
    // fuses, and for 0x00018376 returns the high half, 0x0001.
    const Case cases[] = {
        {R"("0x0005d22c":"0x83760000")", 0x8376, ""},
        {R"("0x0005d6d0":"0x81010000")", 0x8101, ""},
        // The raw read refuses 0x8100, which the other read accepts.
        {R"("0x0005d6d0":"0x81000000")", 0,
         "[WARNING]: Efuse burning failed, Unrecognized adapter(opn reg: 0x8100)\n"},
        {"", 0, "[WARNING]: Efuse did not burned!\n"},
        // Low half accepted with a non-zero high half: the high half is returned.
        {R"("0x0005d22c":"0x00018376")", 0x0001, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registers);
        open_card("0x6320", c.registers);
        uint32_t opn = 1;
        EXPECT_EQ(output_of([&] { opn = drv_get_raw_board_opn(0); }), c.output);
        EXPECT_EQ(opn, c.opn);
        TearDown();
    }
}

TEST_F(Identity, SecurityStateLowestBitWins)
{
    struct Case {
        uint32_t reg;
        const char* name;
        int security_class;
    };
    // The status register 0x000A0000 has bits 17 and 19 set and expects BLANK, so bit 17 outranks
    // bit 19, which alone is SECURE. With no bit from 16 up set, 0x0000FFFF gives an empty name
    // and class 3.
    const Case cases[] = {
        {0x000A0000, "BLANK", 3},  {0x00080000, "SECURE", 1}, {0x00040000, "PROTO", 2},
        {0x00010000, "UNKNOWN", 3}, {0x00200000, "NOTRECOGNIZED", 3}, {0x00100000, "FRA", 3},
        {0x0000FFFF, "", 3},
    };
    open_card("0x6320", "");
    for (const Case& c : cases) {
        // Poking the register between calls without reopening shows the state is read afresh on
        // each call.
        host->poke("0", 0x038101C0, c.reg);
        EXPECT_STREQ(drv_get_security_state_name(), c.name) << std::hex << c.reg;
        EXPECT_EQ(drv_get_security_class(), c.security_class) << std::hex << c.reg;
    }
    host->poke("0", 0x038101C0, 0x00080000);
    EXPECT_EQ(output_of([] { drv_print_security_state(0); }),
              "adapter 0 0000:03:00.0 Security state: SECURE\n");
}

TEST_F(Identity, DriverNodesWithForeignCardBetween)
{
    // The cards are listed with bus 81 first, and a foreign vendor's DRM node 2 sits between their
    // nodes 1 and 3.
    open(R"({"cards":[{"bus":"0000:81:00.0","drm_card":3},{"bus":"0000:03:00.0","drm_card":1}],
             "other_pci":[{"bus":"0000:00:1f.0","vendor_id":"0x8086","drm_card":2}]})");
    ASSERT_EQ(init_result, 0) << init_out;
    int card = -1, ordinal = -1, adapter = -1;
    ASSERT_EQ(drv_get_adpt_card_num(0, &card), 0);
    ASSERT_EQ(drv_get_adpt_ordinal(0, &ordinal), 0);
    // Adapter 0 is the card with DRM node 1, and the foreign device is not counted among the
    // ordinals.
    EXPECT_EQ(card, 1);
    EXPECT_EQ(ordinal, 0);
    ASSERT_EQ(drv_get_adpt_card_num(1, &card), 0);
    ASSERT_EQ(drv_get_adpt_ordinal(1, &ordinal), 0);
    EXPECT_EQ(card, 3);
    EXPECT_EQ(ordinal, 1);
    ASSERT_EQ(drv_get_adpt_by_ordinal(1, &adapter), 0);
    EXPECT_EQ(adapter, 1);
    // There is no third adapter, so the lookup fails with -1.
    EXPECT_EQ(drv_get_adpt_card_num(2, &card), -1);
}

// A DRM card whose vendor cannot be read is reported and not counted as ours.
TEST_F(Identity, DriverNodeWithUnreadableVendor)
{
    testsupport::VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0","drm_card":1},
                                            {"bus":"0000:81:00.0","drm_card":3}]})");
    // An empty vendor file for card1 makes its vendor unreadable.
    testsupport::write_file(h.path("sys/class/drm/card1/device/vendor"), "");
    h.use_in_process();
    ::testing::internal::CaptureStderr();
    output_of([] { EXPECT_EQ(drv_smn_init(), 0); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind at position 0 checks only that stderr starts with the report.
    EXPECT_EQ(err.rfind("Failed to read driver device name. \n: ", 0), 0u) << err;
    int v = -1;
    // Adapter 0 gets no node, and adapter 1 takes ordinal 0 because the unreadable card is not
    // counted.
    EXPECT_EQ(drv_get_adpt_card_num(0, &v), -1);
    ASSERT_EQ(drv_get_adpt_ordinal(1, &v), 0);
    EXPECT_EQ(v, 0);
    output_of(drv_smn_reinit);
}

TEST_F(Identity, DriverUnloadedLeavesNoNodes)
{
    // With no drm_card entries every node lookup below fails with -1.
    open(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:81:00.0"}]})");
    ASSERT_EQ(init_result, 0);
    int v = 0;
    for (int a = 0; a < 2; ++a) {
        EXPECT_EQ(drv_get_adpt_card_num(a, &v), -1);
        EXPECT_EQ(drv_get_adpt_ordinal(a, &v), -1);
    }
    EXPECT_EQ(drv_get_adpt_by_ordinal(0, &v), -1);
}

}  // namespace

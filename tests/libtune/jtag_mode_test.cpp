// Choosing JTAG access at start-up, the adapter queries in JTAG mode, and the
// JTAG console and the PCIe window seeing one and the same card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "jtag_console.h"
#include "libtune.h"
#include "smn_backend.h"
#include "testsupport.h"

using testsupport::mask_lines;
using testsupport::VirtualHost;

namespace {

class JtagMode : public testing::Test {
protected:
    void SetUp() override
    {
        vh_.use_in_process();
        unsetenv("LIBTUNE_JTAG_IP");
        unsetenv("LIBTUNE_LOG_LEVEL");
    }
    void TearDown() override
    {
        drv_smn_reinit();
        jtag_smn_exit();
        unsetenv("LIBTUNE_JTAG_ENABLE");
        unsetenv("LIBTUNE_JTAG_IP");
    }
    // drv_smn_init with its standard output.
    int init(std::string& out)
    {
        testing::internal::CaptureStdout();
        const int rc = drv_smn_init();
        std::fflush(stdout);
        out = mask_lines(testing::internal::GetCapturedStdout());
        return rc;
    }
    VirtualHost vh_;
};

const std::string kPcieBanner = "\e[32m**PCIE SMN access Mode**\n\e[0m";
const std::string kJtagBanner = "\e[32m**JTAG SMN access Mode**\n\e[0m";

TEST_F(JtagMode, EnableVariableSelectsTheMode)
{
    const std::string kLongIp = loopback_ip("3.50") + std::string(119, ' ');
    const struct {
        const char* enable;  // nullptr: unset
        const char* ip;      // nullptr: unset
        int rc;
        int mode;
        std::string out;     // the whole output, or its beginning for PCIe mode
    } cases[] = {
        {nullptr, nullptr, 0, SMN_MODE_PCIE, kPcieBanner},
        {"0", loopback_ip("3.50"), 0, SMN_MODE_PCIE, kPcieBanner},
        {"abc", loopback_ip("3.50"), 0, SMN_MODE_PCIE, kPcieBanner},
        {"", loopback_ip("3.50"), 0, SMN_MODE_PCIE, kPcieBanner},
        {"1", nullptr, -1, SMN_MODE_JTAG,
         "[ERROR]: drv_smn_init(),N: Get SMN access mode failed! \n"},
        {"1", loopback_ip("3.50"), 0, SMN_MODE_JTAG, kJtagBanner},
        {"17", loopback_ip("3.50"), 0, SMN_MODE_JTAG, kJtagBanner},
        {"99999999999999999999", loopback_ip("3.50"), 0, SMN_MODE_JTAG, kJtagBanner},
        {"-1", loopback_ip("3.50"), 0, SMN_MODE_JTAG, kJtagBanner},
        // An address too long to keep is refused rather than cut to another one.
        {"1", kLongIp.c_str(), -1, SMN_MODE_JTAG,
         "[ERROR]: drv_smn_init(),N: LIBTUNE_JTAG_IP is longer than 128 characters\n"},
        {"1", loopback_ip("3.51"), -1, SMN_MODE_JTAG,
         kJtagBanner + "[ERROR]: jtagSrvConnect(),N: connect() failed: Connection refused\n"
                       "[ERROR]: jtag_smn_init(),N: Jtag Smn init error\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "enable " << (c.enable ? c.enable : "(unset)") << " ip "
                                        << (c.ip ? c.ip : "(unset)"));
        const std::string transcript = vh_.path("transcript");
        JtagConsole console(vh_.dir(), "0", loopback_ip("3.50"), {"--transcript", transcript});
        c.enable ? setenv("LIBTUNE_JTAG_ENABLE", c.enable, 1) : unsetenv("LIBTUNE_JTAG_ENABLE");
        c.ip ? setenv("LIBTUNE_JTAG_IP", c.ip, 1) : unsetenv("LIBTUNE_JTAG_IP");
        std::string out;
        EXPECT_EQ(init(out), c.rc);
        EXPECT_EQ(drv_smn_get_access_mode(), c.mode);
        if (c.mode == SMN_MODE_PCIE) {
            EXPECT_EQ(out.substr(0, c.out.size()), c.out);
            EXPECT_EQ(testsupport::read_file(transcript), "");  // never talks to the console
        } else {
            EXPECT_EQ(out, c.out);
        }
        drv_smn_reinit();
    }
}

// With debugging on, the choice of JTAG access shows both variables as read.
TEST_F(JtagMode, DebugLinesShowTheVariables)
{
    const struct {
        const char* enable;
        const char* ip;  // nullptr: unset
        int rc;
        std::string out;
    } cases[] = {
        {"1", loopback_ip("3.54"), 0,
         "DEBUG: get_jtag_ip_env(),N: LIBTUNE_JTAG_ENABLE: 1\n"
         "DEBUG: get_jtag_ip_env(),N: LIBTUNE_JTAG_IP: " + std::string(loopback_ip("3.54")) + "\n" +
             kJtagBanner},
        {"3", nullptr, -1,
         "DEBUG: get_jtag_ip_env(),N: LIBTUNE_JTAG_ENABLE: 3\n"
         "[ERROR]: drv_smn_init(),N: Get SMN access mode failed! \n"},
    };
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enable);
        JtagConsole console(vh_.dir(), "0", loopback_ip("3.54"));
        setenv("LIBTUNE_JTAG_ENABLE", c.enable, 1);
        c.ip ? setenv("LIBTUNE_JTAG_IP", c.ip, 1) : unsetenv("LIBTUNE_JTAG_IP");
        std::string out;
        EXPECT_EQ(init(out), c.rc);
        EXPECT_EQ(out, c.out);
        drv_smn_reinit();
    }
    unsetenv("LIBTUNE_LOG_LEVEL");
}

TEST_F(JtagMode, TheSingleAdapterIsFormedFromTheChip)
{
    VirtualHost vh(R"({"cards": [{"device_id": "0x7410"}]})");
    const std::string transcript = vh.path("transcript");
    JtagConsole console(vh.dir(), "0", loopback_ip("3.52"), {"--transcript", transcript});
    setenv("LIBTUNE_JTAG_ENABLE", "1", 1);
    setenv("LIBTUNE_JTAG_IP", loopback_ip("3.52"), 1);
    std::string out;
    ASSERT_EQ(init(out), 0);

    EXPECT_EQ(drv_smn_get_total_dev_num(), 1);
    EXPECT_EQ(drv_smn_get_zel_dev_num(), 1);
    EXPECT_EQ(drv_smn_get_zel_adpt_num(0), 0);
    EXPECT_EQ(drv_smn_get_current_zel_device_id(), 0x7410);
    EXPECT_EQ(drv_smn_get_current_zel_vender_id(), 0x1d94);
    // The function and the DS, US and RC ports above it, 16 bytes each: there is no
    // host bus over JTAG, so all are named as the endpoint is.
    char busid[64] = "";
    ASSERT_EQ(drv_smn_get_zel_dev_busid(0, busid), 0);
    for (int name = 0; name < 4; ++name)
        EXPECT_STREQ(busid + 16 * name, "00:00.0") << name;
    adapter_info info;
    int count = 0;
    ASSERT_EQ(drv_smn_get_zel_adptinfo(&info, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(info.zel_barg[0].adapter_num, 0);
    EXPECT_TRUE(info.zel_barg[0].mapped);
    EXPECT_EQ(info.zel_barg[0].device_id, 0x7410);
    EXPECT_EQ(info.zel_barg[0].vendor_id, 0x1d94);
    for (const char* name : {info.zel_barg[0].busid, info.zel_barg[0].DS, info.zel_barg[0].US, info.zel_barg[0].RC})
        EXPECT_STREQ(name, "00:00.0");

    // Accesses of every width reach the console.
    smn_write8(0x5001, 0xab);
    EXPECT_EQ(vh.peek("0", 0x5000), 0x0000ab00u);
    EXPECT_EQ(smn_read16(0x10140002), 0x7410);

    drv_smn_reinit();
    EXPECT_EQ(console.wait_exit(), 0);
    EXPECT_EQ(transcript_commands(testsupport::read_file(transcript)).back(), "exit");
}

// A register written over JTAG is seen through the PCIe window and the other
// way round: both reach the same card model.
TEST_F(JtagMode, ConsoleAndWindowShareTheCard)
{
    JtagConsole console(vh_.dir(), "0", loopback_ip("3.53"));
    ASSERT_FALSE(console.ready_line().empty());
    std::string out;
    ASSERT_EQ(init(out), 0);  // PCIe mode
    ASSERT_EQ(jtag_smn_init(loopback_ip("3.53")), 0);

    smn_write32(0x00016000, 0x11223344);
    EXPECT_EQ(jtag_smn_read(0x00016000, 4), 0x11223344u);
    jtag_smn_write(0x00016002, 2, 0xbeef);
    EXPECT_EQ(smn_read32(0x00016000), 0xbeef3344u);
    smn_write8(0x00016001, 0x55);
    EXPECT_EQ(jtag_smn_read(0x00016000, 4), 0xbeef5544u);

    jtag_smn_exit();
    EXPECT_EQ(console.wait_exit(), 0);
}

}  // namespace

// Register-only card status and serial-ID commands over the JTAG console.
#include <gtest/gtest.h>

#include <string>

#include "jtag_console.h"
#include "testsupport.h"

using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

const auto body = testsupport::command_output;

const char* const JTAG_IP = loopback_ip("5.1");

TEST(StatusOverJtag, RegisterOnlyCommands)
{
    VirtualHost vh(R"({"cards":[{"device_id":"0x6320",
        "cu":{"disable":["0x00010000"]},
        "hbm":{"device_ids":["0x1","0x2","0x3","0x4"]},
        "registers":{"0x00000124":"0x00400000","0x0005d44c":"0x9000","0x03810990":"0x12345659",
                     "0x00059808":"0x0"}}]})");
    // The console serves card "0" of this host on JTAG_IP; the tool reaches it through the two
    // environment variables passed below.
    JtagConsole console(vh.dir(), "0", JTAG_IP);
    // An empty ready line means the console never came up, so nothing after it could pass.
    ASSERT_FALSE(console.ready_line().empty());
    const RunResult r = vh.zeltune({"-cunum", "-sidslt", "-substrate", "-bp", "-ctf=100", "-cumask=2,fffe",
                                    "-cunum", "-i", "-sid"},
                                   {{"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", JTAG_IP}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string out = body(r);
    const std::string expected_start =
        "\tCU Num : 87\n"
        "       A00000000\n\n"
        "Board Substrate Type: C01\n"
        " Bootcode postcode:  0x12345659\n"
        "\t[NOTE] bootcode run stop: blank 状态正常运行结束后的最终code\n\n"
        "Set done\n"
        "\tCU Num : 86\n";
    // Bit 22 of register 0x124 is the lowest lot digit, so the SLT text is "A" after seven blanks;
    // -cumask=2,fffe then disables one more CU, 87 to 86.
    EXPECT_EQ(out.substr(0, expected_start.size()), expected_start) << out;
    EXPECT_NE(out.find("   0      VendorID: 0x1d94  DeviceID: 0x6320  (00:00.0)  CurrentSpeed: GEN5/X16, "
                       "SocketId: 0\n"),
              std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("HBM_DeviceID  \n\n\tHBM0 = 0x1\n\n\tHBM1 = 0x2\n\n\tHBM2 = 0x3\n\n\tHBM3 = 0x4\n\n"))
        << out;
    // With the encoding register unset, 100 is written as 149 in bits 13..6 beside bit 5.
    EXPECT_EQ(vh.peek("0", 0x00059808), uint32_t(100 + 49) << 6 | 0x20);
}

}  // namespace

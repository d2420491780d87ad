// The PCIe link and lane reports are register-only: over JTAG they print what they
// print through the PCIe window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jtag_console.h"
#include "testsupport.h"

using testsupport::command_output;
using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

// Each case runs the same six commands twice on one virtual host: first through the PCIe window,
// then with LIBTUNE_JTAG_ENABLE and LIBTUNE_JTAG_IP set. The two runs must give identical output
// and exit status.
TEST(LanesOverJtag, ReportsMatchThePcieWindow)
{
    struct Case {
        const char* config;
        const char* ip;
    };
    // Three cards with different data: a 0x6320 with link, LTSSM and per-lane registers filled in,
    // a 0x54b7 with only a speed code, and a 0x6310 in work mode 3 with two meaningful FOM values.
    // Each card has its own loopback address.
    const Case cases[] = {
        {R"({"cards":[{"device_id":"0x6320","pcie":{"speed_code":3,"width_code":4,
            "detected_lanes":"0x00ff","nak_received":2,"max_payload":1024,"rcb":128,
            "ltssm":["0x11","0x3c",5]},"dxio":{"lane_status":["0x04","0x24","0x8c","0x00",
            "0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x44","0x04","0x04","0x04"],
            "lane_fom":[1,128,129,255,0,0,0,0,0,0,0,0,200,200,200,200]}}]})",
         loopback_ip("6.10")},
        {R"({"cards":[{"device_id":"0x54b7","pcie":{"speed_code":2}}]})", loopback_ip("6.11")},
        {R"({"cards":[{"device_id":"0x6310","dxio":{"work_mode":3,"lane_fom":[180,20,
            0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}]})", loopback_ip("6.12")},
    };
    const std::vector<std::string> commands = {"-pciestatus", "-pcieltssm", "-pciecheckstatus=4",
                                               "-pcscheckfom=0x80", "-pciedxioshow",
                                               "-pciedxioshowall"};
    for (const Case& c : cases) {
        VirtualHost vh(c.config);
        RunResult window = vh.zeltune(commands);
        // If the window output were empty, the later equality would hold trivially, so the case
        // stops here.
        ASSERT_NE(command_output(window), "");
        // The console is started before the JTAG run, and its exit code is checked only after that
        // run has finished.
        JtagConsole console(vh.dir(), "0", c.ip);
        RunResult jtag =
            vh.zeltune(commands, {{"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", c.ip}});
        // The same verdict too: these cards fail some of the checks.
        EXPECT_EQ(jtag.status, window.status) << c.config;
        // The banner shows that the second run took the JTAG path. Without this check, two window
        // runs would pass as well.
        EXPECT_NE(jtag.out.find("**JTAG SMN access Mode**"), std::string::npos);
        EXPECT_EQ(command_output(jtag), command_output(window)) << c.config;
        EXPECT_EQ(console.wait_exit(), 0);
    }
}

}  // namespace

// pcie_link_status_check called in this process: its result (the frame hides it) and
// the check without an argument, which the command line cannot pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "libtune.h"
#include "simfixture.h"
#include "zeltune/pcie/pcie_commands.h"

namespace {

class PcieCheck : public testsupport::SimLibrary {
protected:
    void open_card(const char* device_id, const std::string& pcie)
    {
        // On a later pass through the loop, the driver's SMN state is re-initialised first, and
        // its output is ignored, before the next card is opened.
        if (host)
            output_of([] { drv_smn_reinit(); });
        // Builds, for example, {"cards":[{"device_id":"0x6320","pcie":{"speed_code":4}}]} from the
        // case's ID and pcie object.
        open(std::string(R"({"cards":[{"device_id":")") + device_id + R"(","pcie":)" + pcie +
             "}]}");
        ASSERT_EQ(init_result, 0);
        // The device type comes from the current card's ID and is set before the check runs, so
        // each case sees its own card's type.
        drv_set_device_type(drv_get_dev_type(drv_smn_get_current_zel_device_id()));
    }
};

TEST_F(PcieCheck, ResultAndDefaultSpeed)
{
    struct Case {
        const char* device_id;
        const char* pcie;
        const char* arg;
        int result;
        const char* last_line;
    };
    // A null arg is the check without an argument, which the command line cannot pass. The printed
    // last line carries the verdict even where the result stays 0.
    const Case cases[] = {
        {"0x6320", R"({"speed_code":4})", nullptr, 0, "[SUCCESS]: pcie check link and AER status"},
        {"0x6320", R"({"speed_code":3})", nullptr, -1, "[ERROR]: pcie_link_status_check(),N: Error: pcie status Failed"},
        {"0x54b7", R"({"speed_code":3})", nullptr, -1, "[ERROR]: pcie_link_status_check(),N: Error: pcie status Failed"},
        {"0x6320", R"({"speed_code":4,"width_code":4})", "5", -1, "[ERROR]: pcie_link_status_check(),N: Error: pcie status Failed"},
        // NAK failures and bad arguments are reported but leave the result 0.
        {"0x6320", R"({"speed_code":4,"nak_generated":1})", "5", 0, "[ERROR]: pcie_link_status_check(),N: Error: pcie status Failed"},
        {"0x6320", R"({"speed_code":4})", "10", 0, "[ERROR]: pcie_link_status_check(),N: Param '10' not support !"},
        {"0x6320", R"({"speed_code":2})", "", 0, "[ERROR]: pcie_link_status_check(),N: Param '' not support !"},
    };
    for (const Case& c : cases) {
        open_card(c.device_id, c.pcie);
        // Starts at 1, which no case expects, so a call that never assigns it fails the
        // comparison.
        int result = 1;
        std::string out = testsupport::mask_lines(output_of([&] {
            result = pcie_link_status_check(c.arg);
            // The flush makes sure the captured text holds every printed line.
            fflush(stdout);
        }));
        EXPECT_EQ(result, c.result) << c.device_id << " " << c.pcie;
        ASSERT_FALSE(out.empty());
        // The trailing newline is dropped so that rfind lands before the last line. With only one
        // line, rfind gives npos, npos + 1 wraps to 0, and the whole string is compared.
        out.pop_back();
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.last_line) << c.device_id << " " << c.pcie;
    }
}

}  // namespace

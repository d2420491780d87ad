// The virtual host as the tools meet it: the driver's links and entries behave as on a
// real host, and a damaged host directory ends a program with a message, never an abort.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "libtune.h"
#include "models/card_reset.h"
#include "platform/platform.h"
#include "testsupport.h"

namespace {

using testsupport::VirtualHost;

std::string real(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : "";
}

// cardN/device leads to the PCI function itself, as the kernel's link does.
TEST(HostFidelity, DrmDeviceLinkIsThePciFunction)
{
    VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0","drm_card":1},{"bus":"0000:13:00.0","drm_card":4}],
                      "other_pci":[{"bus":"0000:00:1f.0","drm_card":0}]})");
    const struct {
        int card;
        const char* bdf;
    } cases[] = {{1, "0000:03:00.0"}, {4, "0000:13:00.0"}, {0, "0000:00:1f.0"}};
    for (const auto& c : cases) {
        const std::string device = real(h.path("sys/class/drm/card" + std::to_string(c.card) + "/device"));
        EXPECT_FALSE(device.empty());
        EXPECT_EQ(device, real(h.path(std::string("sys/bus/pci/devices/") + c.bdf))) << c.card;
    }
    // The library reads the function's vendor there: a card of another vendor is no
    // ZEL card for the driver-node table, whatever the ports above it are.
    VirtualHost other(R"({"cards":[{"vendor_id":"0x1002","device_id":"0x66a0","drm_card":1}]})");
    other.use_in_process();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(drv_smn_init(), 0);
    int card_num = -1, ordinal = -1;
    EXPECT_NE(get_adpt_node_info(0, &card_num, &ordinal), 0);
    drv_smn_reinit();
    ::testing::internal::GetCapturedStdout();
    plat::reset_for_tests();
}

// The driver recovers a card when its entry is read, not when it is opened.
TEST(HostFidelity, RecoveryEntryActsWhenRead)
{
    VirtualHost h(R"({"cards":[{"drm_card":2}]})");
    h.use_in_process();
    const char* entry = "/sys/kernel/debug/dri/2/amdgpu_gpu_recover";
    sim::Host host(h.dir());
    FILE* f = plat::get().open_file(entry, "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(sim::reset_counts(*host.card_at(0)).gpu_recoveries, 0u);
    f = plat::get().open_file(entry, "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_NE(std::fgets(line, sizeof line, f), line);   // one read, one recovery
    std::fclose(f);
    EXPECT_EQ(sim::reset_counts(*host.card_at(0)).gpu_recoveries, 1u);
    plat::reset_for_tests();
}

// A host directory damaged after it was made (its configuration edited by hand, a
// store or flash file cut short or gone): every program stops with the host's name
// and what is wrong.
TEST(HostFidelity, DamagedHostEndsWithAMessage)
{
    struct Case {
        const char* name;
        const char* shell;   // run in the host directory
        const char* why;
    };
    const Case cases[] = {
        {"sim.json cut short", "head -c 50 sim.json > x && mv x sim.json", "sim.json: [json.exception.parse_error"},
        {"a card key of the wrong type", "sed -i 's/\"bar_mappable\": true/\"bar_mappable\": \"no\"/' sim.json",
         "type must be boolean"},
        {"a bus ID that is a number", "sed -i 's/\"bus\": \"0000:03:00.0\"/\"bus\": 3/' sim.json",
         "type must be string"},
        {"a device ID that is no number", "sed -i 's/\"device_id\": [0-9]*/\"device_id\": \"x\"/' sim.json",
         "device_id: expected a number"},
        {"a card that is no object", "sed -i 's/\"bar_mappable\": true,/\"bar_mappable\": true, \"flash\": 5,/' sim.json",
         "flash: expected an object"},
        {"register store cut short", "truncate -s 100 cards/0/regs", "cards/0/regs is not a register store"},
        {"flash file gone", "rm cards/0/flash.bin", "cards/0/flash.bin"},
        {"flash file cut short", "truncate -s 100 cards/0/flash.bin",
         "cards/0/flash.bin is shorter than the 2097152-byte flash"},
        // Files that are not regular files are refused without waiting on them.
        {"sim.json a FIFO", "rm sim.json && mkfifo sim.json", "sim.json is not a regular file"},
        {"sim.json a directory", "rm sim.json && mkdir sim.json", "sim.json is not a regular file"},
        {"flash file a FIFO", "rm cards/0/flash.bin && mkfifo cards/0/flash.bin",
         "cards/0/flash.bin is not a regular file"},
        {"flash file a directory", "rm cards/0/flash.bin && mkdir cards/0/flash.bin",
         "cards/0/flash.bin is not a regular file"},
        {"register store a FIFO", "rm cards/0/regs && mkfifo cards/0/regs", "cards/0/regs is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHost h(R"({"cards":[{}]})");
        h.allow_misuse();   // the damaged host cannot be opened to read its log either
        ASSERT_EQ(std::system(("cd '" + h.dir() + "' && " + c.shell).c_str()), 0);
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{ZELTUNE_BIN, "-a", "-zelstatus"}, {KAFLASH_BIN, "--list"}}) {
            auto r = h.run(argv);
            EXPECT_EQ(r.status, 255) << argv[0] << "\n" << r.err;
            EXPECT_EQ(r.err.rfind("virtual host " + h.dir() + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        }
    }
}

}  // namespace

// The link models seen from the host's side: the virtual host's setpci is the real
// one, after which the models react - error bits clear on 1, read-only registers
// stay, a retrain on the root port trains for a while and moves the card's link.
// The chip's SMN view shows the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libtune.h"
#include "simfixture.h"

namespace {

using testsupport::RunResult;

class HostSide : public testsupport::SimLibrary {
protected:
    void open_host(const std::string& card)
    {
        open(R"({"cards":[{)" + card + "}]}");
        ASSERT_EQ(init_result, 0);
    }
    // The virtual host's setpci (what the tools run), on one function.
    RunResult setpci(const std::string& bdf, const std::vector<std::string>& ops)
    {
        std::vector<std::string> argv = {host->path("bin/setpci"), "-s", bdf};
        argv.insert(argv.end(), ops.begin(), ops.end());
        return host->run(argv);
    }
    uint32_t read(const std::string& bdf, const std::string& reg)
    {
        RunResult r = setpci(bdf, {reg});
        EXPECT_EQ(r.status, 0) << r.err;
        return uint32_t(std::stoul(r.out, nullptr, 16));
    }
};

constexpr uint32_t EP = 0x10140000;
constexpr uint32_t EP_PCIE = 0x64;

TEST_F(HostSide, ErrorStatusClearsOnOneFromEitherSide)
{
    open_host(R"("functions":{"endpoint":{"device_status":"0x1f","aer_uncorrectable":"0x00101010",
                                           "aer_correctable":"0x41"}})");
    struct Step {
        const char* write;
        uint32_t device_status, uncorrectable, correctable;
    };
    const Step steps[] = {
        {"CAP_EXP+0xa.w=0001", 0x1E, 0x00101010, 0x41},      // one error bit cleared
        {"CAP_EXP+0xa.w=0010", 0x1E, 0x00101010, 0x41},      // AUX power is read-only
        {"CAP_EXP+0x8.w=000f", 0x1E, 0x00101010, 0x41},      // Device Control: status untouched
        {"CAP_EXP+0x8.l=0000000f", 0x1E, 0x00101010, 0x41},  // status written with 0
        {"ECAP_AER+4.l=00001000", 0x1E, 0x00100010, 0x41},
        {"ECAP_AER+4.b=10", 0x1E, 0x00100000, 0x41},         // a byte of the register
        {"ECAP_AER+0x10.l=ffffffff", 0x1E, 0x00100000, 0},
        {"CAP_EXP+0xa.w=ffff", 0x10, 0x00100000, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.write);
        RunResult r = setpci("03:00.0", {s.write});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read("03:00.0", "CAP_EXP+0xa.w"), s.device_status);
        EXPECT_EQ(smn_read16(EP + EP_PCIE + 0x0A), s.device_status);
        EXPECT_EQ(smn_read32(EP + 0x104), s.uncorrectable);
        EXPECT_EQ(read("03:00.0", "ECAP_AER+4.l"), s.uncorrectable);
        EXPECT_EQ(smn_read32(EP + 0x110), s.correctable);
    }
    EXPECT_EQ(read("03:00.0", "CAP_EXP+0x8.w") & 0xF, 0xFu);
    // And the other way: an SMN write clears what setpci then reads.
    smn_write32(EP + 0x104, 0x00100000);
    EXPECT_EQ(read("03:00.0", "ECAP_AER+4.l"), 0u);
}

TEST_F(HostSide, IdentityAndLinkStatusAreReadOnly)
{
    open_host("");
    const uint32_t status = read("00:01.0", "CAP_EXP+0x12.w");
    ASSERT_EQ(setpci("00:01.0", {"0.w=1234", "CAP_EXP+0x12.w=0000"}).status, 0);
    EXPECT_EQ(read("00:01.0", "0.w"), 0x8086u);
    EXPECT_EQ(read("00:01.0", "CAP_EXP+0x12.w"), status);
    // The same rules as an SMN write: the host's writes are logged alike.
    EXPECT_EQ(host->misuse_log(),
              "card 0:\n"
              "pcie_config_space: write of 0x20301234 to the read-only vendor ID at 0x00 of the root port\n"
              "pcie_config_space: write of 0x00000000 to the read-only Link Status at 0x74 of the root port\n");
    host->allow_misuse();
    // A bad setpci command line is the real setpci's to refuse.
    RunResult r = setpci("00:01.0", {"nosuchreg.w"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("setpci"), std::string::npos) << r.err;
}

// After a retrain the training bit reads set as often as configured, then the card's
// link runs at min(target, card maximum, port maximum) on every function.
TEST_F(HostSide, RetrainTrainsForConfiguredReads)
{
    struct Case {
        const char* card;
        const char* target;
        int training_reads;
        uint32_t speed;
    };
    const Case cases[] = {
        {R"("root_port":{"training_reads":0})", "3", 0, 3},
        {R"("root_port":{"training_reads":3})", "2", 3, 2},
        {R"("root_port":{"max_speed":4})", "5", 2, 4},
        {R"("pcie":{"speed_code":1,"max_speed":3})", "5", 2, 3},
        {R"("root_port":{"fault":"comes_back_lower"})", "4", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        if (host)
            output_of([] { drv_smn_reinit(); });
        open_host(c.card);
        ASSERT_EQ(setpci("00:01.0", {std::string("CAP_EXP+0x30.w=") + c.target + ":f"}).status, 0);
        ASSERT_EQ(setpci("00:01.0", {"CAP_EXP+0x10.w=20:20"}).status, 0);
        for (int i = 0; i < c.training_reads; i++)
            EXPECT_TRUE(read("00:01.0", "CAP_EXP+0x12.w") & 0x800) << "read " << i;
        const uint32_t status = read("00:01.0", "CAP_EXP+0x12.w");
        EXPECT_EQ(status & 0x80F, c.speed);
        EXPECT_EQ(read("00:01.0", "CAP_EXP+0x10.w") & 0x20, 0u);   // the retrain bit reads 0
        for (const char* f : {"01:00.0", "02:00.0", "03:00.0"})
            EXPECT_EQ(read(f, "CAP_EXP+0x12.w") & 0x3FF, c.speed | 16u << 4) << f;
        EXPECT_EQ((smn_read32(0x111402b0) & 7) + 1, c.speed);
        EXPECT_EQ(smn_read32(0x11140294) & 0xFF, 0x10u);   // back in L0
    }
}

TEST_F(HostSide, TrainingThatNeverEnds)
{
    open_host(R"("root_port":{"fault":"training_never_ends"})");
    ASSERT_EQ(setpci("00:01.0", {"CAP_EXP+0x10.w=20:20"}).status, 0);
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(read("00:01.0", "CAP_EXP+0x12.w") & 0x800);
    EXPECT_EQ((smn_read32(0x111402b0) & 7) + 1, 5u);
}

// lspci, pointed at the virtual host's sysfs, lists and decodes every function.
TEST_F(HostSide, LspciListsEveryFunction)
{
    open(R"({"cards":[{},{"bus":"0000:81:00.0","device_id":"0x6310"}],
             "switches":[{"bus":"0000:41:00.0"}],"other_pci":[{"bus":"0000:00:1f.0"}]})");
    ASSERT_EQ(init_result, 0);
    RunResult r = host->run({"/usr/bin/lspci", "-n", "-A", "linux-sysfs", "-O", "sysfs.path=" + host->path("sys/bus/pci")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "00:01.0 0604: 8086:2030\n"
              "00:02.0 0604: 8086:2030\n"
              "00:03.0 0604: 8086:2030\n"
              "00:1f.0 1200: 8086:1234\n"
              "01:00.0 0604: 1d94:1478\n"
              "02:00.0 0604: 1d94:1479\n"
              "03:00.0 1200: 1d94:6320\n"
              "41:00.0 1200: 1d94:a110\n"
              "7f:00.0 0604: 1d94:1478\n"
              "80:00.0 0604: 1d94:1479\n"
              "81:00.0 1200: 1d94:6310\n");
}

// Each bridge's primary bus is the bus it sits on, as lspci decodes it.
TEST_F(HostSide, BridgesNameTheBusTheySitOn)
{
    open(R"({"cards":[{},{"bus":"0000:81:00.0"}]})");
    ASSERT_EQ(init_result, 0);
    struct Case {
        const char* bdf;
        const char* buses;
    };
    const Case cases[] = {
        {"00:01.0", "Bus: primary=00, secondary=01, subordinate=03"},
        {"01:00.0", "Bus: primary=01, secondary=02, subordinate=03"},
        {"02:00.0", "Bus: primary=02, secondary=03, subordinate=03"},
        {"7f:00.0", "Bus: primary=7f, secondary=80, subordinate=81"},
        {"80:00.0", "Bus: primary=80, secondary=81, subordinate=81"},
    };
    for (const Case& c : cases) {
        RunResult r = host->run({"/usr/bin/lspci", "-n", "-v", "-s", c.bdf, "-A", "linux-sysfs", "-O",
                                 "sysfs.path=" + host->path("sys/bus/pci")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.buses), std::string::npos) << c.bdf << "\n" << r.out;
    }
}

// A link trains no faster than the slower end's Max Link Speed: without a speed of its
// own it trains there, and no function shows it overdriven.
TEST_F(HostSide, LinkTrainsAtTheSlowerEndsMaximum)
{
    struct Case {
        const char* card;
        const char* speed;   // lspci's LnkSta of every function on the path
    };
    const Case cases[] = {
        {R"("device_id":"0x6320")", "Speed 32GT/s"},
        {R"("device_id":"0x6320","pcie":{"max_speed":4})", "Speed 16GT/s"},
        {R"("device_id":"0x6320","root_port":{"max_speed":3})", "Speed 8GT/s"},
        {R"("device_id":"0x61b7","pcie":{"max_speed":2})", "Speed 5GT/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        if (host)
            output_of([] { drv_smn_reinit(); });
        open_host(c.card);
        RunResult r = host->run({"/usr/bin/lspci", "-n", "-vv", "-A", "linux-sysfs", "-O",
                                 "sysfs.path=" + host->path("sys/bus/pci")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("overdriven"), std::string::npos) << r.out;
        size_t n = 0;
        for (size_t at = r.out.find("LnkSta:"); at != std::string::npos; at = r.out.find("LnkSta:", at + 1)) {
            EXPECT_EQ(r.out.compare(at, 8 + std::strlen(c.speed), std::string("LnkSta:\t") + c.speed), 0)
                << r.out.substr(at, 40);
            ++n;
        }
        EXPECT_EQ(n, 4u);   // root port, the card's two ports, the endpoint
    }
}

}  // namespace

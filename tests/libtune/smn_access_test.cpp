// Register access through the PCIe window of a virtual card.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "simfixture.h"

using testsupport::SimLibrary;

namespace {

class SmnAccess : public SimLibrary {
protected:
    // Runs body(k) in two child processes k = 0, 1, each with the library started
    // afresh, and expects both to end with status 0 (`fault` says what 1 means).
    void in_two_processes(const std::function<int(int)>& body, const char* fault)
    {
        drv_smn_reinit();
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            kids[k] = fork();
            ASSERT_GE(kids[k], 0);
            if (kids[k] == 0) {
                std::freopen("/dev/null", "w", stdout);
                plat::reset_for_tests();
                if (drv_smn_init() != 0)
                    _exit(3);
                const int status = body(k);
                drv_smn_reinit();
                _exit(status);
            }
        }
        for (pid_t kid : kids) {
            int st = 0;
            waitpid(kid, &st, 0);
            EXPECT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), 0) << fault;
        }
        // Restart so TearDown has something to release.
        output_of([] { drv_smn_init(); });
    }
};

TEST_F(SmnAccess, ByteLanesOfNarrowAccesses)
{
    open();
    ASSERT_EQ(init_result, 0) << init_out;
    struct Case {
        const char* what;
        uint32_t addr;
        int width;
        uint32_t value;       // written when write, else expected read
        bool write;
        uint32_t word_after;  // the word at addr & ~3 afterwards
    };
    const Case cases[] = {
        {"8-bit read of lane 3", 0x1003, 1, 0x11, false, 0x11223344},
        {"8-bit read of lane 0", 0x1000, 1, 0x44, false, 0x11223344},
        {"16-bit read of lane 2", 0x1002, 2, 0x1122, false, 0x11223344},
        {"16-bit read of lane 0", 0x1000, 2, 0x3344, false, 0x11223344},
        {"16-bit write of lane 2", 0x1002, 2, 0xBEEF, true, 0xBEEF3344},
        {"16-bit write of lane 0", 0x1000, 2, 0xBEEF, true, 0x1122BEEF},
        {"8-bit write of lane 1", 0x1001, 1, 0xA5, true, 0x1122A544},
        {"8-bit write of lane 3", 0x1003, 1, 0xA5, true, 0xA5223344},
        {"32-bit write", 0x1000, 4, 0xCAFEF00D, true, 0xCAFEF00D},
    };
    for (const Case& c : cases) {
        smn_write32(0x1000, 0x11223344);
        if (c.write) {
            if (c.width == 1)
                smn_write8(c.addr, uint8_t(c.value));
            else if (c.width == 2)
                smn_write16(c.addr, uint16_t(c.value));
            else
                smn_write32(c.addr, c.value);
        } else {
            const uint32_t got = c.width == 1 ? smn_read8(c.addr) : smn_read16(c.addr);
            EXPECT_EQ(got, c.value) << c.what;
        }
        EXPECT_EQ(smn_read32(0x1000), c.word_after) << c.what;
    }
    // The store behind the window is what zelsim sees.
    EXPECT_EQ(host->peek("0", 0x1000), 0xCAFEF00Du);
}

TEST_F(SmnAccess, AccessGoesToTheCurrentAdapter)
{
    open(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:81:00.0"}]})");
    ASSERT_EQ(init_result, 0) << init_out;
    drv_smn_set_current_adapter(1);
    smn_write32(0x2000, 0x81);
    drv_smn_set_current_adapter(0);
    smn_write32(0x2000, 0x03);
    EXPECT_EQ(host->peek("0000:03:00.0", 0x2000), 0x03u);
    EXPECT_EQ(host->peek("0000:81:00.0", 0x2000), 0x81u);
}

TEST_F(SmnAccess, FailedReadOfUnmappedAdapter)
{
    open(R"({"cards":[{"bus":"0000:03:00.0","bar_mappable":false},{"bus":"0000:81:00.0"}]})");
    // Only the last adapter's mapping decides the start-up result.
    ASSERT_EQ(init_result, 0) << init_out;
    drv_smn_set_current_adapter(0);
    uint32_t v = 0;
    const std::string out = testsupport::mask_lines(output_of([&] { v = smn_read32(0x1000); }));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(out,
              "[ERROR]: PCIESmnAccess(),N: \tERROR: ZEL adapter_0 bar maped failed!\n"
              "[ERROR]: SmnRead(),N: SMN read register Failed\n"
              "[ERROR]: SmnRead32(),N: SMN read register Failed\n");
    uint16_t v16 = 1;
    output_of([&] { v16 = smn_read16(0x1000); });
    EXPECT_EQ(v16, 0);
}

TEST_F(SmnAccess, UnmappableLastAdapterGivesPositiveResult)
{
    open(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:81:00.0","bar_mappable":false}]})");
    EXPECT_GT(init_result, 0);
    EXPECT_NE(init_out.find("adapter_1 map MMIO_BAR Failed"), std::string::npos) << init_out;
}

// The window's index register is one per card for all processes, so an index
// written by another user between our index write and data read would show.
TEST_F(SmnAccess, IndexRegisterIsSharedBetweenUsers)
{
    open();
    ASSERT_EQ(init_result, 0);
    host->poke("0", 0x100, 0xAAAA);
    host->poke("0", 0x200, 0xBBBB);
    auto& p = plat::get();
    plat::PciDev d1 = p.pci_find(0, 3, 0, 0);
    std::unique_ptr<plat::Window> w1, w2;
    ASSERT_EQ(p.pci_map_bar5(d1, w1), 0);
    ASSERT_EQ(p.pci_map_bar5(d1, w2), 0);
    w1->write32(0x30, 0x100);
    w2->write32(0x30, 0x200);
    EXPECT_EQ(w1->read32(0x34), 0xBBBBu);
}

// Two processes reading their own register through the same window in a tight
// loop: the bus lock must keep every index/data pair together.
TEST_F(SmnAccess, TwoProcessesNeverSeeTornPairs)
{
    open();
    ASSERT_EQ(init_result, 0);
    host->poke("0", 0x1000, 0x1000);
    host->poke("0", 0x2000, 0x2000);
    in_two_processes(
        [](int k) {
            const uint32_t mine = k ? 0x2000 : 0x1000;
            int torn = 0;
            for (int i = 0; i < 20000; ++i)
                torn += smn_read32(mine) != mine;
            return torn ? 1 : 0;
        },
        "a process saw another's register");
}

// Two processes writing their own byte of one word: each narrow write reads the
// word and writes it back merged, and the bus lock must hold across both, or
// one process writes back a stale copy of the other's byte.
TEST_F(SmnAccess, NarrowWritesOfTwoProcessesNeverUndoEachOther)
{
    open();
    ASSERT_EQ(init_result, 0);
    host->poke("0", 0x3000, 0);
    constexpr int ROUNDS = 5000;
    in_two_processes(
        [](int k) {
            int lost = 0;
            for (int i = 1; i <= ROUNDS; ++i) {
                smn_write8(0x3000 + k, uint8_t(i));
                lost += smn_read8(0x3000 + k) != uint8_t(i);
            }
            return lost ? 1 : 0;
        },
        "a byte written was undone by the other process");
    EXPECT_EQ(host->peek("0", 0x3000), uint32_t(ROUNDS & 0xFF) * 0x0101u);
}

TEST_F(SmnAccess, ModeOutsideBothBackendsIsReported)
{
    // Before start-up no mode is chosen.
    testsupport::VirtualHost h;
    h.use_in_process();
    const std::string out = testsupport::mask_lines(output_of([] { EXPECT_EQ(smn_read32(0x10), 0u); }));
    EXPECT_EQ(out, "[ERROR]: smn_read32(),N: Not Support SMN Access Mode: 0\n");
}

}  // namespace

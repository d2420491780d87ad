// Card reset through the driver's recovery entry or the firmware registers, and
// the host reboot.
#include <unistd.h>

#include "fw_fixture.h"
#include "models/card_reset.h"
#include "reset.h"

namespace {

using Reset = FwSim;

const std::string dashes = std::string(64, '-') + "\n\n";

TEST_F(Reset, DriverResetPrintsCardNumberAndRecoversOnce)
{
    start(R"({"cards":[{"drm_card":5}]})");
    const std::string out = output_of([] { EXPECT_EQ(process_zel_reset_board(0), 0); });
    EXPECT_EQ(out, "---------------- Reset ZEL0 Start -------------\n"
                   "Driver reset ZEL device(dieid:0, bus_path_idx:5)...\n"
                   "[SUCCESS]: Reset process Complete. Reset ZEL card success!\n" + dashes);
    const sim::ResetCounts c = sim::reset_counts(card());
    EXPECT_EQ(c.gpu_recoveries, 1u);
    EXPECT_EQ(c.reset_requests, 0u);
    EXPECT_EQ(c.mp1_resets, 0u);
}

// The second card's recovery entry is its own: only that card is recovered.
TEST_F(Reset, DriverResetOfSecondCardTouchesOnlyIt)
{
    start(R"({"cards":[{"drm_card":1},{"drm_card":3}]})");
    const std::string out = output_of([] { process_zel_reset_board(1); });
    EXPECT_NE(out.find("Driver reset ZEL device(dieid:1, bus_path_idx:3)...\n"), std::string::npos);
    EXPECT_EQ(sim::reset_counts(card(0)).gpu_recoveries, 0u);
    EXPECT_EQ(sim::reset_counts(card(1)).gpu_recoveries, 1u);
}

// An entry that cannot be read must not be reported as a successful reset.
TEST_F(Reset, UnreadableRecoveryEntryIsNotASuccess)
{
    start(R"({"cards":[{"drm_card":2}]})");
    ASSERT_EQ(unlink(vh_->path("sys/kernel/debug/dri/2/amdgpu_gpu_recover").c_str()), 0);
    const std::string out = output_of([] { process_zel_reset_board(0); });
    EXPECT_EQ(out.find("[SUCCESS]"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR]: process_zel_reset_board(),N: Driver recovery entry not read. Reset ZEL card Failed!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(sim::reset_counts(card()).gpu_recoveries, 0u);
}

TEST_F(Reset, RegisterResetWithoutDriver)
{
    struct Row {
        const char* name;
        const char* card;   // card configuration entries
        int dots;
        bool done;
    } rows[] = {
        {"done on the third poll", R"("reset":{"done_after_polls":3})", 3, true},
        // A flag still set from an earlier reset must not count as this one.
        {"flag left set", R"("reset":{"done_after_polls":3},"registers":{"0x03b10a68":1})", 3, true},
        {"done on the last poll", R"("reset":{"done_after_polls":20})", 20, true},
        {"one poll too late", R"("reset":{"done_after_polls":21})", 20, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        start(std::string(R"({"cards":[{)") + r.card + "}]}");
        const std::string out = output_of([] { EXPECT_EQ(process_zel_reset_board(0), 0); });
        EXPECT_EQ(out, "---------------- Reset ZEL0 Start -------------\n"
                       "Smn reset ZEL board(dieid:0):\n"
                       "Reset MP1 by MP0 success!\n" +
                           std::string(size_t(r.dots), '.') +
                           (r.done ? "\nSmn reset ZEL board successful! \n"
                                   : "\n[ERROR]: smn_reset_board(),N: Wait vbios reset done timeout!\n") +
                           dashes);
        const sim::ResetCounts c = sim::reset_counts(card());
        EXPECT_EQ(c.mp1_resets, 1u);
        EXPECT_EQ(c.reset_requests, 1u);
        EXPECT_EQ(c.resets_done, r.done ? 1u : 0u);
        EXPECT_EQ(c.gpu_recoveries, 0u);
        // MP1's reset bit ends up cleared again.
        EXPECT_EQ(card().peek(MP1_RESET_CNTL) & MP1_RESET_BIT, 0u);
        TearDown();
    }
}

TEST_F(Reset, FirmwareThatNeverComesBackGivesTwentyDotsAndTimeout)
{
    start(R"({"cards":[{"reset":{"never_done":true}}]})");
    const std::string out = output_of([] { process_zel_reset_board(0); });
    EXPECT_EQ(out, "---------------- Reset ZEL0 Start -------------\n"
                   "Smn reset ZEL board(dieid:0):\n"
                   "Reset MP1 by MP0 success!\n" +
                       std::string(20, '.') +
                       "\n[ERROR]: smn_reset_board(),N: Wait vbios reset done timeout!\n" + dashes);
}

// An MP1 reset that MP0 does not carry out stops the register path: no reset
// request. Which step failed shows in the message. A read of the reset control that
// failed ends it before any write: the value to write back is not known.
TEST_F(Reset, Mp1FailureStopsRegisterPath)
{
    const std::string timeout = "[ERROR]: action_loadfw_struct(),N: VBIOS not support, 501 ms timeout!\n";
    constexpr uint32_t before = 0x00000010;
    struct Row {
        const char* config;   // top-level keys and the card's mp0 entry
        std::string lines;
        uint32_t after;       // the MP1 reset control afterwards
    } rows[] = {
        {R"("mp0":{"never_finishes":true})", timeout + "[ERROR]: reset_mp1_via_mp0(),N: Reset MP1 Failed!\n", before},
        {R"("mp0":{"hang_after_loads":1})", timeout + "[ERROR]: reset_mp1_via_mp0(),N: Reset MP1 Failed!\n", before},
        {R"("mp0":{"hang_after_loads":2})", timeout + "[ERROR]: reset_mp1_via_mp0(),N: Reset MP1 failed!\n",
         before | MP1_RESET_BIT},
        // The read cannot hand MP0 its result buffer; the writes would work.
        {R"("phys_addr_fails":[1])", "[ERROR]: reset_mp1_via_mp0(),N: Reset MP1 Failed!\n", before},
        {R"("phys_addr_fails":[2])", "[ERROR]: reset_mp1_via_mp0(),N: Reset MP1 Failed!\n", before},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config);
        const std::string cfg = r.config;
        const bool top = cfg.starts_with(R"("phys)");
        char reg[64];
        std::snprintf(reg, sizeof reg, R"("registers":{"0x%x":"0x%x"})", MP1_RESET_CNTL, before);
        start(std::string("{") + (top ? cfg + "," : "") + R"("cards":[{"device_id":"0x6210",)" + reg +
              (top ? "" : "," + cfg) + "}]}");
        const std::string out = output_of([] { process_zel_reset_board(0); });
        EXPECT_EQ(out, "---------------- Reset ZEL0 Start -------------\n"
                       "Smn reset ZEL board(dieid:0):\n" +
                           r.lines + dashes);
        EXPECT_EQ(sim::reset_counts(card()).reset_requests, 0u);
        EXPECT_EQ(card().peek(MP1_RESET_CNTL), r.after);
        if (r.after == before) {
            EXPECT_EQ(sim::reset_counts(card()).mp1_resets, 0u);
        }
        TearDown();
    }
}

TEST_F(Reset, RebootGoesToTheRebootCommand)
{
    start();
    const std::string out = output_of([] { EXPECT_EQ(zel_system_reboot(), 0); });
    EXPECT_EQ(out, "---------------- System reboot Start ------------- \n");
    EXPECT_EQ(testsupport::read_file(vh_->path("var/log/reboot_requests")), "reboot\n");
}

}  // namespace

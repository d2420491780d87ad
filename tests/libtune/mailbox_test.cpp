// SMU message mailbox and MP0 register mailbox against the firmware models.
#include <cstring>

#include "fw_fixture.h"
#include "models/mp0_mailbox.h"
#include "models/smu_mailbox.h"
#include "platform/platform.h"

namespace {

using Mailbox = FwSim;

// The card model's pmfw_version comes back in the argument register after message 2 is answered,
// and a success prints nothing.
TEST_F(Mailbox, AnsweredMessageLeavesResultInArgumentRegister)
{
    start(R"({"cards":[{"pmfw_version":"0x030401"}]})");
    std::string out = output_of([] { EXPECT_EQ(send_smu_msg(2, 0), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(smn_read32(SMU_ARG_REG), 0x030401u);
}

TEST_F(Mailbox, FirmwareThatNeverAnswersGivesMinusTwoSilently)
{
    // Two ways of getting no answer: a card whose SMU answers no message ("*": "none") and one
    // whose firmware is not running. Both return -2 with no output, unlike an error answer, which
    // returns -1 and prints.
    for (const char* card : {R"("smu":{"*":"none"})", R"("pmfw_running":false)"}) {
        SCOPED_TRACE(card);
        start(std::string(R"({"cards":[{)") + card + "}]}");
        std::string out = output_of([] {
            EXPECT_EQ(send_smu_msg(0x50, 0), -2);
            EXPECT_EQ(send_smu_msg(2, 0), -2);
        });
        EXPECT_EQ(out, "");
        // Ends this card before the next start, so each case begins from a fresh model; the
        // fixture still tears down after the last one.
        TearDown();
    }
    // The unit mailbox of a stopped firmware is silent too.
    start(R"({"cards":[{"pmfw_running":false}]})");
    EXPECT_EQ(output_of([] { EXPECT_EQ(send_unit_msg(2, 0), -2); }), "");
}

// A firmware may answer as late as the last of the 1000 polls; one poll later is
// no answer.
TEST_F(Mailbox, AnswerOnTheLastPollStillCounts)
{
    // Traces the poll limit: an answer after 1000 polls gives 0, an answer after 1001 gives -2.
    // The SMU and unit mailboxes share that limit.
    struct Row {
        int polls, result;
    } rows[] = {{1000, 0}, {1001, -2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.polls);
        start(R"({"cards":[{"pmfw_answer_after_polls":)" + std::to_string(r.polls) + "}]}");
        EXPECT_EQ(output_of([&] {
                      EXPECT_EQ(send_smu_msg(2, 0), r.result);
                      EXPECT_EQ(send_unit_msg(2, 0), r.result);
                  }),
                  "");
        TearDown();
    }
}

// The card answers 0x50 with 0xfe, so send_smu_msg returns -1. wait_pmfw_done prints the raw
// answer and the sender prints the command it sent.
TEST_F(Mailbox, ErrorAnswerPrintsBothLines)
{
    start(R"({"cards":[{"smu":{"0x50":"0xfe"}}]})");
    std::string out = output_of([] { EXPECT_EQ(send_smu_msg(0x50, 0), -1); });
    EXPECT_EQ(out, "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0xfe\n"
                   "[ERROR]: send_smu_msg(),N: CMD=0x50,MSG=31\n");
    // Other messages are still answered.
    EXPECT_EQ(send_smu_msg(2, 0), 0);
}

TEST_F(Mailbox, UnitMailboxErrorNamesItsOwnSender)
{
    // The unit answer is given in decimal (7) and printed as 0x7; the second line names
    // send_unit_msg rather than send_smu_msg.
    start(R"({"cards":[{"unit_mailbox":{"2":7}}]})");
    std::string out = output_of([] { EXPECT_EQ(send_unit_msg(2, 0), -1); });
    EXPECT_EQ(out, "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0x7\n"
                   "[ERROR]: send_unit_msg(),N: CMD=0x2,MSG=42\n");
}

// fw_struct_load_cmd takes only the size, so each structure's load command follows from its size.
// Bytes 16 to 19 hold the tag "0BAR" and bytes 20 to 23 hold the size minus 256, e.g. 676 - 256 =
// 420 and 584 - 256 = 328.
TEST(FwStructs, HeaderSizesAndLoadCommands)
{
    struct Row {
        const fw_struct& s;
        uint32_t size, load_cmd;
    } rows[] = {
        {fw_struct_tn5200(false), 676, 0x81520000},
        {fw_struct_tn5200(true), 612, 0x81320000},
        {fw_struct_default(), 584, 0x81240000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        EXPECT_EQ(r.s.size, r.size);
        EXPECT_EQ(fw_struct_load_cmd(r.s.size), r.load_cmd);
        EXPECT_EQ(std::memcmp(r.s.data + 16, "0BAR", 4), 0);
        uint32_t body = 0;
        std::memcpy(&body, r.s.data + 20, 4);
        EXPECT_EQ(body, r.size - 256);
    }
}

// The structure follows the device ID (and the flash program's build).
TEST_F(Mailbox, StructureChosenByDeviceId)
{
    // The load commands match the table above: 0x6320 and 0x6310 load the 676-byte structure, or
    // the 612-byte one in the kaflash build. The other devices, in either build, load the 584-byte
    // default.
    struct Row {
        const char* device;
        bool kaflash;
        uint32_t load_cmd;
    } rows[] = {
        {"0x6320", false, 0x81520000}, {"0x6310", false, 0x81520000}, {"0x6210", false, 0x81240000},
        {"0x61b7", false, 0x81240000}, {"0x6320", true, 0x81320000},  {"0x6410", true, 0x81240000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.device) + (r.kaflash ? " kaflash" : ""));
        // The register is preset, so a secure read that returns 0x00080000 shows the load
        // completed.
        start(std::string(R"({"cards":[{"device_id":")") + r.device +
              R"(","registers":{"0x030101c0":"0x00080000"}}]})");
        mailbox_set_kaflash_build(r.kaflash);
        EXPECT_EQ(fw_read(0x030101C0, FW_OP_READ_SECURE), 0x00080000u);
        const sim::Mp0Load load = sim::mp0_last_load(card());
        EXPECT_EQ(load.load_cmd, r.load_cmd);
        EXPECT_EQ(load.outcome, sim::Mp0Outcome::done);
        // MP0 clears the load command once a load is done.
        EXPECT_EQ(smn_read32(MP0_LOAD_CMD), 0u);
        TearDown();
    }
}

TEST_F(Mailbox, FwWriteChangesTheRegisterOnTheCard)
{
    start();
    // peek reads the model directly, so it shows that the write went through MP0 to the card and
    // not just to a cache.
    EXPECT_EQ(fw_write(0x00012340, 0xCAFE0001, FW_OP_WRITE), 0);
    EXPECT_EQ(card().peek(0x00012340), 0xCAFE0001u);
    EXPECT_EQ(fw_read(0x00012340, FW_OP_READ), 0xCAFE0001u);
}

// kaflash's fw_read leaves the value register as the last write left it.
TEST_F(Mailbox, KaflashReadKeepsValueRegister)
{
    // In the kaflash build MP0_VALUE keeps the 0x1234 written here. In the other build, fw_read
    // leaves 1 there.
    start();
    smn_write32(MP0_VALUE, 0x1234);
    mailbox_set_kaflash_build(true);
    fw_read(0x00012340, FW_OP_READ);
    EXPECT_EQ(smn_read32(MP0_VALUE), 0x1234u);
    mailbox_set_kaflash_build(false);
    fw_read(0x00012340, FW_OP_READ);
    EXPECT_EQ(smn_read32(MP0_VALUE), 1u);
}

// With MP0 never finishing, fw_read returns 0xFFFFFFFF and fw_write returns -1 without touching
// the card. Only TN-5200 devices add a line naming the structure size.
TEST_F(Mailbox, Mp0ThatNeverFinishesTimesOut)
{
    const std::string timeout = "[ERROR]: action_loadfw_struct(),N: VBIOS not support, 501 ms timeout!\n";
    struct Row {
        const char* device;
        bool kaflash;
        std::string read_out, write_out;
    } rows[] = {
        {"0x6320", false, timeout + "[ERROR]: fw_read(),N: load TN-5200 fw size:676\n",
         timeout + "[ERROR]: fw_write(),N: load TN-5200 fw size:676\n"},
        // The flash program's build loads (and names) its shorter structure.
        {"0x6320", true, timeout + "[ERROR]: fw_read(),N: load TN-5200 fw size:612\n",
         timeout + "[ERROR]: fw_write(),N: load TN-5200 fw size:612\n"},
        {"0x6210", false, timeout, timeout},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.device) + (r.kaflash ? " kaflash" : ""));
        start(std::string(R"({"cards":[{"device_id":")") + r.device + R"(","mp0":{"never_finishes":true}}]})");
        mailbox_set_kaflash_build(r.kaflash);
        uint32_t v = 0;
        EXPECT_EQ(output_of([&] { v = fw_read(0x030101C0, FW_OP_READ_SECURE); }), r.read_out);
        EXPECT_EQ(v, 0xFFFFFFFFu);
        EXPECT_EQ(output_of([] { EXPECT_EQ(fw_write(0x00012340, 5, FW_OP_WRITE), -1); }), r.write_out);
        EXPECT_EQ(card().peek(0x00012340), 0u);
        TearDown();
    }
}

// MP0 may clear the load command as late as the 501st poll.
TEST_F(Mailbox, Mp0FinishingOnTheLastPollStillCounts)
{
    // 501 polls is the limit named in the timeout message. The default card loads the 676-byte
    // structure, as the second error line of the 502 row shows.
    struct Row {
        int polls;
        uint32_t value;
        const char* out;
    } rows[] = {
        {501, 0x00080000, ""},
        {502, 0xFFFFFFFF,
         "[ERROR]: action_loadfw_struct(),N: VBIOS not support, 501 ms timeout!\n"
         "[ERROR]: fw_read(),N: load TN-5200 fw size:676\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.polls);
        start(R"({"cards":[{"registers":{"0x038101c0":"0x00080000"},"mp0":{"finish_after_polls":)" +
              std::to_string(r.polls) + "}}]}");
        uint32_t v = 0;
        EXPECT_EQ(output_of([&] { v = fw_read(0x038101C0, FW_OP_READ_SECURE); }), r.out);
        EXPECT_EQ(v, r.value);
        TearDown();
    }
}

// MP0 is handed physical addresses, the host's frames: a process's own virtual
// address is none, and is refused even in the process it belongs to (a process that
// serves a card for another, the JTAG console, reads the issuer's frames instead).
TEST_F(Mailbox, Mp0TakesOnlyTheHostsFrames)
{
    // A normal read first checks the model works and leaves a load command to reuse below.
    start();
    card().poke(0x00012340, 0x5A5A);
    EXPECT_EQ(fw_read(0x00012340, FW_OP_READ), 0x5A5Au);
    EXPECT_EQ(sim::mp0_last_load(card()).outcome, sim::Mp0Outcome::done);
    alignas(4096) static uint8_t page[4096];
    std::memcpy(page, fw_struct_tn5200(false).data, 676);
    uint32_t result = 0;
    // Raw virtual addresses of this process, written where MP0 expects physical ones.
    const uint64_t raw_page = reinterpret_cast<uint64_t>(page);
    const uint64_t raw_result = reinterpret_cast<uint64_t>(&result);
    smn_write32(MP0_STRUCT_LO, uint32_t(raw_page));
    smn_write32(MP0_STRUCT_HI, uint32_t(raw_page >> 32));
    smn_write32(MP0_RESULT_LO, uint32_t(raw_result));
    smn_write32(MP0_RESULT_HI, uint32_t(raw_result >> 32));
    smn_write32(MP0_LOAD_ARM, 1);
    smn_write32(MP0_LOAD_CMD, sim::mp0_last_load(card()).load_cmd);
    // MP0 refuses the buffer and never writes the result, so it stays 0.
    EXPECT_EQ(sim::mp0_last_load(card()).outcome, sim::Mp0Outcome::bad_buffer);
    EXPECT_EQ(result, 0u);
}

// MP0 refuses a structure whose header does not match its size: the load never
// finishes, as with a VBIOS that does not know the mailbox.
TEST_F(Mailbox, Mp0RefusesBrokenStructure)
{
    start();
    std::vector<uint8_t> bad(fw_struct_tn5200(false).data, fw_struct_tn5200(false).data + 676);
    // Byte 16 is the first byte of the "0BAR" tag. Changing it gives bad_header, and to the caller
    // this looks the same as a timeout.
    bad[16] = 'X';
    const fw_struct broken{"broken", bad.data(), 676};
    EXPECT_EQ(output_of([&] { EXPECT_EQ(action_loadfw_struct(broken), -1); }),
              "[ERROR]: action_loadfw_struct(),N: VBIOS not support, 501 ms timeout!\n");
    EXPECT_EQ(sim::mp0_last_load(card()).outcome, sim::Mp0Outcome::bad_header);

    // The default structure is not one a TN-5200 takes.
    EXPECT_EQ(output_of([] { action_loadfw_struct(fw_struct_default()); }),
              "[ERROR]: action_loadfw_struct(),N: VBIOS not support, 501 ms timeout!\n");
    EXPECT_EQ(sim::mp0_last_load(card()).outcome, sim::Mp0Outcome::bad_size);
}

// MP0 takes the structure from the start of a page and knows three operations;
// anything else leaves the load pending, like a VBIOS without the mailbox.
TEST_F(Mailbox, Mp0TakesAlignedPagesAndKnownOperationsOnly)
{
    struct Row {
        const char* name;
        uint32_t page_offset;
        uint32_t operation;
        sim::Mp0Outcome outcome;
    } rows[] = {
        {"read", 0, FW_OP_READ, sim::Mp0Outcome::done},
        {"secure read", 0, FW_OP_READ_SECURE, sim::Mp0Outcome::done},
        {"write", 0, FW_OP_WRITE, sim::Mp0Outcome::done},
        {"structure off the page start", 0x10, FW_OP_READ, sim::Mp0Outcome::unaligned},
        {"operation 0", 0, 0, sim::Mp0Outcome::bad_operation},
        {"operation 4", 0, 4, sim::Mp0Outcome::bad_operation},
    };
    start();
    const fw_struct& s = fw_struct_tn5200(false);
    std::vector<uint8_t> mem(3 * 4096);
    // Rounds up to the next 4096 boundary, e.g. an address of 0x1001 becomes 0x2000. Three pages
    // leave more than a full page after rounding, so offset 0x10 plus 676 bytes still fits.
    uint8_t* page = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mem.data()) + 4095) & ~uintptr_t(4095));
    uint32_t result = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears what the previous row copied, so a structure left at another offset cannot be
        // read.
        std::fill(page, page + 4096, 0);
        std::memcpy(page + r.page_offset, s.data, s.size);
        uint64_t page_phys = 0, result_phys = 0;
        // Translates to host frames, the only addresses MP0 takes.
        ASSERT_EQ(plat::get().phys_addr(page + r.page_offset, &page_phys), 0);
        ASSERT_EQ(plat::get().phys_addr(&result, &result_phys), 0);
        // Writing 0 to MP0_LOAD_CMD before the real command clears the register first. A refused
        // row leaves its command pending, as the check below shows.
        const std::pair<uint32_t, uint64_t> writes[] = {
            {MP0_REG_ADDR_LO, 0x00012340}, {MP0_REG_ADDR_HI, 0},
            {MP0_OPCODE, r.operation},     {MP0_VALUE, 0x77},
            {MP0_RESULT_LO, result_phys},  {MP0_RESULT_HI, result_phys >> 32},
            {MP0_STRUCT_LO, page_phys},    {MP0_STRUCT_HI, page_phys >> 32},
            {MP0_LOAD_ARM, 1},             {MP0_LOAD_CMD, 0},
            {MP0_LOAD_CMD, fw_struct_load_cmd(s.size)},
        };
        for (const auto& [reg, value] : writes)
            smn_write32(reg, static_cast<uint32_t>(value));
        EXPECT_EQ(sim::mp0_last_load(card()).outcome, r.outcome);
        // The load command reads zero only for a load that finished.
        EXPECT_EQ(smn_read32(MP0_LOAD_CMD) == 0, r.outcome == sim::Mp0Outcome::done);
    }
    // Only the write row stores 0x77; the read rows and the refused loads leave the register
    // unchanged.
    EXPECT_EQ(card().peek(0x00012340), 0x77u);  // the write reached the card
}

}  // namespace

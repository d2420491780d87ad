// SPI flash access against the controller and flash chip model.
#include <random>

#include "fw_fixture.h"
#include "models/smu_mailbox.h"
#include "models/spi_controller.h"

namespace {

using Flash = FwSim;

// Returns n bytes from a Mersenne Twister seeded with seed, keeping the low byte of each draw. The
// same seed always gives the same bytes, so a check can compare against data it made itself.
// Callers pass different seeds so that different images differ.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

// Takes the SPI bus from the power-management firmware, as every flash job does
// before its first flash command (the fixture hands it back).
void hold_bus()
{
    // ASSERT_EQ inside a void helper returns only from this helper. A refused claim is recorded as
    // a failure, but the calling test carries on with its next flash command.
    ASSERT_EQ(drv_spi_bus_req(), 0);
}

// The path every flash job starts with: the bus taken, the chip reset, the clock set.
void prepare()
{
    // The bus is claimed first because flash commands sent while the firmware owns the bus are
    // logged as misuse (see FlashInfoAndTheBusClaim). The chip reset and clock divider follow.
    hold_bus();
    flash_reset();
    flash_set_clock_divider(3);
}

// Erases the whole image area in 64 KiB blocks, programs it, drops write enable and reads it back,
// with no output allowed. The first 0x2000 bytes are then read again through the indirect and
// mapped paths. The model's own store is compared last, so a read path cannot hide a bad program.
TEST_F(Flash, RoundTripOfImageThroughEveryReadPath)
{
    start();
    const std::vector<uint8_t> image = random_bytes(FLASH_IMAGE_SIZE, 1);
    std::vector<uint8_t> back(FLASH_IMAGE_SIZE);
    // output_of captures what the library prints. An ASSERT in the lambda leaves only the lambda,
    // so the checks below still run.
    std::string out = output_of([&] {
        prepare();
        ASSERT_EQ(flash_erase_blocks(0, FLASH_IMAGE_SIZE, FLASH_OP_BE64K, 0x10000), 0);
        ASSERT_EQ(flash_program(image.data(), 0, FLASH_IMAGE_SIZE), 0);
        flash_write_disable();
        ASSERT_EQ(flash_read(back.data(), 0, FLASH_IMAGE_SIZE), 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(back == image);

    // Both buffers cover only the first 0x2000 bytes. The checks compare that prefix of the image.
    std::vector<uint8_t> indirect(0x2000), mapped(0x2000);
    flash_read_indirect(indirect.data(), uint32_t(indirect.size()));
    flash_read_mapped(mapped.data(), uint32_t(mapped.size()));
    EXPECT_TRUE(std::equal(indirect.begin(), indirect.end(), image.begin()));
    EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), image.begin()));

    // flash_contents reads the chip model directly, not through any library read path.
    const std::vector<uint8_t> chip = sim::flash_contents(card());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
    // The first byte past the image must still read 0xFF, so neither the erase nor the program
    // touched anything beyond FLASH_IMAGE_SIZE.
    EXPECT_EQ(chip[FLASH_IMAGE_SIZE], 0xFF);
}

// A program only clears bits (NOR): programming over data without an erase ANDs.
TEST_F(Flash, ProgramWithoutEraseOnlyClearsBits)
{
    start();
    prepare();
    // Worked example: 0xF0 programmed over 0xF0 stays 0xF0; then 0x3C over it gives 0xF0 & 0x3C =
    // 0x30, the value checked below.
    std::vector<uint8_t> a(256, 0xF0), b(256, 0x3C), back(256);
    flash_program(a.data(), 0x1000, 256);
    flash_program(b.data(), 0x1000, 256);
    flash_read(back.data(), 0x1000, 256);
    EXPECT_EQ(back, std::vector<uint8_t>(256, 0x30));
}

// Only whole 256-byte pages are programmed and any tail is dropped. Traced rows: 0x10000 gives 256
// pages; 300 gives 1 page, so bytes 256..299 stay 0xFF; 255 gives no page at all; 512 gives 2
// pages.
TEST_F(Flash, ProgramWritesWholePagesOnly)
{
    struct Row {
        uint32_t length, pages;
    } rows[] = {{0x10000, 256}, {300, 1}, {255, 0}, {512, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        // Each row gets a freshly started card and its own TearDown, so the counters and chip
        // contents never carry over between lengths.
        start();
        prepare();
        // The length doubles as the seed, so each row programs different data.
        const std::vector<uint8_t> data = random_bytes(r.length, r.length);
        // The page-program counter is cumulative, so the rows compare the difference before and
        // after the call.
        const uint32_t before = sim::flash_counts(card()).page_programs;
        EXPECT_EQ(flash_program(data.data(), 0x20000, r.length), 0);
        EXPECT_EQ(sim::flash_counts(card()).page_programs - before, r.pages);
        const std::vector<uint8_t> chip = sim::flash_contents(card());
        const uint32_t written = r.pages * 256;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + written, chip.begin() + 0x20000));
        // ASSERT stops at the first byte past the written pages that is not 0xFF, printing its
        // offset.
        for (uint32_t i = written; i < r.length; ++i)
            ASSERT_EQ(chip[0x20000 + i], 0xFF) << i;
        TearDown();
    }
}

// A length that is not a multiple of the page reads only what fits the buffer.
TEST_F(Flash, ReadOfOddLengthStaysInsideBuffer)
{
    // The claim alone is enough here because the chip is loaded through the model, not through an
    // erase or program.
    start();
    hold_bus();
    const std::vector<uint8_t> image = random_bytes(0x1000, 7);
    sim::flash_replace(card(), image);
    // The 64 guard bytes of 0xAB after the 300 requested bytes must survive the read. A read that
    // rounded 300 up to a whole page would overwrite them.
    std::vector<uint8_t> buf(300 + 64, 0xAB);
    flash_read(buf.data(), 0, 300);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 300, image.begin()));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 300, buf.end()), std::vector<uint8_t>(64, 0xAB));
    // The same guard check for the indirect path: a 7-byte request must leave byte 7 unchanged.
    std::vector<uint8_t> words(7 + 9, 0xAB);
    flash_read_indirect(words.data(), 7);
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + 7, image.begin()));
    EXPECT_EQ(words[7], 0xAB);
}

// The start is aligned down to a 64 KiB block, and the block count comes from the length rounded
// up. Traced: 0x0C1000 with length 0x10000 erases one block, 0x0C0000..0x0D0000, even though start
// plus length reaches 0x0D1000. Length 0x10001 erases two blocks, up to 0x0E0000. Length 0 erases
// nothing (from and to are both 0).
TEST_F(Flash, BlockEraseAlignsStartDown)
{
    struct Row {
        uint32_t start, length, erased_from, erased_to;
    } rows[] = {
        {0x0C1000, 0x10000, 0x0C0000, 0x0D0000},
        {0x0C1000, 0x10001, 0x0C0000, 0x0E0000},
        {0x0C0000, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        start();
        // The chip is filled with 0x00 before the job, so any erased byte shows as 0xFF.
        sim::flash_replace(card(), std::vector<uint8_t>(0x200000, 0x00));
        prepare();
        EXPECT_EQ(flash_erase_blocks(r.start, r.length, FLASH_OP_BE64K, 0x10000), 0);
        const std::vector<uint8_t> chip = sim::flash_contents(card());
        // Samples the first and last byte of every 4 KiB sector from 0x0A0000 to 0x100000. That
        // range covers both neighbours of the blocks under test.
        for (uint32_t a = 0x0A0000; a < 0x100000; a += 0x1000) {
            const bool erased = a >= r.erased_from && a < r.erased_to;
            ASSERT_EQ(chip[a], erased ? 0xFF : 0x00) << std::hex << a;
            ASSERT_EQ(chip[a + 0xFFF], erased ? 0xFF : 0x00) << std::hex << a;
        }
        TearDown();
    }
}

// Rows give the first status byte the card starts with, and whether unprotecting must write
// status. With 0x80 or 0x83 nothing is written; with 0x9c or 0x00 a write happens. No row may
// print anything.
TEST_F(Flash, UnprotectOnlyWhenBlocksAreProtected)
{
    struct Row {
        const char* status1;
        bool writes;
    } rows[] = {{"0x80", false}, {"0x83", false}, {"0x9c", true}, {"0x00", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status1);
        start(std::string(R"({"cards":[{"flash":{"status1":")") + r.status1 + R"("}}]})");
        hold_bus();
        // The command path is selected before the unprotect so its status commands reach the chip.
        drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
        EXPECT_EQ(output_of(drv_flash_enable_hardware_unprotected), "");
        // The status write goes through data word 0 = 0x80000000.
        EXPECT_EQ(card().peek(SPI_DATA) == 0x80000000u, r.writes);
        if (r.writes) {
            // After a write, status 1 is read back into data word 0. Bits 2 to 7 must then read
            // 0x80; the low two bits are masked out of the comparison.
            flash_exec(FLASH_OP_RDSR1, 0, SPI_CTRL_STATUS_IN);
            EXPECT_EQ(smn_read32(SPI_DATA) & 0xFC, 0x80u);
        }
        TearDown();
    }
}

// Protected blocks are left alone by an erase; the check after it says so.
TEST_F(Flash, EraseCheckCatchesProtectedFlash)
{
    // With this status byte the model ignores block erases. The chip is filled with 0x00 so the
    // failed erase leaves Buf[0]=0x0 for the check to report.
    start(R"({"cards":[{"flash":{"status1":"0x9c"}}]})");
    sim::flash_replace(card(), std::vector<uint8_t>(0x10000, 0x00));
    prepare();
    // area 3 with mode 0 is the request that reports a 64 KiB erase once it succeeds.
    flash_erase_request req;
    req.area = 3;
    EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_chip_erase(0, req), -1); }),
              "[ERROR]: flash_chip_erase(),N: Buf[0]=0x0 Erase Check failed!\n");
    // The model logs the ignored erase as misuse. allow_misuse is called after each misuse the
    // test expects.
    EXPECT_NE(vh_->misuse_log().find("spi_flash: 64 KiB block erase at 0x000000 in a protected block: ignored"),
              std::string::npos);
    vh_->allow_misuse();
    // After the unprotect the same erase works.
    std::string out = output_of([&] {
        drv_flash_enable_hardware_unprotected();
        EXPECT_EQ(flash_chip_erase(0, req), 0);
    });
    EXPECT_EQ(out, "erase 64 KB success!\n");
}

// The second status byte 0x01 makes every unprotect print the SRP1 warning. With LIBTUNE_LOG_LEVEL
// set, the same call also prints both status bytes.
TEST_F(Flash, Srp1Warning)
{
    start(R"({"cards":[{"flash":{"status1":"0x80","status2":"0x01"}}]})");
    hold_bus();
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    EXPECT_EQ(output_of(drv_flash_enable_hardware_unprotected), "[WARNING]: SRP1 is 1\n");
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    EXPECT_EQ(output_of(drv_flash_enable_hardware_unprotected),
              "[WARNING]: SRP1 is 1\nDEBUG: drv_flash_enable_hardware_unprotected(),N: "
              "flash st_b07: 0x80, st_b8f: 0x1\n");
    // Unset again so later tests get the default log output.
    unsetenv("LIBTUNE_LOG_LEVEL");
}

// The request fields in brace order are the area, a size-erase flag, image_write and a size in
// KiB. Traced: a size of 100 KiB rounds up to two 64 KiB blocks, 0x20000, reported as 128 KB. Size
// 0 erases 0x100000. The image write with mode 0 reports 1024 KB while only up to 0xC0000 must
// read 0xFF. Mode 2 erases 4 KiB sectors up to 0xC0000, reported as 768 KB.
TEST_F(Flash, ChipEraseSizesAndReports)
{
    struct Row {
        const char* name;
        int mode;
        flash_erase_request req;
        uint32_t erased_to;   // from address 0
        const char* out;
    } rows[] = {
        {"size erase 100 KiB", 3, {0, true, false, 100}, 0x20000, "erase 128 KB success!\n"},
        {"size erase unset", 3, {0, true, false, 0}, 0x100000, "erase 1024 KB success!\n"},
        {"header block", 3, {0, true, false, 64}, 0x10000, "erase 64 KB success!\n"},
        {"image write", 0, {0, false, true, 0}, 0xC0000, "erase 1024 KB success!\n"},
        {"4 KiB sectors", 2, {0, false, false, 0}, 0xC0000, "erase 768 KB success!\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        start();
        sim::flash_replace(card(), std::vector<uint8_t>(0x200000, 0x00));
        prepare();
        EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_chip_erase(r.mode, r.req), 0); }), r.out);
        const std::vector<uint8_t> chip = sim::flash_contents(card());
        // Only the boundary is checked: the last erased byte is 0xFF and the first byte after it
        // keeps 0x00.
        EXPECT_EQ(chip[r.erased_to - 1], 0xFF);
        EXPECT_EQ(chip[r.erased_to], 0x00);
        TearDown();
    }
}

// Area 1 with mode 0 erases one 64 KiB block at 0xC0000. The bytes just before and just after that
// block keep 0x00.
TEST_F(Flash, ChipEraseOfLogArea)
{
    start();
    sim::flash_replace(card(), std::vector<uint8_t>(0x200000, 0x00));
    prepare();
    flash_erase_request req;
    req.area = 1;
    EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_chip_erase(0, req), 0); }), "erase 64 KB success!\n");
    const std::vector<uint8_t> chip = sim::flash_contents(card());
    EXPECT_EQ(chip[0xBFFFF], 0x00);
    EXPECT_EQ(chip[0xC0000], 0xFF);
    EXPECT_EQ(chip[0xCFFFF], 0xFF);
    EXPECT_EQ(chip[0xD0000], 0x00);
}

// A chip that never leaves busy makes every call that waits on it return -1 after the busy
// message. The sector erase and the chip erase each add their own failure line after it.
TEST_F(Flash, FlashThatStaysBusyFailsProgramEraseAndReset)
{
    start(R"({"cards":[{"flash":{"stays_busy":true}}]})");
    hold_bus();
    // Commands sent while busy are refused by the model and logged as misuse, which is expected
    // here.
    vh_->allow_misuse();   // the chip refuses what comes while it is busy, and says so
    const std::string busy = "[ERROR]: flash_wait_busy(),N: wait flash busy failed\n";
    std::vector<uint8_t> page(256, 0);
    EXPECT_EQ(output_of([] { EXPECT_EQ(flash_reset(), -1); }), busy);
    EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_program(page.data(), 0, 256), -1); }), busy);
    EXPECT_EQ(output_of([] { EXPECT_EQ(flash_erase_blocks(0, 0x10000, FLASH_OP_BE64K, 0x10000), -1); }), busy);
    EXPECT_EQ(output_of([] { EXPECT_EQ(flash_erase_sector(0, 0x100000, 0x100), -1); }),
              busy + "[ERROR]: flash_erase_sector(),N: erase addr:0x100000 size: 64 KB failed\n");
    flash_erase_request req;
    req.image_write = true;
    EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_chip_erase(0, req), -1); }),
              busy + "[ERROR]: flash_chip_erase(),N: erase 1024 KB failed\n");
}

// Modes 1, 2, 3 and 5 are rejected with the error line before any command is sent. Only 0 and 4
// erase.
TEST_F(Flash, EraseSectorAcceptsModesZeroAndFourOnly)
{
    start();
    prepare();
    for (int mode : {1, 2, 3, 5})
        EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_erase_sector(mode, 0, 0x10000), -1); }),
                  "[ERROR]: flash_erase_sector(),N: Unkown erase_cmd\n");
    for (int mode : {0, 4})
        EXPECT_EQ(flash_erase_sector(mode, 0, 0x10000), 0);
}

// The chip only takes a command whose control word carries the address bytes and
// data the opcode needs; anything else is ignored (and still reported done), so a
// wrong control word in the flash layer shows as a flash left unchanged.
TEST_F(Flash, ChipIgnoresCommandsWithTheWrongControlWord)
{
    // Each row sends a write enable and then one command at 0x10000, and counts whether the model
    // acted. An ignored command still prints nothing, because the controller reports done. So the
    // effect shows only in the counters, the unchanged byte and the misuse log.
    struct Row {
        const char* name;
        uint32_t wren_ctrl;   // control word of the write enable before it
        uint8_t opcode;
        uint32_t ctrl;
        bool acts;
    } rows[] = {
        {"erase", 0, FLASH_OP_BE64K, SPI_CTRL_ERASE, true},
        {"erase without address", 0, FLASH_OP_BE64K, 0, false},
        {"erase with two address bytes", 0, FLASH_OP_BE64K, 0x20000, false},
        {"erase followed by data", 0, FLASH_OP_BE64K, 0x30001, false},
        {"write enable followed by data", 1, FLASH_OP_BE64K, SPI_CTRL_ERASE, false},
        {"program", 0, FLASH_OP_PP, SPI_CTRL_PAGE_OUT, true},
        {"program without address", 0, FLASH_OP_PP, 0x00100, false},
        {"program flagged as a read", 0, FLASH_OP_PP, 0x70100, false},
        {"read", 0, FLASH_OP_READ, SPI_CTRL_PAGE_IN, true},
        {"read not flagged as a read", 0, FLASH_OP_READ, 0x30100, false},
        {"read without address", 0, FLASH_OP_READ, 0x40100, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        start();
        sim::flash_replace(card(), std::vector<uint8_t>(0x20000, 0x00));
        prepare();
        const sim::FlashCounts before = sim::flash_counts(card());
        EXPECT_EQ(output_of([&] {
                      // wren_ctrl 1 gives the write enable a control word carrying data. The model
                      // then ignores the write enable, so the valid erase after it has no write
                      // enable to act on.
                      flash_exec(FLASH_OP_WREN, 0, r.wren_ctrl);
                      flash_exec(r.opcode, 0x10000, r.ctrl);
                  }),
                  "");
        const sim::FlashCounts after = sim::flash_counts(card());
        // The three counters are summed, so exactly one erase, program or page read counts as
        // acting, whichever the opcode is.
        const uint32_t acted = (after.erases - before.erases) + (after.page_programs - before.page_programs) +
                               (after.page_reads - before.page_reads);
        EXPECT_EQ(acted, r.acts ? 1u : 0u);
        if (!r.acts) {
            // A row that did not act must leave the 0x00 fill at 0x10000 and a misuse entry
            // starting with "spi_flash: ".
            EXPECT_EQ(sim::flash_contents(card())[0x10000], 0x00);
            EXPECT_NE(vh_->misuse_log().find("spi_flash: "), std::string::npos);
            vh_->allow_misuse();
        }
        TearDown();
    }
}

// Status registers read with more than one byte come back repeated, as the chip
// keeps shifting them out.
TEST_F(Flash, StatusRegisterRepeatsOverLongerReads)
{
    // Status 1 is 0x80 and status 2 is 0x02. The checks cover the four bytes of data word 0 and
    // the low two bytes of word 1, so the repeats fill every byte read.
    start(R"({"cards":[{"flash":{"status1":"0x80","status2":"0x02"}}]})");
    hold_bus();
    drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
    flash_exec(FLASH_OP_RDSR1, 0, 0x40006);
    EXPECT_EQ(smn_read32(SPI_DATA), 0x80808080u);
    EXPECT_EQ(smn_read32(SPI_DATA + 4) & 0xFFFF, 0x8080u);
    flash_exec(FLASH_OP_RDSR2, 0, 0x40004);
    EXPECT_EQ(smn_read32(SPI_DATA), 0x02020202u);
}

// The controller may report done on the last of 1000 polls and the chip may stay
// busy for 999 of the 1000 status polls; one more of either is a time-out.
TEST_F(Flash, WaitsLastUpToTheirLastPoll)
{
    // Rows pair a model setting with one operation. A controller done after 1000 polls is on time,
    // and 1001 only warns while the result stays 0. A chip busy for 999 status polls succeeds;
    // 1000 busy polls fails with -1.
    enum class Op { command, erase, program };
    struct Row {
        const char* flash;   // flash configuration entries
        Op op;
        const char* out;
        int result;
    } rows[] = {
        {R"("done_after_polls":1000)", Op::command, "", 0},
        {R"("done_after_polls":1001)", Op::command, "[WARNING]: ROM wait done timeout\n", 0},
        {R"("busy_polls_erase":999)", Op::erase, "", 0},
        {R"("busy_polls_erase":1000)", Op::erase, "[ERROR]: flash_wait_busy(),N: wait flash busy failed\n", -1},
        {R"("busy_polls_program":999)", Op::program, "", 0},
        {R"("busy_polls_program":1000)", Op::program, "[ERROR]: flash_wait_busy(),N: wait flash busy failed\n",
         -1},
    };
    const std::vector<uint8_t> page(256, 0x5A);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flash);
        start(std::string(R"({"cards":[{"flash":{)") + r.flash + "}}]}");
        hold_bus();
        drv_flash_set_mirr_cntl(SPI_PATH_COMMAND);
        // The command row leaves result at 0 because flash_write_disable returns nothing.
        int result = 0;
        EXPECT_EQ(output_of([&] {
                      switch (r.op) {
                      case Op::command: flash_write_disable(); break;
                      case Op::erase: result = flash_erase_blocks(0, 0x1000, FLASH_OP_SE4K, 0x1000); break;
                      case Op::program: result = flash_program(page.data(), 0x1000, 256); break;
                      }
                  }),
                  r.out);
        EXPECT_EQ(result, r.result);
        TearDown();
    }
}

// A controller that never reports done only warns; the command itself ran.
TEST_F(Flash, CommandNeverDoneOnlyWarns)
{
    // With force 1 no bus claim is made. The done time-out warns once, yet the ID is still read
    // and matched to GD25Q80C.
    start(R"({"cards":[{"flash":{"never_done":true,"jedec":"0x1440c8"}}]})");
    hold_bus();
    flash_info info{};
    EXPECT_EQ(output_of([&] { drv_get_flashinfo(0, 1, &info); }), "[WARNING]: ROM wait done timeout\n");
    EXPECT_STREQ(info.name, "GD25Q80C");
    // SPI_DONE still reads 0, showing the controller never reported done.
    EXPECT_EQ(smn_read32(SPI_DONE), 0u);
}

// The model corrupts the first page read after each program in rounds 1 and 2 only. So round 3
// reads correctly the first time, the second page is right in every round, and a second read is
// always right.
TEST_F(Flash, ReadBackFaultHitsFirstPagesAfterAProgram)
{
    start(R"({"cards":[{"flash":{"bad_reads_after_program":1,"bad_read_rounds":2}}]})");
    prepare();
    const std::vector<uint8_t> data = random_bytes(512, 3);
    std::vector<uint8_t> back(512);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // Each round erases the 4 KiB sector first, because programming can only clear bits.
        flash_erase_blocks(0, 0x1000, FLASH_OP_SE4K, 0x1000);
        flash_program(data.data(), 0, 512);
        flash_read(back.data(), 0, 512);
        EXPECT_EQ(back == data, round == 3);  // only the first page read is wrong
        EXPECT_TRUE(std::equal(back.begin() + 256, back.end(), data.begin() + 256));
        flash_read(back.data(), 0, 512);
        EXPECT_TRUE(back == data);
    }
}

// force 0 makes drv_get_flashinfo claim the bus itself. The ID chooses name and size from the
// library's table. stoul parses the row's hex text so the raw ID must come back unchanged.
TEST_F(Flash, FlashInfoByJedecId)
{
    struct Row {
        const char* jedec;
        const char* name;
        uint32_t size;
    } rows[] = {
        {"0x1440c8", "GD25Q80C", 0x100000},
        {"0x142020", "M25P80", 0x100000},
        {"0x1540c8", "GD25Q16C", 0x200000},
        {"0x1660c8", "GD25LQ32E", 0x400000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.jedec);
        start(std::string(R"({"cards":[{"flash":{"jedec":")") + r.jedec + R"("}}]})");
        flash_info info{};
        EXPECT_EQ(output_of([&] { drv_get_flashinfo(0, 0, &info); }), "");
        EXPECT_EQ(info.adapter, 0);
        EXPECT_EQ(info.jedec, std::stoul(r.jedec, nullptr, 16));
        EXPECT_STREQ(info.name, r.name);
        EXPECT_EQ(info.size, r.size);
        // After identification the claim must be handed back.
        EXPECT_FALSE(drv_spi_pmfw_owned());  // the claim was handed back
        TearDown();
    }
}

// The three ID bytes leave the top byte of data word 0 as the previous command
// left it; the flash is still recognised.
TEST_F(Flash, FlashInfoAfterAPageRead)
{
    // A page read of 0xA5 bytes leaves 0xA5 in the top byte of data word 0. After the three ID
    // bytes the word is 0xA51440C8, and the ID is still 0x1440C8, so only the low 24 bits are
    // used.
    start(R"({"cards":[{"flash":{"jedec":"0x1440c8"}}]})");
    hold_bus();
    sim::flash_replace(card(), std::vector<uint8_t>(256, 0xA5));
    std::vector<uint8_t> buf(256);
    flash_read(buf.data(), 0, 256);
    flash_info info{};
    EXPECT_EQ(output_of([&] { drv_get_flashinfo(0, 1, &info); }), "");
    EXPECT_EQ(card().peek(SPI_DATA), 0xA51440C8u);
    EXPECT_EQ(info.jedec, 0x1440C8u);
    EXPECT_STREQ(info.name, "GD25Q80C");
}

// A refused claim ends the identification before the chip is asked; a claim that
// times out carries on; force skips the firmware altogether.
TEST_F(Flash, FlashInfoAndTheBusClaim)
{
    // The record starts filled, with adapter 7 and GD25Q80C, so an untouched record shows the
    // identification stopped. The default card's ID maps to GD25Q16C, which marks a record that
    // was filled in.
    struct Row {
        const char* name;
        const char* card;
        int force;
        const char* out;
        bool identified;
    } rows[] = {
        {"claim refused", R"("smu":{"0x50":"0xfe"})", 0,
         "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0xfe\n[ERROR]: send_smu_msg(),N: CMD=0x50,MSG=31\n"
         "[ERROR]: drv_spi_bus_req(),N: disable_pmfw failed\n"
         "[ERROR]: drv_get_flashinfo(),N: drv_spi_bus_req failed\n",
         false},
        {"claim not answered", R"("smu":{"0x50":"none"})", 0,
         "[WARNING]: check and disable pmfw timeout\n[WARNING]: enable_pmfw timeout\n", true},
        {"forced", R"("smu":{"*":"0xfe"})", 1, "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        start(std::string(R"({"cards":[{)") + r.card + "}]}");
        // The fields in brace order are adapter, jedec, name and size.
        flash_info info{7, 0x1440C8, "GD25Q80C", 0x100000};
        EXPECT_EQ(output_of([&] { drv_get_flashinfo(0, r.force, &info); }), r.out);
        EXPECT_EQ(info.adapter, r.identified ? 0 : 7);
        EXPECT_STREQ(info.name, r.identified ? "GD25Q16C" : "GD25Q80C");
        if (r.force) {
            // When forced, no SMU message is sent at all, although this card would refuse every
            // message.
            EXPECT_TRUE(sim::smu_messages(card()).empty());
        }
        // Without the bus the identification still reads the chip, beside the firmware.
        if (r.identified) {
            // Both identifying rows read the ID without owning the bus: the claim was unanswered
            // or skipped. The model logs that as misuse.
            EXPECT_NE(vh_->misuse_log().find("flash command 0x9f while the power-management firmware owns the SPI bus"),
                      std::string::npos);
            vh_->allow_misuse();
        }
        TearDown();
    }
}

TEST_F(Flash, UnknownJedecIdKeepsTheRecord)
{
    start(R"({"cards":[{"flash":{"jedec":"0x1640c8"}}]})");
    hold_bus();
    // An ID missing from the table leaves every field of the preset record as it was, and only
    // warns.
    flash_info info{7, 0x1440C8, "GD25Q80C", 0x100000};
    EXPECT_EQ(output_of([&] { drv_get_flashinfo(0, 1, &info); }), "[WARNING]: flash id:0x1640c8 not FOUND\n");
    EXPECT_EQ(info.adapter, 7);
    EXPECT_EQ(info.jedec, 0x1440C8u);
    EXPECT_STREQ(info.name, "GD25Q80C");
    EXPECT_EQ(info.size, 0x100000u);
}

// Traced from the rows: the top byte of SPI_CFG becomes 0x10 plus the divider, and the lower bytes
// are kept. With divider 0 the bits 0x00300000 also end up set, as in 0x00000403 becoming
// 0x10300403 and 0xFFCFFFFF becoming 0x10FFFFFF.
TEST_F(Flash, ClockDividerValues)
{
    struct Row {
        uint32_t before, divider, after;
    } rows[] = {
        {0x00000403, 0, 0x10300403},
        {0xFFCFFFFF, 0, 0x10FFFFFF},
        {0x00000403, 3, 0x13000403},
        {0x07000000, 3, 0x13000000},
    };
    start();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.divider);
        card().poke(SPI_CFG, r.before);
        flash_set_clock_divider(r.divider);
        EXPECT_EQ(card().peek(SPI_CFG), r.after);
    }
}

// Paths 0, 1 and 2 write 0x2000000, 0x4000000 and 0 to SPI_MIRR_CNTL. Path 3 is rejected with an
// error and leaves the 0 from path 2 in place.
TEST_F(Flash, AccessPathSelection)
{
    start();
    const uint32_t values[] = {0x2000000, 0x4000000, 0};
    for (int path = 0; path < 3; ++path) {
        drv_flash_set_mirr_cntl(path);
        EXPECT_EQ(card().peek(SPI_MIRR_CNTL), values[path]);
    }
    EXPECT_EQ(output_of([] { drv_flash_set_mirr_cntl(3); }),
              "[ERROR]: drv_flash_set_mirr_cntl(),N: input parameter failed\n");
    EXPECT_EQ(card().peek(SPI_MIRR_CNTL), 0u);
}

// ---- bus claim and release ----------------------------------------------------

struct BusCase {
    // Each case gives the card setup, the return values and printed text of the claim and the
    // release, and the SPI-owner messages sent.
    const char* name;
    const char* card;          // card configuration entries
    int req, release;          // results
    const char* req_out;
    const char* release_out;
    // A claim sends argument 0 and a release sends argument 1. The cases expect the message number
    // to be 0x50.
    std::vector<std::pair<uint32_t, uint32_t>> messages;   // 0x50 messages sent (message, argument)
};

class BusClaim : public FwSim, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusClaim, RequestAndRelease)
{
    const BusCase& c = GetParam();
    start(std::string(R"({"cards":[{)") + c.card + "}]}");
    // The claim and the release are each checked for value and output. Ownership must be cleared
    // after the release whatever the claim returned.
    EXPECT_EQ(output_of([&] { EXPECT_EQ(drv_spi_bus_req(), c.req); }), c.req_out);
    EXPECT_EQ(output_of([&] { EXPECT_EQ(drv_spi_bus_release(), c.release); }), c.release_out);
    EXPECT_FALSE(drv_spi_pmfw_owned());
    std::vector<std::pair<uint32_t, uint32_t>> sent;
    // Only SPI-owner messages are kept, so version queries do not appear in the comparison.
    for (const sim::SmuMessage& m : sim::smu_messages(card()))
        if (m.message == PMFW_MSG_SPI_OWNER)
            sent.emplace_back(m.message, m.argument);
    EXPECT_EQ(sent, c.messages);
}

const std::string disable_failed = "[ERROR]: drv_spi_bus_req(),N: disable_pmfw failed\n";

// The claim returns 1 for firmware versions up to 0x030401, where no claim is needed, and 0 for
// 0x030402, which claims and returns the bus. It returns 0 with no message when the firmware is
// not running, 2 on a time-out and -1 on an error answer. A release with nothing claimed returns
// 0. When SMU message 2 goes unanswered, the version is asked through the unit mailbox instead.
// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Flash, BusClaim,
    ::testing::Values(
        BusCase{"OldFirmwareNeedsNoClaim", R"("pmfw_version":"0x030401")", 1, 0, "", "", {}},
        BusCase{"SharedBusClaimedAndReturned", R"("pmfw_version":"0x030402")", 0, 0, "", "",
                {{0x50, 0}, {0x50, 1}}},
        // Only the low 24 bits of the answer are the version.
        BusCase{"VersionIsLow24Bits", R"("pmfw_version":"0x05030401")", 1, 0, "", "", {}},
        BusCase{"UnitVersionIsLow24Bits", R"("smu":{"2":"none"},"pmfw_version":"0xff030401")", 1, 0, "", "", {}},
        BusCase{"FirmwareNotRunning", R"("pmfw_running":false)", 0, 0, "", "", {}},
        BusCase{"VersionThroughUnitMailbox", R"("smu":{"2":"none"},"pmfw_version":"0x030401")", 1, 0, "", "",
                {}},
        BusCase{"NoMailboxAnswers", R"("smu":{"2":"none"},"unit_mailbox":{"2":"none"})", 2, 0,
                "[WARNING]: check and disable pmfw timeout\n", "", {}},
        BusCase{"UnitMailboxError", R"("smu":{"2":"none"},"unit_mailbox":{"2":"0xfe"})", -1, 0,
                "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0xfe\n[ERROR]: send_unit_msg(),N: CMD=0x2,MSG=42\n"
                "[ERROR]: drv_spi_bus_req(),N: disable_pmfw failed\n",
                "", {}},
        BusCase{"VersionError", R"("smu":{"2":"0xfe"})", -1, 0,
                "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0xfe\n[ERROR]: send_smu_msg(),N: CMD=0x2,MSG=31\n"
                "[ERROR]: drv_spi_bus_req(),N: disable_pmfw failed\n",
                "", {}},
        // The ownership flag is set whatever the answer, so the release still asks.
        BusCase{"ClaimNotAnswered", R"("smu":{"0x50":"none"})", 2, 2,
                "[WARNING]: check and disable pmfw timeout\n", "[WARNING]: enable_pmfw timeout\n",
                {{0x50, 0}, {0x50, 1}}},
        BusCase{"ClaimRefused", R"("smu":{"0x50":"0xfe"})", -1, -1,
                "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0xfe\n[ERROR]: send_smu_msg(),N: CMD=0x50,MSG=31\n"
                "[ERROR]: drv_spi_bus_req(),N: disable_pmfw failed\n",
                "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0xfe\n[ERROR]: send_smu_msg(),N: CMD=0x50,MSG=31\n"
                "[ERROR]: drv_spi_bus_release(),N: enable_pmfw failed\n",
                {{0x50, 0}, {0x50, 1}}}),
    [](const ::testing::TestParamInfo<BusCase>& i) { return std::string(i.param.name); });

// Three messages are counted: the claim sends the version query and the owner message, the first
// release sends one more, and the second release sends none.
TEST_F(Flash, ClaimHandsTheBusToTheHostUntilRelease)
{
    start();
    EXPECT_EQ(drv_spi_bus_req(), 0);
    EXPECT_TRUE(sim::smu_spi_released(card()));
    EXPECT_EQ(drv_spi_bus_release(), 0);
    EXPECT_FALSE(sim::smu_spi_released(card()));
    // A second release has nothing to hand back.
    EXPECT_EQ(drv_spi_bus_release(), 0);
    EXPECT_EQ(sim::smu_messages(card()).size(), 3u);
}

// ---- GRV/HRV segments -----------------------------------------------------------

TEST_F(Flash, SegmentAccessSkipsDisabledSegments)
{
    // The four flags match the names in the error text further down: access_vbios_segment,
    // vbios_rom_en, user_log_en and df_coef_en. With user_log_en 0, 0xC0000..0x100000 is neither
    // erased nor programmed, yet the erase still reports 2048 KB.
    start();
    prepare();
    sim::flash_replace(card(), std::vector<uint8_t>(RV_FLASH_SIZE, 0x00));
    const rv_segment_flags seg{1, 1, 0, 1};
    EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_rv_segment_erase(seg), 0); }), "erase 2048 KB success!\n");
    std::vector<uint8_t> chip = sim::flash_contents(card());
    EXPECT_EQ(chip[0x0BFFFF], 0xFF);
    EXPECT_EQ(chip[0x0C0000], 0x00);   // user log kept
    EXPECT_EQ(chip[0x0FFFFF], 0x00);
    EXPECT_EQ(chip[0x100000], 0xFF);

    const std::vector<uint8_t> image = random_bytes(RV_FLASH_SIZE, 9);
    EXPECT_EQ(flash_rv_segment_program(image.data(), seg), 0);
    std::vector<uint8_t> back(RV_FLASH_SIZE);
    // back starts as zeros and the chip keeps 0x00 in the skipped segment. The 0xFF read back
    // there shows the read fills a disabled segment with 0xFF instead of fetching it.
    flash_rv_segment_read(back.data(), seg);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 0xC0000, image.begin()));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 0xC0000, back.begin() + 0x100000),
              std::vector<uint8_t>(0x40000, 0xFF));
    EXPECT_TRUE(std::equal(back.begin() + 0x100000, back.end(), image.begin() + 0x100000));
}

// The protected chip ignores the erase, so the check fails on the first 0x00 byte. A second line
// then names all four segment flags.
TEST_F(Flash, SegmentEraseCheckFailureNamesTheFlags)
{
    start(R"({"cards":[{"flash":{"status1":"0x9c"}}]})");
    prepare();
    vh_->allow_misuse();   // the erase of protected blocks
    sim::flash_replace(card(), std::vector<uint8_t>(0x10, 0x00));
    const rv_segment_flags seg{1, 1, 0, 1};
    EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_rv_segment_erase(seg), -1); }),
              "[ERROR]: flash_rv_segment_erase(),N: Buf[0]=0x0 Erase Check failed!\n"
              "[ERROR]: flash_rv_segment_erase(),N: ----access_vbios_segment: 0x1, vbios_rom_en: 0x1, "
              "user_log_en: 0x0, df_coef_en: 0x1 ----\n");
}

// Area 1 erases the 64 KiB at 0xC0000, area 2 the 64 KiB at 0xD0000, and an image request
// 0..0xC0000 (768 KB). A size erase of 0 erases the whole 2 MiB, and 128 erases 0x20000. The
// size-erase choice is passed separately from the request.
TEST_F(Flash, RvAreaErase)
{
    struct Row {
        const char* name;
        flash_erase_request req;
        bool size_erase;
        uint32_t from, to;
        const char* out;
    } rows[] = {
        {"log area", {1, false, false, 0}, false, 0xC0000, 0xD0000, "erase 64 KB success!\n"},
        {"repair area", {2, false, false, 0}, false, 0xD0000, 0xE0000, "erase 64 KB success!\n"},
        {"image", {0, false, true, 0}, false, 0, 0xC0000, "erase 768 KB success!\n"},
        {"size erase unset", {0, true, false, 0}, true, 0, 0x200000, "erase 2048 KB success!\n"},
        {"size erase 128", {0, true, false, 128}, true, 0, 0x20000, "erase 128 KB success!\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        start();
        prepare();
        sim::flash_replace(card(), std::vector<uint8_t>(RV_FLASH_SIZE, 0x00));
        EXPECT_EQ(output_of([&] { EXPECT_EQ(flash_rv_area_erase(r.req, r.size_erase), 0); }), r.out);
        const std::vector<uint8_t> chip = sim::flash_contents(card());
        // The neighbour bytes are checked only where they exist: not before address 0, nor at
        // RV_FLASH_SIZE.
        if (r.from) {
            EXPECT_EQ(chip[r.from - 1], 0x00);
        }
        EXPECT_EQ(chip[r.from], 0xFF);
        EXPECT_EQ(chip[r.to - 1], 0xFF);
        if (r.to < RV_FLASH_SIZE) {
            EXPECT_EQ(chip[r.to], 0x00);
        }
        TearDown();
    }
}

}  // namespace

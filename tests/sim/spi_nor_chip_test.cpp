// The NOR flash chip alone, on a backing in memory: the commands it takes, and the
// transfers it ignores and reports.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "models/spi_nor_chip.h"

namespace {

using sim::NorChip;
using sim::SpiTransfer;

// Backs the chip with an array that starts at 0xFF, the erased state, and a register map in which
// keys never set read 0. Misuse messages are logged in order, so tests check the first entry, and
// an empty log means there was none.
struct MemoryBacking : sim::NorBacking {
    explicit MemoryBacking(uint32_t size) : array(size, 0xFF) {}
    uint32_t reg(uint32_t key) override { return regs.count(key) ? regs[key] : 0; }
    void set_reg(uint32_t key, uint32_t value) override { regs[key] = value; }
    void read(uint32_t addr, uint8_t* out, uint32_t n) override
    {
        // ASSERT_LE in a void function ends only this call, so an access past the array fails the
        // test and copies nothing.
        ASSERT_LE(addr + n, array.size());
        std::copy_n(array.begin() + addr, n, out);
    }
    void write(uint32_t addr, const uint8_t* in, uint32_t n) override
    {
        ASSERT_LE(addr + n, array.size());
        std::copy_n(in, n, array.begin() + addr);
    }
    void misuse(const std::string& what) override { log.push_back(what); }

    std::map<uint32_t, uint32_t> regs;
    std::vector<uint8_t> array;
    std::vector<std::string> log;
};

// A chip with its backing, and the transfers the controller would send.
struct Bus {
    // Members are initialised in declaration order, part then mem then chip, and this list depends
    // on it: mem is sized from part.size and chip takes both. The default ID 0x1540C8 is the
    // 0x200000-byte part in the table test.
    explicit Bus(uint32_t jedec = 0x1540C8, sim::NorFaults faults = {})
        : part(sim::nor_part(jedec)), mem(part.size), chip(part, faults, mem)
    {
        // The other rows set these two values to 0x1C to protect a block and to 0x01 to lock the
        // status registers.
        chip.power_on(0, 0);
    }
    // The transfer fields as used here are the opcode, the number of address bytes, the address,
    // true when data comes back from the chip, the buffer and its length.
    void op(uint8_t opcode) { chip.transfer({opcode, 0, 0, false, nullptr, 0}); }
    void op_at(uint8_t opcode, uint32_t addr) { chip.transfer({opcode, 3, addr, false, nullptr, 0}); }
    void program(uint32_t addr, std::vector<uint8_t> data)
    {
        chip.transfer({0x02, 3, addr, false, data.data(), uint32_t(data.size())});
    }
    std::vector<uint8_t> read(uint32_t addr, uint32_t n)
    {
        // Filled with 0xEE so that a byte the chip leaves unwritten cannot pass for erased 0xFF.
        std::vector<uint8_t> out(n, 0xEE);
        chip.transfer({0x03, 3, addr, true, out.data(), n});
        return out;
    }
    uint8_t status(uint8_t opcode = 0x05)
    {
        uint8_t b = 0xEE;
        chip.transfer({opcode, 0, 0, true, &b, 1});
        return b;
    }

    sim::NorPart part;
    MemoryBacking mem;
    NorChip chip;
};

// Each ID's size comes from its table row or, where there is none, from the capacity byte: 0x16 in
// 0x1640C8 gives 1 << 22 = 0x400000. The 0x9F read returns the ID low byte first, so 0x1540C8
// arrives as C8, 40, 15.
TEST(NorPartTable, RowsAndPartsNoRowNames)
{
    struct Row {
        uint32_t jedec, size;
    } rows[] = {
        {0x1440C8, 0x100000}, {0x1540C8, 0x200000}, {0x1660C8, 0x400000},
        {0x1640C8, 0x400000},   // no row: the capacity byte
        {0x1840EF, 0x1000000},
        {0x0140C8, 0x100000},   // a capacity byte that is no size
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.jedec);
        EXPECT_EQ(sim::nor_part(r.jedec).size, r.size);
        Bus bus(r.jedec);
        uint8_t id[3] = {};
        bus.chip.transfer({0x9F, 0, 0, true, id, 3});
        EXPECT_EQ(uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16, r.jedec);
    }
}

TEST(NorChip, ProgramClearsBitsEraseSetsThemByUnit)
{
    Bus bus;
    bus.op(0x06);
    bus.program(0x1000, {0xF0, 0x0F});
    EXPECT_EQ(bus.status(), 0x00);   // no busy time configured; the latch has dropped
    bus.op(0x06);
    // Programming only clears bits: 0xF0 & 0x3C = 0x30 and 0x0F & 0x3C = 0x0C, while 0x1002 was
    // never programmed and stays 0xFF. Each program needs its own 0x06, because the latch drops
    // after each one.
    bus.program(0x1000, {0x3C, 0x3C});
    EXPECT_EQ(bus.read(0x1000, 3), (std::vector<uint8_t>{0x30, 0x0C, 0xFF}));
    // A program wraps inside its page.
    bus.op(0x06);
    // 0x11 lands at 0x10FF and 0x22 wraps to 0x1000, the start of the 256-byte page, where 0x30 &
    // 0x22 = 0x20.
    bus.program(0x10FF, {0x11, 0x22});
    EXPECT_EQ(bus.read(0x1000, 1), std::vector<uint8_t>{0x20});
    EXPECT_EQ(bus.read(0x10FF, 1), std::vector<uint8_t>{0x11});

    bus.op(0x06);
    bus.op_at(0x20, 0x1FFF);   // the 4 KiB sector holding the address
    // After the erase, the busy bit shows for two status reads and clears on the third. Reading
    // exactly 0x01 also shows that the latch has already dropped.
    EXPECT_EQ(bus.status(), 0x01);
    EXPECT_EQ(bus.status(), 0x01);
    EXPECT_EQ(bus.status(), 0x00);
    EXPECT_EQ(bus.read(0x1000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    const sim::NorCounts c = bus.chip.counts();
    EXPECT_EQ(c.page_programs, 3u);
    EXPECT_EQ(c.erases, 1u);
    EXPECT_EQ(c.last_erase_addr, 0x1000u);
    EXPECT_TRUE(bus.mem.log.empty());
}

TEST(NorChip, ReadsRunOnFromTheEndToTheStart)
{
    // 0x1440C8 is the 1 MiB part, so a two-byte read from 0xFFFFF takes the last byte and then
    // byte 0, which is set to 0x5A to tell it apart from erased 0xFF.
    Bus bus(0x1440C8);
    bus.mem.array.front() = 0x5A;
    EXPECT_EQ(bus.read(0xFFFFF, 2), (std::vector<uint8_t>{0xFF, 0x5A}));
}

TEST(NorChip, ReadBackFaultFlipsABitAfterAProgram)
{
    // The first two reads after a program flip bit 0, so 0x00 reads as 0x01; the third read is
    // correct. With one round set, a second program brings no bad reads.
    sim::NorFaults f;
    f.bad_reads_after_program = 2;
    f.bad_read_rounds = 1;
    Bus bus(0x1540C8, f);
    bus.op(0x06);
    bus.program(0, {0x00});
    EXPECT_EQ(bus.read(0, 1), std::vector<uint8_t>{0x01});
    EXPECT_EQ(bus.read(0, 1), std::vector<uint8_t>{0x01});
    EXPECT_EQ(bus.read(0, 1), std::vector<uint8_t>{0x00});
    bus.op(0x06);
    bus.program(0, {0x00});
    EXPECT_EQ(bus.read(0, 1), std::vector<uint8_t>{0x00});   // one round only
}

// Each transfer a real part ignores: what it leaves alone, and what is logged.
TEST(NorChip, IgnoredTransfersChangeNothingAndAreLogged)
{
    struct Row {
        const char* name;
        void (*run)(Bus&);
        const char* logged;
    } rows[] = {
        {"program without write enable", [](Bus& b) { b.program(0x100, {0x00}); },
         "page program at 0x000100 without write enable: ignored"},
        {"erase without write enable", [](Bus& b) { b.op_at(0xD8, 0x10000); },
         "64 KiB block erase at 0x010000 without write enable: ignored"},
        {"chip erase without write enable", [](Bus& b) { b.op(0xC7); },
         "chip erase at 0x000000 without write enable: ignored"},
        {"program while busy",
         [](Bus& b) {
             // A write enable and then a sector erase leave the chip busy. The log's first entry
             // is the program, so the second write enable, sent while busy, is not the one
             // reported.
             b.op(0x06);
             b.op_at(0x20, 0x3000);
             b.op(0x06);
             b.program(0x100, {0x00});
         },
         "page program at 0x000100 while the chip is busy: ignored"},
        {"program into a protected block",
         [](Bus& b) {
             b.chip.power_on(0x1C, 0);
             b.op(0x06);
             b.program(0x100, {0x00});
         },
         "page program at 0x000100 in a protected block: ignored"},
        {"status write without write enable",
         [](Bus& b) {
             uint8_t s = 0x1C;
             b.chip.transfer({0x01, 0, 0, false, &s, 1});
         },
         "status register write without write enable: ignored"},
        {"status write while locked",
         [](Bus& b) {
             b.chip.power_on(0, 0x01);
             b.op(0x06);
             uint8_t s = 0x1C;
             b.chip.transfer({0x01, 0, 0, false, &s, 1});
         },
         "status register write while the status registers are locked: ignored"},
        {"erase without its address", [](Bus& b) {
             b.op(0x06);
             b.op(0xD8);
         },
         "opcode 0xd8 sent with 0 address bytes and 0 data bytes out: ignored"},
        {"write enable with data", [](Bus& b) {
             // The write enable that carries a byte is dropped, so the program that follows finds
             // no latch and writes nothing.
             uint8_t x = 0;
             b.chip.transfer({0x06, 0, 0, false, &x, 1});
             b.program(0x100, {0x00});
         },
         "opcode 0x06 sent with 0 address bytes and 1 data bytes out: ignored"},
        {"read with data going out", [](Bus& b) {
             uint8_t x = 0;
             b.chip.transfer({0x03, 3, 0x100, false, &x, 1});
         },
         "opcode 0x03 sent with 3 address bytes and 1 data bytes out: ignored"},
        {"unknown opcode", [](Bus& b) { b.op(0xAB); }, "unknown opcode 0xab: ignored"},
        {"reset without reset enable", [](Bus& b) { b.op(0x99); }, "reset without reset enable before it: ignored"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a fresh chip, and each must log, count no page program and leave 0x100
        // erased, whatever address it targets.
        Bus bus;
        r.run(bus);
        ASSERT_FALSE(bus.mem.log.empty());
        EXPECT_EQ(bus.mem.log.front(), r.logged);
        EXPECT_EQ(bus.chip.counts().page_programs, 0u);
        EXPECT_EQ(bus.mem.array[0x100], 0xFF);
    }
}

TEST(NorChip, ResetAfterResetEnableClearsLatchAndBusy)
{
    Bus bus;
    bus.op(0x06);
    bus.op_at(0x20, 0);
    // 0x66 then 0x99 resets the chip during the erase's busy time. Status reads 0x00 at once,
    // where the erase alone would show busy for two reads, and the pair is not logged.
    bus.op(0x66);
    bus.op(0x99);
    EXPECT_EQ(bus.status(), 0x00);
    EXPECT_TRUE(bus.mem.log.empty());
}

}  // namespace

// The NOR flash chip: the commands a serial NOR part takes, with its write-enable
// latch, busy time, block protection and status register lock.
#include "models/spi_nor_chip.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {
namespace {

// The parts, one row each. Any other ID is still a chip: the capacity byte gives
// its size.
constexpr NorPart parts[] = {
    {0x1440C8, 0x100000},
    {0x1540C8, 0x200000},
    {0x1660C8, 0x400000},
};

enum : uint8_t {
    OP_WRITE_ENABLE = 0x06,
    OP_WRITE_DISABLE = 0x04,
    OP_READ_STATUS1 = 0x05,
    OP_READ_STATUS2 = 0x35,
    OP_WRITE_STATUS = 0x01,
    OP_JEDEC_ID = 0x9F,
    OP_READ = 0x03,
    OP_PAGE_PROGRAM = 0x02,
    OP_ERASE_4K = 0x20,
    OP_ERASE_32K = 0x52,
    OP_ERASE_64K = 0xD8,
    OP_CHIP_ERASE = 0xC7,
    OP_CHIP_ERASE_ALT = 0x60,
    OP_RESET_ENABLE = 0x66,
    OP_RESET = 0x99,
};

// What the chip expects on the wire after each opcode it knows: the number of
// address bytes and the data that follows. A transfer that disagrees (say an erase
// sent without its address, or a write enable followed by data bytes) is not a
// command the chip takes: it ignores it, as a real part does when chip select does
// not rise where the instruction ends.
enum class Data : uint8_t { none, in, out };
struct OpShape {
    uint8_t opcode;
    uint8_t addr_bytes;
    Data data;
};
constexpr OpShape op_shapes[] = {
    {OP_WRITE_ENABLE, 0, Data::none},  {OP_WRITE_DISABLE, 0, Data::none}, {OP_READ_STATUS1, 0, Data::in},
    {OP_READ_STATUS2, 0, Data::in},    {OP_WRITE_STATUS, 0, Data::out},   {OP_JEDEC_ID, 0, Data::in},
    {OP_READ, 3, Data::in},            {OP_PAGE_PROGRAM, 3, Data::out},   {OP_ERASE_4K, 3, Data::none},
    {OP_ERASE_32K, 3, Data::none},     {OP_ERASE_64K, 3, Data::none},     {OP_CHIP_ERASE, 0, Data::none},
    {OP_CHIP_ERASE_ALT, 0, Data::none}, {OP_RESET_ENABLE, 0, Data::none}, {OP_RESET, 0, Data::none},
};

const OpShape* shape_of(uint8_t op)
{
    for (const OpShape& s : op_shapes)
        if (s.opcode == op)
            return &s;
    return nullptr;
}

bool fits(const OpShape& s, const SpiTransfer& t)
{
    if (t.addr_bytes != s.addr_bytes)
        return false;
    switch (s.data) {
    case Data::none: return t.n == 0;
    case Data::in: return t.data_in && t.n >= 1;
    case Data::out: return !t.data_in && t.n >= 1;
    }
    return false;
}

// State keys. The numbers are those of the files of existing virtual hosts.
enum : uint32_t {
    KEY_WEL = 1,
    KEY_BUSY,          // status polls left that still report write-in-progress
    KEY_ST1,           // status register 1, bits 7..2
    KEY_ST2,
    KEY_RSTEN,         // the previous command was reset enable
    KEY_ARMED,         // a program happened since the last page read
    KEY_BAD_LEFT,      // page reads still to come back wrong
    KEY_BAD_ROUNDS,    // programs that armed the read-back fault so far
    KEY_PROGRAMS,
    KEY_ERASES,
    KEY_READS,
    KEY_LAST_ERASE,
};

constexpr uint32_t STATUS1_WIP = 0x01;
constexpr uint32_t STATUS1_WEL = 0x02;
constexpr uint32_t STATUS1_BP = 0x7C;    // block protect bits
constexpr uint32_t STATUS1_KEPT = 0xFC;  // what a status write sets
constexpr uint32_t STATUS2_SRP1 = 0x01;  // status registers locked
constexpr uint32_t PAGE = 256;

std::string hex(uint32_t v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*x", digits, v);
    return b;
}

}  // namespace

NorPart nor_part(uint32_t jedec)
{
    for (const NorPart& p : parts)
        if (p.jedec == jedec)
            return p;
    const uint32_t cap = (jedec >> 16) & 0xFF;
    return {jedec, cap >= 0x10 && cap <= 0x18 ? 1u << cap : 0x100000};
}

void NorChip::power_on(uint32_t status1, uint32_t status2)
{
    b_.set_reg(KEY_ST1, status1 & STATUS1_KEPT);
    b_.set_reg(KEY_WEL, (status1 & STATUS1_WEL) ? 1 : 0);
    b_.set_reg(KEY_BUSY, status1 & STATUS1_WIP);
    b_.set_reg(KEY_ST2, status2);
}

NorCounts NorChip::counts()
{
    return {b_.reg(KEY_PROGRAMS), b_.reg(KEY_ERASES), b_.reg(KEY_READS), b_.reg(KEY_LAST_ERASE)};
}

void NorChip::bump(uint32_t key)
{
    b_.set_reg(key, b_.reg(key) + 1);
    // A power cut in the middle of a flash job, at a count a test can aim at: the
    // operation just carried out stays done, nothing after it happens.
    if (faults_.power_cut_at && b_.reg(KEY_ERASES) + b_.reg(KEY_PROGRAMS) + b_.reg(KEY_READS) == faults_.power_cut_at)
        ::raise(SIGKILL);
}

// One status poll: write-in-progress while busy polls are left.
uint32_t NorChip::poll_status1()
{
    uint32_t wip = 0;
    if (faults_.stays_busy) {
        wip = STATUS1_WIP;
    } else if (const uint32_t left = b_.reg(KEY_BUSY)) {
        wip = STATUS1_WIP;
        b_.set_reg(KEY_BUSY, left - 1);
    }
    return (b_.reg(KEY_ST1) & STATUS1_KEPT) | (b_.reg(KEY_WEL) ? STATUS1_WEL : 0) | wip;
}

bool NorChip::busy() { return faults_.stays_busy || b_.reg(KEY_BUSY) != 0; }

// Program and erase need the write-enable latch, an idle chip and no block
// protection (any block-protect bit protects the whole array here). The latch
// drops either way.
bool NorChip::may_modify(const char* what, uint32_t addr)
{
    const char* refused = !b_.reg(KEY_WEL)                  ? "without write enable"
                          : busy()                          ? "while the chip is busy"
                          : (b_.reg(KEY_ST1) & STATUS1_BP) ? "in a protected block"
                                                            : nullptr;
    b_.set_reg(KEY_WEL, 0);
    if (refused)
        b_.misuse(std::string(what) + " at " + hex(addr, 6) + " " + refused + ": ignored");
    return !refused;
}

void NorChip::erase(uint32_t addr, uint32_t unit, const char* what)
{
    if (!may_modify(what, addr))
        return;
    static const std::vector<uint8_t> ones(0x10000, 0xFF);
    const uint32_t start = (addr % part_.size) / unit * unit;
    for (uint32_t off = 0; off < unit; off += uint32_t(ones.size()))
        b_.write(start + off, ones.data(), std::min<uint32_t>(unit - off, uint32_t(ones.size())));
    b_.set_reg(KEY_BUSY, faults_.busy_polls_erase);
    bump(KEY_ERASES);
    b_.set_reg(KEY_LAST_ERASE, start);
}

void NorChip::program(uint32_t addr, const uint8_t* data, uint32_t n)
{
    if (!may_modify("page program", addr))
        return;
    // NOR: programming only clears bits; the address wraps within its page.
    const uint32_t page = (addr % part_.size) & ~(PAGE - 1);
    uint8_t cur[PAGE];
    b_.read(page, cur, PAGE);
    for (uint32_t k = 0; k < n; ++k)
        cur[(addr + k) % PAGE] &= data[k];
    b_.write(page, cur, PAGE);
    b_.set_reg(KEY_BUSY, faults_.busy_polls_program);
    b_.set_reg(KEY_ARMED, 1);
    bump(KEY_PROGRAMS);
}

// Reads run on through the end of the chip back to address 0, as on the chip.
void NorChip::read_array(uint32_t addr, uint8_t* out, uint32_t n)
{
    addr %= part_.size;
    while (n) {
        const uint32_t chunk = std::min(n, part_.size - addr);
        b_.read(addr, out, chunk);
        out += chunk;
        n -= chunk;
        addr = 0;
    }
}

void NorChip::read(uint32_t addr, uint8_t* data, uint32_t n)
{
    read_array(addr, data, n);
    if (faults_.bad_reads_after_program && b_.reg(KEY_ARMED)) {
        b_.set_reg(KEY_ARMED, 0);
        const uint32_t rounds = b_.reg(KEY_BAD_ROUNDS);
        if (rounds < faults_.bad_read_rounds) {
            b_.set_reg(KEY_BAD_ROUNDS, rounds + 1);
            b_.set_reg(KEY_BAD_LEFT, faults_.bad_reads_after_program);
        }
    }
    if (const uint32_t left = b_.reg(KEY_BAD_LEFT); left && n) {
        data[0] ^= 0x01;  // one flipped bit: enough for any checksum to see
        b_.set_reg(KEY_BAD_LEFT, left - 1);
    }
    bump(KEY_READS);
}

void NorChip::transfer(const SpiTransfer& t)
{
    const bool reset_enabled = b_.reg(KEY_RSTEN);
    const OpShape* shape = shape_of(t.opcode);
    const bool ok = shape && fits(*shape, t);
    b_.set_reg(KEY_RSTEN, ok && t.opcode == OP_RESET_ENABLE);
    if (!shape) {
        b_.misuse("unknown opcode " + hex(t.opcode, 2) + ": ignored");
        return;
    }
    if (!ok) {
        char what[160];
        std::snprintf(what, sizeof what, "opcode 0x%02x sent with %u address bytes and %u data bytes %s: ignored",
                      t.opcode, t.addr_bytes, t.n, t.data_in ? "in" : "out");
        b_.misuse(what);
        return;
    }
    const uint32_t n = std::min(t.n, PAGE);
    switch (t.opcode) {
    case OP_WRITE_ENABLE:
        b_.set_reg(KEY_WEL, 1);
        break;
    case OP_WRITE_DISABLE:
        b_.set_reg(KEY_WEL, 0);
        break;
    case OP_READ_STATUS1:  // the chip repeats the register while clocked
        std::memset(t.data, int(poll_status1()), n);
        break;
    case OP_READ_STATUS2:
        std::memset(t.data, int(b_.reg(KEY_ST2)), n);
        break;
    case OP_WRITE_STATUS: {
        const char* refused = !b_.reg(KEY_WEL)                    ? "without write enable"
                              : busy()                            ? "while the chip is busy"
                              : (b_.reg(KEY_ST2) & STATUS2_SRP1) ? "while the status registers are locked"
                                                                  : nullptr;
        b_.set_reg(KEY_WEL, 0);
        if (refused) {
            b_.misuse(std::string("status register write ") + refused + ": ignored");
            break;
        }
        b_.set_reg(KEY_ST1, t.data[0] & STATUS1_KEPT);
        if (n >= 2)
            b_.set_reg(KEY_ST2, t.data[1]);
        break;
    }
    case OP_JEDEC_ID: {  // manufacturer, memory type, capacity
        const uint8_t id[3] = {uint8_t(part_.jedec), uint8_t(part_.jedec >> 8), uint8_t(part_.jedec >> 16)};
        std::memcpy(t.data, id, std::min<uint32_t>(n, 3));
        break;
    }
    case OP_READ:
        read(t.addr, t.data, n);
        break;
    case OP_PAGE_PROGRAM:
        program(t.addr, t.data, n);
        break;
    case OP_ERASE_4K:
        erase(t.addr, 0x1000, "4 KiB sector erase");
        break;
    case OP_ERASE_32K:
        erase(t.addr, 0x8000, "32 KiB block erase");
        break;
    case OP_ERASE_64K:
        erase(t.addr, 0x10000, "64 KiB block erase");
        break;
    case OP_CHIP_ERASE:
    case OP_CHIP_ERASE_ALT:
        erase(0, part_.size, "chip erase");
        break;
    case OP_RESET:  // only right after reset enable
        if (!reset_enabled) {
            b_.misuse("reset without reset enable before it: ignored");
            break;
        }
        b_.set_reg(KEY_WEL, 0);
        b_.set_reg(KEY_BUSY, 0);
        break;
    }
}

}  // namespace sim

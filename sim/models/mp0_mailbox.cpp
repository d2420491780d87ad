// MP0 register mailbox: the host hands over a firmware structure page and a result
// buffer by address, MP0 checks the structure, performs the register operation on
// the chip and clears the load command. The addresses are the host's physical
// frames (host/phys_frames.h), each standing for a page of the process that handed it
// over; that memory is accessed with process_vm_readv/writev so that a bad address
// is a refused transfer, never a crash.
#include "models/mp0_mailbox.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "host/card.h"
#include "host/phys_frames.h"
#include "reg_field.h"

namespace sim {
namespace {

constexpr uint32_t NS = 0x4D503030;  // "MP00"
constexpr uint32_t KEY_COUNT = 1;
constexpr uint32_t KEY_CMD = 2;
constexpr uint32_t KEY_OUTCOME = 3;
constexpr uint32_t KEY_CLEAR_PENDING = 4;  // finished, 0x03810A40 not cleared yet
constexpr uint32_t KEY_POLLS = 5;          // reads of 0x03810A40 since the load

// The mailbox's registers: the result buffer's address, the arm register, and the
// block from the load command on.
constexpr uint32_t RESULT_LO = 0x038109C8;
constexpr uint32_t RESULT_HI = 0x038109CC;
constexpr uint32_t LOAD_ARM = 0x03810A04;
constexpr uint32_t LOAD_BLOCK = 0x03810A40;
REG32(MP0_LOAD_CMD, 0x00)
FIELD(MP0_LOAD_CMD, START, 31, 1)
FIELD(MP0_LOAD_CMD, SIZE, 16, 15)   // in 16-bit units
REG32(MP0_STRUCT_LO, 0x04)
REG32(MP0_STRUCT_HI, 0x08)
REG32(MP0_REG_ADDR_HI, 0x10)
REG32(MP0_REG_ADDR_LO, 0x14)
REG32(MP0_OPCODE, 0x18)
REG32(MP0_VALUE, 0x1C)
constexpr uint32_t LOAD_BLOCK_SIZE = 0x20;
constexpr uint32_t LOAD_CMD = LOAD_BLOCK + A_MP0_LOAD_CMD;
constexpr uint32_t STRUCT_LO = LOAD_BLOCK + A_MP0_STRUCT_LO;
constexpr uint32_t STRUCT_HI = LOAD_BLOCK + A_MP0_STRUCT_HI;
constexpr uint32_t REG_ADDR_LO = LOAD_BLOCK + A_MP0_REG_ADDR_LO;
constexpr uint32_t REG_ADDR_HI = LOAD_BLOCK + A_MP0_REG_ADDR_HI;
constexpr uint32_t OPCODE = LOAD_BLOCK + A_MP0_OPCODE;
constexpr uint32_t VALUE = LOAD_BLOCK + A_MP0_VALUE;
enum RangeIndex : size_t { RANGE_RESULT, RANGE_ARM, RANGE_LOAD };

constexpr uint32_t HEADER_SIZE = 256;
constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t MAX_STRUCT = PAGE_SIZE;

// Operation codes MP0 knows: reads (1, and 3 for the secured registers) and writes.
enum class Op { read, write };
struct Operation {
    uint32_t code;
    Op op;
};
constexpr Operation operations[] = {{1, Op::read}, {2, Op::write}, {3, Op::read}};

const Operation* operation_of(uint32_t code)
{
    for (const Operation& o : operations)
        if (o.code == code)
            return &o;
    return nullptr;
}

// Structure sizes MP0 takes, by device: TN-5200 chips have two firmware
// generations (the flash program carries the shorter structure).
struct AcceptedSizes {
    uint16_t device_ids[2];
    uint32_t sizes[2];
};
constexpr AcceptedSizes tn5200_sizes{{0x6310, 0x6320}, {676, 612}};
constexpr uint32_t default_size = 584;

bool size_accepted(uint16_t device_id, uint32_t size)
{
    for (uint16_t id : tn5200_sizes.device_ids)
        if (id == device_id)
            return size == tn5200_sizes.sizes[0] || size == tn5200_sizes.sizes[1];
    return size == default_size;
}

// The tools hand over physical addresses: the host's frame table names the process
// and the address behind them, whichever process carries the register access.
bool copy_in(Card& card, uint64_t phys, void* out, size_t n)
{
    pid_t pid = 0;
    uint64_t addr = 0;
    if (!phys_owner(card.host_dir(), phys, n, pid, addr))
        return false;
    iovec local{out, n};
    iovec remote{reinterpret_cast<void*>(addr), n};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

bool copy_out(Card& card, uint64_t phys, const void* in, size_t n)
{
    pid_t pid = 0;
    uint64_t addr = 0;
    if (!phys_owner(card.host_dir(), phys, n, pid, addr))
        return false;
    iovec local{const_cast<void*>(in), n};
    iovec remote{reinterpret_cast<void*>(addr), n};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

uint64_t reg64(Card& card, uint32_t lo, uint32_t hi)
{
    return uint64_t(card.peek(hi)) << 32 | card.peek(lo);
}

struct Mp0Cfg {
    bool hang = false;
    uint32_t hang_after = 0;     // loads MP0 finishes before it stops (0: no limit)
    uint32_t finish_polls = 1;   // the load command reads 0 on this read after the load
};

class Mp0Model : public Model {
public:
    Mp0Model(uint16_t device_id, Mp0Cfg cfg) : device_id_(device_id), cfg_(cfg)
    {
        claim(RESULT_LO, 8);
        claim(LOAD_ARM, 4);
        claim(LOAD_BLOCK, LOAD_BLOCK_SIZE);
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        if (at.range != RANGE_LOAD)
            return Access::plain;
        if (at.offset == A_MP0_LOAD_CMD && card.state(NS, KEY_CLEAR_PENDING)) {
            const uint32_t polls = card.state(NS, KEY_POLLS) + 1;
            card.set_state(NS, KEY_POLLS, polls);
            if (polls >= cfg_.finish_polls) {
                card.poke(LOAD_CMD, 0);
                card.set_state(NS, KEY_CLEAR_PENDING, 0);
            }
        }
        return known(at.offset) ? Access::plain : Access::unclaimed;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        if (at.range != RANGE_LOAD)
            return Access::plain;
        if (at.offset != A_MP0_LOAD_CMD)
            return known(at.offset) ? Access::plain : Access::unclaimed;
        card.poke(LOAD_CMD, value);
        card.set_state(NS, KEY_CLEAR_PENDING, 0);
        if (MP0_LOAD_CMD_START.test(value)) {
            card.set_state(NS, KEY_COUNT, card.state(NS, KEY_COUNT) + 1);
            card.set_state(NS, KEY_CMD, value);
            const Mp0Outcome o = load(card, value);
            card.set_state(NS, KEY_OUTCOME, uint32_t(o));
            if (o == Mp0Outcome::done && cfg_.finish_polls <= 1) {
                card.poke(LOAD_CMD, 0);
            } else if (o == Mp0Outcome::done) {
                card.set_state(NS, KEY_CLEAR_PENDING, 1);
                card.set_state(NS, KEY_POLLS, 0);
            }
        }
        return Access::done;
    }

private:
    static bool known(uint32_t offset)
    {
        switch (offset) {
        case A_MP0_LOAD_CMD:
        case A_MP0_STRUCT_LO:
        case A_MP0_STRUCT_HI:
        case A_MP0_REG_ADDR_HI:
        case A_MP0_REG_ADDR_LO:
        case A_MP0_OPCODE:
        case A_MP0_VALUE:
            return true;
        default:
            return false;
        }
    }

    Mp0Outcome load(Card& card, uint32_t cmd)
    {
        if (cfg_.hang || (cfg_.hang_after && card.state(NS, KEY_COUNT) > cfg_.hang_after))
            return Mp0Outcome::hung;
        if (card.peek(LOAD_ARM) != 1)
            return Mp0Outcome::not_armed;
        const uint32_t size = MP0_LOAD_CMD_SIZE.get(cmd) * 2;
        if (size <= HEADER_SIZE || size > MAX_STRUCT)
            return Mp0Outcome::bad_size;
        // MP0 is handed a page, not any address.
        const uint64_t page = reg64(card, STRUCT_LO, STRUCT_HI);
        if (page % PAGE_SIZE)
            return Mp0Outcome::unaligned;
        uint8_t image[MAX_STRUCT];
        if (!copy_in(card, page, image, size))
            return Mp0Outcome::bad_buffer;
        uint32_t body = 0;
        std::memcpy(&body, image + 20, 4);
        if (std::memcmp(image + 16, "0BAR", 4) != 0 || body + HEADER_SIZE != size)
            return Mp0Outcome::bad_header;
        if (!size_accepted(device_id_, size))
            return Mp0Outcome::bad_size;

        const uint64_t reg = reg64(card, REG_ADDR_LO, REG_ADDR_HI);
        const Operation* op = operation_of(card.peek(OPCODE));
        if (!op)
            return Mp0Outcome::bad_operation;
        const uint64_t result = reg64(card, RESULT_LO, RESULT_HI);
        if (op->op == Op::write) {
            if (reg <= 0xFFFFFFFF)
                card.write32(uint32_t(reg), card.peek(VALUE));
            return Mp0Outcome::done;
        }
        const uint32_t v = reg <= 0xFFFFFFFF ? card.read32(uint32_t(reg)) : 0xFFFFFFFF;
        return copy_out(card, result, &v, sizeof v) ? Mp0Outcome::done : Mp0Outcome::bad_buffer;
    }

    uint16_t device_id_;
    Mp0Cfg cfg_;
};

Mp0Cfg parse(const nlohmann::json& cfg)
{
    Mp0Cfg c;
    if (!cfg.contains("mp0") || cfg["mp0"].is_null())
        return c;
    const auto& m = cfg["mp0"];
    if (!m.is_object())
        throw ConfigError("mp0: expected an object");
    if (m.contains("never_finishes") && !m["never_finishes"].is_boolean())
        throw ConfigError("mp0.never_finishes: expected true or false");
    c.hang = m.value("never_finishes", false);
    c.hang_after = json_number_in(m, "hang_after_loads", 0, 0, 1000000, "mp0.hang_after_loads");
    c.finish_polls = json_number_in(m, "finish_after_polls", 1, 1, 1000000, "mp0.finish_after_polls");
    return c;
}

void create(Card&, const nlohmann::json& cfg) { parse(cfg); }

std::unique_ptr<Model> open(Card&, const nlohmann::json& cfg)
{
    return std::make_unique<Mp0Model>(uint16_t(json_number_or(cfg, "device_id", 0x6320)), parse(cfg));
}

const ModelSpec spec{"mp0_mailbox", create, open};
const ModelRegistrar registrar(spec);

}  // namespace

Mp0Load mp0_last_load(Card& card)
{
    Card::Guard g(card);
    return {card.state(NS, KEY_COUNT), card.state(NS, KEY_CMD), Mp0Outcome(card.state(NS, KEY_OUTCOME))};
}

}  // namespace sim

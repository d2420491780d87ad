// What a card tells about its board: GPIO and pin-strap inputs, the memory
// configuration (board revision, die, size), the WX revision and the rate fuse.
// All are inputs or fuses the board sets: the model owns them, reads them from
// the store as seeded from the card key "straps", and logs a write to any of them
// (the chip ignores it). Only the GPIO output enable beside the GPIO input can be
// written. The GPIO input can be made unstable, as a floating strap would read.
//
// Configuration (card key "straps", every key optional):
//   "gpio":            GPIO[1:0], 0x5A514 bits 1..0
//   "gpio_unstable_reads": this many reads of 0x5A514 return GPIO ^ 1, ^ 0, ... in turn
//   "pin_strap":       Pinstrap[7:4], 0x5A530 bits 7..4
//   "memory_revision": "A01" | "B01" | "C01" | "D01" or the code, 0x5D44C bits 15..12
//   "memory_die":      "hynix" | "samsung_c" | "samsung_m" or the code, 0x140 bits 31..24
//   "memory_size":     "64G" | "32G" or the code, 0x378C bits 15..0
//   "wx_eco":          true: 0x5D5C8 reads 1
//   "rate_fuse":       0..3, 0x5D2A4 bits 9..8
#include <cstdint>
#include <string>

#include "host/card.h"
#include "reg_field.h"

namespace sim {
namespace {

// The GPIO block: output enable (bits set: the pin is driven) and input state.
constexpr uint32_t GPIO_BASE = 0x5A510;
REG32(GPIO_OUTPUT_ENABLE, 0x0)
REG32(GPIO_STATE, 0x4)
constexpr uint32_t GPIO_STATE_REG = GPIO_BASE + A_GPIO_STATE;
// Strap and fuse registers, one claim each: what the board or the fuses set.
constexpr uint32_t PIN_STRAP = 0x5A530;
constexpr uint32_t MEM_REVISION = 0x5D44C;
constexpr uint32_t MEM_DIE = 0x140;
constexpr uint32_t MEM_SIZE = 0x378C;
constexpr uint32_t WX_REVISION = 0x5D5C8;
constexpr uint32_t RATE_FUSE = 0x5D2A4;

// Claims in this order; the range index names the register in the misuse log.
struct StrapReg {
    uint32_t addr;
    const char* name;
};
enum RangeIndex : size_t { RANGE_GPIO };
constexpr StrapReg strap_regs[] = {
    {PIN_STRAP, "pin-strap"},     {MEM_REVISION, "memory board revision"}, {MEM_DIE, "memory die"},
    {MEM_SIZE, "memory size"},    {WX_REVISION, "WX revision"},           {RATE_FUSE, "rate fuse"},
};

constexpr uint32_t NS = 0x42524453;   // "BRDS"
constexpr uint32_t KEY_UNSTABLE_LEFT = 0;

struct named_code {
    const char* name;
    uint32_t code;
};
constexpr named_code revisions[] = {{"A01", 0}, {"B01", 8}, {"C01", 9}, {"D01", 10}};
constexpr named_code dies[] = {{"hynix", 3}, {"samsung_c", 4}, {"samsung_m", 1}};
constexpr named_code sizes[] = {{"64G", 0xFFF0}, {"32G", 0x7FF0}};

template <size_t N>
uint32_t code_of(const nlohmann::json& board, const char* key, const named_code (&names)[N], uint32_t max)
{
    const nlohmann::json& v = board[key];
    if (v.is_string()) {
        for (const named_code& n : names)
            if (v.get<std::string>() == n.name)
                return n.code;
        const std::string s = v.get<std::string>();
        if (s.rfind("0x", 0) != 0 && (s.empty() || s.find_first_not_of("0123456789") != std::string::npos))
            throw ConfigError(std::string("straps.") + key + ": unknown name " + s);
    }
    const uint64_t n = json_number(v, std::string("straps.") + key);
    if (n > max)
        throw ConfigError(std::string("straps.") + key + ": at most " + std::to_string(max));
    return uint32_t(n);
}

void set_field(Card& card, uint32_t addr, uint32_t shift, uint32_t mask, uint32_t value)
{
    card.poke(addr, (card.peek(addr) & ~(mask << shift)) | ((value & mask) << shift));
}

class BoardStraps : public Model {
public:
    BoardStraps()
    {
        claim(GPIO_BASE, 8);
        for (const StrapReg& r : strap_regs)
            claim(r.addr, 4);
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        if (at.range != RANGE_GPIO)
            return at.offset == 0 ? Access::plain : Access::unclaimed;
        switch (at.offset) {
        case A_GPIO_OUTPUT_ENABLE:
            return Access::plain;
        case A_GPIO_STATE: {
            value = card.peek(GPIO_STATE_REG);
            const uint32_t left = card.state(NS, KEY_UNSTABLE_LEFT);
            if (left) {
                card.set_state(NS, KEY_UNSTABLE_LEFT, left - 1);
                value ^= left & 1;   // flips on every other read
            }
            return Access::done;
        }
        default:
            return Access::unclaimed;
        }
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        const char* what;
        if (at.range != RANGE_GPIO && at.offset == 0)
            what = strap_regs[at.range - 1].name;
        else if (at.range == RANGE_GPIO && at.offset == A_GPIO_STATE)
            what = "GPIO input";
        else
            return at.range == RANGE_GPIO && at.offset == A_GPIO_OUTPUT_ENABLE ? Access::plain : Access::unclaimed;
        card.misuse(name(), "write of 0x%08x to the read-only %s register 0x%08x", value, what, at.addr);
        return Access::done;
    }
};

void create(Card& card, const nlohmann::json& card_cfg)
{
    if (!card_cfg.contains("straps"))
        return;
    const nlohmann::json& board = card_cfg["straps"];
    if (!board.is_object())
        throw ConfigError("straps: an object");
    if (board.contains("gpio"))
        set_field(card, GPIO_STATE_REG, 0, 3, json_number_in(board, "gpio", 0, 0, 3, "straps.gpio"));
    if (board.contains("gpio_unstable_reads"))
        card.set_state(NS, KEY_UNSTABLE_LEFT,
                       json_number_in(board, "gpio_unstable_reads", 0, 0, 1000, "straps.gpio_unstable_reads"));
    if (board.contains("pin_strap"))
        set_field(card, PIN_STRAP, 4, 0xF, json_number_in(board, "pin_strap", 0, 0, 15, "straps.pin_strap"));
    if (board.contains("memory_revision"))
        set_field(card, MEM_REVISION, 12, 0xF, code_of(board, "memory_revision", revisions, 15));
    if (board.contains("memory_die"))
        set_field(card, MEM_DIE, 24, 0xFF, code_of(board, "memory_die", dies, 255));
    if (board.contains("memory_size"))
        set_field(card, MEM_SIZE, 0, 0xFFFF, code_of(board, "memory_size", sizes, 0xFFFF));
    if (board.contains("wx_eco")) {
        if (!board["wx_eco"].is_boolean())
            throw ConfigError("straps.wx_eco: true or false");
        card.poke(WX_REVISION, board["wx_eco"].get<bool>() ? 1 : 0);
    }
    if (board.contains("rate_fuse"))
        set_field(card, RATE_FUSE, 8, 3, json_number_in(board, "rate_fuse", 0, 0, 3, "straps.rate_fuse"));
}

std::unique_ptr<Model> open(Card&, const nlohmann::json&) { return std::make_unique<BoardStraps>(); }

const ModelSpec spec{"board_straps", create, open};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

// What a card tells about its board: GPIO and pin-strap inputs, the memory
// configuration (board revision, die, size), the WX revision and the rate fuse.
// All are plain registers seeded from the card key "straps";
// the GPIO input can be made unstable, as a floating strap would read.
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

#include "card.h"

namespace sim {
namespace {

constexpr uint32_t GPIO_STATE = 0x5A514;
constexpr uint32_t PIN_STRAP = 0x5A530;
constexpr uint32_t MEM_REVISION = 0x5D44C;
constexpr uint32_t MEM_DIE = 0x140;
constexpr uint32_t MEM_SIZE = 0x378C;
constexpr uint32_t WX_REVISION = 0x5D5C8;
constexpr uint32_t RATE_FUSE = 0x5D2A4;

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

class GpioModel : public Model {
public:
    bool read(Card& card, uint32_t addr, uint32_t& value) override
    {
        if (addr != GPIO_STATE)
            return false;
        value = card.peek(GPIO_STATE);
        const uint32_t left = card.state(NS, KEY_UNSTABLE_LEFT);
        if (left) {
            card.set_state(NS, KEY_UNSTABLE_LEFT, left - 1);
            value ^= left & 1;   // flips on every other read
        }
        return true;
    }
    bool write(Card&, uint32_t, uint32_t) override { return false; }
};

void create(Card& card, const nlohmann::json& card_cfg)
{
    if (!card_cfg.contains("straps"))
        return;
    const nlohmann::json& board = card_cfg["straps"];
    if (!board.is_object())
        throw ConfigError("straps: an object");
    if (board.contains("gpio"))
        set_field(card, GPIO_STATE, 0, 3, json_number_in(board, "gpio", 0, 0, 3, "straps.gpio"));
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

std::unique_ptr<Model> open(Card&, const nlohmann::json& card_cfg)
{
    if (!card_cfg.contains("straps") || !card_cfg["straps"].contains("gpio_unstable_reads"))
        return nullptr;
    return std::make_unique<GpioModel>();
}

const ModelSpec spec{"board_straps", create, open};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

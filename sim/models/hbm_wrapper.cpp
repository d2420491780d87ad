// The IEEE 1500 test wrapper of the HBM stacks, one per tile (tile t at SMN
// offset t << 20; tiles 2s and 2s + 1 serve stack s). Only the pair's master
// tile answers: its wrapper needs a reset pulse (control bits 1..0 = 3, then 2),
// then loads an instruction and shifts its data register out into four words.
// Instruction 14 (DEVICE_ID) holds the 82-bit register of the stack.
//
// Configuration (card key "hbm", every key optional):
//   "device_ids":       four 34-bit IDs, stacks 0..3 (bits 51..18 of DEVICE_ID)
//   "master":           master-tile register value of every pair, 2 (even) or 4 (odd); default 2
//   "done_after_polls": reads of the command register before done (bit 28) shows; default 1
//   "fault":            "never_done": the done bit is never set
#include <cstdint>
#include <string>

#include "host/card.h"
#include "reg_field.h"

namespace sim {
namespace {

constexpr int TILES = 8;
constexpr uint32_t TILE_STRIDE = 1u << 20;
constexpr uint32_t MASTER_REG = 0x00057020;
// The wrapper's registers of a tile, as offsets from the first.
constexpr uint32_t WRAPPER_BASE = 0x00057028;
REG32(WRAPPER_DATA, 0x0)
REG32(WRAPPER_CMD, 0x4)
FIELD(WRAPPER_CMD, OP, 0, 4)
FIELD(WRAPPER_CMD, LENGTH, 6, 10)
FIELD(WRAPPER_CMD, INSTRUCTION, 16, 8)
FIELD(WRAPPER_CMD, DONE, 28, 1)
REG32(WRAPPER_CTRL, 0xC)
FIELD(WRAPPER_CTRL, RESET, 0, 2)
FIELD(WRAPPER_CTRL, WORD_SELECT, 6, 2)
constexpr uint32_t WRAPPER_SIZE = 0x10;
constexpr uint32_t OP_LOAD_INSTRUCTION = 1, OP_SHIFT_OUT = 4;
constexpr uint32_t RESET_ASSERT = 3, RESET_RELEASE = 2;
constexpr uint32_t INSTR_DEVICE_ID = 14;

constexpr uint32_t NS = 0x48424D57;  // "HBMW"
enum Key : uint32_t { CTRL, CMD, RESET_STATE, POLLS_LEFT, INSTRUCTION, WORD0, WORD1, WORD2, WORD3, KEYS };
constexpr uint32_t key(int tile, Key k) { return uint32_t(tile) * KEYS + k; }

// Reset state of a wrapper.
constexpr uint32_t RESET_NONE = 0, RESET_ASSERTED = 1, RESET_DONE = 2;

// Fields of DEVICE_ID around the ID; fixed, so a wrong field choice shows.
constexpr uint64_t DEVICE_ID_LOW_FIELDS = 0x2A5A5;        // bits 17..0
constexpr uint64_t DEVICE_ID_HIGH_FIELDS = 0x15A5A5A5;    // bits 81..52
constexpr uint32_t BYPASS_WORD = 0xFFFFFFFF;              // word 0 of the 96-bit window

constexpr uint64_t DEFAULT_IDS[4] = {0x2C0A51001, 0x2C0A51002, 0x2C0A51003, 0x2C0A51004};

class HbmWrapperModel : public Model {
public:
    HbmWrapperModel(const nlohmann::json& cfg)
    {
        const nlohmann::json hbm = cfg.contains("hbm") ? cfg["hbm"] : nlohmann::json::object();
        for (int s = 0; s < 4; ++s)
            ids_[s] = DEFAULT_IDS[s];
        if (hbm.contains("device_ids"))
            for (size_t s = 0; s < 4 && s < hbm["device_ids"].size(); ++s)
                ids_[s] = json_number(hbm["device_ids"][s], "hbm.device_ids") & ((1ull << 34) - 1);
        done_after_ = uint32_t(json_number_or(hbm, "done_after_polls", 1));
        never_done_ = hbm.value("fault", std::string()) == "never_done";
        for (int tile = 0; tile < TILES; ++tile)
            claim(WRAPPER_BASE + uint32_t(tile) * TILE_STRIDE, WRAPPER_SIZE);
    }

    // One range per tile; the range index is the tile.
    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        const int tile = int(at.range);
        switch (at.offset) {
        case A_WRAPPER_CTRL:
            value = card.state(NS, key(tile, CTRL));
            return Access::done;
        case A_WRAPPER_CMD: {
            value = WRAPPER_CMD_DONE.set(card.state(NS, key(tile, CMD)), 0);
            const uint32_t left = card.state(NS, key(tile, POLLS_LEFT), UINT32_MAX);
            if (left == 0)
                value = WRAPPER_CMD_DONE.set(value, 1);
            else if (left != UINT32_MAX)
                card.set_state(NS, key(tile, POLLS_LEFT), left - 1);
            return Access::done;
        }
        case A_WRAPPER_DATA: {
            const uint32_t sel = WRAPPER_CTRL_WORD_SELECT.get(card.state(NS, key(tile, CTRL)));
            value = card.state(NS, key(tile, Key(WORD0 + sel)));
            return Access::done;
        }
        default:
            return Access::unclaimed;
        }
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        const int tile = int(at.range);
        switch (at.offset) {
        case A_WRAPPER_DATA:
            return Access::done;  // nothing is shifted in here
        case A_WRAPPER_CTRL: {
            card.set_state(NS, key(tile, CTRL), value);
            const uint32_t state = card.state(NS, key(tile, RESET_STATE));
            const uint32_t reset = WRAPPER_CTRL_RESET.get(value);
            if (reset == RESET_ASSERT)
                card.set_state(NS, key(tile, RESET_STATE), RESET_ASSERTED);
            else if (reset == RESET_RELEASE && state == RESET_ASSERTED)
                card.set_state(NS, key(tile, RESET_STATE), RESET_DONE);
            return Access::done;
        }
        case A_WRAPPER_CMD:
            command(card, tile, value);
            return Access::done;
        default:
            return Access::unclaimed;
        }
    }

private:
    void command(Card& card, int tile, uint32_t value)
    {
        card.set_state(NS, key(tile, CMD), value);
        // A wrapper out of reset and a master tile finish commands; any other
        // command is never done.
        const bool runs = !never_done_ && is_master(card, tile) && card.state(NS, key(tile, RESET_STATE)) == RESET_DONE;
        card.set_state(NS, key(tile, POLLS_LEFT), runs ? done_after_ : UINT32_MAX);
        if (!runs)
            return;
        if (WRAPPER_CMD_OP.get(value) == OP_LOAD_INSTRUCTION)
            card.set_state(NS, key(tile, INSTRUCTION), WRAPPER_CMD_INSTRUCTION.get(value));
        else if (WRAPPER_CMD_OP.get(value) == OP_SHIFT_OUT)
            shift_out(card, tile, WRAPPER_CMD_LENGTH.get(value));
    }

    static bool is_master(Card& card, int tile)
    {
        const int even = tile & ~1;
        const uint32_t master = card.peek(MASTER_REG + uint32_t(even) * TILE_STRIDE);
        return (master == 4) == (tile & 1);
    }

    void shift_out(Card& card, int tile, uint32_t bits)
    {
        uint32_t w[4] = {0, 0, 0, 0};
        if (card.state(NS, key(tile, INSTRUCTION)) == INSTR_DEVICE_ID && bits >= 96) {
            const uint64_t id = ids_[tile / 2];
            const uint64_t low64 = DEVICE_ID_LOW_FIELDS | id << 18 | DEVICE_ID_HIGH_FIELDS << 52;
            const uint32_t high18 = uint32_t(DEVICE_ID_HIGH_FIELDS >> 12) & 0x3FFFF;
            w[0] = BYPASS_WORD;
            w[1] = uint32_t(low64);
            w[2] = uint32_t(low64 >> 32);
            w[3] = high18;
        }
        for (int i = 0; i < 4; ++i)
            card.set_state(NS, key(tile, Key(WORD0 + i)), w[i]);
    }

    uint64_t ids_[4];
    uint32_t done_after_ = 1;
    bool never_done_ = false;
};

void create(Card& card, const nlohmann::json& card_cfg)
{
    uint32_t master = 2;
    if (card_cfg.contains("hbm")) {
        const nlohmann::json& hbm = card_cfg["hbm"];
        if (!hbm.is_object())
            throw ConfigError("hbm: an object");
        master = uint32_t(json_number_or(hbm, "master", 2));
        if (hbm.contains("device_ids") &&
            (!hbm["device_ids"].is_array() || hbm["device_ids"].size() != 4))
            throw ConfigError("hbm.device_ids: a list of four IDs");
        if (hbm.contains("device_ids"))
            for (const auto& id : hbm["device_ids"])
                if (json_number(id, "hbm.device_ids") >> 34)
                    throw ConfigError("hbm.device_ids: " + id.dump() + " is above 34 bits");
        if (hbm.contains("fault") && hbm["fault"] != "never_done")
            throw ConfigError("hbm.fault: only \"never_done\"");
    }
    for (int tile = 0; tile < TILES; ++tile)
        card.poke(MASTER_REG + uint32_t(tile) * TILE_STRIDE, master);
}

std::unique_ptr<Model> open(Card&, const nlohmann::json& cfg) { return std::make_unique<HbmWrapperModel>(cfg); }

const ModelSpec spec{"hbm_wrapper", create, open};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

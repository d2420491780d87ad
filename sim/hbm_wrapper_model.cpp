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

#include "card.h"

namespace sim {
namespace {

constexpr int TILES = 8;
constexpr uint32_t MASTER_REG = 0x00057020;
constexpr uint32_t DATA_REG = 0x00057028;
constexpr uint32_t CMD_REG = 0x0005702C;
constexpr uint32_t CTRL_REG = 0x00057034;
constexpr uint32_t DONE = 1u << 28;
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

struct Tile {
    int index;
    uint32_t reg;
};

bool decode(uint32_t addr, Tile& t)
{
    const int tile = int(addr >> 20);
    const uint32_t reg = addr & 0xFFFFF;
    if (tile >= TILES || (reg != DATA_REG && reg != CMD_REG && reg != CTRL_REG))
        return false;
    t = {tile, reg};
    return true;
}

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
    }

    bool read(Card& card, uint32_t addr, uint32_t& value) override
    {
        Tile t;
        if (!decode(addr, t))
            return false;
        switch (t.reg) {
        case CTRL_REG:
            value = card.state(NS, key(t.index, CTRL));
            break;
        case CMD_REG: {
            value = card.state(NS, key(t.index, CMD)) & ~DONE;
            const uint32_t left = card.state(NS, key(t.index, POLLS_LEFT), UINT32_MAX);
            if (left == 0)
                value |= DONE;
            else if (left != UINT32_MAX)
                card.set_state(NS, key(t.index, POLLS_LEFT), left - 1);
            break;
        }
        default: {
            const uint32_t sel = (card.state(NS, key(t.index, CTRL)) >> 6) & 3;
            value = card.state(NS, key(t.index, Key(WORD0 + sel)));
            break;
        }
        }
        return true;
    }

    bool write(Card& card, uint32_t addr, uint32_t value) override
    {
        Tile t;
        if (!decode(addr, t))
            return false;
        if (t.reg == DATA_REG)
            return true;  // nothing is shifted in here
        if (t.reg == CTRL_REG) {
            card.set_state(NS, key(t.index, CTRL), value);
            const uint32_t state = card.state(NS, key(t.index, RESET_STATE));
            if ((value & 3) == 3)
                card.set_state(NS, key(t.index, RESET_STATE), RESET_ASSERTED);
            else if ((value & 3) == 2 && state == RESET_ASSERTED)
                card.set_state(NS, key(t.index, RESET_STATE), RESET_DONE);
            return true;
        }
        card.set_state(NS, key(t.index, CMD), value);
        // A wrapper out of reset and a master tile finish commands; any other
        // command is never done.
        const bool runs = !never_done_ && is_master(card, t.index) &&
                          card.state(NS, key(t.index, RESET_STATE)) == RESET_DONE;
        card.set_state(NS, key(t.index, POLLS_LEFT), runs ? done_after_ : UINT32_MAX);
        if (!runs)
            return true;
        if ((value & 0xF) == 1) {
            card.set_state(NS, key(t.index, INSTRUCTION), (value >> 16) & 0xFF);
        } else if ((value & 0xF) == 4) {
            const uint32_t bits = (value >> 6) & 0x3FF;
            shift_out(card, t.index, bits);
        }
        return true;
    }

private:
    static bool is_master(Card& card, int tile)
    {
        const int even = tile & ~1;
        const uint32_t master = card.peek(MASTER_REG + (uint32_t(even) << 20));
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
        card.poke(MASTER_REG + (uint32_t(tile) << 20), master);
}

std::unique_ptr<Model> open(Card&, const nlohmann::json& cfg) { return std::make_unique<HbmWrapperModel>(cfg); }

const ModelSpec spec{"hbm_wrapper", create, open};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

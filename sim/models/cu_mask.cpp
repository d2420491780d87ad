// Compute-unit disable masks. Types 2 and 3 bank the two mask registers per
// shader engine behind the index select; type 1 keeps 64-bit fuse and mask words.
//
// Configuration (card key "cu", every key optional):
//   "disable":   per shader engine (up to 8) the value of 0x89BC (CU disables, bits 31..16)
//   "user_mask": per shader engine the value of 0x89C0
//   "fuses":     64-bit CU disable fuses of device type 1 (bit set = CU disabled)
//   "fuse_masks":64-bit CU masks of device type 1, 0x164 (high) and 0x168 (low)
#include <cstdint>

#include "host/card.h"
#include "reg_field.h"

namespace sim {
namespace {

constexpr uint32_t SE_INDEX_REG = 0x00030800;
REG32(SE_SELECT, 0x0)
FIELD(SE_SELECT, SE_INDEX, 16, 8)
FIELD(SE_SELECT, SE_BROADCAST, 31, 1)
// The two CU mask registers, as offsets from the first.
constexpr uint32_t CU_REGS = 0x000089BC;
REG32(CU_DISABLE, 0x0)   // CU disables from the fuses, read only
REG32(CU_USER_MASK, 0x4)
constexpr uint32_t CU_DISABLE_REG = CU_REGS + A_CU_DISABLE;
constexpr uint32_t CU_USER_MASK_REG = CU_REGS + A_CU_USER_MASK;
constexpr int SHADER_ENGINES = 8;
enum RangeIndex : size_t { RANGE_INDEX, RANGE_CU };

constexpr uint32_t NS = 0x43554D53;  // "CUMS"
constexpr uint32_t KEY_INDEX = 0;
constexpr uint32_t key_bank(int se, uint32_t reg) { return 0x100 + uint32_t(se) * 2 + (reg == CU_USER_MASK_REG); }

// Power-on select is broadcast.
constexpr uint32_t SE_BROADCAST = 0xE0000000;

constexpr uint32_t CU_FUSE_HI = 0x0005D294;
constexpr uint32_t CU_FUSE_MID = 0x0005D298;
constexpr uint32_t CU_FUSE_LO = 0x0005D29C;
constexpr uint32_t CU_MASK_HI = 0x00000164;
constexpr uint32_t CU_MASK_LO = 0x00000168;

class CuMaskModel : public Model {
public:
    CuMaskModel()
    {
        claim(SE_INDEX_REG, 4);
        claim(CU_REGS, 8);
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        if (at.range == RANGE_INDEX) {
            value = card.state(NS, KEY_INDEX, SE_BROADCAST);
            return Access::done;
        }
        // A broadcast read answers with shader engine 0.
        const int se = selected_se(card);
        value = se < SHADER_ENGINES ? card.state(NS, key_bank(se < 0 ? 0 : se, at.addr)) : 0;
        return Access::done;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        if (at.range == RANGE_INDEX) {
            card.set_state(NS, KEY_INDEX, value);
            return Access::done;
        }
        if (at.offset == A_CU_DISABLE) {
            card.misuse(name(), "write of 0x%08x to the read-only CU disable register 0x%08x", value, at.addr);
            return Access::done;
        }
        const int se = selected_se(card);
        for (int i = 0; i < SHADER_ENGINES; ++i)
            if (se < 0 || se == i)
                card.set_state(NS, key_bank(i, at.addr), value);
        return Access::done;
    }

private:
    // -1 for broadcast.
    static int selected_se(Card& card)
    {
        const uint32_t index = card.state(NS, KEY_INDEX, SE_BROADCAST);
        return SE_SELECT_SE_BROADCAST.test(index) ? -1 : int(SE_SELECT_SE_INDEX.get(index));
    }
};

void seed_banks(Card& card, const nlohmann::json& cu, const char* key, uint32_t reg)
{
    if (!cu.contains(key))
        return;
    const nlohmann::json& list = cu[key];
    if (!list.is_array() || list.size() > SHADER_ENGINES)
        throw ConfigError(std::string("cu.") + key + ": a list of at most 8 values");
    for (size_t se = 0; se < list.size(); ++se)
        card.set_state(NS, key_bank(int(se), reg),
                       uint32_t(json_number(list[se], std::string("cu.") + key)));
}

void create(Card& card, const nlohmann::json& card_cfg)
{
    if (!card_cfg.contains("cu"))
        return;
    const nlohmann::json& cu = card_cfg["cu"];
    if (!cu.is_object())
        throw ConfigError("cu: an object");
    seed_banks(card, cu, "disable", CU_DISABLE_REG);
    seed_banks(card, cu, "user_mask", CU_USER_MASK_REG);
    if (cu.contains("fuses")) {
        // The fuse words interleave: each register's low byte belongs to the word
        // above it. The bytes outside the CU fields read as ones, as the
        // neighbouring fuses of a production part do.
        const uint64_t f = json_number(cu["fuses"], "cu.fuses");
        card.poke(CU_FUSE_HI, (uint32_t(f >> 32) & 0xFFFFFF00u) | 0xFFu);
        card.poke(CU_FUSE_MID, (uint32_t(f) & 0xFFFFFF00u) | (uint32_t(f >> 32) & 0xFFu));
        card.poke(CU_FUSE_LO, 0xFFFFFF00u | (uint32_t(f) & 0xFFu));
    }
    if (cu.contains("fuse_masks")) {
        const uint64_t m = json_number(cu["fuse_masks"], "cu.fuse_masks");
        card.poke(CU_MASK_HI, uint32_t(m >> 32));
        card.poke(CU_MASK_LO, uint32_t(m));
    }
}

std::unique_ptr<Model> open(Card&, const nlohmann::json&) { return std::make_unique<CuMaskModel>(); }

const ModelSpec spec{"cu_mask", create, open};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim

// Board family presets of a card entry.
#include "host/board_preset.h"

#include <cstdio>
#include <cstring>

#include "host/card.h"

namespace sim {
namespace {

constexpr BoardPreset presets[] = {
    {"palen", 0x51B7, 0x8180, 0x0005D6D0, 0x1440C8},
    {"r740", 0x61B7, 0x8275, 0x0005D5C4, 0x1440C8},
    {"r740_ai", 0x6210, 0x8277, 0x0005D5C4, 0x1440C8},
    {"grv", 0x6310, 0x8385, 0x0005D22C, 0x1540C8},
    {"hrv", 0x6320, 0x8376, 0x0005D22C, 0x1540C8},
};

// The security state word, one bit per state name, is read in two places: the fuse
// register the flash program reads, and the register MP0 answers the tools' firmware
// read from. A preset sets both, so every path shows the same state.
constexpr uint32_t SECURITY_REGS[] = {0x038101C0, 0x030101C0};
struct security_bit {
    const char* name;
    uint32_t bit;
};
constexpr security_bit security_bits[] = {
    {"UNKNOWN", 16}, {"BLANK", 17}, {"PROTO", 18}, {"SECURE", 19}, {"FRA", 20}, {"NOTRECOGNIZED", 21},
};

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Sets a register unless the entry's own `registers` name that address.
void default_register(nlohmann::json& card, uint32_t addr, uint32_t value, const std::string& what)
{
    nlohmann::json& regs = card["registers"];
    if (regs.is_null())
        regs = nlohmann::json::object();
    for (auto& [key, val] : regs.items())
        if (json_number(nlohmann::json(key), what + ".registers key") == addr)
            return;
    regs[hex(addr)] = hex(value);
}

}  // namespace

const BoardPreset* board_preset(const std::string& name)
{
    for (const BoardPreset& p : presets)
        if (name == p.name)
            return &p;
    return nullptr;
}

void apply_board_preset(nlohmann::json& card, const std::string& what)
{
    if (card.contains("registers") && !card["registers"].is_object())
        throw ConfigError(what + ".registers: expected an object of address: value");
    if (card.contains("security")) {
        const nlohmann::json& s = card["security"];
        const security_bit* found = nullptr;
        for (const security_bit& b : security_bits)
            if (s.is_string() && s.get<std::string>() == b.name)
                found = &b;
        if (!found)
            throw ConfigError(what + ".security: expected one of UNKNOWN, BLANK, PROTO, SECURE, FRA, NOTRECOGNIZED");
        for (uint32_t reg : SECURITY_REGS)
            default_register(card, reg, 1u << found->bit, what);
    }
    if (!card.contains("board")) {
        if (card.contains("opn"))
            throw ConfigError(what + ".opn: needs a board to say which fuse holds it");
        return;
    }
    const nlohmann::json& b = card["board"];
    const BoardPreset* p = b.is_string() ? board_preset(b.get<std::string>()) : nullptr;
    if (!p)
        throw ConfigError(what + ".board: expected one of palen, r740, r740_ai, grv, hrv");
    const uint32_t opn = json_number_in(card, "opn", p->opn, 1, 0xFFFF, what + ".opn");
    if (!card.contains("device_id"))
        card["device_id"] = p->device_id;
    default_register(card, p->fuse_reg, opn << 16, what);
    nlohmann::json& flash = card["flash"];
    if (flash.is_null())
        flash = nlohmann::json::object();
    if (!flash.is_object())
        throw ConfigError(what + ".flash: expected an object");
    if (!flash.contains("jedec"))
        flash["jedec"] = hex(p->jedec);
}

}  // namespace sim

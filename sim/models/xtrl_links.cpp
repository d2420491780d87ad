// xTRL link blocks: the link controller's status, width and state registers, the PHY's
// rate registers and the receiver's per-lane figure of merit.
#include "models/xtrl_links.h"

#include <iterator>

namespace sim {
namespace {

// Offsets inside a link block.
constexpr uint32_t LINK_STATUS = 0xB050;        // bit 6 link up, bits 22:16 width (one-hot)
constexpr uint32_t LINK_UP = 1u << 6;
constexpr unsigned WIDTH_SHIFT = 16;
constexpr uint32_t WIDTH_MAX = 0x7F;
constexpr uint32_t LINK_DETECT = 0xB060;        // bits 28:24 lanes detected
constexpr unsigned DETECT_SHIFT = 24;
constexpr uint32_t DETECT_MAX = 0x1F;
constexpr uint32_t LINK_STATE = 0xB078;         // bits 7:0 link state code
constexpr uint32_t RATE_CLASS = 0xB194;         // bits 23:17: 0x10 (16/32G) or 8 (12.8/25.6G)
constexpr unsigned RATE_CLASS_SHIFT = 17;
constexpr uint32_t RATE_CLASS_MAX = 0x7F;
constexpr uint32_t RATE_SELECT = 0xB190;        // bits 15:12 in class 0x10: 1 = 32G
constexpr unsigned RATE_SELECT_SHIFT = 12;
constexpr uint32_t RATE_SELECT_25G = 0x9834;    // bits 1:0 in class 8: non-zero = 12.8G
constexpr uint32_t LANE_FOM = 0xB2B0;           // + 4 x lane, bits 31:24
constexpr unsigned FOM_SHIFT = 24;
// Each lane's figure of merit has its own register, 4 bytes apart, so the eight lanes span
// 0xB2B0..0xB2CC; lane 7, for example, sits at 0xB2B0 + 28.
constexpr int LANES = 8;

// The registers a link block's model claims, in claim order per link.
struct LinkReg {
    uint32_t offset;
    // Bytes claimed from offset; LANE_FOM's 32 covers all eight lane registers with one range.
    uint32_t size;
    const char* read_only;   // what it reports; null: a plain register
};
// The claim order makes range index = link * REGS_PER_LINK + row, which write_at uses to find the
// row back; range 9, for example, is link 1, row 2 (LINK_DETECT).
constexpr LinkReg link_regs[] = {
    {RATE_SELECT_25G, 4, nullptr},
    {LINK_STATUS, 4, "link status"},
    {LINK_DETECT, 4, "detected link width"},
    {LINK_STATE, 4, "link state"},
    {RATE_SELECT, 4, nullptr},
    {RATE_CLASS, 4, nullptr},
    {LANE_FOM, 4 * LANES, "lane figure of merit"},
};
constexpr size_t REGS_PER_LINK = std::size(link_regs);

// Sets bits of a register in the store, keeping the others.
void poke_field(Card& card, uint32_t addr, uint32_t mask, uint32_t value)
{
    // Masking value as well keeps bits it carries outside the field from reaching the neighbouring
    // bits.
    card.poke(addr, (card.peek(addr) & ~mask) | (value & mask));
}

// One link's settings, starting from a trained X8 link; when status_given is set, status replaces
// the register that up and width_code would otherwise compose.
struct LinkCfg {
    bool up = true;
    bool status_given = false;
    uint32_t status = 0;
    uint32_t width_code = 4;   // X8
    uint32_t detected = 8;
    uint32_t state = 0x81;     // LS0
    uint32_t rate_class = 0x10;
    uint32_t rate_select = 1;  // 32 Gbps
    uint32_t rate_select_25g = 0;
    uint32_t fom[LANES] = {200, 200, 200, 200, 200, 200, 200, 200};
};

// Only keys present in j change l, and a missing number keeps l's current value as its default, so
// the "link" object and then a "links" entry can be laid over the same LinkCfg in turn.
void apply(LinkCfg& l, const nlohmann::json& j, const std::string& what)
{
    if (!j.is_object())
        throw ConfigError(what + ": expected an object");
    if (j.contains("up")) {
        if (!j["up"].is_boolean())
            throw ConfigError(what + ".up: expected true or false");
        l.up = j["up"].get<bool>();
    }
    if (j.contains("status")) {
        l.status_given = true;
        l.status = json_number_in(j, "status", 0, 0, 0xFFFFFFFF, what + ".status");
    }
    l.width_code = json_number_in(j, "width_code", l.width_code, 0, WIDTH_MAX, what + ".width_code");
    l.detected = json_number_in(j, "detected_width", l.detected, 0, DETECT_MAX, what + ".detected_width");
    l.state = json_number_in(j, "state", l.state, 0, 0xFF, what + ".state");
    l.rate_class = json_number_in(j, "rate_class", l.rate_class, 0, RATE_CLASS_MAX, what + ".rate_class");
    l.rate_select = json_number_in(j, "rate_select", l.rate_select, 0, 0xF, what + ".rate_select");
    l.rate_select_25g =
        json_number_in(j, "rate_select_25g", l.rate_select_25g, 0, 3, what + ".rate_select_25g");
    // Either an array of exactly LANES values, one per lane, or one number given to every lane.
    if (j.contains("fom")) {
        const auto& f = j["fom"];
        if (f.is_array()) {
            if (f.size() != LANES)
                throw ConfigError(what + ".fom: expected " + std::to_string(LANES) + " values");
            for (int i = 0; i < LANES; ++i)
                l.fom[i] = json_number_in(nlohmann::json{{"v", f[i]}}, "v", 0, 0, 0xFF, what + ".fom");
        } else {
            const uint32_t v = json_number_in(j, "fom", 0, 0, 0xFF, what + ".fom");
            for (uint32_t& x : l.fom)
                x = v;
        }
    }
}

}  // namespace

XtrlLinkRegs::XtrlLinkRegs(std::span<const uint32_t> bases) : bases_(bases.begin(), bases.end())
{
    for (uint32_t base : bases_)
        for (const LinkReg& r : link_regs)
            claim(base + r.offset, r.size);
}

size_t XtrlLinkRegs::link_ranges() const { return bases_.size() * REGS_PER_LINK; }

// Aligned reads in link ranges come from the register store as seeded; anything else is left
// unclaimed for a derived model's own ranges.
Access XtrlLinkRegs::read_at(Card&, const Hit& at, uint32_t&)
{
    return at.range < link_ranges() && at.offset % 4 == 0 ? Access::plain : Access::unclaimed;
}

Access XtrlLinkRegs::write_at(Card& card, const Hit& at, uint32_t value)
{
    if (at.range >= link_ranges() || at.offset % 4 != 0)
        return Access::unclaimed;
    // Rows with no read_only text are the rate registers, which are stored as written.
    const LinkReg& r = link_regs[at.range % REGS_PER_LINK];
    if (!r.read_only)
        return Access::plain;
    // Returning done after logging leaves the seeded value in the store unchanged.
    card.misuse(name(), "write of 0x%08x to the read-only %s register of xTRL link %zu (0x%08x)", value,
                r.read_only, at.range / REGS_PER_LINK, at.addr);
    return Access::done;
}

nlohmann::json sub_object(const nlohmann::json& cfg, const char* key, const std::string& what)
{
    // A non-object cfg or a missing key both yield an empty object, which apply and items() treat
    // as no settings.
    if (!cfg.is_object() || !cfg.contains(key))
        return nlohmann::json::object();
    if (!cfg[key].is_object())
        throw ConfigError(what + ": expected an object");
    return cfg[key];
}

void seed_xtrl_links(Card& card, const nlohmann::json& cfg, std::span<const uint32_t> bases,
                     const std::string& what)
{
    LinkCfg common;
    apply(common, sub_object(cfg, "link", what + ".link"), what + ".link");
    const nlohmann::json per_link = sub_object(cfg, "links", what + ".links");
    // Every "links" key is checked against the link count before any register is written, so a bad
    // key fails before the card is touched.
    for (const auto& [key, value] : per_link.items()) {
        const nlohmann::json k = key;
        const uint64_t n = json_number(k, what + ".links key");
        if (n >= bases.size())
            throw ConfigError(what + ".links: no link " + key + " (links 0.." +
                              std::to_string(bases.size() - 1) + ")");
    }
    for (size_t n = 0; n < bases.size(); ++n) {
        // Each link starts from the common settings, then takes its own entry's keys over them.
        LinkCfg l = common;
        const std::string key = std::to_string(n);
        if (per_link.contains(key))
            apply(l, per_link[key], what + ".links." + key);
        const uint32_t base = bases[n];
        // Without a given status the whole word is composed: up with width_code 4 gives 0x40 | 4
        // << 16 = 0x00040040, all other bits cleared.
        card.poke(base + LINK_STATUS, l.status_given ? l.status
                                                     : (l.up ? LINK_UP : 0) | (l.width_code << WIDTH_SHIFT));
        // The remaining registers keep their bits outside the configured field.
        poke_field(card, base + LINK_DETECT, DETECT_MAX << DETECT_SHIFT, l.detected << DETECT_SHIFT);
        poke_field(card, base + LINK_STATE, 0xFF, l.state);
        poke_field(card, base + RATE_CLASS, RATE_CLASS_MAX << RATE_CLASS_SHIFT,
                   l.rate_class << RATE_CLASS_SHIFT);
        poke_field(card, base + RATE_SELECT, 0xFu << RATE_SELECT_SHIFT, l.rate_select << RATE_SELECT_SHIFT);
        poke_field(card, base + RATE_SELECT_25G, 3, l.rate_select_25g);
        // With fom 200, lane 3's register at base + 0xB2BC gets 0xC8 in bits 31:24.
        for (int lane = 0; lane < LANES; ++lane)
            poke_field(card, base + LANE_FOM + 4 * lane, 0xFFu << FOM_SHIFT, l.fom[lane] << FOM_SHIFT);
    }
}

}  // namespace sim

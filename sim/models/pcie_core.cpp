// The chip's PCIe core: link speed, detected width, lane reversal and detected
// lanes, NAK counters and the LTSSM history, seeded at creation. The core alone
// sets them (whoever changes the link changes them in the store, pcie_link_state);
// a write that would change them is misuse.
// The width control register is the width model's (pcie_width.cpp).
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "host/card.h"
#include "host/chip_table.h"
#include "models/pcie_link_cfg.h"
#include "models/pcie_link_state.h"
#include "models/read_only_fields.h"
#include "reg_field.h"

namespace sim {
namespace {

REG32(NAK_COUNT_16, 0x11140218)
FIELD(NAK_COUNT_16, RECEIVED, 0, 16)
FIELD(NAK_COUNT_16, GENERATED, 16, 16)
REG32(NAK_RECEIVED, 0x11180038)
REG32(NAK_GENERATED, 0x1118003c)
REG32(LC_DETECT, 0x111800a0)
FIELD(LC_DETECT, REVERSED, 0, 1)
FIELD(LC_DETECT, DETECTED_WIDTH, 5, 3)
FIELD(LC_DETECT, DETECTED_LANES, 16, 16)

// A trained link: detect, poll, configure, then L0 now.
constexpr uint8_t default_ltssm[] = {0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09,
                                     0x08, 0x06, 0x05, 0x03, 0x02, 0x01, 0x00};

uint32_t field(const nlohmann::json& pcie, const char* key, uint32_t dflt, uint32_t max)
{
    return json_number_in(pcie, key, dflt, 0, max, std::string("pcie.") + key);
}

// Link speeds by Link Status / Max Link Speed value (1 = 2.5 GT/s); speed code + 1.
constexpr const char* LINK_SPEEDS[] = {"2.5 GT/s", "5 GT/s", "8 GT/s", "16 GT/s", "32 GT/s"};
constexpr uint32_t MAX_NAMED_SPEED_CODE = std::size(LINK_SPEEDS) - 1;

std::string speed_text(uint32_t speed)
{
    return speed >= 1 && speed <= std::size(LINK_SPEEDS) ? LINK_SPEEDS[speed - 1]
                                                         : "speed " + std::to_string(speed);
}

// Max_Payload_Size / Max_Read_Request_Size encoding of a size in bytes.
uint32_t size_code(const nlohmann::json& pcie, const char* key, uint32_t dflt)
{
    uint32_t bytes = field(pcie, key, dflt, 4096);
    for (uint32_t code = 0; code <= 5; code++)
        if (bytes == 128u << code)
            return code;
    throw ConfigError(std::string("pcie.") + key + ": expected 128, 256, ... 4096");
}

// The core's registers, kept in the plain store. What they report is the core's:
// a write that would change it is misuse, and the core keeps its value.
class CoreModel : public Model {
public:
    explicit CoreModel(const Chip& chip)
    {
        const uint32_t all = 0xFFFFFFFF;
        const bool older = chip.older_pcie_core;
        add(A_NAK_COUNT_16, 4, "NAK counters", all);
        add(A_NAK_RECEIVED, 8, "NAK counter", all);   // and NAK_GENERATED
        add(A_LC_DETECT, 4, "lane detection", all);
        add(A_LC_SPEED_CNTL, 4, "current speed", older ? LC_SPEED_CNTL_CURRENT_SPEED.mask() : 0);
        add(A_LC_SPEED_STATUS, 4, "current speed", older ? 0 : LC_SPEED_STATUS_CURRENT_SPEED.mask());
        const uint32_t history = older ? LTSSM_HISTORY_BYTES_OLDER_CORE : LTSSM_HISTORY_BYTES;
        for (const LtssmBlock& b : LTSSM_BLOCKS)
            if (b.first < history)
                add(b.addr, b.bytes, "LTSSM history", all);
    }

    Access read_at(Card&, const Hit&, uint32_t&) override { return Access::plain; }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        const std::vector<ReadOnlyField>& fields = read_only_[at.range];
        char where[16];
        std::snprintf(where, sizeof where, "at 0x%08x", at.addr);
        card.poke(at.addr, keep_read_only(card, name(), fields, card.peek(at.addr), value, where));
        return Access::done;
    }

private:
    void add(uint32_t addr, uint32_t size, const char* what, uint32_t mask)
    {
        claim(addr, size);
        read_only_.push_back(mask ? std::vector<ReadOnlyField>{{what, mask}} : std::vector<ReadOnlyField>{});
    }

    std::vector<std::vector<ReadOnlyField>> read_only_;   // by range
};

void create(Card& card, const nlohmann::json& cfg)
{
    PcieLinkCfg link = pcie_link_cfg(cfg);
    // Each core reports its speed in one register only; the other keeps what it
    // held, so a tool reading the wrong one for the device type sees a wrong speed.
    if (chip_of(cfg).older_pcie_core)
        card.poke(A_LC_SPEED_CNTL, LC_SPEED_CNTL_CURRENT_SPEED.set(card.peek(A_LC_SPEED_CNTL), link.speed_code));
    else
        card.poke(A_LC_SPEED_STATUS,
                  LC_SPEED_STATUS_CURRENT_SPEED.set(card.peek(A_LC_SPEED_STATUS), link.speed_code));
    card.poke(A_LC_DETECT, LC_DETECT_REVERSED.place(link.reversed ? 1 : 0) |
                               LC_DETECT_DETECTED_WIDTH.place(link.detected_width_code) |
                               LC_DETECT_DETECTED_LANES.place(link.detected_lanes));
    card.poke(A_NAK_COUNT_16,
              NAK_COUNT_16_RECEIVED.place(link.nak_received_16) | NAK_COUNT_16_GENERATED.place(link.nak_generated_16));
    card.poke(A_NAK_RECEIVED, link.nak_received);
    card.poke(A_NAK_GENERATED, link.nak_generated);
    set_ltssm_history(card, link.ltssm);
}

std::unique_ptr<Model> open_model(Card&, const nlohmann::json& cfg) { return std::make_unique<CoreModel>(chip_of(cfg)); }

const ModelSpec spec{"pcie_core", create, open_model};
const ModelRegistrar registrar(spec);

}  // namespace

PcieLinkCfg pcie_link_cfg(const nlohmann::json& cfg)
{
    nlohmann::json pcie = cfg.contains("pcie") ? cfg["pcie"] : nlohmann::json::object();
    if (!pcie.is_object())
        throw ConfigError("pcie: expected an object");
    const Chip& chip = chip_of(cfg);
    PcieLinkCfg link;
    link.max_speed = json_number_in(pcie, "max_speed", chip.max_link_speed, 1, 15, "pcie.max_speed");
    const nlohmann::json root = cfg.contains("root_port") ? cfg["root_port"] : nlohmann::json::object();
    if (!root.is_object())
        throw ConfigError("root_port: expected an object");
    link.root_max_speed = json_number_in(root, "max_speed", 5, 1, 15, "root_port.max_speed");
    // A link trains at most to the slower end's Max Link Speed (speed code + 1 is the
    // Link Status speed): by default it trains there, and a link said to run faster is
    // refused rather than shown overdriven.
    const uint32_t path_max = std::min(link.max_speed, link.root_max_speed);
    // The older core's 2-bit speed field ends at Gen4.
    link.speed_code = field(pcie, "speed_code", std::min(chip.link_speed_code, path_max - 1),
                            chip.older_pcie_core ? 3 : 7);
    // Codes above Gen5 name no speed (a faulty core's report) and are left as given.
    if (link.speed_code <= MAX_NAMED_SPEED_CODE && link.speed_code + 1 > path_max)
        throw ConfigError("pcie.speed_code: " + std::to_string(link.speed_code) + " (" +
                          speed_text(link.speed_code + 1) + ") is above the link's Max Link Speed, " +
                          speed_text(path_max) + " (pcie.max_speed " + std::to_string(link.max_speed) +
                          ", root_port.max_speed " + std::to_string(link.root_max_speed) + ")");
    link.width_code = field(pcie, "width_code", 6, 7);
    link.detected_width_code = field(pcie, "detected_width_code", link.width_code, 7);
    link.reversed = pcie.contains("reversed") && pcie["reversed"].is_boolean()
                        ? pcie["reversed"].get<bool>()
                        : field(pcie, "reversed", 0, 1) != 0;
    link.detected_lanes = field(pcie, "detected_lanes", 0xFFFF, 0xFFFF);
    link.nak_received_16 = field(pcie, "nak_received_16", 0, 0xFFFF);
    link.nak_generated_16 = field(pcie, "nak_generated_16", 0, 0xFFFF);
    link.nak_received = field(pcie, "nak_received", 0, 0xFFFFFFFF);
    link.nak_generated = field(pcie, "nak_generated", 0, 0xFFFFFFFF);
    if (pcie.contains("ltssm")) {
        const nlohmann::json& h = pcie["ltssm"];
        if (!h.is_array() || h.size() > LTSSM_HISTORY_BYTES)
            throw ConfigError("pcie.ltssm: expected an array of at most 80 bytes");
        for (const nlohmann::json& b : h) {
            uint64_t v = json_number(b, "pcie.ltssm");
            if (v > 0xFF)
                throw ConfigError("pcie.ltssm: value out of range");
            link.ltssm.push_back(uint8_t(v));
        }
    } else {
        link.ltssm.assign(std::begin(default_ltssm), std::end(default_ltssm));
    }
    link.max_payload_code = size_code(pcie, "max_payload", 256);
    link.max_read_request_code = size_code(pcie, "max_read_request", 512);
    uint32_t rcb = field(pcie, "rcb", 64, 128);
    if (rcb != 64 && rcb != 128)
        throw ConfigError("pcie.rcb: expected 64 or 128");
    link.rcb128 = rcb == 128;
    return link;
}

uint32_t pcie_width_lanes(uint32_t width_code)
{
    static constexpr uint32_t lanes[8] = {0, 1, 2, 4, 8, 12, 16, 0};
    return width_code < 8 ? lanes[width_code] : 0;
}

}  // namespace sim

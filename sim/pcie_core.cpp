// The chip's PCIe core: link width and speed codes, detected width, lane reversal
// and detected lanes, NAK counters and the LTSSM history. Seeded into the register
// store at creation; the tools only read these registers.
#include <algorithm>
#include <string>

#include "card.h"
#include "chip_table.h"
#include "pcie_link_cfg.h"

namespace sim {
namespace {

constexpr uint32_t WIDTH_CODE_X16 = 6;
constexpr uint32_t LC_DETECT = 0x111800a0;
constexpr uint32_t NAK_COUNT_16 = 0x11140218;
constexpr uint32_t NAK_RECEIVED = 0x11180038;
constexpr uint32_t NAK_GENERATED = 0x1118003c;

constexpr size_t LTSSM_HISTORY = 80;

// A trained link: detect, poll, configure, then L0 now.
constexpr uint8_t default_ltssm[] = {0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09,
                                     0x08, 0x06, 0x05, 0x03, 0x02, 0x01, 0x00};

uint32_t history_address(uint32_t offset)
{
    if (offset < 24)
        return 0x11140294 + offset;
    if (offset < 48)
        return 0x11180070 + offset;
    return 0x11180830 + offset;
}

uint32_t field(const nlohmann::json& pcie, const char* key, uint32_t dflt, uint32_t max)
{
    return json_number_in(pcie, key, dflt, 0, max, std::string("pcie.") + key);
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

void create(Card& card, const nlohmann::json& cfg)
{
    PcieLinkCfg link = pcie_link_cfg(cfg);
    // Bits 6:4 report the negotiated width; bits 2:0 hold the width asked for, X16
    // until a tool asks for another, whatever the link trained to.
    uint32_t width = card.peek(LC_LINK_WIDTH_CNTL) & ~0x77u;
    card.poke(LC_LINK_WIDTH_CNTL, width | link.width_code << 4 | WIDTH_CODE_X16);
    // Each core reports its speed in one register only; the other keeps what it
    // held, so a tool reading the wrong one for the device type sees a wrong speed.
    if (chip_of(cfg).older_pcie_core) {
        uint32_t speed = card.peek(LC_SPEED_CNTL) & ~0xC000u;
        card.poke(LC_SPEED_CNTL, speed | link.speed_code << 14);
    } else {
        card.poke(LC_SPEED_STATUS, (card.peek(LC_SPEED_STATUS) & ~7u) | link.speed_code);
    }
    card.poke(LC_DETECT, (link.reversed ? 1u : 0u) | link.detected_width_code << 5 |
                             link.detected_lanes << 16);
    card.poke(NAK_COUNT_16, link.nak_received_16 | link.nak_generated_16 << 16);
    card.poke(NAK_RECEIVED, link.nak_received);
    card.poke(NAK_GENERATED, link.nak_generated);

    uint8_t history[LTSSM_HISTORY] = {};
    std::copy(link.ltssm.begin(), link.ltssm.end(), history);
    for (uint32_t k = 0; k < LTSSM_HISTORY; k += 4)
        card.poke(history_address(k), uint32_t(history[k]) | uint32_t(history[k + 1]) << 8 |
                                          uint32_t(history[k + 2]) << 16 |
                                          uint32_t(history[k + 3]) << 24);
}

const ModelSpec spec{"pcie_core", create, nullptr};
const ModelRegistrar registrar(spec);

}  // namespace

PcieLinkCfg pcie_link_cfg(const nlohmann::json& cfg)
{
    nlohmann::json pcie = cfg.contains("pcie") ? cfg["pcie"] : nlohmann::json::object();
    if (!pcie.is_object())
        throw ConfigError("pcie: expected an object");
    const Chip& chip = chip_of(cfg);
    PcieLinkCfg link;
    // The older core's 2-bit speed field ends at Gen4.
    link.speed_code = field(pcie, "speed_code", chip.link_speed_code, chip.older_pcie_core ? 3 : 7);
    link.max_speed = field(pcie, "max_speed", chip.max_link_speed, 15);
    const nlohmann::json root = cfg.contains("root_port") ? cfg["root_port"] : nlohmann::json::object();
    if (!root.is_object())
        throw ConfigError("root_port: expected an object");
    link.root_max_speed = json_number_in(root, "max_speed", 5, 1, 15, "root_port.max_speed");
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
        if (!h.is_array() || h.size() > LTSSM_HISTORY)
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

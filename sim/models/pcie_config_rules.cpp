#include "models/pcie_config_rules.h"

#include <cstdio>
#include <string>

#include "host/card.h"
#include "models/read_only_fields.h"
#include "models/root_port.h"

namespace sim {
namespace {

constexpr uint32_t CFG_COMMAND = 0x04;
constexpr uint32_t CFG_HEADER_TYPE = 0x0E;
constexpr uint32_t CFG_BRIDGE_CONTROL = 0x3E;
constexpr uint32_t PCIE_DEVICE_CONTROL = 0x08;
constexpr uint32_t PCIE_DEVICE_STATUS = 0x0A;
constexpr uint32_t AER_UNCORRECTABLE_STATUS = 0x04;
constexpr uint32_t AER_UNCORRECTABLE_SEVERITY = 0x0C;
constexpr uint32_t AER_CORRECTABLE_STATUS = 0x10;
constexpr uint32_t DEVICE_STATUS_ERRORS = 0x000F;   // write 1 to clear
// PCI Status: parity error detected, system error signaled, master abort and target
// abort received, target abort signaled, master data parity error (write 1 to clear);
// the other bits are read-only.
constexpr uint32_t PCI_STATUS_ERRORS = 0xF900;
constexpr uint32_t LINK_CONTROL_RETRAIN = 0x0020;   // reads 0
// Power-on severity: the errors the PCI Express base rules make fatal.
constexpr uint32_t AER_DEFAULT_SEVERITY = 0x00462030;

enum class Base { header, pcie, aer };

// Registers named in a function's settings, where they sit and their width.
struct named_register {
    const char* name;
    Base base;
    uint32_t offset;
    int bytes;
    uint32_t settable;   // bits a function's settings may give
};
constexpr named_register named_registers[] = {
    {"command", Base::header, CFG_COMMAND, 2, 0x0100},              // SERR# enable
    {"bridge_control", Base::header, CFG_BRIDGE_CONTROL, 2, 0x0002}, // SERR# enable
    {"device_control", Base::pcie, PCIE_DEVICE_CONTROL, 2, 0x000F},  // error reporting enables
    {"device_status", Base::pcie, PCIE_DEVICE_STATUS, 2, 0x001F},    // errors detected, AUX power
    {"aer_uncorrectable", Base::aer, AER_UNCORRECTABLE_STATUS, 4, 0xFFFFFFFF},
    {"aer_severity", Base::aer, AER_UNCORRECTABLE_SEVERITY, 4, 0xFFFFFFFF},
    {"aer_correctable", Base::aer, AER_CORRECTABLE_STATUS, 4, 0xFFFFFFFF},
};

const char* function_key(LinkFunction f)
{
    switch (f) {
    case LINK_ROOT_PORT: return "root_port";
    case LINK_UPSTREAM: return "upstream";
    case LINK_DOWNSTREAM: return "downstream";
    default: return "endpoint";
    }
}

const char* function_name(LinkFunction f)
{
    switch (f) {
    case LINK_ROOT_PORT: return "root port";
    case LINK_UPSTREAM: return "upstream port";
    case LINK_DOWNSTREAM: return "downstream port";
    default: return "endpoint";
    }
}

// Read-only fields of the header, by dword.
struct header_field {
    uint32_t dword;
    uint32_t mask;
    const char* name;
    bool type0_only;   // the field of a type 0 header; a bridge has other registers there
};
constexpr header_field header_fields[] = {
    {0x00, 0x0000FFFF, "vendor ID", false},
    {0x00, 0xFFFF0000, "device ID", false},
    {0x08, 0x000000FF, "revision ID", false},
    {0x08, 0xFFFFFF00, "class code", false},
    {0x0C, 0x00FF0000, "header type", false},
    {0x2C, 0x0000FFFF, "subsystem vendor ID", true},
    {0x2C, 0xFFFF0000, "subsystem ID", true},
};
// Link Status bits 13:0 (speed, width, training, clock, link active) are the link's
// to report; bits 15:14 clear when written with 1.
constexpr uint32_t LINK_STATUS_READ_ONLY = 0x3FFF;

// The read-only fields within the dword at off: the identity, the capability lists'
// pointers and Link Status.
std::vector<ReadOnlyField> read_only_fields(const ConfigFile& f, uint32_t off)
{
    std::vector<ReadOnlyField> out;
    const bool type0 = (f.get(CFG_HEADER_TYPE, 1) & 0x7F) == 0;
    for (const header_field& h : header_fields)
        if (h.dword == off && (type0 || !h.type0_only))
            out.push_back({h.name, h.mask});
    const uint32_t list = f.cap_list_pointer();
    if ((list & ~3u) == off)
        out.push_back({"capability pointer", 0xFFu << 8 * (list & 3)});
    for (uint32_t cap : f.caps())
        if ((cap & ~3u) == off)
            out.push_back({"capability header", 0xFFFFu << 8 * (cap & 3)});
    for (uint32_t cap : f.ext_caps())
        if (cap == off)
            out.push_back({"extended capability header", 0xFFFFFFFF});
    const uint32_t pcie = f.find_cap(CAP_ID_PCIE);
    if (pcie && ((pcie + PCIE_LINK_STATUS) & ~3u) == off)
        out.push_back({"Link Status", LINK_STATUS_READ_ONLY << 8 * ((pcie + PCIE_LINK_STATUS) & 3)});
    return out;
}

// Absolute offset of a named register, or 0 when its capability is absent.
uint32_t register_offset(const named_register& r, const ConfigFile& f)
{
    if (r.base == Base::header)
        return r.offset;
    const uint32_t cap = r.base == Base::pcie ? f.find_cap(CAP_ID_PCIE) : f.find_ext_cap(EXT_CAP_ID_AER);
    return cap ? cap + r.offset : 0;
}

const nlohmann::json* function_settings(const nlohmann::json& card_cfg, LinkFunction function)
{
    if (!card_cfg.is_object() || !card_cfg.contains("functions"))
        return nullptr;
    const nlohmann::json& all = card_cfg["functions"];
    if (!all.is_object() || !all.contains(function_key(function)))
        return nullptr;
    return &all[function_key(function)];
}

// Mask, within the dword at off, of the bits configured to keep their value.
uint32_t stuck_mask(const nlohmann::json& card_cfg, LinkFunction function, const ConfigFile& f, uint32_t off)
{
    const nlohmann::json* s = function_settings(card_cfg, function);
    if (!s || !s->contains("stuck"))
        return 0;
    uint32_t mask = 0;
    for (const named_register& r : named_registers) {
        if (!(*s)["stuck"].contains(r.name))
            continue;
        const uint32_t at = register_offset(r, f);
        if (!at || (at & ~3u) != off)
            continue;
        const uint32_t bits = uint32_t(json_number((*s)["stuck"][r.name], "stuck"));
        mask |= bits << (8 * (at & 3));
    }
    return mask;
}

}  // namespace

uint32_t config_write_result(Card& card, LinkFunction function, const ConfigFile& f, uint32_t off,
                             uint32_t old, uint32_t value, uint32_t written)
{
    char where[48];
    std::snprintf(where, sizeof where, "at 0x%02x of the %s", off, function_name(function));
    value = keep_read_only(card, "pcie_config_space", read_only_fields(f, off), old, value, where, written);
    uint32_t result = value;
    const uint32_t pcie = f.find_cap(CAP_ID_PCIE);
    const uint32_t aer = f.find_ext_cap(EXT_CAP_ID_AER);
    if (off == CFG_COMMAND) {
        const uint32_t status = (old >> 16) & ~((value & written) >> 16 & PCI_STATUS_ERRORS);
        result = (value & 0xFFFF) | status << 16;
    } else if (pcie && off == pcie + PCIE_DEVICE_CONTROL) {
        // Device Status (upper half): error bits clear on 1, the rest is read-only.
        const uint32_t status = (old >> 16) & ~((value & written) >> 16 & DEVICE_STATUS_ERRORS);
        result = (value & 0xFFFF) | status << 16;
    } else if (pcie && off == pcie + PCIE_LINK_CONTROL) {
        // Link Status (upper half) is read-only, but a retrain started here sets its
        // training bit; the retrain bit always reads 0.
        uint32_t status = old & 0xFFFF0000;
        if (function == LINK_ROOT_PORT && (value & written & LINK_CONTROL_RETRAIN)) {
            f.put(off + 2, old >> 16, 2);
            root_port_retrain(card);
            status = f.get(off + 2, 2) << 16;
        }
        result = (value & 0xFFFF & ~LINK_CONTROL_RETRAIN) | status;
    } else if (aer && (off == aer + AER_UNCORRECTABLE_STATUS || off == aer + AER_CORRECTABLE_STATUS)) {
        result = old & ~(value & written);
    }
    const uint32_t stuck = stuck_mask(card.config(), function, f, off);
    return (result & ~stuck) | (old & stuck);
}

void apply_function_settings(const nlohmann::json& card_cfg, LinkFunction function, const ConfigFile& f)
{
    const std::string what = std::string("functions.") + function_key(function);
    const uint32_t aer = f.find_ext_cap(EXT_CAP_ID_AER);
    if (aer)
        f.put(aer + AER_UNCORRECTABLE_SEVERITY, AER_DEFAULT_SEVERITY, 4);
    const nlohmann::json* s = function_settings(card_cfg, function);
    if (!s)
        return;
    if (!s->is_object())
        throw ConfigError(what + ": expected an object");
    for (const auto& [key, val] : s->items()) {
        if (key == "stuck") {
            if (!val.is_object())
                throw ConfigError(what + ".stuck: expected an object of register: bits");
            for (const auto& [reg, bits] : val.items()) {
                bool known = false;
                for (const named_register& r : named_registers)
                    known |= reg == r.name;
                if (!known)
                    throw ConfigError(what + ".stuck: no register \"" + reg + "\"");
                json_number(bits, what + ".stuck." + reg);
            }
            continue;
        }
        const named_register* r = nullptr;
        for (const named_register& n : named_registers)
            if (key == n.name)
                r = &n;
        if (!r)
            throw ConfigError(what + ": no setting \"" + key + "\"");
        const uint32_t v = json_number_in(*s, key.c_str(), 0, 0, r->settable, what + "." + key);
        if (v & ~r->settable) {
            char bits[16];
            std::snprintf(bits, sizeof bits, "0x%x", r->settable);
            throw ConfigError(what + "." + key + ": only the bits of " + bits + " can be set");
        }
        const uint32_t at = register_offset(*r, f);
        if (!at)
            throw ConfigError(what + "." + key + ": the function has no such capability");
        if (r->base == Base::header && key == "bridge_control" && (f.get(CFG_HEADER_TYPE, 1) & 0x7F) != 1)
            throw ConfigError(what + ".bridge_control: the function is no bridge");
        f.put(at, (f.get(at, r->bytes) & ~r->settable) | v, r->bytes);
    }
}

}  // namespace sim

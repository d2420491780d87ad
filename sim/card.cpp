/*
 * Builds one simulated device and routes its register accesses. The constructor sets the device
 * directory and opens the register store. Only when creating, it runs every registered create hook
 * to seed the store. On every construction it keeps each model that an open hook returns. read32
 * and write32 offer an address to the models in order and fall back to namespace 0 of the store.
 * peek and poke skip the models, and state and set_state keep model state in other namespaces of
 * the same store. Each access holds the store lock through Guard, and the index/data window
 * forwards to read32 and write32.
 */
#include "card.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store.h"

namespace sim {

namespace {
constexpr uint32_t WINDOW_INDEX = 0x30;
constexpr uint32_t WINDOW_DATA = 0x34;

// The lists are function-local statics, so registrars in other files can push into them during
// static initialization whatever order those files are initialized in.
std::vector<const ModelSpec*>& specs()
{
    static std::vector<const ModelSpec*> v;
    return v;
}
std::vector<const ModelSpec*>& sw_specs()
{
    static std::vector<const ModelSpec*> v;
    return v;
}
}  // namespace

// Registration order is the order in which models are created, opened and asked in read32 and
// write32, so the first model that answers an address wins.
ModelRegistrar::ModelRegistrar(const ModelSpec& spec) { specs().push_back(&spec); }
SwitchModelRegistrar::SwitchModelRegistrar(const ModelSpec& spec) { sw_specs().push_back(&spec); }
const std::vector<const ModelSpec*>& model_specs() { return specs(); }
const std::vector<const ModelSpec*>& switch_model_specs() { return sw_specs(); }

// Accepts a non-negative JSON integer, or a string that starts with a digit and parses whole in
// base 0. So "42", "0x1F" and "017" (octal, 15) pass, while "-1", " 5", "1k", floats and values
// past 64 bits (errno set) throw.
uint64_t json_number(const nlohmann::json& v, const std::string& what)
{
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0)
            throw ConfigError(what + ": negative number");
        return v.get<uint64_t>();
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        errno = 0;
        char* end = nullptr;
        uint64_t n = std::strtoull(s.c_str(), &end, 0);
        if (!s.empty() && s[0] >= '0' && s[0] <= '9' && end && *end == '\0' && errno == 0)
            return n;
    }
    throw ConfigError(what + ": expected a number or a \"0x...\" string, got " + v.dump());
}

uint64_t json_number_or(const nlohmann::json& cfg, const char* key, uint64_t dflt)
{
    // A non-object cfg, a missing key or a null value all give dflt; errors name only the bare
    // key.
    if (!cfg.is_object() || !cfg.contains(key) || cfg[key].is_null())
        return dflt;
    return json_number(cfg[key], key);
}

uint32_t json_number_in(const nlohmann::json& cfg, const char* key, uint64_t dflt, uint64_t lo,
                        uint64_t hi, const std::string& what)
{
    // The error names the whole key ("dxio.phy_id"), not only its last part.
    const bool given = cfg.is_object() && cfg.contains(key) && !cfg[key].is_null();
    const uint64_t v = given ? json_number(cfg[key], what) : dflt;
    if (v >= lo && v <= hi)
        return uint32_t(v);
    // All-ones limits read best in hexadecimal ("above 0xffff").
    auto text = [](uint64_t n) {
        char b[24];
        // Only an all-ones n shares no bits with n + 1. For 0xFFFF, 0x10000 & 0xFFFF is 0, so the
        // limit prints as 0xffff, while 1000 or 3 print in decimal.
        const bool mask = n >= 0xFF && ((n + 1) & n) == 0;
        std::snprintf(b, sizeof b, mask ? "0x%llx" : "%llu", static_cast<unsigned long long>(n));
        return std::string(b);
    };
    throw ConfigError(what + (lo == 0 ? ": above " + text(hi) : ": from " + text(lo) + " to " + text(hi)));
}

Card::Card(int index, std::string host_dir, nlohmann::json cfg, bool create, DeviceKind kind)
    : index_(index), kind_(kind), host_dir_(std::move(host_dir)), cfg_(std::move(cfg))
{
    dir_ = host_dir_ + (kind_ == DeviceKind::card ? "/cards/" : "/switches/") + std::to_string(index_);
    const auto& models = kind_ == DeviceKind::card ? specs() : sw_specs();
    if (create && mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST)
        throw ConfigError("cannot create " + dir_ + ": " + std::strerror(errno));
    bus_ = cfg_.value("bus", "");
    store_ = std::make_unique<Store>(file("regs"), create);
    // Create hooks run under one guard. Their peek and poke calls lock again while it is held, so
    // this relies on the store's lock allowing nesting (read32 and models calling state do the
    // same).
    if (create) {
        Guard g(*this);
        for (const ModelSpec* spec : models)
            if (spec->create)
                spec->create(*this, cfg_);
    }
    // An open hook that returns null adds no model, so a model only watches addresses when its
    // configuration calls for it.
    for (const ModelSpec* spec : models)
        if (spec->open)
            if (auto m = spec->open(*this, cfg_))
                models_.push_back(std::move(m));
}

Card::~Card() = default;

std::string Card::file(const std::string& name) const { return dir_ + "/" + name; }

uint32_t Card::read32(uint32_t addr)
{
    Guard g(*this);
    uint32_t v = 0;
    for (auto& m : models_)
        if (m->read(*this, addr, v))
            return v;
    return store_->get(0, addr);
}

void Card::write32(uint32_t addr, uint32_t value)
{
    Guard g(*this);
    for (auto& m : models_)
        if (m->write(*this, addr, value))
            return;
    store_->set(0, addr, value);
}

uint32_t Card::peek(uint32_t addr)
{
    Guard g(*this);
    return store_->get(0, addr);
}

void Card::poke(uint32_t addr, uint32_t value)
{
    Guard g(*this);
    store_->set(0, addr, value);
}

uint32_t Card::state(uint32_t ns, uint32_t key, uint32_t dflt)
{
    Guard g(*this);
    return store_->get(ns, key, dflt);
}

void Card::set_state(uint32_t ns, uint32_t key, uint32_t value)
{
    Guard g(*this);
    store_->set(ns, key, value);
}

// The index register is one per card, shared by every process, as on the chip:
// only the bus lock of the tools keeps an index and its data access together.
uint32_t Card::window_read32(uint32_t offset)
{
    if (offset == WINDOW_INDEX)
        return store_->window_index();
    // Data accesses go through read32 and write32, so models see window accesses just like direct
    // ones; other offsets read 0 and ignore writes.
    if (offset == WINDOW_DATA)
        return read32(store_->window_index());
    return 0;
}

void Card::window_write32(uint32_t offset, uint32_t value)
{
    if (offset == WINDOW_INDEX)
        store_->set_window_index(value);
    else if (offset == WINDOW_DATA)
        write32(store_->window_index(), value);
}

Card::Guard::Guard(Card& c) : card_(c) { card_.store_->lock(); }
Card::Guard::~Guard() { card_.store_->unlock(); }

}  // namespace sim

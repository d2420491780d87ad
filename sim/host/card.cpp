/*
 * Builds one simulated device and routes its register accesses through the address ranges its
 * models claim. The constructor makes the device directory when asked, opens the store, and runs
 * create hooks on a new device. It then opens each model, tags it with its spec's name, and lets
 * map_claims sort the claimed ranges and refuse overlaps. read32 and write32 find the single claim
 * that covers an address by binary search. An access the model does not finish falls through to
 * namespace 0 of the store, and one the model reports as unclaimed is also written to the misuse
 * log. peek, poke, state and set_state reach the store directly, each under the store lock.
 */
#include "host/card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/store.h"

namespace sim {

namespace {
constexpr uint32_t WINDOW_INDEX = 0x30;
constexpr uint32_t WINDOW_DATA = 0x34;

constexpr const char* MISUSE_FILE = "misuse.log";
// A tool gone wrong in a loop must not fill the disk: entries past this many are
// only counted.
constexpr uint32_t MISUSE_KEEP = 1000;
// The misuse count lives in the store rather than the log file, so it keeps counting past
// MISUSE_KEEP and misuse_log can report the difference.
constexpr uint32_t MISUSE_NS = 0x4D495355;  // "MISU"
constexpr uint32_t MISUSE_KEY_COUNT = 1;

std::string hex32(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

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

ModelRegistrar::ModelRegistrar(const ModelSpec& spec) { specs().push_back(&spec); }
SwitchModelRegistrar::SwitchModelRegistrar(const ModelSpec& spec) { sw_specs().push_back(&spec); }
const std::vector<const ModelSpec*>& model_specs() { return specs(); }
const std::vector<const ModelSpec*>& switch_model_specs() { return sw_specs(); }

// Accepts a non-negative JSON integer or a whole base-0 string that starts with a digit ("42",
// "0x1F", "017" as octal 15); signs, spaces, trailing text, floats and overflow throw.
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
        // Only an all-ones n shares no bits with n + 1, so a limit of 0xFFFF prints as 0xffff
        // while 3 or 1000 print in decimal.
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
    // The models' peek and poke calls lock again while this guard is held, so this relies on the
    // store's lock allowing nesting.
    if (create) {
        Guard g(*this);
        for (const ModelSpec* spec : models)
            if (spec->create)
                spec->create(*this, cfg_);
    }
    for (const ModelSpec* spec : models)
        if (spec->open)
            if (auto m = spec->open(*this, cfg_)) {
                // The name is set before map_claims so that its errors, and later misuse lines,
                // can name the model.
                m->name_ = spec->name;
                models_.push_back(std::move(m));
            }
    map_claims();
}

// Sorts the models' claims by address and refuses two models (or one model twice)
// on the same address: which of them answered would otherwise depend on the order
// the models happen to be registered in. A model that claims nothing would never be
// asked anything: refused too (its open should have made no model).
void Card::map_claims()
{
    for (auto& m : models_) {
        if (m->ranges_.empty())
            throw ConfigError("model " + m->name_ + " claims no SMN range");
        for (size_t i = 0; i < m->ranges_.size(); ++i) {
            const Range& r = m->ranges_[i];
            // A last address below the base means the range wrapped past the top of the 32-bit
            // address space; a zero size would have no last address at all.
            if (r.size == 0 || r.last() < r.base)
                throw ConfigError("model " + m->name_ + " claims an empty range or one past the end of SMN space at " +
                                  hex32(r.base));
            // Each claim keeps its model and the index of the range within that model, which
            // read32 and write32 hand back to the model.
            claims_.push_back({r, m.get(), i});
        }
    }
    // Sorting by base is enough: if any two claims overlap, some adjacent pair overlaps too, since
    // each later base lies between the earlier claim's base and its last address. Equal bases are
    // caught because every size is at least 1.
    std::sort(claims_.begin(), claims_.end(),
              [](const Claim& a, const Claim& b) { return a.range.base < b.range.base; });
    for (size_t i = 1; i < claims_.size(); ++i) {
        const Claim& a = claims_[i - 1];
        const Claim& b = claims_[i];
        if (b.range.base <= a.range.last())
            throw ConfigError("models " + a.model->name_ + " (" + hex32(a.range.base) + ".." + hex32(a.range.last()) +
                              ") and " + b.model->name_ + " (" + hex32(b.range.base) + ".." +
                              hex32(b.range.last()) + ") claim the same SMN addresses");
    }
}

const Card::Claim* Card::owner(uint32_t addr) const
{
    // upper_bound finds the first claim whose base lies above addr. Because claims never overlap,
    // only the one before it can hold addr. So an address below every base, or in a gap between
    // claims, has no owner.
    auto it = std::upper_bound(claims_.begin(), claims_.end(), addr,
                               [](uint32_t a, const Claim& c) { return a < c.range.base; });
    if (it == claims_.begin())
        return nullptr;
    --it;
    return it->range.holds(addr) ? &*it : nullptr;
}

Card::~Card() = default;

std::string Card::file(const std::string& name) const { return dir_ + "/" + name; }

uint32_t Card::read32(uint32_t addr)
{
    Guard g(*this);
    uint32_t v = 0;
    if (const Claim* c = owner(addr)) {
        // The model gets the index of its range, the offset from that range's base and the full
        // address.
        const Access a = c->model->read_at(*this, {c->index, addr - c->range.base, addr}, v);
        if (a == Access::done)
            return v;
        // Any result other than done falls through to the store; only unclaimed also records a
        // misuse.
        if (a == Access::unclaimed)
            misuse(c->model->name_, "read of %s, where it has no register", hex32(addr).c_str());
    }
    return store_->get(0, addr);
}

void Card::write32(uint32_t addr, uint32_t value)
{
    Guard g(*this);
    if (const Claim* c = owner(addr)) {
        const Access a = c->model->write_at(*this, {c->index, addr - c->range.base, addr}, value);
        if (a == Access::done)
            return;
        if (a == Access::unclaimed)
            misuse(c->model->name_, "write of %s to %s, where it has no register", hex32(value).c_str(),
                   hex32(addr).c_str());
    }
    store_->set(0, addr, value);
}

void Card::misuse(const std::string& model, const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Guard g(*this);
    // Reading and bumping the count under one guard keeps two accesses from reading the same n.
    // The count still grows once the log stops taking lines.
    const uint32_t n = store_->get(MISUSE_NS, MISUSE_KEY_COUNT);
    store_->set(MISUSE_NS, MISUSE_KEY_COUNT, n + 1);
    if (n >= MISUSE_KEEP)
        return;
    const std::string line = model + ": " + text + "\n";
    // O_APPEND puts each line at the current end of the file; O_NOFOLLOW refuses a symlink at the
    // log path. A log that cannot be opened loses the line but not the count.
    const int fd = ::open(file(MISUSE_FILE).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // A model cannot refuse the access because the log is full; the count above
    // still tells that something happened.
    [[maybe_unused]] ssize_t w = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// Reads the whole log under the lock and splits it on newlines, dropping a trailing piece that has
// no newline. It reports as dropped the stored count minus the lines found; with 1003 misuses and
// 1000 lines kept, dropped is 3.
std::vector<std::string> Card::misuse_log(uint32_t* dropped)
{
    Guard g(*this);
    std::vector<std::string> lines;
    std::string text;
    const int fd = ::open(file(MISUSE_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, size_t(n));
        ::close(fd);
    }
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        lines.push_back(text.substr(pos, end - pos));
    if (dropped) {
        const uint32_t n = store_->get(MISUSE_NS, MISUSE_KEY_COUNT);
        *dropped = n > lines.size() ? n - uint32_t(lines.size()) : 0;
    }
    return lines;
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

// Holds the store lock for the guard's lifetime; every public access of the card takes one.
Card::Guard::Guard(Card& c) : card_(c) { card_.store_->lock(); }
Card::Guard::~Guard() { card_.store_->unlock(); }

}  // namespace sim

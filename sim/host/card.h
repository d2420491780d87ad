// One virtual card: a register store shared by every process that opens the
// virtual host, plus the device models that claim parts of its SMN space.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Card;
class Store;

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a JSON number or a "0x..." / decimal string; throws ConfigError naming `what`.
uint64_t json_number(const nlohmann::json& v, const std::string& what);
// cfg[key] as a number, or dflt when the key is absent.
uint64_t json_number_or(const nlohmann::json& cfg, const char* key, uint64_t dflt);
// The same, checked to lie in lo..hi; a value outside throws ConfigError naming
// `what` (usually "section.key") and the range.
uint32_t json_number_in(const nlohmann::json& cfg, const char* key, uint64_t dflt, uint64_t lo,
                        uint64_t hi, const std::string& what);

// A span of SMN space that one model owns.
struct Range {
    uint32_t base;
    uint32_t size;
    bool holds(uint32_t addr) const { return addr - base < size; }
    uint32_t last() const { return base + (size - 1); }
};

// Where an access landed: the model's range (its index in the model's claims),
// the offset inside it, and the absolute address (for the register store).
struct Hit {
    size_t range;
    uint32_t offset;
    uint32_t addr;
};

// What a model made of an access inside its ranges.
enum class Access {
    done,       // the model answered it
    plain,      // a register the model keeps in the plain store (the card reads or writes it there)
    unclaimed,  // no register of the model lives there: logged as misuse, then the plain store
};

// A device model. It claims its SMN ranges when it is made (claim()); the card
// sends it every access inside them, and no other model may claim the same
// addresses. Handlers run with the card's lock held, so a model may use several
// store accesses as one step.
class Model {
public:
    virtual ~Model() = default;
    const std::vector<Range>& ranges() const { return ranges_; }
    // The model's name in error messages and in the misuse log.
    const std::string& name() const { return name_; }

    virtual Access read_at(Card& card, const Hit& at, uint32_t& value) { return Access::unclaimed; }
    virtual Access write_at(Card& card, const Hit& at, uint32_t value) { return Access::unclaimed; }

protected:
    void claim(uint32_t base, uint32_t size) { ranges_.push_back({base, size}); }

private:
    friend class Card;
    std::vector<Range> ranges_;
    std::string name_;
};

struct ModelSpec {
    const char* name;
    // At `zelsim create`: check the card's configuration and seed its registers
    // and files. Throws ConfigError for a bad configuration. May be null.
    void (*create)(Card& card, const nlohmann::json& card_cfg);
    // Every time a process opens the card: the model, or null when the card's
    // configuration does not need it. May be null.
    std::unique_ptr<Model> (*open)(Card& card, const nlohmann::json& card_cfg);
};

// A model file registers itself with a static ModelRegistrar (card models) or
// SwitchModelRegistrar (models of a QRB switch's register space).
struct ModelRegistrar {
    explicit ModelRegistrar(const ModelSpec& spec);
};
struct SwitchModelRegistrar {
    explicit SwitchModelRegistrar(const ModelSpec& spec);
};
const std::vector<const ModelSpec*>& model_specs();
const std::vector<const ModelSpec*>& switch_model_specs();

// What a register space belongs to: a ZEL card (SMN space, BAR window) or a QRB
// switch (reached through the zkd driver only).
enum class DeviceKind { card, qrb_switch };

class Card {
public:
    // A switch keeps its registers in "<host>/switches/<n>", a card in "cards/<n>".
    Card(int index, std::string host_dir, nlohmann::json cfg, bool create,
         DeviceKind kind = DeviceKind::card);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    int index() const { return index_; }
    DeviceKind kind() const { return kind_; }
    const std::string& bus() const { return bus_; }
    const nlohmann::json& config() const { return cfg_; }
    // A file of this card in the virtual host ("<host>/cards/<n>/<name>").
    std::string file(const std::string& name) const;
    // The virtual host's directory (its sys/, var/, bin/ live there).
    const std::string& host_dir() const { return host_dir_; }

    // SMN access as the chip sees it: the model that owns the address, else the
    // plain store.
    uint32_t read32(uint32_t addr);
    void write32(uint32_t addr, uint32_t value);

    // Records an access that a real part would refuse or that the tools should never
    // make ("<model>: <what>"). Kept in a file of the card, shared by every process.
    void misuse(const std::string& model, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // The misuse log, one entry a line, oldest first; entries past the cap are
    // counted in `dropped`.
    std::vector<std::string> misuse_log(uint32_t* dropped = nullptr);

    // The plain store, without models (zelsim peek/poke, model internals).
    uint32_t peek(uint32_t addr);
    void poke(uint32_t addr, uint32_t value);

    // Private model state, kept beside the registers; `ns` is a model's own
    // non-zero tag, `key` anything it likes.
    uint32_t state(uint32_t ns, uint32_t key, uint32_t dflt = 0);
    void set_state(uint32_t ns, uint32_t key, uint32_t value);

    // The BAR 5 window: index register at 0x30, data register at 0x34.
    uint32_t window_read32(uint32_t offset);
    void window_write32(uint32_t offset, uint32_t value);

    // Holds the card lock (shared between processes, recursive) for a scope.
    class Guard {
    public:
        explicit Guard(Card& c);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    private:
        Card& card_;
    };

private:
    int index_;
    DeviceKind kind_;
    std::string dir_;
    std::string host_dir_;
    std::string bus_;
    nlohmann::json cfg_;
    std::unique_ptr<Store> store_;
    std::vector<std::unique_ptr<Model>> models_;
    // Every claimed range, by base address, with its model and index.
    struct Claim {
        Range range;
        Model* model;
        size_t index;
    };
    std::vector<Claim> claims_;
    const Claim* owner(uint32_t addr) const;
    void map_claims();
};

}  // namespace sim

// Card reset: MP1's reset bit, the firmware's reset request and reset-done flag
// (set a configurable number of polls after the request), and the GPU driver's
// recovery entry in debugfs, which counts the recoveries it was asked for.
#include "models/card_reset.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "host/card.h"
#include "host/file_watch.h"
#include "host/host.h"

namespace sim {
namespace {

// Every counter and the pending request live in the card's state under this namespace; the model
// object keeps only its parsed configuration.
constexpr uint32_t NS = 0x52535430;  // "RST0"
constexpr uint32_t KEY_PENDING = 1;
constexpr uint32_t KEY_POLLS = 2;
constexpr uint32_t KEY_MP1_RESETS = 3;
constexpr uint32_t KEY_REQUESTS = 4;
constexpr uint32_t KEY_DONE = 5;
constexpr uint32_t KEY_RECOVERIES = 6;

constexpr uint32_t MP1_RESET_CNTL = 0x03A0008C;
constexpr uint32_t MP1_RESET_BIT = 1u << 1;
constexpr uint32_t RESET_DONE = 0x03B10A68;
constexpr uint32_t RESET_REQUEST = 0x03B10A08;
constexpr uint32_t RESET_REQUEST_VALUE = 100;
constexpr uint32_t DEFAULT_DONE_AFTER = 3;

constexpr const char* RECOVER_ENTRY = "amdgpu_gpu_recover";

// With the defaults, the done flag is set on the third poll after a reset request; never_done
// keeps it from ever being set.
struct ResetCfg {
    uint32_t done_after_polls = DEFAULT_DONE_AFTER;
    bool never_done = false;
};

// An absent or null "reset" key gives the defaults; done_after_polls must lie in 0..1000000, and a
// non-boolean never_done is rejected.
ResetCfg parse(const nlohmann::json& cfg)
{
    ResetCfg r;
    if (!cfg.contains("reset") || cfg["reset"].is_null())
        return r;
    const auto& j = cfg["reset"];
    if (!j.is_object())
        throw ConfigError("reset: expected an object");
    r.done_after_polls =
        json_number_in(j, "done_after_polls", DEFAULT_DONE_AFTER, 0, 1000000, "reset.done_after_polls");
    if (j.contains("never_done") && !j["never_done"].is_boolean())
        throw ConfigError("reset.never_done: expected true or false");
    r.never_done = j.value("never_done", false);
    return r;
}

void bump(Card& card, uint32_t key) { card.set_state(NS, key, card.state(NS, key) + 1); }

// These indices follow the order of the claim calls in the constructor, so the two must be kept in
// step.
enum RangeIndex : size_t { RANGE_MP1_RESET, RANGE_REQUEST, RANGE_DONE };

class ResetModel : public Model {
public:
    explicit ResetModel(ResetCfg cfg) : cfg_(cfg)
    {
        claim(MP1_RESET_CNTL, 4);
        claim(RESET_REQUEST, 4);
        claim(RESET_DONE, 4);
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        // Reads of the MP1 and request registers just return what was last stored.
        if (at.range != RANGE_DONE)
            return Access::plain;
        // Only while a request is pending does a read of the done flag count as a poll. With
        // done_after_polls 3, the first two reads see the old value and the third stores 1 before
        // the read is served. With 0, the first read sets it.
        if (card.state(NS, KEY_PENDING)) {
            // The firmware comes back after a number of polls, not of seconds.
            const uint32_t polls = card.state(NS, KEY_POLLS) + 1;
            card.set_state(NS, KEY_POLLS, polls);
            // Writes to the done flag fall through to the store, so software can clear it before
            // the next request.
            if (!cfg_.never_done && polls >= cfg_.done_after_polls) {
                card.poke(RESET_DONE, 1);
                card.set_state(NS, KEY_PENDING, 0);
                bump(card, KEY_DONE);
            }
        }
        return Access::plain;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        if (at.range == RANGE_MP1_RESET) {
            const uint32_t old = card.peek(MP1_RESET_CNTL);
            card.poke(MP1_RESET_CNTL, value);
            // Only a falling edge of bit 1 counts: writing 2 then 0 counts one reset, while
            // writing 0 alone or 2 twice counts none.
            if ((old & MP1_RESET_BIT) && !(value & MP1_RESET_BIT))
                bump(card, KEY_MP1_RESETS);
            return Access::done;
        }
        if (at.range == RANGE_REQUEST) {
            card.poke(RESET_REQUEST, value);
            // Other values are stored but start nothing. A repeated 100 restarts the poll count
            // and counts a second request.
            if (value == RESET_REQUEST_VALUE) {
                bump(card, KEY_REQUESTS);
                card.set_state(NS, KEY_PENDING, 1);
                card.set_state(NS, KEY_POLLS, 0);
            }
            return Access::done;
        }
        return Access::plain;
    }

private:
    ResetCfg cfg_;
};

void create(Card& card, const nlohmann::json& cfg)
{
    // Parsing here only validates the configuration at creation; the result is dropped and parsed
    // again in open.
    parse(cfg);
    if (!cfg.contains("drm_card") || cfg["drm_card"].is_null())
        return;
    const std::string entry = card.host_dir() + "/sys/kernel/debug/dri/" +
                              std::to_string(json_number(cfg["drm_card"], "drm_card")) + "/" + RECOVER_ENTRY;
    std::ofstream out(entry, std::ios::trunc);
    out << "0\n";
    // The stream check after the write also catches a file that could not be opened.
    if (!out)
        throw ConfigError("cannot write " + entry);
}

std::unique_ptr<Model> open(Card&, const nlohmann::json& cfg) { return std::make_unique<ResetModel>(parse(cfg)); }

const ModelSpec spec{"reset", create, open};
const ModelRegistrar registrar(spec);

// Reading the driver's recovery entry of DRM card N resets the card that has it.
void recover_read(Host& host, std::string_view path)
{
    constexpr std::string_view prefix = "/sys/kernel/debug/dri/";
    const std::string suffix = std::string("/") + RECOVER_ENTRY;
    if (path.substr(0, prefix.size()) != prefix)
        return;
    std::string_view rest = path.substr(prefix.size());
    unsigned n = 0;
    size_t digits = 0;
    // N may have one to three digits. With a fourth digit, the rest no longer equals the suffix
    // and the read is ignored; "/sys/kernel/debug/dri/12/amdgpu_gpu_recover" gives n = 12.
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 3; ++digits)
        n = n * 10 + unsigned(rest[digits] - '0');
    if (digits == 0 || rest.substr(digits) != suffix)
        return;
    // Every card configured with that drm_card number is bumped, each under its own guard, so
    // duplicates all count.
    for (size_t i = 0; i < host.card_count(); ++i) {
        const auto& c = host.config()["cards"][i];
        if (c.contains("drm_card") && !c["drm_card"].is_null() && json_number(c["drm_card"], "drm_card") == n) {
            Card* card = host.card_at(i);
            Card::Guard g(*card);
            bump(*card, KEY_RECOVERIES);
        }
    }
}

const FileWatch recover_watch{recover_read};
const FileWatchRegistrar watch_registrar(recover_watch);

}  // namespace

ResetCounts reset_counts(Card& card)
{
    // The guard is held while the four counters are read, as recover_read holds it while bumping.
    Card::Guard g(card);
    return {card.state(NS, KEY_MP1_RESETS), card.state(NS, KEY_REQUESTS), card.state(NS, KEY_DONE),
            card.state(NS, KEY_RECOVERIES)};
}

}  // namespace sim

// The power-management firmware as seen through its two message mailboxes: it
// reports its version (message 2) and gives up or takes back the SPI bus
// (message 0x50). Answers can be configured per message to inject faults.
#include "models/smu_mailbox.h"

#include <map>
#include <string>

#include "host/card.h"

namespace sim {
namespace {

constexpr uint32_t NS = 0x534D5531;  // "SMU1"
constexpr uint32_t KEY_SPI_RELEASED = 1;
constexpr uint32_t KEY_LOG_COUNT = 2;
constexpr uint32_t KEY_PENDING = 3;       // + mailbox: the answer not shown yet (0: none)
constexpr uint32_t KEY_POLLS = 5;         // + mailbox: response reads since the message
constexpr uint32_t KEY_LOG = 0x100;  // four words per entry
constexpr uint32_t LOG_KEEP = 64;

constexpr uint32_t PMFW_RUNNING_REG = 0x3B10024;
constexpr uint32_t MSG_GET_VERSION = 2;
constexpr uint32_t MSG_SPI_OWNER = 0x50;
constexpr uint32_t DEFAULT_VERSION = 0x030402;
constexpr uint32_t FIRST_SHARING_VERSION = 0x030402;  // the first that arbitrates the SPI bus
constexpr uint32_t NEVER = 0;  // an answer of 0 is no answer at all

struct MailboxRegs {
    const char* key;   // configuration key of its answers
    uint32_t msg, arg, resp;
};
constexpr MailboxRegs mailboxes[] = {
    {"smu", 0x03B10530, 0x03B109C4, 0x03B1057C},
    {"unit_mailbox", 0x03B10A30, 0x03B109A4, 0x03B109A8},
};

// Answers per message: key "*" for every message, "none" for no answer.
struct Answers {
    std::map<uint32_t, uint32_t> per_message;
    bool has_all = false;
    uint32_t all = 1;
    uint32_t of(uint32_t msg) const
    {
        auto it = per_message.find(msg);
        return it != per_message.end() ? it->second : has_all ? all : 1;
    }
};

uint32_t parse_answer(const nlohmann::json& v, const std::string& what)
{
    if (v.is_string() && v.get<std::string>() == "none")
        return NEVER;
    const uint64_t a = json_number(v, what);
    if (a == 0 || a > 0xFFFFFFFF)
        throw ConfigError(what + ": an answer is \"none\" or a response code from 1 to 0xffffffff");
    return uint32_t(a);
}

Answers parse_answers(const nlohmann::json& cfg, const char* key)
{
    Answers a;
    if (!cfg.contains(key) || cfg[key].is_null())
        return a;
    if (!cfg[key].is_object())
        throw ConfigError(std::string(key) + ": expected an object of message: answer");
    for (auto& [msg, ans] : cfg[key].items()) {
        const std::string what = std::string(key) + "[" + msg + "]";
        if (msg == "*") {
            a.has_all = true;
            a.all = parse_answer(ans, what);
            continue;
        }
        const uint64_t m = json_number(nlohmann::json(msg), what + " key");
        if (m > 0xFFFFFFFF)
            throw ConfigError(what + ": message above 32 bits");
        a.per_message[uint32_t(m)] = parse_answer(ans, what);
    }
    return a;
}

// Reads of the response register after a message until the answer shows: the
// firmware takes a while, and the tools must poll long enough.
uint32_t answer_polls_of(const nlohmann::json& cfg)
{
    return json_number_in(cfg, "pmfw_answer_after_polls", 1, 1, 1000000, "pmfw_answer_after_polls");
}

// Each mailbox claims its three registers, in this order.
enum : size_t { REG_MSG, REG_ARG, REG_RESP, REGS_PER_MAILBOX };

class SmuModel : public Model {
public:
    SmuModel(uint32_t version, Answers smu, Answers unit, uint32_t answer_polls)
        : version_(version), answers_{smu, unit}, answer_polls_(answer_polls)
    {
        for (const MailboxRegs& m : mailboxes) {
            claim(m.msg, 4);
            claim(m.arg, 4);
            claim(m.resp, 4);
        }
    }

    Access read_at(Card& card, const Hit& at, uint32_t& value) override
    {
        const uint32_t i = mailbox_of(at);
        if (at.range % REGS_PER_MAILBOX != REG_RESP)
            return Access::plain;
        if (const uint32_t answer = card.state(NS, KEY_PENDING + i)) {
            const uint32_t polls = card.state(NS, KEY_POLLS + i) + 1;
            card.set_state(NS, KEY_POLLS + i, polls);
            if (polls >= answer_polls_) {
                card.poke(at.addr, answer);
                card.set_state(NS, KEY_PENDING + i, 0);
            }
        }
        return Access::plain;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        if (at.range % REGS_PER_MAILBOX != REG_MSG)
            return Access::plain;
        card.poke(at.addr, value);
        handle(card, int(mailbox_of(at)), value);
        return Access::done;
    }

private:
    static uint32_t mailbox_of(const Hit& at) { return uint32_t(at.range / REGS_PER_MAILBOX); }

    void handle(Card& card, int mb, uint32_t msg)
    {
        const MailboxRegs& r = mailboxes[mb];
        const uint32_t arg = card.peek(r.arg);
        // A firmware that is not running answers nothing.
        const uint32_t answer = card.peek(PMFW_RUNNING_REG) == 1 ? answers_[mb].of(msg) : NEVER;
        log(card, mb, msg, arg, answer);
        card.set_state(NS, KEY_PENDING + mb, 0);
        if (answer == NEVER)
            return;
        if (answer == 1) {
            if (msg == MSG_GET_VERSION)
                card.poke(r.arg, version_);
            else if (msg == MSG_SPI_OWNER)
                card.set_state(NS, KEY_SPI_RELEASED, arg == 0 ? 1 : 0);
        }
        if (answer_polls_ <= 1) {
            card.poke(r.resp, answer);
        } else {
            card.set_state(NS, KEY_PENDING + mb, answer);
            card.set_state(NS, KEY_POLLS + mb, 0);
        }
    }

    static void log(Card& card, int mb, uint32_t msg, uint32_t arg, uint32_t answer)
    {
        const uint32_t n = card.state(NS, KEY_LOG_COUNT);
        const uint32_t base = KEY_LOG + (n % LOG_KEEP) * 4;
        card.set_state(NS, base, uint32_t(mb));
        card.set_state(NS, base + 1, msg);
        card.set_state(NS, base + 2, arg);
        card.set_state(NS, base + 3, answer);
        card.set_state(NS, KEY_LOG_COUNT, n + 1);
    }

    uint32_t version_;
    Answers answers_[2];
    uint32_t answer_polls_;
};

uint32_t version_of(const nlohmann::json& cfg)
{
    // The whole word of the argument register: the version is its low 24 bits, and
    // the top byte need not be 0 (the tools must mask it).
    return json_number_in(cfg, "pmfw_version", DEFAULT_VERSION, 0, 0xFFFFFFFF, "pmfw_version");
}

void create(Card& card, const nlohmann::json& cfg)
{
    version_of(cfg);
    answer_polls_of(cfg);
    parse_answers(cfg, "smu");
    parse_answers(cfg, "unit_mailbox");
    if (cfg.contains("pmfw_running") && !cfg["pmfw_running"].is_boolean())
        throw ConfigError("pmfw_running: expected true or false");
    card.poke(PMFW_RUNNING_REG, cfg.value("pmfw_running", true) ? 1 : 0);
}

std::unique_ptr<Model> open(Card&, const nlohmann::json& cfg)
{
    return std::make_unique<SmuModel>(version_of(cfg), parse_answers(cfg, "smu"),
                                      parse_answers(cfg, "unit_mailbox"), answer_polls_of(cfg));
}

const ModelSpec spec{"smu_mailbox", create, open};
const ModelRegistrar registrar(spec);

}  // namespace

std::vector<SmuMessage> smu_messages(Card& card)
{
    Card::Guard g(card);
    const uint32_t n = card.state(NS, KEY_LOG_COUNT);
    std::vector<SmuMessage> out;
    for (uint32_t i = n > LOG_KEEP ? n - LOG_KEEP : 0; i < n; ++i) {
        const uint32_t base = KEY_LOG + (i % LOG_KEEP) * 4;
        out.push_back({int(card.state(NS, base)), card.state(NS, base + 1), card.state(NS, base + 2),
                       card.state(NS, base + 3)});
    }
    return out;
}

bool smu_spi_released(Card& card) { return card.state(NS, KEY_SPI_RELEASED) != 0; }

bool smu_owns_spi_bus(Card& card)
{
    return card.peek(PMFW_RUNNING_REG) == 1 && (version_of(card.config()) & 0xFFFFFF) >= FIRST_SHARING_VERSION &&
           !smu_spi_released(card);
}

}  // namespace sim

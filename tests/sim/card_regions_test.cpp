// How a card hands SMN accesses to its models: by the ranges each model claims,
// with the offset inside the range; overlapping claims refused; the misuse log.
#include <gtest/gtest.h>

#include "host/host.h"
#include "testsupport.h"

namespace {

using testsupport::run;
using testsupport::VirtualHost;

// A model for these tests only, present when the card's configuration names it:
// "<name>": [[base, size], ...]. Offsets below 0x10 are its own registers (a read
// gives 0xA0000000 | range << 8 | offset), 0x10..0x1f plain store registers, the
// rest holds nothing.
class Probe : public sim::Model {
public:
    explicit Probe(const nlohmann::json& ranges)
    {
        for (const auto& r : ranges)
            claim(uint32_t(r[0].get<uint64_t>()), uint32_t(r[1].get<uint64_t>()));
    }
    sim::Access read_at(sim::Card&, const sim::Hit& at, uint32_t& value) override
    {
        if (at.offset < 0x10) {
            value = 0xA0000000u | uint32_t(at.range) << 8 | at.offset;
            return sim::Access::done;
        }
        return at.offset < 0x20 ? sim::Access::plain : sim::Access::unclaimed;
    }
    sim::Access write_at(sim::Card& card, const sim::Hit& at, uint32_t value) override
    {
        if (at.offset < 0x10) {
            card.set_state(0x50524F42, at.addr, value);
            return sim::Access::done;
        }
        return at.offset < 0x20 ? sim::Access::plain : sim::Access::unclaimed;
    }
};

template <const char* Key>
std::unique_ptr<sim::Model> open_probe(sim::Card&, const nlohmann::json& cfg)
{
    if (!cfg.contains(Key))
        return nullptr;
    return std::make_unique<Probe>(cfg[Key]);
}

constexpr char probe_a[] = "probe_a";
constexpr char probe_b[] = "probe_b";
const sim::ModelSpec spec_a{probe_a, nullptr, open_probe<probe_a>};
const sim::ModelSpec spec_b{probe_b, nullptr, open_probe<probe_b>};
const sim::ModelRegistrar reg_a(spec_a), reg_b(spec_b);

// Far from every register the real models claim.
constexpr uint32_t BASE = 0x7F000000;

// The probes exist only in this program, so `zelsim create` does not know their keys
// (and refuses them): they are added to the card's entry in the host's sim.json,
// which every process opening the host reads.
void add_probe_keys(const VirtualHost& vh, const std::string& members)
{
    const std::string file = vh.path("sim.json");
    nlohmann::json cfg = nlohmann::json::parse(testsupport::read_file(file));
    cfg["cards"][0].update(nlohmann::json::parse("{" + members + "}"));
    testsupport::write_file(file, cfg.dump(2));
}

TEST(CardRegions, AccessGoesToTheOwnerWithTheOffsetInsideItsRange)
{
    VirtualHost vh(R"({"cards":[{"registers":{"0x7f000010":"0x12345678","0x7f000100":"0x55"}}]})");
    add_probe_keys(vh, R"("probe_a":[[2130706432,256],[2130710528,64]])");
    sim::Host host(vh.dir());
    sim::Card& card = *host.card_at(0);
    EXPECT_EQ(card.read32(BASE + 4), 0xA0000004u);
    EXPECT_EQ(card.read32(BASE + 0x1000 + 8), 0xA0000108u);   // second range, its own offset
    EXPECT_EQ(card.read32(BASE + 0x10), 0x12345678u);         // a plain register of the model
    EXPECT_EQ(card.read32(BASE + 0x100), 0x55u);              // just past the range: the store
    card.write32(BASE + 4, 7);
    EXPECT_EQ(card.state(0x50524F42, BASE + 4), 7u);
    EXPECT_EQ(card.peek(BASE + 4), 0u);                       // the model kept it, not the store
    card.write32(BASE + 0x14, 9);
    EXPECT_EQ(card.peek(BASE + 0x14), 9u);
    EXPECT_TRUE(card.misuse_log().empty());
}

TEST(CardRegions, OverlappingClaimsRefusedNamingBothModels)
{
    struct Row {
        const char* cfg;
        const char* error;   // empty: opens
    } rows[] = {
        {R"("probe_a":[[2130706432,256]],"probe_b":[[2130706688,256]])", ""},
        {R"("probe_a":[[2130706432,256]],"probe_b":[[2130706687,2]])",
         "models probe_a (0x7f000000..0x7f0000ff) and probe_b (0x7f0000ff..0x7f000100) claim the same SMN addresses"},
        {R"("probe_a":[[2130706432,4096]],"probe_b":[[2130706688,16]])",
         "models probe_a (0x7f000000..0x7f000fff) and probe_b (0x7f000100..0x7f00010f) claim the same SMN addresses"},
        {R"("probe_a":[[2130706432,256],[2130706560,4]])",
         "models probe_a (0x7f000000..0x7f0000ff) and probe_a (0x7f000080..0x7f000083) claim the same SMN addresses"},
        {R"("probe_a":[[2130706432,0]])",
         "model probe_a claims an empty range or one past the end of SMN space at 0x7f000000"},
        {R"("probe_a":[[4294967040,512]])",
         "model probe_a claims an empty range or one past the end of SMN space at 0xffffff00"},
        {R"("probe_a":[])", "model probe_a claims no SMN range"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cfg);
        VirtualHost vh;
        add_probe_keys(vh, r.cfg);
        sim::Host host(vh.dir());
        try {
            host.card_at(0);
            EXPECT_STREQ(r.error, "");
        } catch (const sim::ConfigError& e) {
            EXPECT_STREQ(e.what(), r.error);
        }
    }
}

TEST(CardRegions, UnclaimedAddressInsideARangeIsMisuse)
{
    VirtualHost vh;
    add_probe_keys(vh, R"("probe_a":[[2130706432,256]])");
    {
        sim::Host host(vh.dir());
        sim::Card& card = *host.card_at(0);
        card.write32(BASE + 0x40, 0x1234);
        EXPECT_EQ(card.read32(BASE + 0x40), 0x1234u);   // still kept, as the store would
    }
    // What `zelsim log` prints; the fixture would fail the test on it unless told.
    EXPECT_EQ(vh.misuse_log(), "card 0:\n"
                               "probe_a: write of 0x00001234 to 0x7f000040, where it has no register\n"
                               "probe_a: read of 0x7f000040, where it has no register\n");
    vh.allow_misuse();
}

TEST(CardRegions, MisuseLogKeepsTheFirstThousandAndCountsTheRest)
{
    VirtualHost vh;
    add_probe_keys(vh, R"("probe_a":[[2130706432,256]])");
    vh.allow_misuse();
    {
        sim::Host host(vh.dir());
        sim::Card& card = *host.card_at(0);
        for (int i = 0; i < 1003; ++i)
            card.misuse("probe_a", "entry %d", i);
        uint32_t dropped = 0;
        const auto log = card.misuse_log(&dropped);
        ASSERT_EQ(log.size(), 1000u);
        EXPECT_EQ(log.front(), "probe_a: entry 0");
        EXPECT_EQ(log.back(), "probe_a: entry 999");
        EXPECT_EQ(dropped, 3u);
    }
    const auto r = run({ZELSIM_BIN, "log", vh.dir(), "0000:03:00.0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("probe_a: entry 999\n(3 more not recorded)\n"), std::string::npos);
}

TEST(CardRegions, LogCommandRefusesBadUse)
{
    VirtualHost vh(R"({"switches":[{"bus":"0000:81:00.0"}]})");
    struct Row {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"log", vh.dir(), "0"}, 0},
        {{"log", vh.dir(), "--switch", "0"}, 0},
        {{"log", vh.dir(), "--switch", "81:00.0"}, 0},
        {{"log", vh.dir()}, 2},
        {{"log", vh.dir(), "--switch"}, 2},
        {{"log", vh.dir(), "--card", "0"}, 2},
        {{"log", vh.dir(), "0", "0"}, 2},
        {{"log", vh.dir(), "5"}, 1},
        {{"log", vh.dir(), "--switch", "1"}, 1},
        {{"log", vh.dir(), "--switch", "0000:03:00.0"}, 1},
        {{"log", vh.dir() + "/nothing", "0"}, 1},
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv{ZELSIM_BIN};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const auto res = run(argv);
        std::string words;
        for (size_t i = 2; i < r.args.size(); ++i)
            words += " " + r.args[i];
        SCOPED_TRACE(words);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err.empty(), r.status == 0);
    }
}

}  // namespace

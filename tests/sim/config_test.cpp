// zelsim create: malformed configurations are refused with the key at fault.
#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

TEST(SimConfig, MalformedConfigurationsRefused)
{
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {"{\"cards\": [", "not valid JSON"},
        {"[1,2]", "expected a JSON object"},
        {R"({"cards": {}})", "cards: expected an array"},
        {R"({"cards": [{"bus": "3:0.0.0"}]})", "cards[0]: bus"},
        {R"({"cards": [{"vendor_id": "0xzz"}]})", "vendor_id: expected a number"},
        {R"({"cards": [{"device_id": 70000}]})", "device_id: above 0xffff"},
        {R"({"cards": [{"bus": "0000:01:00.0"}]})", "leaves no room for the two ports"},
        {R"({"cards": [{"bus": "0000:03:00.0"}, {"bus": "03:00.0"}]})", "used twice"},
        {R"({"cards": [{"drm_card": 40}]})", "drm_card: 40 is above 31"},
        {R"({"cards": [{"registers": [1]}]})", "registers: expected an object"},
        {R"({"cards": [{"registers": {"0x10": "x"}}]})", "registers[0x10]"},
        {R"({"cards": [{"bar_mappable": "no"}]})", "bar_mappable: expected true or false"},
        {R"({"time_scale": -1})", "time_scale"},
        {R"({"switches": [{"device_id": "0xa110"}]})", "switches[0]: missing or malformed bus"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir tmp;
        testsupport::write_file(tmp.path() + "/c.json", c.json);
        auto r = testsupport::run({ZELSIM_BIN, "create", tmp.path() + "/vh", tmp.path() + "/c.json"});
        EXPECT_NE(r.status, 0) << c.json;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.json << "\n" << r.err;
    }
}

TEST(SimConfig, PeekPokeAndArguments)
{
    testsupport::VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0","registers":{"0x100":"0x12345678"}}]})");
    EXPECT_EQ(h.peek("0", 0x100), 0x12345678u);
    EXPECT_EQ(h.peek("03:00.0", 0x10140000), 0x63201d94u);
    h.poke("0000:03:00.0", 0x100, 7);
    EXPECT_EQ(h.peek("0", 0x100), 7u);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"peek", h.dir(), "5", "0x10"}, 1},
        {{"peek", h.dir(), "0", "0x1zz"}, 2},
        {{"poke", h.dir(), "0", "0x10", "0x100000000"}, 2},
        {{"peek", "/nonexistent", "0", "0x10"}, 1},
        {{"nosuch"}, 2},
        {{"create", h.dir()}, 1},  // already a virtual host
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{ZELSIM_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testsupport::run(argv);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace

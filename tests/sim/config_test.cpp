// zelsim create: malformed configurations are refused with the key at fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "testsupport.h"

namespace {

// Each case writes its JSON to a fresh file and runs zelsim create on it. The run must fail and
// stderr must contain the message as a substring, so a short message such as "time_scale" pins
// only the key, while a longer one also pins the reason.
TEST(SimConfig, MalformedConfigurationsRefused)
{
    // One configuration file's text and a part of the error it must produce.
    struct Case {
        const char* json;
        const char* message;
    };
    // The JSON text is written verbatim, so the first case is cut off mid-array to reach the
    // parser's own error. Messages name the key's place, such as cards[1] or
    // switches[0].xtrl.links.2, so one key can be found among many cards.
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
        // Values beyond their field are refused, never cut to fit.
        {R"({"cards": [{"dxio": {"phy_id": "0x1ffffffff"}}]})", "dxio.phy_id: above 0xffffffff"},
        {R"({"cards": [{"dxio": {"phy_id": -1}}]})", "dxio.phy_id: negative number"},
        {R"({"cards": [{"dxio": {"phy_id": " -1"}}]})", "dxio.phy_id: expected a number"},
        {R"({"cards": [{"device_id": "0x6310", "dxio": {"c10_phy_id": "0x100000000"}}]})",
         "dxio.c10_phy_id: above 0xffffffff"},
        {R"({"cards": [{"header_type": 256}]})", "cards[0].header_type: above 0xff"},
        {R"({"switches": [{"bus": "0000:81:00.0", "device_id": 70000}]})", "switches[0].device_id: above 0xffff"},
        {R"({"switches": [{"bus": "0000:81:00.0", "vendor_id": -2}]})", "switches[0].vendor_id: negative number"},
        {R"({"switches": [{"bus": "0000:81:00.0", "header_type": 256}]})", "switches[0].header_type: above 0xff"},
        {R"({"other_pci": [{"bus": "0000:00:1f.0", "vendor_id": "0x10000"}]})", "other_pci[0].vendor_id: above 0xffff"},
        {R"({"other_pci": [{"bus": "0000:00:1f.0", "ssid": 65536}]})", "other_pci[0].ssid: above 0xffff"},
        {R"({"other_pci": [{"bus": "0000:00:1f.0", "header_type": 300}]})", "other_pci[0].header_type: above 0xff"},
        {R"({"cards": [{"hbm": {"device_ids": [1, 2, 3, "0x400000000"]}}]})",
         "hbm.device_ids: \"0x400000000\" is above 34 bits"},
        {R"({"cards": [{"hbm": {"device_ids": [1, 2, -3, 4]}}]})", "hbm.device_ids: negative number"},
        // A time scale that would make one poll wait for ages, or overflow the delay.
        {R"({"time_scale": 1e308})", "time_scale: expected a number from 0 to 1000"},
        {R"({"time_scale": 1e9})", "time_scale: expected a number from 0 to 1000"},
        // A key of the wrong type is named.
        {R"({"cards": [{"bus": null}]})", "cards[0].bus: expected a bus ID string"},
        {R"({"cards": [{"bus": 3}]})", "cards[0].bus: expected a bus ID string"},
        {R"({"switches": [{"bus": null}]})", "switches[0].bus: expected a bus ID string"},
        {R"({"privileged": "yes"})", "privileged: expected true or false"},
        {R"({"pci_init_error": 5000})", "pci_init_error: above 0xfff"},
        {R"({"phys_addr_fails": [0]})", "phys_addr_fails: lookups count from 1"},
        {R"({"phys_addr_fails": 1})", "phys_addr_fails: expected an array"},
        {R"({"cards": [{"probe_error": -1}]})", "cards[0].probe_error: negative number"},
        {R"({"cards": [{"unmap_error": 4096}]})", "cards[0].unmap_error: above 0xfff"},
        // A key the virtual host does not know would arm nothing: named with where it stands.
        {R"({"time_scal": 0})", "time_scal: unknown key"},
        {R"({"cards": [{"root_prot": {"max_speed": 3}}]})", "cards[0].root_prot: unknown key"},
        {R"({"cards": [{}, {"pcie": {"max_sped": 3}}]})", "cards[1].pcie.max_sped: unknown key"},
        {R"({"cards": [{"functions": {"endpont": {"device_status": 1}}}]})",
         "cards[0].functions.endpont: unknown key"},
        {R"({"cards": [{"eye": {"links": {"1": {"hieght": 40}}}}]})", "cards[0].eye.links.1.hieght: unknown key"},
        {R"({"cards": [{"eye": {"state": {"tap": [1, 2, 3, 4, 5]}}}]})", "cards[0].eye.state.tap: unknown key"},
        {R"({"cards": [{"flash": {"imag": "x.bin"}}]})", "cards[0].flash.imag: unknown key"},
        {R"({"switches": [{"bus": "0000:81:00.0", "xtrl": {"links": {"2": {"upp": false}}}}]})",
         "switches[0].xtrl.links.2.upp: unknown key"},
        {R"({"switches": [{"bus": "0000:81:00.0", "xtrl": {"socket_id": 1}}]})",
         "switches[0].xtrl.socket_id: unknown key"},
        {R"({"other_pci": [{"bus": "0000:00:1f.0", "drm": 1}]})", "other_pci[0].drm: unknown key"},
        {R"({"zkd": {"drv_versoin": "x"}})", "zkd.drv_versoin: unknown key"},
    };
    // A new TempDir for each case, so a host left by one case never meets the next case's create.
    for (const Case& c : cases) {
        testsupport::TempDir tmp;
        testsupport::write_file(tmp.path() + "/c.json", c.json);
        auto r = testsupport::run({ZELSIM_BIN, "create", tmp.path() + "/vh", tmp.path() + "/c.json"});
        // Any nonzero status passes here; only the message is checked exactly.
        EXPECT_NE(r.status, 0) << c.json;
        // On failure the report shows both the input and stderr, since the message alone does not
        // show which part of the JSON was refused.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.json << "\n" << r.err;
    }
}

// A flash image must be a regular file no larger than the chip: a FIFO would block
// create for ever, a device could feed it without end.
TEST(SimConfig, FlashImageMustBeARegularFileThatFits)
{
    // How to make the image file, and what create must say about it.
    struct Case {
        const char* name;
        const char* shell;   // makes "img" in the configuration's directory
        const char* message;
    };
    // 2097153 is one byte more than the 2097152 bytes the message names, the smallest size
    // refused.
    const Case cases[] = {
        {"FIFO", "mkfifo img", "/img is not a regular file"},
        {"directory", "mkdir img", "/img is not a regular file"},
        {"device", "ln -s /dev/zero img", "/img is not a regular file"},
        {"larger than the chip", "truncate -s 2097153 img", "/img is larger than the 2097152-byte flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        // The shell runs inside the temporary directory, so "img" lands next to c.json. The path
        // is put in single quotes, and the case stops if the file cannot be made.
        ASSERT_EQ(std::system(("cd '" + tmp.path() + "' && " + c.shell).c_str()), 0);
        // The image is named relative to the configuration, so the message must carry the resolved
        // path ending in "/img".
        testsupport::write_file(tmp.path() + "/c.json", R"({"cards": [{"flash": {"image": "img"}}]})");
        auto r = testsupport::run({ZELSIM_BIN, "create", tmp.path() + "/vh", tmp.path() + "/c.json"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Besides the cause, the error must name the flash.image key it came from.
        EXPECT_NE(r.err.find("flash.image: "), std::string::npos) << r.err;
    }
}

// Nesting beyond any real configuration is refused by the parser, before anything
// walks it recursively.
TEST(SimConfig, DeepNestingRefused)
{
    // Runs once with arrays and once with objects, each nested 100000 levels deep, far past the 64
    // the message allows.
    for (const char* open_close : {"[]", "{}"}) {
        std::string json = R"({"cards": [{"registers": )";
        // An object level is written as {"a": so each level holds a key before the next level
        // opens.
        for (int i = 0; i < 100000; ++i)
            json += open_close[0] == '[' ? "[" : "{\"a\":";
        json += open_close[0] == '[' ? "1" : "1";
        // Closes every level with the matching bracket, so the text is well formed and only its
        // depth can be refused.
        for (int i = 0; i < 100000; ++i)
            json += open_close[1];
        json += "}]}";
        testsupport::TempDir tmp;
        testsupport::write_file(tmp.path() + "/c.json", json);
        auto r = testsupport::run({ZELSIM_BIN, "create", tmp.path() + "/vh", tmp.path() + "/c.json"});
        // Exactly 1, not merely nonzero: depth is refused as a bad configuration, and the message
        // must name the limit.
        EXPECT_EQ(r.status, 1) << open_close;
        EXPECT_NE(r.err.find("nested deeper than 64 levels"), std::string::npos) << r.err;
    }
}

// Post codes of a generated image are 32-bit numbers: a sign, a space or more bits
// are refused rather than wrapped.
TEST(SimConfig, VbiosPostcodeCodesInRange)
{
    testsupport::TempDir tmp;
    // "0x100000000" and "4294967296" are both 2^32, one past the largest 32-bit code. The others
    // carry a sign, a leading space, or an empty part on one side of "=".
    for (const char* arg : {"-1=NEG", "0x100000000=BIG", "4294967296=BIG", " 5=SPACE", "+5=PLUS", "=EMPTY", "5="}) {
        auto r = testsupport::run({ZELSIM_BIN, "vbios", tmp.path() + "/v.bin", "--postcode", arg});
        // Status 2 for each, the status these tests get for malformed command arguments, with "bad
        // post code" on stderr.
        EXPECT_EQ(r.status, 2) << arg;
        EXPECT_NE(r.err.find("bad post code"), std::string::npos) << arg << "\n" << r.err;
    }
    // 0xffffffff, the largest 32-bit value, is still accepted.
    auto ok = testsupport::run({ZELSIM_BIN, "vbios", tmp.path() + "/v.bin", "--postcode", "0xffffffff=TOP"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

// A device ID the virtual host has no row for still makes a card (one with the
// first generation's parts), 0x0000 included; the card opens and shows its ID.
TEST(SimConfig, AnyDeviceIdMakesACard)
{
    // Covers the lowest and highest 16-bit IDs and one in between.
    for (uint32_t id : {0x0000u, 0x1234u, 0xffffu}) {
        SCOPED_TRACE(id);
        std::unique_ptr<testsupport::VirtualHost> h;
        // Creating the host must not throw, even for an ID with no row of its own.
        ASSERT_NO_THROW(h = std::make_unique<testsupport::VirtualHost>(
                            R"({"cards":[{"device_id":)" + std::to_string(id) + "}]}"));
        // The ID comes back in the upper half: 0x1234 gives 0x12341d94.
        EXPECT_EQ(h->peek("0", 0x10140000), id << 16 | 0x1d94u);   // zelsim peek opens every model
    }
}

TEST(SimConfig, PeekPokeAndArguments)
{
    // The card's bus is set so it can be named three ways below: by index, by short bus ID and by
    // full bus ID.
    testsupport::VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0","registers":{"0x100":"0x12345678"}}]})");
    EXPECT_EQ(h.peek("0", 0x100), 0x12345678u);
    // With no device_id given, the peek shows 0x6320 in the upper half.
    EXPECT_EQ(h.peek("03:00.0", 0x10140000), 0x63201d94u);
    // The poke names the card by full bus ID, and the peek that follows names it by index, so both
    // must reach the same register store.
    h.poke("0000:03:00.0", 0x100, 7);
    EXPECT_EQ(h.peek("0", 0x100), 7u);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 1 for commands that are well formed but fail (no card 5, no host, a host already
    // there); 2 for malformed arguments or an unknown command.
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
        // Every failing run must say why on stderr.
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace

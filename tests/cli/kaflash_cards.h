// Virtual hosts with cards of each board family and running the flash program
// on them, for the CLI tests of saving, comparing, log areas, patches and packages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/vbios_gen.h"
#include "testsupport.h"

namespace kaflash_cards {

using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::VirtualHost;

// Security state register: bit 19 SECURE (image type 1), bit 18 PROTO (type 2).
constexpr const char* SECURE = "0x80000";
constexpr const char* PROTO = "0x40000";

// A card of a family: device ID, OPN fuse register and flash chip, plus extra
// registers ("addr":"value" members) and extra card keys.
struct CardSpec {
    std::string device_id;
    std::string opn_reg;
    std::string opn_value;
    std::string jedec;
};
inline const CardSpec PALEN{"0x51b7", "0x0005d6d0", "0x81800000", "0x1440c8"};
inline const CardSpec R740{"0x61b7", "0x0005d5c4", "0x82750000", "0x1440c8"};
inline const CardSpec WX{"0x6211", "0x0005d5c4", "0x82780000", "0x1440c8"};
inline const CardSpec GRV{"0x6310", "0x0005d22c", "0x83850000", "0x1540c8"};

inline std::string card(const CardSpec& c, const std::string& registers = "", const std::string& flash_keys = "",
                        const std::string& card_keys = "")
{
    return R"({"device_id":")" + c.device_id + R"(","registers":{")" + c.opn_reg + R"(":")" + c.opn_value + "\"" +
           (registers.empty() ? "" : "," + registers) + R"(},"flash":{"jedec":")" + c.jedec + "\"" +
           (flash_keys.empty() ? "" : "," + flash_keys) + "}" + (card_keys.empty() ? "" : "," + card_keys) + "}";
}

inline std::string host(const std::vector<std::string>& cards)
{
    std::string s = R"({"cards":[)";
    for (size_t i = 0; i < cards.size(); ++i)
        s += (i ? "," : "") + cards[i];
    return s + "]}";
}

inline std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

inline std::vector<uint8_t> image_of(sim::VbiosFamily family, uint32_t opn = 0)
{
    sim::VbiosImageSpec spec;
    spec.family = family;
    spec.size = sim::vbios_family_size(family);
    spec.opn = opn;
    return sim::make_vbios_image(spec);
}

// Files in a temporary directory that is also the working directory of the runs.
class KaflashTest : public ::testing::Test {
protected:
    TempDir files;

    std::string path(const std::string& name) const { return files.path() + "/" + name; }
    std::string file(const std::string& name, const std::string& data)
    {
        testsupport::write_file(path(name), data);
        return path(name);
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& data) { return file(name, bytes(data)); }
    RunResult kaflash(const VirtualHost& vh, const std::vector<std::string>& args, const std::string& input = "")
    {
        std::vector<std::string> argv{KAFLASH_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return vh.run_in(files.path(), argv, {}, input);
    }
    RunResult zelsim(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{ZELSIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run(argv);
    }
    // The card's flash chip as `zelsim flash --dump` gives it.
    std::string flash(const VirtualHost& vh, const std::string& which = "0")
    {
        const std::string out = files.path() + "/dump.bin";
        const RunResult r = zelsim({"flash", vh.dir(), which, "--dump", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return testsupport::read_file(out);
    }
    void load_flash(const VirtualHost& vh, const std::string& data, const std::string& which = "0")
    {
        const std::string in = file("load.bin", data);
        const RunResult r = zelsim({"flash", vh.dir(), which, "--load", in});
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace kaflash_cards

// kaflash --json run as the real program on fresh virtual hosts: every line validates
// against its command's schema (python3-jsonschema), the values are the virtual
// host's, and --json is a whole word the parsing passes never see.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kaflash_cards.h"

using namespace kaflash_cards;

namespace {

// ZEL_SOURCE_DIR is a compile-time definition; it locates the validator script and the schema
// directory in the source tree.
const std::string SRC = ZEL_SOURCE_DIR;
// Debian's interpreter, where python3-jsonschema lives.
const std::string PYTHON = "/usr/bin/python3";

class KaflashJson : public KaflashTest {
protected:
    // Every line of a --json run validated against its schema; the parsed lines.
    std::vector<nlohmann::json> valid_lines(const RunResult& r)
    {
        // Feeds the run's standard output to the validator, which checks each line against the
        // schema of its command.
        RunResult v = testsupport::run(
            {PYTHON, SRC + "/tests/tools/validate_json_lines.py", SRC + "/docs/schema/kaflash"}, {},
            r.out);
        // EXPECT rather than ASSERT, so the lines are still parsed and the failure shows the
        // validator's error next to the output.
        EXPECT_EQ(v.status, 0) << v.err << "\n" << r.out;
        std::vector<nlohmann::json> lines;
        // nlohmann::json::parse throws on text that is not JSON, so any stray non-JSON line fails
        // the test here.
        for (const std::string& l : testsupport::split_lines(r.out))
            lines.push_back(nlohmann::json::parse(l));
        return lines;
    }
    // An image file of a family with a version text of its own.
    std::string vbios(const std::string& name, const char* family, const char* version)
    {
        // Returns the path even when zelsim fails; the EXPECT above records that failure.
        const RunResult r = zelsim({"vbios", path(name), "--family", family, "--version", version});
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name);
    }
};

// Three families, the device IDs and flash chips of the configuration (one chip
// not of the family's usual size).
const CardSpec BIG_PALEN{"0x51b7", "0x0005d6d0", "0x81800000", "0x1540c8"};

TEST_F(KaflashJson, ListIsOneObjectPerAdapterWithTheHostsValues)
{
    // The adapters are listed in this order, with buses 0000:03:00.0, 0000:13:00.0 and
    // 0000:23:00.0.
    VirtualHost vh(host({card(BIG_PALEN), card(R740), card(GRV)}));
    const RunResult r = kaflash(vh, {"--json", "--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    struct Expected {
        const char* bus;
        int device_id;
        const char* opn;
        const char* family;
        const char* jedec;
        int size;
    };
    // Sizes in bytes: 2 << 20 = 0x200000 (2 MB) for the two 0x1540c8 chips and 1 << 20 = 0x100000
    // (1 MB) for the RT chip.
    const Expected expected[] = {
        {"0000:03:00.0", 0x51b7, "0x8180", "palen", "0x1540c8", 2 << 20},
        {"0000:13:00.0", 0x61b7, "0x8275", "rt", "0x1440c8", 1 << 20},
        {"0000:23:00.0", 0x6310, "0x8385", "grv", "0x1540c8", 2 << 20},
    };
    for (size_t i = 0; i < 3; ++i) {
        const auto& l = lines[i];
        const Expected& e = expected[i];
        EXPECT_EQ(l["command"], "list");
        EXPECT_EQ(l["index"], i);
        EXPECT_EQ(l["bus"], e.bus);
        EXPECT_EQ(l["ok"], true);
        EXPECT_EQ(l["device_id"], e.device_id);
        EXPECT_EQ(l["opn"], e.opn);
        EXPECT_EQ(l["board_family"], e.family);
        EXPECT_EQ(l["flash_jedec_id"], e.jedec);
        EXPECT_EQ(l["flash_size_bytes"], e.size);
    }
    // Blank RT and GRV flashes hold no image their family reads.
    EXPECT_TRUE(lines[1]["vbios_version"].is_null());
    EXPECT_TRUE(lines[2]["vbios_version"].is_null());
    // Nothing but the lines on standard output: no banner, no colour; and the
    // quiet version reads leave no error lines.
    EXPECT_EQ(r.out.find("KaFlash"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find("[ERROR]"), std::string::npos) << r.err;
}

// The flash starts blank, so there is no version before the write and the whole image is
// programmed.
TEST_F(KaflashJson, UpdateReportsWhatItDidToTheFlash)
{
    VirtualHost vh(host({card(R740)}));
    const std::string image = vbios("rt.bin", "rt", "RT-JSON-7.1");
    RunResult r = kaflash(vh, {"--json", "--update", image});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const auto& u = lines[0];
    EXPECT_EQ(u["command"], "update");
    EXPECT_EQ(u["bus"], "0000:03:00.0");
    EXPECT_EQ(u["ok"], true);
    EXPECT_EQ(u["attempts"], 1);
    EXPECT_TRUE(u["vbios_version_before"].is_null());
    EXPECT_EQ(u["vbios_version_after"], "RT-JSON-7.1");
    // 0xC0000 is the RT image size, 768 KB. Erases go by whole blocks, so bytes_erased can be
    // larger but never smaller.
    EXPECT_EQ(u["bytes_programmed"], 0xC0000);
    EXPECT_GE(u["bytes_erased"].get<int>(), 0xC0000);
    EXPECT_EQ(u["readback_matched"], true);
    EXPECT_EQ(u["changed"], true);
    EXPECT_EQ(u["dry_run"], false);
    EXPECT_GT(u["seconds"].get<double>(), 0.0);

    // The list and the version read what was written; a second write starts from it.
    r = kaflash(vh, {"--json", "--list", "--version"});
    // One run with two commands gives one line per command, in the order given on the command
    // line.
    lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["vbios_version"], "RT-JSON-7.1");
    EXPECT_EQ(lines[1]["command"], "version");
    EXPECT_EQ(lines[1]["vbios_version"], "RT-JSON-7.1");
    // Erasing the flash log erases blocks but programs nothing and keeps the image version, as the
    // before and after fields show.
    r = kaflash(vh, {"--json", "--eraseFlashLog"});
    lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["vbios_version_before"], "RT-JSON-7.1");
    EXPECT_EQ(lines[0]["vbios_version_after"], "RT-JSON-7.1");
    EXPECT_EQ(lines[0]["bytes_programmed"], 0);
    EXPECT_GT(lines[0]["bytes_erased"].get<int>(), 0);
}

TEST_F(KaflashJson, InformationCommandsOnCardsAndFiles)
{
    VirtualHost vh(host({card(R740), card(WX)}));
    const std::string image = vbios("rt.bin", "rt", "RT-INFO-2");
    const std::string other = vbios("other.bin", "rt", "RT-INFO-3");
    load_flash(vh, bytes(image_of(sim::VbiosFamily::rt)), "1");
    // Card 0 now holds image, so --verify and --compare on it match, while comparing image with
    // other differs in version.
    ASSERT_EQ(kaflash(vh, {"--index", "0", "--update", image}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* command;
        size_t objects;
        int status = 0;
    };
    // Adapter commands give one object per card (two here). Commands on a given index or file give
    // one. Comparing two different files exits with status 255.
    const Case cases[] = {
        {{"--allInfo"}, "allInfo", 2},
        {{"--opnInfo"}, "opnInfo", 2},
        {{"--securityState"}, "securityState", 2},
        {{"--fileVbiosInfo", image}, "fileVbiosInfo", 1},
        {{"--version", image}, "version", 1},
        {{"--index", "0", "--verify", image}, "verify", 1},
        {{"--index", "0", "--compare", image}, "compare", 1},
        {{"--compare", image, other}, "compare", 1, 255},  // the versions differ
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = kaflash(vh, args);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
        const auto lines = valid_lines(r);
        ASSERT_EQ(lines.size(), c.objects) << c.command << "\n" << r.out;
        for (const auto& l : lines)
            EXPECT_EQ(l["command"], c.command);
    }
    // --index 0 applies to every adapter command on the line even though it comes after them:
    // allInfo and opnInfo give one object each, so five commands give five lines, in command
    // order.
    const RunResult info =
        kaflash(vh, {"--json", "--allInfo", "--opnInfo", "--fileVbiosInfo", image, "--index", "0",
                     "--verify", image, "--compare", image, other});
    const auto lines = valid_lines(info);
    ASSERT_EQ(lines.size(), 5u) << info.out;
    EXPECT_EQ(lines[0]["vbios_version"], "RT-INFO-2");
    EXPECT_EQ(lines[0]["flash_jedec_id"], "0x1440c8");
    EXPECT_EQ(lines[1]["opn"], "0x8275");
    EXPECT_EQ(lines[2]["images"][0]["vbios_version"], "RT-INFO-2");
    EXPECT_EQ(lines[2]["file_size_bytes"], 0xC0000);
    EXPECT_EQ(lines[3]["matched"], true);
    EXPECT_EQ(lines[3]["chip_opn"], "0x8275");
    EXPECT_EQ(lines[4]["matched"], false);
    EXPECT_EQ(lines[4]["ok"], false);
    EXPECT_EQ(lines[4]["error"], "the images differ");
    EXPECT_FALSE(lines[4]["first_mismatches"].empty());
    // The report lists mismatches as an array of at most 16 entries, which may be shorter.
    EXPECT_LE(lines[4]["first_mismatches"].size(), 16u);
}

TEST_F(KaflashJson, FaultsAreObjectsWithOkFalse)
{
    // A card whose window cannot be mapped, and a flash that never finishes a write.
    VirtualHost vh(host({card(R740), card(R740, "", "", R"("bar_mappable":false)"),
                         card(R740, "", R"("stays_busy":true)")}));
    RunResult r = kaflash(vh, {"--json", "--list"});
    auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_EQ(lines[1]["ok"], false);
    // The error text is expected exactly as the program prints it.
    EXPECT_EQ(lines[1]["error"], "ZEL adapter_1 bar maped failed!");

    const std::string image = vbios("rt.bin", "rt", "RT-FAULT-1");
    // Index 2 is the card whose flash stays busy, so the write fails and no read-back result is
    // reported.
    r = kaflash(vh, {"--json", "--index", "2", "--update", image});
    EXPECT_NE(r.status, 0);
    lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["bus"], "0000:23:00.0");
    EXPECT_TRUE(lines[0].contains("error"));
    EXPECT_EQ(lines[0]["readback_matched"], nullptr);
}

// The sim returns one bad read after programming, for one round. The tool then programs the whole
// image again: 2 attempts and 2 × 0xC0000 bytes programmed.
TEST_F(KaflashJson, AFailedReadBackIsRetriedAndCounted)
{
    VirtualHost vh(host({card(R740, "", R"("bad_reads_after_program":1,"bad_read_rounds":1)")}));
    const std::string image = vbios("rt.bin", "rt", "RT-RETRY-1");
    const RunResult r = kaflash(vh, {"--json", "--update", image});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["attempts"], 2);
    EXPECT_EQ(lines[0]["readback_matched"], true);
    EXPECT_EQ(lines[0]["bytes_programmed"], 2 * 0xC0000);
    EXPECT_EQ(lines[0]["vbios_version_after"], "RT-RETRY-1");
}

TEST_F(KaflashJson, JsonIsAWholeWordAndThePromptGoesToStandardError)
{
    VirtualHost vh(host({card(R740)}));
    // A shorter word is left to the parsing passes, as before: text output.
    const RunResult text = kaflash(vh, {"--list"});
    // --js is not --json, so the parsing passes treat it like any other word and the output is the
    // same plain text as --list alone.
    const RunResult short_word = kaflash(vh, {"--js", "--list"});
    EXPECT_EQ(short_word.out, text.out);
    EXPECT_NE(short_word.out.find("Print List info:"), std::string::npos);
    // --json anywhere on the line.
    const RunResult last = kaflash(vh, {"--list", "--json"});
    EXPECT_EQ(valid_lines(last).size(), 1u);

    // The password comes from standard input, and its prompt goes to standard error so that
    // standard output holds only JSON lines.
    const RunResult pw = kaflash(vh, {"--json", "--passwd", "--list"}, "kzv947;\n");
    EXPECT_EQ(pw.status, 0) << pw.err;
    EXPECT_EQ(valid_lines(pw).size(), 1u);
    EXPECT_NE(pw.err.find("please input the password:"), std::string::npos) << pw.err;
}

}  // namespace

// zeltune -json, -metrics=FILE and NO_COLOR, run as the real program on fresh virtual
// hosts: every JSON line validates against its command's schema (python3-jsonschema),
// the metrics file passes prometheus_client's parser, and the values are the virtual
// host's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::one_card;
using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

const std::string SRC = ZEL_SOURCE_DIR;
// Debian's interpreter, where python3-jsonschema and python3-prometheus-client live.
const std::string PYTHON = "/usr/bin/python3";

// Every line of a -json run validated against its schema; the parsed lines.
std::vector<nlohmann::json> valid_lines(const RunResult& r)
{
    RunResult v = testsupport::run({PYTHON, SRC + "/tests/tools/validate_json_lines.py", SRC + "/docs/schema/zeltune"},
                                   {}, r.out);
    EXPECT_EQ(v.status, 0) << v.err << "\n" << r.out;
    std::vector<nlohmann::json> lines;
    for (const std::string& l : testsupport::split_lines(r.out))
        lines.push_back(nlohmann::json::parse(l));
    return lines;
}

// Samples of a metrics file as "name{label=value,...}" -> value (labels sorted).
std::map<std::string, double> parsed_metrics(const std::string& file)
{
    RunResult p = testsupport::run({PYTHON, SRC + "/tests/tools/parse_metrics.py", file});
    EXPECT_EQ(p.status, 0) << p.err;
    std::map<std::string, double> samples;
    for (const std::string& l : testsupport::split_lines(p.out)) {
        const size_t sp = l.rfind(' ');
        samples[l.substr(0, sp)] = std::stod(l.substr(sp + 1));
    }
    return samples;
}

const char* const GEN3_X8 = R"("pcie":{"speed_code":2,"width_code":4})";
const char* const AER_ARMED = R"("functions":{"upstream":{"device_status":"0x13","aer_uncorrectable":"0x00041010",
    "aer_severity":"0x00040010","aer_correctable":"0x8041"}})";

TEST(ZeltuneJson, ValuesOfAGen3X8Card)
{
    VirtualHost vh(one_card("0x6320", GEN3_X8));
    RunResult r = vh.zeltune({"-json", "-i", "-pciestatus", "-zelstatus", "-cunum", "-security", "-sidslt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0]["command"], "i");
    EXPECT_EQ(lines[0]["bus"], "0000:03:00.0");
    EXPECT_EQ(lines[0]["device_id"], 0x6320);
    EXPECT_EQ(lines[0]["index"], 0);
    for (int i : {1, 2}) {
        EXPECT_EQ(lines[i]["link_speed_gts"], 8.0) << lines[i];
        EXPECT_EQ(lines[i]["link_width"], 8) << lines[i];
        EXPECT_EQ(lines[i]["max_link_speed_gts"], 32.0) << lines[i];
        EXPECT_EQ(lines[i]["max_link_width"], 16) << lines[i];
    }
    EXPECT_EQ(lines[3]["cu_count"], 88);
    EXPECT_TRUE(lines[4]["security_state"].is_null());
    EXPECT_EQ(lines[5]["serial_id"], "        00000000");
    // Nothing but the lines on standard output: no banner, no colour.
    EXPECT_EQ(r.out.find("KaZelTune"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(ZeltuneJson, OneLinePerCommandPerCardInOrder)
{
    VirtualHost vh(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:13:00.0"},
                      {"bus":"0000:23:00.0",)" + std::string(GEN3_X8) + "}]}");
    RunResult r = vh.zeltune({"-a", "-pciestatus", "-json", "-pcieerrcheck"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = valid_lines(r);
    const std::vector<std::string> buses = {"0000:03:00.0", "0000:13:00.0", "0000:23:00.0"};
    ASSERT_EQ(lines.size(), 6u) << r.out;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i]["command"], i < 3 ? "pciestatus" : "pcieerrcheck");
        EXPECT_EQ(lines[i]["bus"], buses[i % 3]);
        EXPECT_EQ(lines[i]["ok"], true);
    }
    EXPECT_EQ(lines[2]["link_width"], 8);
    EXPECT_EQ(lines[0]["link_width"], 16);

    RunResult list = vh.zeltune({"-json", "-i"});
    const auto cards = valid_lines(list);
    ASSERT_EQ(cards.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cards[i]["index"], i);
        EXPECT_EQ(cards[i]["bus"], buses[i]);
    }
}

TEST(ZeltuneJson, AerBitsByNameAndFailuresAsErrors)
{
    VirtualHost vh(one_card("0x6320", std::string(AER_ARMED) + "," + GEN3_X8));
    RunResult r = vh.zeltune({"-json", "-pcieaerstatus", "-pciecheckstatus=4", "-pcieerrcheck", "-ctf=5"});
    EXPECT_EQ(r.status, 255);
    const auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const auto& up = lines[0]["functions"][0];
    EXPECT_EQ(up["name"], "UPSTREAM");
    EXPECT_EQ(up["uncorrectable_fatal"], nlohmann::json({"Data Link Protocol", "Malformed TLP"}));
    EXPECT_EQ(up["uncorrectable_nonfatal"], nlohmann::json({"Poisoned TLP"}));
    EXPECT_EQ(up["correctable"], nlohmann::json({"Receiver Error Status", "Bad TLP Status", "Header Log Overflow"}));
    EXPECT_EQ(lines[0]["functions"][2]["name"], "ENDPOINT");
    EXPECT_EQ(lines[0]["functions"][2]["correctable"], nlohmann::json::array());

    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_EQ(lines[1]["passed"], false);
    EXPECT_EQ(lines[1]["error"], "Error: pcie status Failed");
    EXPECT_EQ(lines[2]["passed"], false);
    EXPECT_EQ(lines[3]["ok"], false);
    EXPECT_EQ(lines[3]["error"], "Input invalid trigger tempeture: 5");
    // The error lines themselves go to standard error, without colour.
    EXPECT_NE(r.err.find("[ERROR]: pcie_link_status_check(),"), std::string::npos) << r.err;
}

TEST(ZeltuneJson, SelectionBeyondTheCardsStillWritesItsLine)
{
    VirtualHost vh(one_card("0x6320"));
    RunResult r = vh.zeltune({"-json", "-i=3", "-cunum"});
    EXPECT_EQ(r.status, 255);
    const auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_NE(lines[0]["error"].get<std::string>().find("There are only 1 ZEL devices"), std::string::npos);
}

// The switches are whole words: neither taken for a command by prefix, nor taking
// one; a near miss is the parser's unknown option, as before.
TEST(ZeltuneJson, SwitchWordsAndCommandPrefixes)
{
    VirtualHost vh(one_card("0x6320"));
    struct Case {
        std::vector<std::string> args;
        int status;
        size_t lines;   // JSON lines expected (with -json on the line)
    } cases[] = {
        {{"--json", "-cunum"}, 0, 1},
        {{"-cunum", "-json"}, 0, 1},
        {{"-jso", "-cunum"}, 255, 0},          // not -json: unknown option, text output
        {{"-json", "-cun"}, 0, 1},             // prefixes of commands still work beside it
        {{"-json", "-metrics", "-cunum"}, 255, 0},
        {{"-json", "-metrics=", "-cunum"}, 255, 0},
    };
    for (const Case& c : cases) {
        RunResult r = vh.zeltune(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.out << r.err;
        if (c.lines) {
            const auto lines = valid_lines(r);
            ASSERT_EQ(lines.size(), c.lines) << r.out;
            EXPECT_EQ(lines[0]["command"], "cunum");
        }
    }
    RunResult near = vh.zeltune({"-jso", "-cunum"});
    EXPECT_NE(near.out.find("\tCU Num : 88\n"), std::string::npos) << near.out;
    EXPECT_NE(near.err.find("-jso"), std::string::npos) << near.err;
}

TEST(ZeltuneNoColor, SameTextWithoutColourCodes)
{
    VirtualHost vh(one_card("0x6320"));
    const std::vector<std::string> args = {"-i", "-pciestatus", "-ctf=5"};
    RunResult coloured = vh.zeltune(args);
    RunResult empty = vh.zeltune(args, {{"NO_COLOR", ""}});
    RunResult plain = vh.zeltune(args, {{"NO_COLOR", "1"}});
    ASSERT_NE(coloured.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(empty.out, coloured.out);   // empty means not set
    EXPECT_EQ(plain.status, coloured.status);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    std::string stripped = coloured.out;
    for (size_t at; (at = stripped.find('\x1b')) != std::string::npos;)
        stripped.erase(at, stripped.find('m', at) - at + 1);
    EXPECT_EQ(plain.out, stripped);
}

TEST(ZeltuneMetrics, ValuesOfTheHostAfterAWidthChangeAndWithAerBits)
{
    VirtualHost vh(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:13:00.0",)" + std::string(AER_ARMED) + "}]}");
    const std::string file = vh.path("zel.prom");
    ASSERT_EQ(vh.zeltune({"-i=1", "-pcielinkwidth=8"}).status, 0);
    RunResult r = vh.zeltune({"-a", "-metrics=" + file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto m = parsed_metrics(file);
    const std::string a = "bus=0000:03:00.0", b = "bus=0000:13:00.0";
    EXPECT_EQ(m["zel_card_info{board=grv_hrv," + a + ",device_id=0x6320,serial=        00000000,vbios_version=}"], 1);
    for (const char* f : {"endpoint", "upstream", "downstream", "root_port"}) {
        EXPECT_EQ(m["zel_pcie_link_width{" + a + ",function=" + f + "}"], 16) << f;
        EXPECT_EQ(m["zel_pcie_link_width{" + b + ",function=" + f + "}"], 8) << f;
        EXPECT_EQ(m["zel_pcie_link_max_width{" + b + ",function=" + f + "}"], 16) << f;
        EXPECT_EQ(m["zel_pcie_link_speed_gts{" + a + ",function=" + f + "}"], 32) << f;
    }
    EXPECT_EQ(m["zel_pcie_aer_error{" + b + ",error=malformed_tlp,function=upstream,severity=fatal}"], 1);
    EXPECT_EQ(m["zel_pcie_aer_error{" + b + ",error=poisoned_tlp,function=upstream,severity=nonfatal}"], 1);
    EXPECT_EQ(m["zel_pcie_aer_error{" + b + ",error=header_log_overflow,function=upstream,severity=correctable}"], 1);
    EXPECT_EQ(m.count("zel_pcie_aer_error{" + a + ",error=malformed_tlp,function=upstream,severity=fatal}"), 0u);
    EXPECT_EQ(m["zel_metrics_scrape_ok{" + a + "}"], 1);
    EXPECT_EQ(m["zel_metrics_scrape_ok{" + b + "}"], 1);
}

TEST(ZeltuneMetrics, ReplacesASymlinkInsteadOfWritingThroughIt)
{
    VirtualHost vh(one_card("0x6320"));
    const std::string target = vh.path("victim"), file = vh.path("zel.prom");
    testsupport::write_file(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    RunResult r = vh.zeltune({"-metrics=" + file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testsupport::read_file(target), "keep\n");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(parsed_metrics(file)["zel_metrics_scrape_ok{bus=0000:03:00.0}"], 1);

    // A file that cannot be written fails the run with a message.
    RunResult bad = vh.zeltune({"-json", "-metrics=" + vh.path("no/such/dir/zel.prom")});
    EXPECT_EQ(bad.status, 255);
    const auto lines = valid_lines(bad);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], false);
}

}  // namespace

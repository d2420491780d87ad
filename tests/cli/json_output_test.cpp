// zeltune -json, -metrics=FILE and NO_COLOR, run as the real program on fresh virtual
// hosts: every JSON line validates against its command's schema (python3-jsonschema),
// the metrics file passes prometheus_client's parser, and the values are the virtual
// host's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::one_card;
using testsupport::report_value;
using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

// Root of the source tree, taken from the build definition; the validator scripts and the zeltune
// schema directory are found under it.
const std::string SRC = ZEL_SOURCE_DIR;
// Debian's interpreter, where python3-jsonschema and python3-prometheus-client live.
const std::string PYTHON = "/usr/bin/python3";

// Every line of a -json run validated against its schema; the parsed lines.
std::vector<nlohmann::json> valid_lines(const RunResult& r)
{
    // Hands the run's standard output to the validator script along with the schema directory. A
    // nonzero validator status fails the test but does not stop it, so the lines are still parsed
    // below.
    RunResult v = testsupport::run({PYTHON, SRC + "/tests/tools/validate_json_lines.py", SRC + "/docs/schema/zeltune"},
                                   {}, r.out);
    // On failure, prints the validator's complaint followed by the raw output it was given.
    EXPECT_EQ(v.status, 0) << v.err << "\n" << r.out;
    std::vector<nlohmann::json> lines;
    // Each output line is parsed again here. nlohmann::json::parse throws on a line that is not
    // JSON, and gtest reports that as a failure of the test.
    for (const std::string& l : testsupport::split_lines(r.out))
        lines.push_back(nlohmann::json::parse(l));
    return lines;
}

// Samples of a metrics file as "name{label=value,...}" -> value (labels sorted).
std::map<std::string, double> parsed_metrics(const std::string& file)
{
    // parse_metrics.py prints one "key value" line per sample, and the key carries its labels in
    // sorted order.
    RunResult p = testsupport::run({PYTHON, SRC + "/tests/tools/parse_metrics.py", file});
    EXPECT_EQ(p.status, 0) << p.err;
    std::map<std::string, double> samples;
    for (const std::string& l : testsupport::split_lines(p.out)) {
        // Splits at the last space, not the first, because label values can hold spaces. For
        // example, "zel_card_info{...,serial=        00000000,...} 1" still splits into the whole
        // key and 1.
        const size_t sp = l.rfind(' ');
        // A key that appears twice keeps its later value.
        samples[l.substr(0, sp)] = std::stod(l.substr(sp + 1));
    }
    return samples;
}

// pcie keys spliced into a card object; the tests expect this card to read back as 8 GT/s at width
// 8.
const char* const GEN3_X8 = R"("pcie":{"speed_code":2,"width_code":4})";
// Gives the card's upstream function a device status and AER status and severity registers. The
// AER and metrics tests check the error names these values produce.
const char* const AER_ARMED = R"("functions":{"upstream":{"device_status":"0x13","aer_uncorrectable":"0x00041010",
    "aer_severity":"0x00040010","aer_correctable":"0x8041"}})";

TEST(ZeltuneJson, ValuesOfAGen3X8Card)
{
    VirtualHost vh(one_card("0x6320", GEN3_X8));
    // -json is a switch, not a command, so the six commands here give six lines in the order they
    // were written.
    RunResult r = vh.zeltune({"-json", "-i", "-pciestatus", "-zelstatus", "-cunum", "-security", "-sidslt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = valid_lines(r);
    // One line per command, for the one card.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0]["command"], "i");
    EXPECT_EQ(lines[0]["bus"], "0000:03:00.0");
    EXPECT_EQ(lines[0]["device_id"], 0x6320);
    EXPECT_EQ(lines[0]["index"], 0);
    // pciestatus and zelstatus both report the link. The maximum values of 32 GT/s and x16 come
    // from the card itself, not from GEN3_X8.
    for (int i : {1, 2}) {
        EXPECT_EQ(lines[i]["link_speed_gts"], 8.0) << lines[i];
        EXPECT_EQ(lines[i]["link_width"], 8) << lines[i];
        EXPECT_EQ(lines[i]["max_link_speed_gts"], 32.0) << lines[i];
        EXPECT_EQ(lines[i]["max_link_width"], 16) << lines[i];
    }
    EXPECT_EQ(lines[3]["cu_count"], 88);
    // A default card reports its security state as null rather than leaving the field out.
    EXPECT_TRUE(lines[4]["security_state"].is_null());
    // The serial is reported as a fixed-width string padded with spaces.
    EXPECT_EQ(lines[5]["serial_id"], "        00000000");
    // Nothing but the lines on standard output: no banner, no colour.
    EXPECT_EQ(r.out.find("KaZelTune"), std::string::npos);
    // 0x1b is the escape character that starts every colour code.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(ZeltuneJson, OneLinePerCommandPerCardInOrder)
{
    // Three cards; only the third gets GEN3_X8.
    VirtualHost vh(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:13:00.0"},
                      {"bus":"0000:23:00.0",)" + std::string(GEN3_X8) + "}]}");
    // -json can stand between the commands. The lines come grouped by command, then by card: three
    // pciestatus lines, then three pcieerrcheck lines.
    RunResult r = vh.zeltune({"-a", "-pciestatus", "-json", "-pcieerrcheck"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = valid_lines(r);
    const std::vector<std::string> buses = {"0000:03:00.0", "0000:13:00.0", "0000:23:00.0"};
    ASSERT_EQ(lines.size(), 6u) << r.out;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i]["command"], i < 3 ? "pciestatus" : "pcieerrcheck");
        // i % 3 walks the buses in card order within each command's group; for example, i = 4 is
        // pcieerrcheck on 0000:13:00.0.
        EXPECT_EQ(lines[i]["bus"], buses[i % 3]);
        EXPECT_EQ(lines[i]["ok"], true);
    }
    // The third card runs at its spliced width of 8; the others keep the default of 16.
    EXPECT_EQ(lines[2]["link_width"], 8);
    EXPECT_EQ(lines[0]["link_width"], 16);

    // -i lists every card, numbered in bus order.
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
    // -pciecheckstatus=4 and -ctf=5 fail, so the status is 255, yet each of the four commands
    // still writes its line.
    RunResult r = vh.zeltune({"-json", "-pcieaerstatus", "-pciecheckstatus=4", "-pcieerrcheck", "-ctf=5"});
    EXPECT_EQ(r.status, 255);
    const auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // functions is an array: entry 0 is the upstream function and entry 2 is the endpoint.
    const auto& up = lines[0]["functions"][0];
    EXPECT_EQ(up["name"], "UPSTREAM");
    EXPECT_EQ(up["uncorrectable_fatal"], nlohmann::json({"Data Link Protocol", "Malformed TLP"}));
    EXPECT_EQ(up["uncorrectable_nonfatal"], nlohmann::json({"Poisoned TLP"}));
    EXPECT_EQ(up["correctable"], nlohmann::json({"Receiver Error Status", "Bad TLP Status", "Header Log Overflow"}));
    EXPECT_EQ(lines[0]["functions"][2]["name"], "ENDPOINT");
    // A function with no bits set still gets an empty array rather than no field.
    EXPECT_EQ(lines[0]["functions"][2]["correctable"], nlohmann::json::array());

    // A failing command carries ok false and its message in error, without the "[ERROR]" prefix of
    // the text line.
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
    // -i=3 selects a card that does not exist on a one-card host. The run fails, but the command
    // still emits a line explaining why.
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
        // Cases with 0 expected lines produce text output, so they are never validated.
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
        // Only runs that emit JSON are put through the validator.
        if (c.lines) {
            const auto lines = valid_lines(r);
            ASSERT_EQ(lines.size(), c.lines) << r.out;
            EXPECT_EQ(lines[0]["command"], "cunum");
        }
    }
    // The near miss is reported by the option parser on standard error, and -cunum still runs and
    // prints text.
    RunResult near = vh.zeltune({"-jso", "-cunum"});
    EXPECT_NE(near.out.find("\tCU Num : 88\n"), std::string::npos) << near.out;
    EXPECT_NE(near.err.find("-jso"), std::string::npos) << near.err;
}

// Link changes say what was asked and what was done, and read the link back after.
TEST(ZeltuneJson, LinkChangesReportTheStateAfter)
{
    struct Case {
        const char* what;
        std::string arg;
        std::string card;   // extra card keys
        bool ok;
        // Only the keys listed here are compared; other fields of the line are not checked.
        nlohmann::json expect;   // fields of the line
    };
    // The default card is x16 at 32 GT/s. The cases are: a narrower width that is reached; the
    // current width, which needs no change; an unsupported width of 12; a reconfiguration that
    // settles at another width; a Gen3 retrain of the root port; the current speed, with no
    // retrain; and a card whose top speed of 5 GT/s is below the requested 8.
    const Case cases[] = {
        {"x8", "-pcielinkwidth=8", "", true,
         {{"requested_width", 8}, {"previous_link_width", 16}, {"reconfigured", true}, {"reached", true},
          {"link_width", 8}, {"max_link_width", 16}}},
        {"current width", "-pcielinkwidth=16", "", true,
         {{"requested_width", 16}, {"reconfigured", false}, {"link_width", 16}}},
        {"x12 refused", "-pcielinkwidth=12", "", false,
         {{"requested_width", 12}, {"reconfigured", false}, {"link_width", 16},
          {"error", "ERROR: set 12 width not support"}}},
        {"back at another width", "-pcielinkwidth=8", R"("pcie":{"width_fault":"other_width"})", false,
         {{"reconfigured", true}, {"reached", false}, {"link_width", 16}}},
        {"Gen5 to Gen3", "-pcielinkspeed=3", "", true,
         {{"requested_gen", 3}, {"requested_link_speed_gts", 8.0}, {"previous_link_speed_gts", 32.0},
          {"root_port_bus", "0000:00:01.0"}, {"retrained", true}, {"reached", true}, {"link_speed_gts", 8.0}}},
        {"already at speed", "-pcielinkspeed=5", "", true,
         {{"retrained", false}, {"reached", true}, {"link_speed_gts", 32.0}}},
        {"card slower than asked", "-pcielinkspeed=3", R"("pcie":{"speed_code":1,"max_speed":2})", false,
         {{"previous_link_speed_gts", 5.0}, {"reached", false}, {"link_speed_gts", 5.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // one_card is called without extra keys when the case adds none.
        VirtualHost vh(c.card.empty() ? one_card("0x6320") : one_card("0x6320", c.card));
        RunResult r = vh.zeltune({"-json", c.arg});
        const auto lines = valid_lines(r);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0]["ok"], c.ok) << lines[0];
        // items() iterates over the keys of the expected object.
        for (const auto& [key, value] : c.expect.items())
            EXPECT_EQ(lines[0][key], value) << key << ": " << lines[0];
    }
}

TEST(ZeltuneJson, LtssmHistoryAndLaneReports)
{
    // Lane i has a FOM of 200 - 10*i. Against the threshold 0x81 (129), lanes 0 to 7 pass because
    // 130 ≥ 129, and lane 8, at 120, fails. So the x16 card fails the check and the x2 card, with
    // FOMs 200 and 190, passes.
    const std::string fom = "[200,190,180,170,160,150,140,130,120,110,100,90,80,70,60,50]";
    struct Case {
        const char* what;
        std::string card;
        size_t lanes, phys;
    };
    // Both cards start from an LTSSM history. work_mode 3 gives the second card two lanes on one
    // PHY.
    const Case cases[] = {
        {"x16", R"("pcie":{"ltssm":["0x10","0x0f","0x3c"]},"dxio":{"lane_fom":)" + fom + "}", 16, 4},
        {"GEN3x2", R"("pcie":{"ltssm":["0x21","0x10"]},"dxio":{"work_mode":3,"lane_fom":)" + fom + "}", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(one_card("0x6320", c.card));
        RunResult r = vh.zeltune({"-json", "-pcieltssm", "-pcscheckfom=0x81", "-pciedxioshow", "-pciedxioshowall"});
        const auto lines = valid_lines(r);
        ASSERT_EQ(lines.size(), 4u) << r.out;
        const auto& states = lines[0]["states"];
        const bool l0 = c.lanes == 16;
        EXPECT_EQ(lines[0]["in_l0"], l0);
        // A link that is not in L0 makes the pcieltssm line an error line.
        EXPECT_EQ(lines[0]["ok"], l0);   // not in L0 is an error line
        if (l0) {
            EXPECT_EQ(states[0], nlohmann::json({{"code", 0x10}, {"name", "Rcv_L0_and_Tx_L0"}}));
            EXPECT_EQ(states[1], nlohmann::json({{"code", 0x0f}, {"name", "s_Config_Idle"}}));
            // A code with no name is reported as s_Unknown instead of being dropped.
            EXPECT_EQ(states[2], nlohmann::json({{"code", 0x3c}, {"name", "s_Unknown"}}));
        } else {
            EXPECT_EQ(states[0], nlohmann::json({{"code", 0x21}, {"name", "s_Recovery_Config"}}));
        }

        const auto& fom_lanes = lines[1]["lanes"];
        ASSERT_EQ(fom_lanes.size(), c.lanes);
        EXPECT_EQ(lines[1]["threshold"], 0x81);
        for (size_t i = 0; i < c.lanes; ++i) {
            EXPECT_EQ(fom_lanes[i]["fom"], 200 - 10 * int(i)) << i;
            EXPECT_EQ(fom_lanes[i]["passed"], 200 - 10 * int(i) >= 0x81) << i;
            // Four lanes per PHY; for example, lane 13 is on PHY 3.
            EXPECT_EQ(fom_lanes[i]["phy"], i / 4);
        }
        EXPECT_EQ(lines[1]["passed"], c.lanes == 2);

        // pciedxioshow and pciedxioshowall give the same lane and PHY counts: 4 PHYs for x16 and 1
        // for x2.
        for (int i : {2, 3}) {
            EXPECT_EQ(lines[i]["phys"].size(), c.phys);
            ASSERT_EQ(lines[i]["lanes"].size(), c.lanes);
            // The last lane maps the same way: lane 15 is PHY 3, PHY lane 3, and lane 1 of the x2
            // card is PHY 0, PHY lane 1.
            const auto& last = lines[i]["lanes"][c.lanes - 1];
            EXPECT_EQ(last["phy"], (c.lanes - 1) / 4);
            EXPECT_EQ(last["phy_lane"], (c.lanes - 1) % 4);
            EXPECT_EQ(last["mode"], "P");
        }
    }
}

TEST(ZeltuneJson, XtrlLinksAndLaneFom)
{
    // The first card gives its xTRL links 1, 2, 3, 4 and 6 special register values; link 0 keeps
    // the defaults, and link 5 is not checked here.
    std::string config = R"({"cards":[{"xtrl":{"links":{"1":{"up":false},"2":{"status":"0xffffffff"},)"
                         R"("3":{"width_code":3,"detected_width":7,"state":"0x72","rate_select":0},)"
                         R"("4":{"width_code":64,"detected_width":18,"rate_class":8,"rate_select_25g":2,"state":"0x11"},)"
                         R"("6":{"fom":[200,190,180,170,160,150,140,130]}}}})";
    // Seven empty cards follow, for eight in all. A single card fails the board check, as the end
    // of this test shows.
    for (int i = 1; i < 8; ++i)
        config += ",{}";
    VirtualHost vh(config + "]}");
    RunResult r = vh.zeltune({"-json", "-xtrllinkstatus", "-xtrlfom=6"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = valid_lines(r);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const auto& links = lines[0]["links"];
    // The expectations include link 0's defaults, link 1 down, and link 2 unreadable. Link 3
    // reports a speed but no width, while link 4 reports its detected width of 18.
    EXPECT_EQ(links[0]["up"], true);
    EXPECT_EQ(links[0]["link_width"], 8);
    EXPECT_EQ(links[0]["link_speed_gbps"], 32.0);
    EXPECT_EQ(links[0]["state"], "LS0");
    EXPECT_EQ(links[1]["up"], false);
    EXPECT_EQ(links[2]["readable"], false);
    EXPECT_TRUE(links[3]["link_width"].is_null());
    EXPECT_EQ(links[3]["link_speed_gbps"], 16.0);
    EXPECT_EQ(links[3]["state"], "FCINIT_DISPARITY1");
    EXPECT_EQ(links[4]["link_width"], 18);
    EXPECT_EQ(links[4]["link_speed_gbps"], 12.8);
    EXPECT_EQ(links[4]["state"], "QUIET");
    EXPECT_EQ(lines[1]["link"], 6);
    // -xtrlfom=6 reports link 6's eight lanes in order, with the FOMs given in the config.
    for (int lane = 0; lane < 8; ++lane)
        EXPECT_EQ(lines[1]["lanes"][lane], nlohmann::json({{"lane", lane}, {"fom", 200 - 10 * lane}}));

    // One card: the board check fails the command, and the line still validates.
    VirtualHost single(one_card("0x6320"));
    const auto refused = valid_lines(single.zeltune({"-json", "-xtrllinkstatus"}));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["ok"], false);
}

// The opening each eye command measures is the one its report file states, near the
// configured one, and the files it names are there.
TEST(ZeltuneJson, EyeOpeningsAndFiles)
{
    // 71 columns span two unit intervals, so the 2-column tolerance below is 2/35.5, or about
    // 0.056 UI.
    constexpr double COLUMNS_PER_UI = 71.0 / 2;
    struct Case {
        const char* what;
        std::string config;
        std::string arg;
        size_t lanes;
        int lost_rows;   // rows the command's smoothing takes off a noise-free opening
        double height, width_ui;
        size_t written;
    };
    // The PCIe case's eye data: a noise-free eye of height 150 and width 0.55, and a lane 1
    // pattern list.
    const std::string eye = R"("eye":{"noise":0,"height":150,"width":0.55,"lanes":{"1":{"patterns":[6,4,2]}}})";
    // The 0x3 mask asks for two lanes but only one is written, so that line has ok false. The xTRL
    // case writes its one lane.
    const Case cases[] = {
        {"PCIe lanes, one not generated", one_card("0x6320", R"("dxio":{"work_mode":1},)" + eye), "-pcieeyediagram=0x3",
         2, 6, 150, 0.55, 1},
        {"xTRL lane", R"({"cards":[{"device_id":"0x6320","eye":{"noise":0,"links":{"1":{"height":150,"width":0.55}}}}]})",
         "-xtrleye=tn5200,0,1,0x1", 1, 2, 150, 0.55, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(c.config);
        testsupport::TempDir work;
        // Runs in a fresh working directory, because the file names a lane reports are taken as
        // relative to it.
        RunResult r = vh.run_in(work.path(), {ZELTUNE_BIN, "-json", c.arg});
        const auto lines = valid_lines(r);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        // ok is true only when every requested lane wrote its files.
        EXPECT_EQ(lines[0]["ok"], c.written == c.lanes);
        const auto& lanes = lines[0]["lanes"];
        ASSERT_EQ(lanes.size(), c.lanes) << lines[0];
        size_t written = 0;
        for (const auto& lane : lanes) {
            if (!lane["written"])
                continue;
            ++written;
            for (const auto& f : lane["files"])
                EXPECT_TRUE(std::filesystem::exists(work.path() + "/" + f.get<std::string>())) << f;
            // The second name in files is the report whose stated values must match the line.
            const std::string report = testsupport::read_file(work.path() + "/" + lane["files"][1].get<std::string>());
            EXPECT_EQ(lane["center_height_units"], report_value(report, "Eye center height"));
            EXPECT_EQ(lane["center_width_units"], report_value(report, "Eye center width"));
            EXPECT_EQ(lane["opening_area_units"], report_value(report, "Eye opening area"));
            // The measured height may be off by at most 2 from the configured height less the rows
            // smoothing removes; for the PCIe case that is 150 - 6 = 144 ± 2.
            EXPECT_LE(std::abs(lane["center_height_units"].get<int>() - (c.height - c.lost_rows)), 2) << lane;
            EXPECT_LE(std::abs(lane["center_width_ui"].get<double>() - c.width_ui), 2 / COLUMNS_PER_UI) << lane;
            EXPECT_GT(lane["center_height_mv"].get<double>(), 0);
            EXPECT_GT(lane["opening_area_units"].get<int>(), 0);
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST(ZeltuneNoColor, SameTextWithoutColourCodes)
{
    VirtualHost vh(one_card("0x6320"));
    const std::vector<std::string> args = {"-i", "-pciestatus", "-ctf=5"};
    RunResult coloured = vh.zeltune(args);
    // An empty NO_COLOR behaves as if it were unset; "1" turns colour off.
    RunResult empty = vh.zeltune(args, {{"NO_COLOR", ""}});
    RunResult plain = vh.zeltune(args, {{"NO_COLOR", "1"}});
    ASSERT_NE(coloured.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(empty.out, coloured.out);   // empty means not set
    EXPECT_EQ(plain.status, coloured.status);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    std::string stripped = coloured.out;
    // Removes each escape sequence from the escape character through the next 'm'.
    for (size_t at; (at = stripped.find('\x1b')) != std::string::npos;)
        stripped.erase(at, stripped.find('m', at) - at + 1);
    // Taking out the colour codes must be the only change to the text.
    EXPECT_EQ(plain.out, stripped);
}

TEST(ZeltuneMetrics, ValuesOfTheHostAfterAWidthChangeAndWithAerBits)
{
    VirtualHost vh(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:13:00.0",)" + std::string(AER_ARMED) + "}]}");
    const std::string file = vh.path("zel.prom");
    // This width change persists in the virtual host, so the later metrics run reads width 8 on
    // the second card.
    ASSERT_EQ(vh.zeltune({"-i=1", "-pcielinkwidth=8"}).status, 0);
    RunResult r = vh.zeltune({"-a", "-metrics=" + file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The metrics file is written with mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto m = parsed_metrics(file);
    const std::string a = "bus=0000:03:00.0", b = "bus=0000:13:00.0";
    // Label names are sorted. vbios_version is empty, and the serial keeps its leading spaces.
    EXPECT_EQ(m["zel_card_info{board=grv_hrv," + a + ",device_id=0x6320,serial=        00000000,vbios_version=}"], 1);
    // Every function of a card reports the same link width and speed.
    for (const char* f : {"endpoint", "upstream", "downstream", "root_port"}) {
        EXPECT_EQ(m["zel_pcie_link_width{" + a + ",function=" + f + "}"], 16) << f;
        EXPECT_EQ(m["zel_pcie_link_width{" + b + ",function=" + f + "}"], 8) << f;
        EXPECT_EQ(m["zel_pcie_link_max_width{" + b + ",function=" + f + "}"], 16) << f;
        EXPECT_EQ(m["zel_pcie_link_speed_gts{" + a + ",function=" + f + "}"], 32) << f;
    }
    EXPECT_EQ(m["zel_pcie_aer_error{" + b + ",error=malformed_tlp,function=upstream,severity=fatal}"], 1);
    EXPECT_EQ(m["zel_pcie_aer_error{" + b + ",error=poisoned_tlp,function=upstream,severity=nonfatal}"], 1);
    EXPECT_EQ(m["zel_pcie_aer_error{" + b + ",error=header_log_overflow,function=upstream,severity=correctable}"], 1);
    // count() is used instead of operator[], which would insert a 0 and hide whether the sample
    // exists.
    EXPECT_EQ(m.count("zel_pcie_aer_error{" + a + ",error=malformed_tlp,function=upstream,severity=fatal}"), 0u);
    EXPECT_EQ(m["zel_metrics_scrape_ok{" + a + "}"], 1);
    EXPECT_EQ(m["zel_metrics_scrape_ok{" + b + "}"], 1);
}

TEST(ZeltuneMetrics, ReplacesASymlinkInsteadOfWritingThroughIt)
{
    VirtualHost vh(one_card("0x6320"));
    const std::string target = vh.path("victim"), file = vh.path("zel.prom");
    testsupport::write_file(target, "keep\n");
    // The metrics path starts out as a symbolic link to another file.
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    RunResult r = vh.zeltune({"-metrics=" + file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The link's target keeps its contents, and lstat shows that the path now holds a regular
    // file.
    EXPECT_EQ(testsupport::read_file(target), "keep\n");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(parsed_metrics(file)["zel_metrics_scrape_ok{bus=0000:03:00.0}"], 1);

    // A file that cannot be written fails the run with a message.
    RunResult bad = vh.zeltune({"-json", "-metrics=" + vh.path("no/such/dir/zel.prom")});
    // The run fails with status 255, and -json still writes one line with ok false.
    EXPECT_EQ(bad.status, 255);
    const auto lines = valid_lines(bad);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], false);
}

}  // namespace

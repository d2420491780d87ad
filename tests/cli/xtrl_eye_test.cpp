// xtrleye run as the real program on a virtual host: lanes of a TN-5200 link and of a
// QRB switch link measure the configured opening, files carry the link's speed and the
// run's time stamp, and the command's refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::command_output;
using testsupport::read_file;
using testsupport::report_value;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::VirtualHost;

namespace {

constexpr double COLUMNS_PER_UI = 71.0 / 2;

// A local time as the command stamps its files.
std::string stamp(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    char text[80];
    strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

struct xtrl_run {
    RunResult r;
    TempDir work;
    time_t started = 0, ended = 0;
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

void run_xtrleye(const VirtualHost& vh, xtrl_run& out, const std::string& arg)
{
    out.started = time(nullptr);
    out.r = vh.run_in(out.work.path(), {ZELTUNE_BIN, "-xtrleye=" + arg});
    out.ended = time(nullptr);
}

// Node 2, link 3 (32 Gbps), lane bit 5: PHY 1, lane 1 of the link, named with the
// link's speed and the time of the run.
TEST(XtrlEye, FileNamesCarrySpeedAndRunTimestamp)
{
    VirtualHost vh(R"({"cards":[{"device_id":"0x6320","xtrl":{"socket_id":2}}]})");
    xtrl_run run;
    run_xtrleye(vh, run, "tn5200,2,3,0x20");
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    std::vector<std::string> files = run.files();
    ASSERT_EQ(files.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(files[0], m,
                                 std::regex("Socket2Link3Phy1Lane1_32\\.0Gbps_(.*)\\.bmp")))
        << files[0];
    std::string ts = m[1];
    EXPECT_GE(ts, stamp(run.started));
    EXPECT_LE(ts, stamp(run.ended));
    EXPECT_EQ(files[1], "Socket2Link3Phy1Lane1_32.0Gbps_" + ts + ".txt");
    std::string out = command_output(run.r);
    EXPECT_NE(out.find("Capture: ZEL 0(0000:03:00.0) --> SocketID 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Preparing... 1 task(s) in total\n"), std::string::npos);
    EXPECT_NE(out.find("\n" + std::string(103, '-') + "\n\nStart Capture PHY_INDEX[1] LANE_INDEX[1] EYE data ...\n\n"),
              std::string::npos);
    EXPECT_NE(out.find("Start generate PHY_INDEX[1] LANE_INDEX[1] EYE Diagram ...\n\n"),
              std::string::npos);
    EXPECT_NE(out.find("Output PHY_INDEX[1] LANE_INDEX[1] EYE Diagram bmp file: " + files[0] + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("Output PHY_INDEX[1] LANE_INDEX[1] EYE data file: " + files[1] + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("speed=32.0Gbps\n"), std::string::npos);
}

// A noise-free lane of a chip link and of a switch link: the measured centre opening
// is the configured one (the xTRL smoothing takes two rows off a height).
TEST(XtrlEye, NoiseFreeOpeningMeasuresAsConfigured)
{
    struct target_case {
        const char* what;
        std::string config;
        const char* arg;
        double height, width;
    };
    const std::string eye = R"("eye":{"noise":0,"links":{"1":{"height":150,"width":0.55}}})";
    const target_case cases[] = {
        {"TN-5200 link", R"({"cards":[{"device_id":"0x6320",)" + eye + "}]}", "tn5200,0,1,0x1", 150, 0.55},
        {"Palen board link", R"({"cards":[{"device_id":"0x54b7",)" + eye + "}]}", "pn,0,1,0x1", 150, 0.55},
        {"QRB switch link", R"({"cards":[{"device_id":"0x6320"}],"switches":[{"bus":"0000:81:00.0","switch_id":8,)" + eye + "}]}",
         "qrb10,8,1,0x1", 150, 0.55},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(c.config);
        xtrl_run run;
        run_xtrleye(vh, run, c.arg);
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        std::vector<std::string> files = run.files();
        ASSERT_EQ(files.size(), 2u) << command_output(run.r);
        std::string report = read_file(run.work.path() + "/" + files[1]);
        int height = report_value(report, "Eye center height");
        EXPECT_LE(std::abs(height - (int(c.height) - 2)), 2) << report;
        int width = report_value(report, "Eye center width");
        EXPECT_LE(std::abs(width - c.width * COLUMNS_PER_UI), 1.0) << report;
    }
}

// Every xTRL lane's receiver carries a figure of merit, 200 unless its link says
// otherwise; the report ends with it.
TEST(XtrlEye, LaneFigureOfMerit)
{
    struct fom_case {
        const char* what;
        std::string config;
        const char* arg;
        const char* fom_line;
    };
    const std::string eye = R"("eye":{"links":{"1":{"fom":173}}})";
    const fom_case cases[] = {
        {"default", R"({"cards":[{"device_id":"0x6320"}]})", "tn5200,0,1,0x1", "\nfom 200\n"},
        {"TN-5200 link", R"({"cards":[{"device_id":"0x6320",)" + eye + "}]}", "tn5200,0,1,0x80", "\nfom 173\n"},
        {"Palen board link", R"({"cards":[{"device_id":"0x54b7",)" + eye + "}]}", "pn,0,1,0x1", "\nfom 173\n"},
        {"QRB switch link",
         R"({"cards":[{"device_id":"0x6320"}],"switches":[{"bus":"0000:81:00.0","switch_id":8,)" + eye + "}]}",
         "qrb10,8,1,0x1", "\nfom 173\n"},
    };
    for (const fom_case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(c.config);
        xtrl_run run;
        run_xtrleye(vh, run, c.arg);
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        std::vector<std::string> files = run.files();
        ASSERT_EQ(files.size(), 2u) << command_output(run.r);
        const std::string report = read_file(run.work.path() + "/" + files[1]);
        EXPECT_TRUE(report.ends_with(c.fom_line)) << report;
    }
}

TEST(XtrlEye, ArgumentsAndLaneFailures)
{
    struct failure {
        const char* what;
        std::string config;
        const char* arg;
        std::string expected;   // part of the output
        int status;
        size_t files;
    };
    const std::string card = R"({"cards":[{"device_id":"0x6320"}]})";
    const failure cases[] = {
        // Two commas: nothing parsed, so no node is marked and nothing is captured.
        {"two commas", card, "tn5200,0,1", "[ERROR]: parse_params(),N: input param error.\n", 255, 0},
        {"empty mask", card, "tn5200,0,1,0", "[ERROR]: generate_eye_v2(),N: Nothing to do, exit.\n", 255, 0},
        {"lane bits above 15", card, "tn5200,0,1,0x10000", "Preparing... 0 task(s) in total\n", 0, 0},
        {"inactive lane",
         R"({"cards":[{"device_id":"0x6320","eye":{"links":{"1":{"active":false}}}}]})", "tn5200,0,1,0x1",
         "[WARNING]: PHY0 Lane0 not active\n"
         "[WARNING]: Capture PHY_INDEX[0] LANE_INDEX[0] EYE data Failed !\n", 255, 0},
        // Numbers are read whole: none of these is socket 0 or lane mask 1.
        {"negative node", card, "tn5200,-1,1,0x1", "[ERROR]: parse_params(),N: input param error.\n", 255, 0},
        {"node that is no number", card, "tn5200,x,1,0x1", "[ERROR]: parse_params(),N: input param error.\n", 255, 0},
        {"empty link", card, "tn5200,0,,0x1", "[ERROR]: parse_params(),N: input param error.\n", 255, 0},
        {"mask with trailing text", card, "tn5200,0,1,1zz", "[ERROR]: parse_params(),N: input param error.\n", 255, 0},
        {"mask past 32 bits", card, "tn5200,0,1,0x100000000", "[ERROR]: parse_params(),N: input param error.\n",
         255, 0},
        // Too few patterns for a picture: the lanes say they are not written and the
        // command fails.
        {"three patterns",
         R"({"cards":[{"device_id":"0x6320","eye":{"patterns":[6,4,2]}}]})", "tn5200,0,1,0x3",
         "[WARNING]: task[1] has 3 pattern grid(s), 4 needed, not generated\n"
         "[ERROR]: generate_eye_v2(),N: PHY0 Lane1: Socket0Link1Phy0Lane1_32.0Gbps_", 255, 0},
        {"switch node with a chip keyword", card, "tn5200,8,0,0x1",
         "[ERROR]: init_register_operation(),N: Chip type does not match the NodeID.\n", 255, 0},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(c.config);
        xtrl_run run;
        run_xtrleye(vh, run, c.arg);
        std::string out = command_output(run.r);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_EQ(run.r.status, c.status);
        EXPECT_EQ(run.files().size(), c.files);
        EXPECT_EQ(out.find("Start generate"), std::string::npos) << out;
    }
}

}  // namespace

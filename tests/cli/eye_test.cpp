// pcieeyediagram run as the real program on a virtual host whose lanes carry a
// configured eye: the measured opening against the configured one, the files it
// leaves, and every refusal and failure of the command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "testsupport.h"

using testsupport::command_output;
using testsupport::one_card;
using testsupport::read_file;
using testsupport::report_value;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::VirtualHost;

namespace {

// Columns of the sweep per UI, and the rows the derivative grids' smoothing takes off
// an opening: the running average spreads each level edge upward by up to four rows
// and downward by one, so a noise-free opening measures this much less than its height.
constexpr double COLUMNS_PER_UI = 71.0 / 2;
constexpr int SMOOTHING_ROWS = 6;

struct eye_run {
    RunResult r;
    TempDir work;
    std::string file(const std::string& name) const { return work.path() + "/" + name; }
    bool has(const std::string& name) const { return std::filesystem::exists(file(name)); }
};

// Runs zeltune with the arguments in a fresh working directory.
void run_in_dir(const VirtualHost& vh, eye_run& out, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ZELTUNE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    out.r = vh.run_in(out.work.path(), argv);
}

std::string card(const char* device_id, int work_mode, const std::string& eye)
{
    return one_card(device_id, R"("dxio":{"work_mode":)" + std::to_string(work_mode) + R"(},"eye":)" + eye);
}

TEST(EyeDiagram, NoiseFreeOpeningMeasuresAsConfigured)
{
    struct kind_case {
        const char* what;
        const char* device_id;
        int work_mode;
        double height, width;
        bool has_phase_mixer;
        const char* centre = "";   // eye keys placing the eye away from the defaults
    };
    const kind_case cases[] = {
        {"25G", "0x54b7", 0, 100, 0.6, true},
        {"25G RT", "0x61b7", 0, 110, 0.6, true},
        {"32G", "0x6320", 1, 180, 0.5, true},
        {"25G C10", "0x6320", 3, 90, 0.6, false},
        // Eyes centred elsewhere in the mixer's turn: the calibration must find them
        // where they are, the mixer coming round to them.
        {"25G off centre", "0x54b7", 0, 100, 0.6, true, R"("centre_phase":45,)"},
        {"25G off centre, across the turn", "0x54b7", 0, 100, 0.6, true, R"("centre_phase":0,)"},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(card(c.device_id, c.work_mode,
                            std::string(R"({"noise":0,)") + c.centre + R"("height":)" + std::to_string(c.height) +
                                R"(,"width":)" + std::to_string(c.width) + "}"));
        eye_run run;
        run_in_dir(vh, run, {"-pcieeyediagram=0x1"});
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        std::string report = read_file(run.file("D0T0P0L0.txt"));
        if (c.has_phase_mixer) {
            int height = report_value(report, "Eye center height");
            EXPECT_LE(std::abs(height - (int(c.height) - SMOOTHING_ROWS)), 2) << report;
            int width = report_value(report, "Eye center width");
            EXPECT_LE(std::abs(width - c.width * COLUMNS_PER_UI), 1.0) << report;
            EXPECT_GT(report_value(report, "Eye opening area"), 0);
        } else {
            // Without a phase mixer every column is taken at the same phase: away from
            // the ticks and the caption, each pixel row has one colour across the eye.
            std::string script = run.file("columns.py");
            testsupport::write_file(script, R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
w, h = struct.unpack_from('<ii', d, 18)
def px(x, y): return d[54 + 3 * (y * w + x): 57 + 3 * (y * w + x)]
bad = [(y, c) for y in range(12, 420) for c in range(2, 69) if px(8 * c + 5, y) != px(21, y)]
print('ok' if not bad and w == 568 else bad[:5])
)");
            RunResult py = testsupport::run({"/usr/bin/python3", script, run.file("D0T0P0L0.bmp")});
            EXPECT_EQ(py.out, "ok\n") << py.err;
        }
    }
}

TEST(EyeDiagram, WorseLanesNeverMeasureLarger)
{
    struct lane {
        const char* eye;
    };
    // Ordered from the best lane to the worst.
    const char* const lanes[] = {
        R"({"noise":0,"height":120,"width":0.7})",
        R"({"noise":2,"height":120,"width":0.7})",
        R"({"noise":2,"height":80,"width":0.5})",
        R"({"noise":6,"height":80,"width":0.5})",
    };
    int last_height = 1 << 30, last_width = 1 << 30, last_area = 1 << 30;
    for (const char* eye : lanes) {
        SCOPED_TRACE(eye);
        VirtualHost vh(card("0x54b7", 0, eye));
        eye_run run;
        run_in_dir(vh, run, {"-pcieeyediagram=0x1"});
        ASSERT_EQ(run.r.status, 0);
        std::string report = read_file(run.file("D0T0P0L0.txt"));
        int h = report_value(report, "Eye max height"), w = report_value(report, "Eye max width"),
            a = report_value(report, "Eye opening area");
        EXPECT_LE(h, last_height);
        EXPECT_LE(w, last_width);
        EXPECT_LE(a, last_area);
        last_height = h, last_width = w, last_area = a;
    }
}

// The duty-cycle calibration finds the comparators' offsets: the 25G kind prints its
// codes, the 32G kind shows them as the best codes of its two linear searches (the
// third and fourth search lines). A closed eye measures nothing.
TEST(EyeDiagram, ClosedEyeAndCalibrationCodes)
{
    struct kind_case {
        const char* what;
        const char* device_id;
        int work_mode;
        int diff, cm;
    };
    const kind_case cases[] = {
        {"25G", "0x54b7", 0, 140, 117},
        {"32G", "0x6320", 0, 301, 200},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(card(c.device_id, c.work_mode,
                            R"({"height":0,"dcc_differential":)" + std::to_string(c.diff) +
                                R"(,"dcc_common_mode":)" + std::to_string(c.cm) + "}"));
        eye_run run;
        run_in_dir(vh, run, {"-pcieeyediagram=0x1"});
        ASSERT_EQ(run.r.status, 0);
        int diff = -1, cm = -1;
        std::smatch m;
        if (std::regex_search(run.r.out, m, std::regex("DCC CALIBRATION: differential code = ([0-9]+)\n")))
            diff = std::stoi(m[1]);
        if (std::regex_search(run.r.out, m, std::regex("DCC CALIBRATION: common-mode code = ([0-9]+)\n")))
            cm = std::stoi(m[1]);
        std::vector<int> best;
        std::regex line("e32_rx_scope_dac_search dac_code:[0-9]+, best_dac_code:([0-9]+)\n");
        for (std::sregex_iterator it(run.r.out.begin(), run.r.out.end(), line), end; it != end; ++it)
            best.push_back(std::stoi((*it)[1]));
        if (best.size() >= 4)
            diff = best[2], cm = best[3];
        EXPECT_LE(std::abs(diff - c.diff), 1) << diff;
        EXPECT_LE(std::abs(cm - c.cm), 1) << cm;
        std::string report = read_file(run.file("D0T0P0L0.txt"));
        EXPECT_EQ(report_value(report, "Eye opening area"), 0) << report;
        EXPECT_EQ(report_value(report, "Eye max height"), 0);
        EXPECT_EQ(report_value(report, "Eye max width"), 0);
    }
}

// Two lanes of a 25G card: pictures and reports of both, and the picture is a BMP a
// standard reader takes, with the measured opening drawn and the caption written.
TEST(EyeDiagram, TwoLanesWriteValidPicturesAndReports)
{
    VirtualHost vh(card("0x54b7", 0, R"({"noise":1})"));
    eye_run run;
    run_in_dir(vh, run, {"-pcieeyediagram=0x3"});
    ASSERT_EQ(run.r.status, 0);
    for (const char* name : {"D0T0P0L0.bmp", "D0T0P0L0.txt", "D0T0P0L1.bmp", "D0T0P0L1.txt"})
        EXPECT_TRUE(run.has(name)) << name;
    std::string out = command_output(run.r);
    EXPECT_EQ(out.rfind("Preparing... 2 task(s) in total\n", 0), 0u);
    EXPECT_NE(out.find("Collecting data on lane 3...\n"
                       "PCIe PHY eye diagram report file created successfully\n"),
              std::string::npos);

    // The measured opening of lane 0, as printed: its diamond's bottom corner lies at
    // (8 x max phase + 4, 1 + 2 x max start row) of the picture.
    auto measured = [&out](const std::string& label) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex("  " + label + " +: ([0-9]+)\n")))
            << label;
        return m.empty() ? 0 : std::stoi(m[1]);
    };
    int corner_x = 8 * measured("max phase") + 4;
    int corner_y = 1 + 2 * measured("max start row");
    ASSERT_GT(measured("max height"), 0);

    // Header fields, the diamond's bottom corner and the first caption glyph ('a' of
    // "att=") read by Python's struct module.
    std::string script = run.file("check.py");
    testsupport::write_file(script, R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
sig, size, _, off, ihs, w, h, planes, bpp, comp, isz = struct.unpack_from('<2sIIIIiiHHII', d, 0)
assert (sig, size, off, ihs, w, h, planes, bpp, comp, isz) == (b'BM', len(d), 54, 40, 568, 512, 1, 24, 0, 872448), (sig, size, w, h)
def px(x, y): return struct.unpack_from('<BBB', d, 54 + 3 * (y * w + x))
assert px(int(sys.argv[2]), int(sys.argv[3])) == (255, 255, 255), 'opening corner'
white = sum(px(x, y) == (255, 255, 255) for y in range(488, 504) for x in range(128, 136))
assert white > 10, white
print('ok')
)");
    RunResult py = testsupport::run({"/usr/bin/python3", script, run.file("D0T0P0L0.bmp"),
                                     std::to_string(corner_x), std::to_string(corner_y)});
    EXPECT_EQ(py.out, "ok\n") << py.err;
}

TEST(EyeDiagram, RefusedArguments)
{
    struct refusal {
        const char* device_id;
        int work_mode;
        const char* arg;
        const char* message;
    };
    const refusal cases[] = {
        {"0x54b7", 0, "0X3", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x54b7", 0, "0", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x54b7", 0, "0x10000", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        // The mask is read whole: none of these is a mask of lanes 0 and 2, 0 or 3.
        {"0x54b7", 0, "5zz", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x54b7", 0, "0x5g", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x54b7", 0, "-1", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x54b7", 0, " 3", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x54b7", 0, "", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x6320", 3, "3x", "[ERROR]: pcie_eye_handler(),N: input para out of range, should be in 0x1~0xffff.\n"},
        {"0x6320", 3, "99999999999999999999999",
         "[ERROR]: pcie_eye_handler(),N: Lane 0xfffc Not Support, GEN3x2 Mode Only Support PHY0/Lane0~1\n"},
        {"0x6320", 3, "0x4", "[ERROR]: pcie_eye_handler(),N: Lane 0x4 Not Support, GEN3x2 Mode Only Support PHY0/Lane0~1\n"},
        {"0x6320", 2, "0x1",
         "[ERROR]: pcie_eye_handler(),N: PCIe PHY work mode undefine, mode[2]\n"
         "[ERROR]: pcie_eye_handler(),N: PCIe PHY eye diagram report file created fail\n"},
        // Device type 4 shares the GEN3x2 rule, takes the 32G defaults and has no lane map.
        {"0x6410", 3, "0x4", "[ERROR]: pcie_eye_handler(),N: Lane 0x4 Not Support, GEN3x2 Mode Only Support PHY0/Lane0~1\n"},
        {"0x6410", 0, "0x1",
         "[ERROR]: dxio_get(),N: Not support Device Type(4)\n"
         "[ERROR]: eye_prepare_task_descriptor(),N: dxio_get == NULL\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.arg);
        VirtualHost vh(card(c.device_id, c.work_mode, "{}"));
        eye_run run;
        run_in_dir(vh, run, {std::string("-pcieeyediagram=") + c.arg});
        EXPECT_EQ(command_output(run.r), c.message);
        EXPECT_EQ(run.r.status, 255);
        EXPECT_TRUE(std::filesystem::is_empty(run.work.path()));
    }
}

TEST(EyeDiagram, LaneFailures)
{
    struct failure {
        const char* what;
        std::string config;
        const char* mask;
        std::string expected;      // part of the output
        std::vector<std::string> files;   // left in the working directory
    };
    const failure cases[] = {
        {"second lane inactive", one_card("0x54b7", R"("dxio":{"lane_status":["0x04","0x24","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04","0x04"]})"),
         "0x3",
         "[ERROR]: do_scope_e25g_v2(),N: PHY0 Lane1 not active\n"
         "[ERROR]: pcie_eye_handler(),N: do_scope_25g_v2 failed.\n"
         "[ERROR]: pcie_eye_handler(),N: PCIe PHY eye diagram report file created fail\n",
         {"D0T0P0L0.bmp", "D0T0P0L0.txt"}},
        {"unknown PHY", one_card("0x54b7", R"("dxio":{"phy_id":"0x12345678"})"), "0x1",
         "[ERROR]: pcie_eye_handler(),N: PHY(id code: 12345678) not supported.\n", {}},
        {"sample never completes", card("0x54b7", 0, R"({"sample_never_completes":true})"), "0x1",
         "[ERROR]: scope_dac_search(),N: ERROR:N sample timeout\n", {}},
        // Too few patterns for a picture: the lane says so and is not written, the
        // others are, and the command fails instead of reporting success.
        {"three patterns", card("0x54b7", 0, R"({"patterns":[6,4,2]})"), "0x1",
         "PATTERN CHECK: patterns = 3\n"
         "[WARNING]: check_pattern 3 != pttrn_list_count 4\n",
         {}},
        {"first lane three patterns", card("0x54b7", 0, R"({"lanes":{"0":{"patterns":[6,4,2]}}})"), "0x3",
         "[WARNING]: task[0] has 3 pattern grid(s), 4 needed, not generated\n"
         "[ERROR]: pcie_eye_handler(),N: PHY0 Lane0: D0T0P0L0.bmp and D0T0P0L0.txt not written\n",
         {"D0T0P0L1.bmp", "D0T0P0L1.txt"}},
        {"32G lane three patterns", card("0x6320", 0, R"({"patterns":[6,4,2]})"), "0x1",
         "[ERROR]: pcie_eye_handler(),N: PHY0 Lane0: D0T0P0L0.bmp and D0T0P0L0.txt not written\n"
         "[ERROR]: pcie_eye_handler(),N: PCIe PHY eye diagram report file created fail\n",
         {}},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualHost vh(c.config);
        eye_run run;
        run_in_dir(vh, run, {"-pcieeyediagram=" + std::string(c.mask)});
        std::string out = std::regex_replace(command_output(run.r), std::regex("ERROR:[0-9]+ "), "ERROR:N ");
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_EQ(run.r.status, 255);
        EXPECT_EQ(out.find("created successfully"), std::string::npos) << out;
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(run.work.path())) {
            (void)e;
            ++n;
        }
        EXPECT_EQ(n, c.files.size());
        for (const std::string& f : c.files)
            EXPECT_TRUE(run.has(f)) << f;
    }
}

}  // namespace

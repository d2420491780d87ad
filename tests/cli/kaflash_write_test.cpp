// The flash program on cards named by board family: the families and flash sizes
// it finds, combined files by image type, the GRV/HRV segments, reset and reboot
// after a write, the information queue, and the terminal: password echo and
// progress lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kaflash_cards.h"
#include "models/card_reset.h"
#include "models/smu_mailbox.h"

using namespace kaflash_cards;

namespace {

// A copy of the helper, used throughout as body(r).
const auto body = testsupport::command_output;

// Adds to the card fixture a way to build images with `zelsim vbios` and to load a file into a
// card's flash with `zelsim flash`.
class KaflashBoards : public kaflash_cards::KaflashTest {
protected:
    // An image file written by `zelsim vbios`.
    std::string vbios(const std::string& name, const std::vector<std::string>& options)
    {
        std::vector<std::string> argv{ZELSIM_BIN, "vbios", path(name)};
        argv.insert(argv.end(), options.begin(), options.end());
        const RunResult r = testsupport::run(argv);
        // EXPECT rather than ASSERT: the path is returned even when zelsim failed, so the later
        // steps still run and report their own errors.
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name);
    }
    void load(const VirtualHost& vh, const std::string& file, const std::string& which = "0")
    {
        const RunResult r = testsupport::run({ZELSIM_BIN, "flash", vh.dir(), which, "--load", file});
        // An ASSERT inside a void helper only returns from load. The calling test goes on running.
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// ---- the families the program finds --------------------------------------------

TEST_F(KaflashBoards, FamiliesAndFlashSizesByBoard)
{
    // One card per board. The sixth is an R740 given its own OPN, which --opnInfo then shows as
    // 8285 instead of the board's 8275.
    VirtualHost vh(host({R"({"board":"palen"})", R"({"board":"r740"})", R"({"board":"r740_ai"})",
                            R"({"board":"grv"})", R"({"board":"hrv"})", R"({"board":"r740","opn":"0x8285"})"}));
    RunResult r = kaflash(vh, {"--opnInfo"});
    EXPECT_EQ(r.status, 0);
    // Adapters follow the cards' order. Their PCI bus numbers step by 0x10: 03, 13, 23, and so on.
    EXPECT_EQ(body(r), "\e[92mPrint opn Info:\e[0m\n"
                       "adapter 0 0000:03:00.0: 8180\n"
                       "adapter 1 0000:13:00.0: 8275\n"
                       "adapter 2 0000:23:00.0: 8277\n"
                       "adapter 3 0000:33:00.0: 8385\n"
                       "adapter 4 0000:43:00.0: 8376\n"
                       "adapter 5 0000:53:00.0: 8285\n \n");
    r = kaflash(vh, {"--list"});
    const std::vector<std::string> lines = testsupport::split_lines(body(r));
    // Each row is looked for anywhere in the output, so column padding must match exactly but line
    // order does not. Only the first five cards are checked: the 1 MiB parts for Palen/R740 and
    // the 2 MiB parts for GRV/HRV.
    const std::string rows[] = {
        "   0      None    0000:03:00.0  51B7     Palen(slave)    GD25Q80C    1048576",
        "   1      None    0000:13:00.0  61B7      R740(slave)    GD25Q80C    1048576",
        "   2      None    0000:23:00.0  6210   R740_AI(slave)    GD25Q80C    1048576",
        "   3      None    0000:33:00.0  6310    HOLMAR(slave)    GD25Q16C    2097152",
        "   4      None    0000:43:00.0  6320    HOLMAR(slave)    GD25Q16C    2097152",
    };
    for (const std::string& row : rows)
        EXPECT_NE(std::find(lines.begin(), lines.end(), row), lines.end()) << row << "\n" << body(r);
    // Each family's help through its own module: the card decides.
    struct Case {
        const char* index;
        const char* family_entry;   // an entry only that family's basic help has
    };
    for (const Case& c : {Case{"0", "--xrbi [speed]: "}, Case{"2", "--umc [option]: "}, Case{"4", "--xtrl: "}}) {
        r = kaflash(vh, {"--index", c.index, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(body(r).find(c.family_entry), std::string::npos) << c.index;
    }
}

// ---- adapter selection --------------------------------------------------------------

TEST_F(KaflashBoards, SelectionByIndexNodeAndAll)
{
    // Driver nodes in the other order than the adapters.
    VirtualHost vh(host({R"({"board":"r740","drm_card":3})", R"({"board":"r740","opn":"0x8285","drm_card":1})"}));
    const std::string opn_title = "\e[92mPrint opn Info:\e[0m\n";
    const std::string row0 = "adapter 0 0000:03:00.0: 8275\n", row1 = "adapter 1 0000:13:00.0: 8285\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // By these cases, --node 0 picks adapter 1 (drm_card 1) and --node 1 picks adapter 0 (drm_card
    // 3). --index a prints the adapter count and then every row. -i is the short form of --index.
    // With the rtflash module named, index 8 is over the limit of eight, and index 5 fails only
    // when it is shown.
    const Case cases[] = {
        {{"--node", "0", "--opnInfo"}, 0, opn_title + row1 + " \n"},
        {{"--node", "1", "--opnInfo"}, 0, opn_title + row0 + " \n"},
        {{"--node", "7", "--opnInfo"}, 255,
         "[ERROR]: parse_info_argument(),N: Can't found the selected ZEL device, Maybe device driver unmouted!\n \n"},
        {{"--index", "a", "--opnInfo"}, 0,
         "Total 2 Orvane compute adapters present in system: \n" + opn_title + row0 + row1 + " \n"},
        {{"-i", "1", "--opnInfo"}, 0, opn_title + row1 + " \n"},
        // With the module named nothing checks the index against the cards
        // first; the limit of eight adapters still holds.
        {{"rtflash", "--index", "8", "--opnInfo"}, 255,
         "[ERROR]: parse_info_argument(),N: Input the kaflash adapter index is bigger than MAX_ZELNUM\n \n"},
        {{"rtflash", "--index", "5", "--opnInfo"}, 255, opn_title + "[ERROR]: show_all_opninfo(),N: only have 2 ZEL\n \n"},
    };
    for (const Case& c : cases) {
        const RunResult r = kaflash(vh, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        // The whole body is compared, so no other lines may appear.
        EXPECT_EQ(body(r), c.out) << c.args[0] << " " << c.args[1];
    }

    // A write to all adapters: each gets its own OPN check, write and banner.
    const std::string image = vbios("rt.bin", {"--family", "rt"});
    const RunResult r = kaflash(vh, {"--index", "a", "--update", image});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* banner : {"-----------[OK] ZEL_0 burn vbios successful -----------\n",
                               "-----------[OK] ZEL_1 burn vbios successful -----------\n"})
        EXPECT_NE(body(r).find(banner), std::string::npos) << banner;
    // Past the header (patched for each card, hash recomputed) the image as it is.
    const std::string file = testsupport::read_file(image).substr(0x410);
    EXPECT_EQ(flash(vh, "0").substr(0x410, file.size()), file);
    EXPECT_EQ(flash(vh, "1").substr(0x410, file.size()), file);
}

// ---- combined files ---------------------------------------------------------------

TEST_F(KaflashBoards, CombinedFileHalfByImageType)
{
    // Halves told apart by OPN: both OPNs belong to the card's board type.
    const std::string rt = vbios("rt2m.bin", {"--family", "rt", "--opn", "0x8275", "--combined", "--rear-opn", "0x8285"});
    const std::string grv = vbios("grv4m.bin", {"--family", "grv", "--opn", "0x8385", "--combined", "--rear-opn", "0x8376"});
    const std::string rt_file = testsupport::read_file(rt);
    const std::string grv_file = testsupport::read_file(grv);
    ASSERT_EQ(rt_file.size(), 0x200000u);
    ASSERT_EQ(grv_file.size(), 0x400000u);
    struct Case {
        const char* card;
        std::vector<std::string> extra;
        const std::string* file;
        const char* select;     // the acceptance's choice, by security state alone
        size_t written_from;    // the half the write takes
    };
    // A SECURE chip selects the first half and a PROTO chip the rear half. --SetVbiosType 1 keeps
    // the rear-half message but writes from offset 0. For GRV the rear half starts at 0x200000.
    const Case cases[] = {
        {R"({"board":"r740","security":"SECURE"})", {}, &rt, "Select first 1M of firmware file. \n", 0},
        {R"({"board":"r740","security":"PROTO"})", {}, &rt, "Select rear 1M of firmware file. \n", 0x100000},
        // The override picks the half written, not the one checked.
        {R"({"board":"r740","security":"PROTO"})", {"--SetVbiosType", "1"}, &rt, "Select rear 1M of firmware file. \n", 0},
        {R"({"board":"grv","security":"PROTO"})", {}, &grv, "Select rear 2M of firmware file... \n", 0x200000},
        {R"({"board":"grv","security":"SECURE"})", {}, &grv, "Select first 2M of firmware file... \n", 0},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({c.card}));
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"--update", *c.file});
        const RunResult r = kaflash(vh, args);
        const std::string what = std::string(c.card) + (c.extra.empty() ? "" : " " + c.extra[0]);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
        EXPECT_NE(body(r).find(c.select), std::string::npos) << what;
        const std::string chip = flash(vh);
        // Compares pointers to tell which image the case used, then takes that file's contents.
        const std::string& file = c.file == &rt ? rt_file : grv_file;
        if (c.file == &rt) {
            // Past the header the family patches and the hash rewrite, an R740
            // image is written as it is, the OPN block included.
            EXPECT_EQ(chip.substr(0x410, 0xC0000 - 0x410), file.substr(c.written_from + 0x410, 0xC0000 - 0x410))
                << what;
        } else {
            // The OPN block is the chip's: compare the product bytes after it and
            // the DF coefficient segment.
            const size_t opn_block = 0x800 + sim::VBIOS_GEN_OPN_BLOCK;
            // The first 4 bytes of the block are skipped. The next 20 bytes and the 1 MiB DF
            // segment at 0x100000 come from the chosen half.
            EXPECT_EQ(chip.substr(opn_block + 4, 20), file.substr(c.written_from + opn_block + 4, 20)) << what;
            EXPECT_EQ(chip.substr(0x100000, 0x100000), file.substr(c.written_from + 0x100000, 0x100000)) << what;
            // Reads the chip's OPN as a little-endian 16-bit value. In the PROTO case the rear
            // half carries 0x8376, yet the chip still holds 0x8385, so the OPN block is not
            // written.
            EXPECT_EQ(uint8_t(chip[opn_block]) | uint8_t(chip[opn_block + 1]) << 8, 0x8385) << what;
        }
    }
}

// The log and memory-repair areas take from a combined file the half of the
// image type, as a full write does: --SetVbiosType, else the chip's security.
TEST_F(KaflashBoards, CombinedFileHalfForAreas)
{
    // The first half is filled with 0x11 and the second with 0x22, so the area written afterwards
    // shows which half was taken.
    const auto halves = [](size_t size) {
        std::string f(size, '\x11');
        std::fill(f.begin() + size / 2, f.end(), '\x22');
        return f;
    };
    const std::string two = file("two.bin", halves(0x200000));
    const std::string four = file("four.bin", halves(0x400000));
    struct Case {
        const char* card;
        std::vector<std::string> args;   // the file follows
        const std::string& file;
        char half;
    };
    const std::vector<std::string> log{"--updateLogByFile"}, hbm{"--updateHbmRprByFile"};
    // A card with no security state takes the first half, as SECURE does. A palen PROTO card takes
    // the rear half. --SetVbiosType 2 forces the rear half even on a SECURE chip.
    const Case cases[] = {
        {R"({"board":"r740","security":"SECURE"})", log, two, '\x11'},
        {R"({"board":"r740","security":"PROTO"})", log, two, '\x22'},
        {R"({"board":"r740","security":"PROTO"})", {"--SetVbiosType", "1", "--updateHbmRprByFile"}, two, '\x11'},
        {R"({"board":"r740","security":"SECURE"})", {"--SetVbiosType", "2", "--updateHbmRprByFile"}, two, '\x22'},
        {R"({"board":"r740"})", hbm, two, '\x11'},
        {R"({"board":"palen","security":"PROTO"})", hbm, two, '\x22'},
        {R"({"board":"grv","security":"PROTO"})", log, four, '\x22'},
        {R"({"board":"grv","security":"SECURE"})", {"--SetVbiosType", "2", "--updateLogByFile"}, four, '\x22'},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({c.card}));
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.file);
        // The file path is the last argument, so the command sits just before it.
        const bool log_area = args[args.size() - 2] == "--updateLogByFile";
        // Only the log-area command asks for a password, so it alone is given input on standard
        // input.
        const RunResult r = kaflash(vh, args, log_area ? "kzv947;\n" : "");
        const std::string what = std::string(c.card) + " " + args[2];
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
        // The log area is the 0x10000 bytes at 0xC0000 and the repair area the 0x10000 bytes at
        // 0xD0000. Each must be filled entirely with the chosen half's byte.
        EXPECT_EQ(flash(vh).substr(log_area ? 0xC0000 : 0xD0000, 0x10000), std::string(0x10000, c.half)) << what;
    }
}

TEST_F(KaflashBoards, GrvWriteLeavesTheUserLogSegment)
{
    VirtualHost vh(host({R"({"board":"grv"})"}));
    std::string before(0x200000, '\0');
    // Marks 0xC0000 up to 0x100000, the 256 KiB between the image and the DF segment, so any write
    // there would show.
    std::fill(before.begin() + 0xC0000, before.begin() + 0x100000, '\x5a');
    testsupport::write_file(path("old.bin"), before);
    load(vh, path("old.bin"));
    const std::string image = vbios("grv.bin", {"--family", "grv", "--opn", "0x8385"});
    const RunResult r = kaflash(vh, {"--index", "0", "--update", image});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string chip = flash(vh);
    const std::string file = testsupport::read_file(image);
    // That marked range survives the update, while the image before it and everything from
    // 0x100000 on come from the file.
    EXPECT_EQ(chip.substr(0xC0000, 0x40000), before.substr(0xC0000, 0x40000));
    EXPECT_EQ(chip.substr(0x100000), file.substr(0x100000));
    EXPECT_EQ(chip.substr(0x410, 0xC0000 - 0x410), file.substr(0x410, 0xC0000 - 0x410));
}

TEST_F(KaflashBoards, EraseSizesOfPalenAndGrv)
{
    // Zero-filled images let the check find the erase end as the first byte that is not 0xFF.
    testsupport::write_file(path("palen.bin"), std::string(0x100000, '\0'));
    testsupport::write_file(path("grv.bin"), std::string(0x200000, '\0'));
    struct Case {
        const char* board;
        std::vector<std::string> args;
        int status;
        std::string out;
        size_t erased;   // bytes from address 0 that read 0xFF afterwards
    };
    const std::string ok = "[SUCCESS]: [adapter 0][0000:03:00.0] chip erase success\n \n";
    // Erase sizes are rounded up in 128 KB steps, so 100 becomes 128 KB (0x20000). --erase 0 and
    // --eraseFlash erase the whole 2048 KB GRV chip. --eraseFlashHeader erases 64 KB. --eraseFlash
    // is refused on Palen and erases nothing, so the first non-0xFF byte is at 0.
    const Case cases[] = {
        {"palen", {"--erase", "100"}, 0, "erase 128 KB success!\n" + ok, 0x20000},
        {"palen", {"--eraseFlashHeader"}, 0, "erase 64 KB success!\n" + ok, 0x10000},
        {"palen", {"--eraseFlash"}, 255, "Invalid Command.\n \n", 0},
        {"grv", {"--erase", "0"}, 0, "erase 2048 KB success!\n" + ok, 0x200000},
        {"grv", {"--erase", "100"}, 0, "erase 128 KB success!\n" + ok, 0x20000},
        {"grv", {"--eraseFlash"}, 0, "erase 2048 KB success!\n" + ok, 0x200000},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({std::string(R"({"board":")") + c.board + R"(","flash":{"image":")" +
                                path(c.board + std::string(".bin")) + R"("}})"}));
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = kaflash(vh, args);
        const std::string what = std::string(c.board) + " " + c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        // Compares the tail of the body with c.out. std::min keeps substr in range when the body
        // is shorter than the expected text.
        EXPECT_EQ(body(r).substr(body(r).size() - std::min(body(r).size(), c.out.size())), c.out) << what;
        const std::string chip = flash(vh);
        // Erasing the whole chip leaves no byte other than 0xFF, so npos is expected in place of
        // an offset.
        EXPECT_EQ(chip.find_first_not_of('\xff'), c.erased == chip.size() ? std::string::npos : c.erased) << what;
    }
}

// Settings the flash is driven with are refused unless they are what was meant.
TEST_F(KaflashBoards, FlashSettingsMustBeNumbers)
{
    VirtualHost vh(host({R"({"board":"r740"})"}));
    const std::string before = flash(vh);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--erase=12a"}, "Format: kaflash [--index <adapter num>/<a>] --erase [specified size(KB)]\n \n"},
        {{"--SetSpiClkDiv", "fast", "--eraseFlashHeader"},
         "[ERROR]: parse_rt_argument(),N: --SetSpiClkDiv takes a decimal number from 0 to 255, not \"fast\"\n \n"},
        {{"--SetSpiClkDiv", "256", "--eraseFlashHeader"},
         "[ERROR]: parse_rt_argument(),N: --SetSpiClkDiv takes a decimal number from 0 to 255, not \"256\"\n \n"},
        {{"--SetReadType", "3", "--eraseFlashHeader"},
         "[ERROR]: parse_rt_argument(),N: --SetReadType takes a decimal number from 0 to 2, not \"3\"\n \n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = kaflash(vh, args);
        EXPECT_EQ(r.status, 255) << c.args[0];
        EXPECT_EQ(body(r), c.out) << c.args[0];
    }
    // No refused setting may have touched the flash.
    EXPECT_EQ(flash(vh), before);
    // A good divider reaches the controller's divider field.
    const RunResult r = kaflash(vh, {"--index", "0", "--SetSpiClkDiv", "5", "--update", vbios("rt.bin", {"--family", "rt"})});
    EXPECT_EQ(r.status, 0) << r.out;
    // Shifting right by 24 keeps bits 24 to 31. 0x15 is bit 28 (0x10) joined with the divider 5.
    EXPECT_EQ(vh.peek("0", 0x5A380) >> 24, 0x15u);   // 5, and bit 28 written with every divider
}

// A GRV/HRV file that stops before the DF coefficients: the image is written,
// the chip's DF segment is left as it was.
TEST_F(KaflashBoards, TruncatedGrvFileLeavesTheSegmentsItLacks)
{
    VirtualHost vh(host({R"({"board":"grv"})"}));
    // 0x33 everywhere, so every byte the short file does not cover can be seen to stay unchanged.
    std::string before(0x200000, '\x33');
    testsupport::write_file(path("old.bin"), before);
    load(vh, path("old.bin"));
    const std::string whole = testsupport::read_file(vbios("grv.bin", {"--family", "grv", "--opn", "0x8385"}));
    // The file is cut at 0xC0000, before the region the update leaves and the DF segment at
    // 0x100000.
    testsupport::write_file(path("short.bin"), whole.substr(0, 0xC0000));
    const RunResult r = kaflash(vh, {"--index", "0", "--update", path("short.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(body(r).find("[WARNING]: Not a complete VBIOS file!\n"), std::string::npos) << r.out;
    const std::string chip = flash(vh);
    EXPECT_EQ(chip.substr(0x410, 0xC0000 - 0x410), whole.substr(0x410, 0xC0000 - 0x410));
    // Everything from 0xC0000 on is still the old 0x33 content, the DF segment included.
    EXPECT_EQ(chip.substr(0xC0000), before.substr(0xC0000));
}

// ---- after the write ----------------------------------------------------------------

TEST_F(KaflashBoards, ResetAndRebootFollowASuccessfulWrite)
{
    const std::string image = vbios("rt.bin", {"--family", "rt"});
    struct Case {
        std::vector<std::string> options;
        bool reset, reboot;
    };
    // All four combinations of --reset and --reboot.
    const Case cases[] = {
        {{}, false, false},
        {{"--reset"}, true, false},
        {{"--reboot"}, false, true},
        {{"--reset", "--reboot"}, true, true},
    };
    for (const Case& c : cases) {
        // A fresh host per case, so the reset counts and the reboot request file start empty.
        VirtualHost vh(host({R"({"board":"r740","drm_card":0})"}));
        std::vector<std::string> args{"--index", "0", "--update", image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = kaflash(vh, args);
        const std::string what = c.options.empty() ? "(none)" : c.options[0] + " " + std::to_string(c.options.size());
        EXPECT_EQ(r.status, 0) << what;
        // Opens the host's state after kaflash has exited, to read the card's reset counters.
        sim::Host host(vh.dir());
        EXPECT_EQ(sim::reset_counts(*host.card_at(0)).gpu_recoveries > 0, c.reset) << what;
        struct stat st;
        // A reboot request is shown by the file existing under the host's var/log.
        EXPECT_EQ(stat(vh.path("var/log/reboot_requests").c_str(), &st) == 0, c.reboot) << what;
    }
}

TEST_F(KaflashBoards, ForcedWriteNeverAsksTheFirmware)
{
    const std::string image = vbios("rt.bin", {"--family", "rt"});
    // Each run gets a fresh host, so the message log holds only that run's mailbox traffic.
    for (const bool force : {false, true}) {
        VirtualHost vh(host({R"({"board":"r740"})"}));
        std::vector<std::string> args{"--index", "0"};
        if (force)
            args.push_back("--force");
        args.insert(args.end(), {"--update", image});
        EXPECT_EQ(kaflash(vh, args).status, 0);
        sim::Host host(vh.dir());
        size_t bus_messages = 0;
        // Counts only mailbox messages numbered 0x50.
        for (const sim::SmuMessage& m : sim::smu_messages(*host.card_at(0)))
            bus_messages += m.message == 0x50;
        // Unforced: the firmware is asked to keep off the bus for the write and
        // given it back afterwards.
        EXPECT_EQ(bus_messages, force ? 0u : 2u) << force;
        // In both modes the bus must not be left released when the run ends.
        EXPECT_FALSE(sim::smu_spi_released(*host.card_at(0)));
        // Forced, the write works the flash while the firmware still holds the bus.
        EXPECT_EQ(vh.misuse_log().find("while the power-management firmware owns the SPI bus") != std::string::npos,
                  force);
        // Marks the logged misuse, which the forced case expects, as allowed on this host.
        if (force)
            vh.allow_misuse();
    }
}

// ---- the information queue ---------------------------------------------------------

TEST_F(KaflashBoards, InformationQueueHoldsThirtyTwoCommands)
{
    VirtualHost vh(host({R"({"board":"r740"})"}));
    std::vector<std::string> args{"--index", "0"};
    // Exactly 32 --opnInfo commands, the most the queue accepts. Each prints the adapter's row
    // once.
    for (int i = 0; i < 32; ++i)
        args.push_back("--opnInfo");
    RunResult r = kaflash(vh, args);
    EXPECT_EQ(r.status, 0);
    size_t shown = 0;
    for (const std::string& line : testsupport::split_lines(body(r)))
        shown += line == "adapter 0 0000:03:00.0: 8275";
    EXPECT_EQ(shown, 32u);
    // One more: refused before anything runs.
    args.push_back("--list");
    r = kaflash(vh, args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(body(r), "[ERROR]: parse_info_argument(),N: Too many information commands, at most 32!\n \n");
}

// ---- the terminal ------------------------------------------------------------------

// kaflash with standard input on a pseudo-terminal (and standard error too when
// asked); standard output goes to a pipe.
class PtyRun {
public:
    // The child becomes a session leader, takes the pty slave as its controlling terminal and as
    // standard input, and sends standard output (and, if asked, standard error) to the pipe. If
    // chdir fails it exits with 126, and if exec fails with 127.
    PtyRun(const VirtualHost& vh, const std::string& cwd, const std::vector<std::string>& args, bool stderr_on_tty)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // TIOCSCTTY works only for a session leader that has no controlling terminal, so
            // setsid must come first.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(out[1], 1);
            dup2(stderr_on_tty ? slave_ : out[1], 2);
            setenv("LIBTUNE_SIM", vh.dir().c_str(), 1);
            for (const char* k : {"LIBTUNE_LOG_LEVEL", "LIBTUNE_JTAG_ENABLE", "LIBTUNE_JTAG_IP"})
                unsetenv(k);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(KAFLASH_BIN)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KAFLASH_BIN, argv.data());
            _exit(127);
        }
        // Closing the parent's write end lets a read on the pipe return 0 once the child's side is
        // closed.
        close(out[1]);
        out_ = out[0];
    }
    ~PtyRun()
    {
        // A child that was never waited for is killed and reaped, so no process outlives the test.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The parent keeps the slave open, so tty() can still read the terminal settings after the
        // child has exited.
        for (int fd : {master_, slave_, out_})
            if (fd >= 0)
                close(fd);
    }
    // Reads until standard output holds `text` (or the program ends or 20 s pass).
    bool wait_for(const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each pump waits at most 100 ms. A closed standard output ends the loop early, and the
        // result then depends only on whether the text arrived.
        while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (!pump(100))
                break;
        return out.find(text) != std::string::npos;
    }
    // Reads everything until the program ends; its wait status.
    int finish()
    {
        // Drains until standard output closes. After the wait, one pump with a zero timeout picks
        // up any terminal output still pending.
        while (pump(100)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        pump(0);
        return status;
    }
    termios tty() const
    {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    pid_t pid() const { return pid_; }

    std::string out;   // standard output
    std::string tty_text;   // what the program wrote to the terminal

private:
    // One round of reading; false once standard output is closed.
    bool pump(int timeout_ms)
    {
        // The master side carries what the program wrote to the terminal. A timeout or a poll
        // error leaves the open state as it was.
        pollfd fds[2] = {{out_, POLLIN, 0}, {master_, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0)
            return out_open_;
        char buf[4096];
        if (fds[1].revents & POLLIN) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0)
                tty_text.append(buf, size_t(n));
        }
        // POLLHUP is taken as readable: a read of zero bytes then marks standard output closed.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n > 0)
                out.append(buf, size_t(n));
            else
                out_open_ = false;
        }
        return out_open_;
    }

    int master_ = -1, slave_ = -1, out_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool out_open_ = true;
};

// The echo bits that are compared before the prompt, during it and after SIGINT.
constexpr tcflag_t ECHO_FLAGS = ECHO | ECHOE | ECHOK | ECHONL;

TEST_F(KaflashBoards, InterruptedPasswordPromptRestoresTheEcho)
{
    VirtualHost vh(host({R"({"board":"r740"})"}));
    struct Case {
        std::vector<std::string> args;
        const char* prompt;
    };
    const Case cases[] = {
        {{"--passwd", "--help"}, "please input the password:\n"},
        {{"--index", "0", "--updateLogByFile", "log.bin"}, "Dangerous,please input the password:\n"},
    };
    for (const Case& c : cases) {
        PtyRun run(vh, files.path(), c.args, false);
        // Records the echo state before the prompt. The fresh terminal must echo for the test to
        // mean anything.
        const tcflag_t before = run.tty().c_lflag & ECHO_FLAGS;
        ASSERT_TRUE(before & ECHO);
        ASSERT_TRUE(run.wait_for(c.prompt)) << run.out;
        // The prompt is out before the echo goes off; give the read a moment to start.
        for (int i = 0; i < 200 && (run.tty().c_lflag & ECHO); ++i)
            usleep(10000);
        EXPECT_EQ(run.tty().c_lflag & ECHO_FLAGS, 0u) << c.args[0];
        kill(run.pid(), SIGINT);
        const int status = run.finish();
        // The program must still die by SIGINT rather than exit, yet leave the echo bits as they
        // were before.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(run.tty().c_lflag & ECHO_FLAGS, before) << c.args[0];
    }
}

TEST_F(KaflashBoards, ProgressOnlyOnATerminal)
{
    const std::string image = vbios("rt.bin", {"--family", "rt"});
    VirtualHost piped(host({R"({"board":"r740"})"}));
    // Run with pipes only: standard error must hold no '%', so no progress lines are printed
    // there.
    const RunResult plain = kaflash(piped, {"--index", "0", "--update", image});
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err.find('%'), std::string::npos);

    VirtualHost vh(host({R"({"board":"r740"})"}));
    // A separate host with the same card, so the second write starts from the same state as the
    // piped one.
    PtyRun run(vh, files.path(), {"--index", "0", "--update", image}, true);
    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.out;
    // Standard output is the same with a terminal on standard error.
    EXPECT_EQ(testsupport::mask_lines(run.out), testsupport::mask_lines(plain.out));
    // With standard error on the terminal, each of the three stages shows its 100% line there.
    for (const char* job : {"Erasing      100%", "Programming  100%", "Reading      100%"})
        EXPECT_NE(run.tty_text.find(job), std::string::npos) << job << "\n" << run.tty_text;
}

}  // namespace

// The flash program on fresh virtual hosts: help, adapter selection, the
// information commands, writes with their checks and retries, erases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kaflash_cards.h"

using namespace kaflash_cards;

namespace {

// Every test compares expectations against what this helper takes from a run's result, never
// against the raw output, so `body(r)` is the text each case's expected strings are written for.
const auto body = testsupport::command_output;

// Each TEST_F gets a fresh fixture, so every test has its own temporary directory that serves as
// the working directory of all its flash-program runs.
class Kaflash : public kaflash_cards::KaflashTest {};

// ---- help ---------------------------------------------------------------------

TEST_F(Kaflash, HelpOfEachFamily)
{
    // Three hosts, each with one card of a different family, so a case can tell help chosen by the
    // card's family apart from help chosen by a module name given as the first argument.
    VirtualHost rt(host({card(R740)}));
    VirtualHost pn(host({card(PALEN)}));
    VirtualHost rv(host({card(GRV)}));
    // One help run. `present` substrings must appear in the output and `absent` ones must not, so
    // a case pins both what a help level shows and what it hides.
    struct Case {
        const VirtualHost* vh;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::vector<std::string> present, absent;
    };
    // The password cases show that the typed input selects the help level. Correct input gives the
    // full help with status 0. Wrong input gives status 255, and the two modules word the error
    // differently: one uses a single "!", the other "!!!".
    const Case cases[] = {
        // Without arguments: the RT/WX basic help, whatever card is there.
        {&pn, {}, "", 0, {"--umc [option]: ", "--board [type]: ", "--overWrt: "}, {"--xrbi", "--xtrl", "More Help"}},
        {&rt, {"pnflash"}, "", 0, {"--xrbi [speed]: ", "--reset: \n\e[0m\t\tZEL Board reset. \n\n"},
         {"--umc", "--board", "--ecc", "--rate", "--overWrt", "--xtrl"}},
        {&rt, {"rvflash"}, "", 0, {"--xtrl: ", "--overWrt: "}, {"--umc", "--xrbi", "--board"}},
        {&pn, {"--help"}, "", 0, {"--xrbi [speed]: "}, {"--umc", "More Help"}},
        {&rt, {"--passwd", "--help"}, "kzv947;\n", 0,
         {"**** Primary Commands ****", "kaflash More Help info", "--subsysId <subsystem id>:", "--opn <opn>:",
          "--eraseFlash:"},
         {"--mc [option]", "--updateOpn:"}},
        // Only the beginning of the typed text must be the password.
        {&rt, {"--passwd", "--help"}, "kzv947;trailing\n", 0, {"kaflash More Help info"}, {}},
        {&rv, {"--passwd", "--help"}, "kzv947;\n", 0,
         {"--mc [option]: ", "--fclk <fclk valu>: ", "--uclk <uclk valu>: ", "--socVoltage <voltage valu>: ",
          "--memVddci <vddci valu>: ", "--ref <ref valu>: "},
         {"--opn <opn>:"}},
        {&rt, {"--passwd", "--help"}, "kzv946;\n", 255,
         {"please input the password:\n[ERROR]: parse_info_argument(),N: Incorrect password!\n"},
         {"Primary Commands", "More Help"}},
        {&rv, {"--passwd", "--help"}, "nope\n", 255, {"[ERROR]: parse_info_argument(),N: Incorrect password!!!\n"},
         {"Primary Commands"}},
    };
    // Each case gets a fresh run against its own host. Input is passed on stdin, which is how the
    // `--passwd` prompt receives its line.
    for (const Case& c : cases) {
        const RunResult r = kaflash(*c.vh, c.args, c.input);
        const std::string out = body(r);
        // The failure label is the first argument plus the typed input, or "(none)" for the
        // no-argument case, so a failed expectation names the case that broke.
        const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.input;
        EXPECT_EQ(r.status, c.status) << what;
        for (const std::string& p : c.present)
            EXPECT_NE(out.find(p), std::string::npos) << what << ": " << p;
        for (const std::string& a : c.absent)
            EXPECT_EQ(out.find(a), std::string::npos) << what << ": " << a;
    }
}

// The password is read from a pipe rather than a terminal. This test checks long input and input
// cut off early.
TEST_F(Kaflash, PasswordThroughAPipeNeverOverflows)
{
    VirtualHost vh(host({card(R740)}));
    // A long line: only its first characters are the password's, the rest is
    // dropped, and nothing beyond the buffer is touched.
    const RunResult r = kaflash(vh, {"--passwd", "--help"}, "kzv947;" + std::string(5000, 'x') + "\n");
    // A 5007-character line is still accepted: status 0 and the full help. Only the leading
    // characters are compared, and the 5000 trailing 'x' bytes change nothing.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(body(r).find("kaflash More Help info"), std::string::npos);
    // End of input before a line end: read what came.
    const RunResult eof = kaflash(vh, {"--passwd", "--help"}, "kzv9");
    // The input ends after four characters, with no newline, so the text read is only a prefix of
    // the password and the run is rejected with 255.
    EXPECT_EQ(eof.status, 255);
}

// ---- adapter selection and parsing ----------------------------------------------

TEST_F(Kaflash, SelectionAndParsingErrors)
{
    // Two cards make the adapter total 2. That is the number the index errors print, and any index
    // of 2 or more is out of range.
    VirtualHost vh(host({card(R740), card(R740)}));
    struct Case {
        std::vector<std::string> args;
        int status;
        // Only this prefix of the body is checked, so later text such as a usage block may vary.
        std::string out;   // the beginning of the output after the banner
    };
    // Every case but `pnflash --board 3` exits with 255. That case exits with 0: on a Palen card
    // the unsupported option only produces a warning.
    const Case cases[] = {
        {{"--index", "9", "--list"}, 255,
         "Error input! Format: Input the kaflash adapter index is bigger than total num: 2\n"
         "[ERROR]: main(),N: Failed obtain ZEL adapter!\n"},
        {{"--index", "x", "--list"}, 255,
         "Error input! Format: kaflash --index <adapter num>/<a> [--cmd]\n[ERROR]: main(),N: Failed obtain ZEL adapter!\n"},
        {{"--index", "0"}, 255, "Format: kaflash --index <num>/<a> [--cmd] \n\e[35m\nOrvane VBIOS Update Utility"},
        {{"--index", "8", "--opnInfo"}, 255,
         "Error input! Format: Input the kaflash adapter index is bigger than total num: 2\n"},
        {{"--save", "a.bin", "--update", "b.bin"}, 255,
         "[ERROR]: parse_rt_argument(),N: There are already other primary commands before the --update command!\n \n"},
        {{"--index", "0", "--save", "a.bin", "--erase"}, 255,
         "Format: kaflash [--index <adapter num>/<a>] --erase [specified size(KB)]\n \n"},
        {{"--eraseFlash", "--eraseFlashLog"}, 255,
         "[ERROR]: parse_rt_argument(),N: There are already other primary commands before the --eraseFlashLog command!\n"},
        {{"--index", "0", "--update", "a.bin", "--umc"}, 255,
         "Format: kaflash [--index <num>/<all>] --umc [--ecc|--board|--rate]\n"
         "[ERROR]: parse_rt_argument(),N: --umc only work with --ecc|--board|--rate\n"},
        {{"--index", "0", "--xtrl"}, 255, "Invalid Command.\n \n"},
        {{"rvflash", "--index", "0", "--xrbi", "16"}, 255, "Invalid Command.\n \n"},
        {{"pnflash", "--index", "0", "--board", "3"}, 0, "[WARNING]: --board [type] Not support command on Palen board!\n"},
        {{"pnflash", "extra", "--list"}, 255, "[ERROR]: zel_cmd_action_handler(),N: kaflash invalid action/cmd!\n"},
        {{"nosuch", "--list"}, 255, "[ERROR]: main(),N: Parsing the Options[nosuch] failed of Command-Line!\n"},
        {{"--index", "0", "--update", std::string(257, 'f')}, 255,
         "[ERROR]: parse_rt_argument(),N: Filename is too long!\n"},
        {{"--index", "0", "--updateLogByData", std::string(65537, '0')}, 255,
         "[ERROR]: parse_rt_argument(),N: log is too long!!\n"},
    };
    // Each case runs against the same two-card host. None of these runs is expected to write
    // flash.
    for (const Case& c : cases) {
        const RunResult r = kaflash(vh, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        // `substr(0, size)` limits the check to the expected prefix. If the body is shorter than
        // the expectation, the comparison fails instead of matching.
        EXPECT_EQ(body(r).substr(0, c.out.size()), c.out) << c.args[0] << " " << c.args[1];
    }
}

// ---- information commands ---------------------------------------------------------

TEST_F(Kaflash, ListOneAndAll)
{
    // The second card overrides both its flash JEDEC ID (0x1640c8) and its device ID (0x6210). Its
    // row therefore shows an empty flash name and romsize 0, and a "not FOUND" warning is printed
    // just before that row.
    VirtualHost vh(host({card(R740), card(R740, "", R"("jedec":"0x1640c8")", R"("device_id":"0x6210")"),
                         card(GRV)}));
    const std::string title = "\e[92mPrint List info:\e[0m\n"
                              "adapter  NodeIdx      busid      dID        asic          flash      romsize\n"
                              "======= ========= ============ ======= ============== ============== ======= \n";
    // Bus IDs advance by 0x10 per adapter index: 03, 13, 23. The romsize values, 1048576 and
    // 2097152, follow each card's JEDEC ID from the card specs.
    const std::string row0 = "   0      None    0000:03:00.0  61B7      R740(slave)    GD25Q80C    1048576\n";
    const std::string row1 = "   1      None    0000:13:00.0  6210   R740_AI(slave)                      0\n";
    const std::string row2 = "   2      None    0000:23:00.0  6310    HOLMAR(slave)    GD25Q16C    2097152\n";
    RunResult r = kaflash(vh, {"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r), title + row0 + "[WARNING]: flash id:0x1640c8 not FOUND\n" + row1 + row2 + " \n");
    // `--index 2` restricts the list to the third card. The title and trailing line stay the same.
    r = kaflash(vh, {"--index", "2", "--list"});
    EXPECT_EQ(body(r), title + row2 + " \n");
    // Past the adapters present but below the limit: only the error.
    VirtualHost one(host({card(R740)}));
    // One adapter is present, so index 5 is past the last one. The run fails with 255, and neither
    // `--list` nor `--opnInfo` output is checked.
    r = kaflash(one, {"-i", "5", "--list", "--opnInfo"});
    EXPECT_EQ(r.status, 255);
}

TEST_F(Kaflash, OpnSecurityAndImageInformation)
{
    const std::string rt = file("rt.bin", image_of(sim::VbiosFamily::rt));
    // Adapter 1's card keys carry a second `registers` member. Its OPN value 0x82850000 shows up
    // as 8285 in place of the spec's 8275, the upper 16 bits of the register. The security
    // register value 0x80000 equals the SECURE constant and prints as "SECURE". Adapter 0 has no
    // such register, so its state is empty.
    VirtualHost vh(host({card(R740, "", "\"image\":\"" + rt + "\""), card(R740, "", "", R"("registers":{"0x0005d5c4":"0x82850000","0x038101c0":"0x80000"})")}));
    RunResult r = kaflash(vh, {"--opnInfo", "--securityState"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r), "\e[92mPrint opn Info:\e[0m\n"
                       "adapter 0 0000:03:00.0: 8275\n"
                       "adapter 1 0000:13:00.0: 8285\n"
                       "\e[92mPrint security state:\e[0m\n"
                       "adapter 0 0000:03:00.0 Security state: \n"
                       "adapter 1 0000:13:00.0 Security state: SECURE\n \n");
    // `--index 1` with `--opnInfo` prints just that adapter's line under the same title.
    r = kaflash(vh, {"--index", "1", "--opnInfo"});
    EXPECT_EQ(body(r), "\e[92mPrint opn Info:\e[0m\nadapter 1 0000:13:00.0: 8285\n \n");

    // Adapter 0 holds an image; adapter 1's flash is blank.
    r = kaflash(vh, {"--allInfo"});
    // The 255 status comes from adapter 1. Its blank flash gives the 0xffffffff vtlb offset and a
    // failed info read, while adapter 0's block is still printed in full.
    EXPECT_EQ(r.status, 255);
    const std::string out = body(r);
    EXPECT_NE(out.find("adapter    0; BUSID 0000:03:00.0; PCCID=61B71D94 \n"
                       "\tAsic Family                      : kacu(Slave)   \n"
                       "\tFlash Type                       : GD25Q80C      \n"
                       "\tProduct Name                     : Orvane ZEL 8275\n"
                       "\tDevice Name                      : Compute Device\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("---------------------------------------------------------------- \n"
                       "vtlb_offset invalid!! vtlb_offset=0xffffffff\n"
                       "[ERROR]: get_flash_vbios_info(),N: get_vbios_info fail!\n"
                       "[ERROR]: show_all_rominfo(),N: Unable to obtain information of adapter 1.\n"),
              std::string::npos)
        << out;
    // --version without a file is --allInfo, with a file --fileVbiosInfo.
    EXPECT_EQ(body(kaflash(vh, {"--index", "0", "--version"})), body(kaflash(vh, {"--index", "0", "--allInfo"})));
    EXPECT_EQ(body(kaflash(vh, {"--version", rt})), body(kaflash(vh, {"--fileVbiosInfo", rt})));
}

TEST_F(Kaflash, FileInformation)
{
    VirtualHost vh(host({card(R740)}));
    auto combined = image_of(sim::VbiosFamily::rt);
    // 0x200000 bytes make a 2 MiB file. The first MiB holds the default RT image and its padding
    // stays 0xFF. The second image, with OPN 0x8277, is copied in at 0x100000.
    combined.resize(0x200000, 0xFF);
    auto second = image_of(sim::VbiosFamily::rt, 0x8277);
    std::copy(second.begin(), second.end(), combined.begin() + 0x100000);
    const std::string both = file("both.bin", combined);
    RunResult r = kaflash(vh, {"--fileVbiosInfo", both});
    EXPECT_EQ(r.status, 0);
    const std::string out = body(r);
    const size_t first = out.find("Print the vbios info of the first 1M firmware file: \n\tProduct Name             : Orvane ZEL 8275\n");
    const size_t rear = out.find("\nPrint the vbios info of the rear 1M firmware file: \n\tProduct Name             : Orvane ZEL 8277\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(rear, std::string::npos) << out;
    // Both halves are reported, the first MiB before the rear one, so the product names 8275 and
    // 8277 must appear in that order.
    EXPECT_LT(first, rear);

    // A ROM header that points outside the image: the board class is unknown.
    auto bad_rom = image_of(sim::VbiosFamily::rt);
    // 0xFFFFF000 is written at header offset 0x48. The output reports it as an invalid
    // `rom_header_offset`, and the device's hierarchy then cannot be recognized.
    sim::vbios_put32(bad_rom, 0x48, 0xFFFFF000);
    r = kaflash(vh, {"--fileVbiosInfo", file("badrom.bin", bad_rom)});
    EXPECT_NE(body(r).find("[ERROR]: vbios_get_psp_block_info(),N: rom_header_offset invalid!! "
                           "rom_header_offset=0xfffff000\n"),
              std::string::npos);
    EXPECT_NE(body(r).find("\tHierarchy ID             : Unrecognized computing device\n"), std::string::npos);

    // A Palen file longer than 2 MiB that is no package.
    r = kaflash(vh, {"pnflash", "--fileVbiosInfo", file("long.bin", std::vector<uint8_t>(0x200001, 0))});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(body(r).find("[ERROR]: get_file_type(),N: get decrypt flag failed\n"), std::string::npos);
}

TEST_F(Kaflash, VerifyFiles)
{
    VirtualHost vh(host({card(R740)}));
    // Both files are 786432 (0xC0000) bytes. Only the OPN differs: 0x8275 matches the R740 card's
    // fuse register, and 0x8277 does not.
    const std::string rt = file("rt.bin", image_of(sim::VbiosFamily::rt));
    const std::string wx = file("wx.bin", image_of(sim::VbiosFamily::rt, 0x8277));
    RunResult r = kaflash(vh, {"--verify", rt});
    EXPECT_EQ(r.status, 0);
    // A matching OPN gives status 0 and a PASS line. The expected body is compared exactly,
    // including the file size line.
    EXPECT_EQ(body(r), "Verify vbios file for ZEL board<adapter idx: 0>: \n"
                       "File(" + rt + ") size  : 786432\n"
                       "R740_AI/R740 board[Efuse chip opn: 8275]. Verify vbios file: \n"
                       "[SUCCESS]: adapter 0 verify " + rt + " PASS, Can update firmware.\n \n");
    r = kaflash(vh, {"--verify", wx});
    // A mismatched OPN gives 255, prints both values (0x8275 on the chip, 0x8277 in the file) and
    // advises against updating.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(body(r), "Verify vbios file for ZEL board<adapter idx: 0>: \n"
                       "File(" + wx + ") size  : 786432\n"
                       "R740_AI/R740 board[Efuse chip opn: 8275]. Verify vbios file: \n"
                       "\tERROR: R740 board Verify vbios failed. OPN val: 0x8275 file OPN val: 0x8277 \n"
                       "[ERROR]: verify_vbios_with_adpter(),N: adapter 0 verify " + wx +
                           " Unusable, Don't update firmware! \n \n");
}

// ---- writes -------------------------------------------------------------------------

TEST_F(Kaflash, UpdateRefusalsTouchNoFlash)
{
    VirtualHost pn(host({card(PALEN)}));
    VirtualHost rt(host({card(R740)}));
    auto bad_cookie = image_of(sim::VbiosFamily::rt);
    // 0x11223344 is written at 0x800, in place of the cookie the checker expects there, so the
    // image is not recognized.
    sim::vbios_put32(bad_cookie, 0x800, 0x11223344);
    sim::VbiosImageSpec far_spec;
    far_spec.family = sim::VbiosFamily::rt;
    // 0xC0001 is one byte past the end of a 0xC0000-byte RT image, so the vtable offset check
    // rejects the file.
    far_spec.vtlb_offset = 0xC0001;
    const std::string exit_rt = "[ERROR]: do_rt_flash(),N: ---------------- Update vbios Exit! ---------------- \n\n";
    const std::string rt_file = file("rt.bin", image_of(sim::VbiosFamily::rt));
    const std::string wx_file = file("wx.bin", image_of(sim::VbiosFamily::rt, 0x8277));
    // 0x19000 bytes is 102400, the size the output reports for this file, and it is too small to
    // hold a complete image.
    const std::string short_file = file("short.bin", std::vector<uint8_t>(0x19000, 0));
    const std::string cookie_file = file("cookie.bin", bad_cookie);
    const std::string far_file = file("far.bin", sim::make_vbios_image(far_spec));
    struct Case {
        const VirtualHost* vh;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        // An RT image through the RT module on a Palen card.
        {&pn, {"rtflash", "--index", "0", "--update", rt_file},
         "[ERROR]: burn_verify_vbiosfile(),N: Palen board[Efuse chipid: 8180]. Can't update Palen vbios by "
         "Romflash_RT code flow\n" + exit_rt + " \n"},
        {&rt, {"--index", "0", "--update", wx_file},
         "File(" + wx_file + ") size  : 786432\n"
         "\tERROR: R740 board Verify vbios failed. OPN val: 0x8275 file OPN val: 0x8277 \n" + exit_rt + " \n"},
        {&rt, {"--index", "0", "--update", short_file},
         "File(" + short_file + ") size  : 102400\n[ERROR]: verify_rt_file(),N: Incomplete VBIOS file!\n"
         "\tERROR: Verify vbios file failed. Can't get the Opn_value from " + short_file + " \n" + exit_rt + " \n"},
        {&rt, {"--index", "0", "--update", cookie_file},
         "File(" + cookie_file + ") size  : 786432\nVBIOS CHECK FAIL: PspCookie error: 0x11223344 != 0x424c5456\n"
         "\tERROR: Unrecognized vbios file by romflash!  get_vbios_info fail! \n"
         "\tERROR: Verify vbios file failed. Can't get the Opn_value from " + cookie_file + " \n" + exit_rt + " \n"},
        {&rt, {"--index", "0", "--update", far_file},
         "File(" + far_file + ") size  : 786432\nVBIOS CHECK FAIL: vtbl offset address error: 0xc0001\n"
         "\tERROR: Unrecognized vbios file by romflash!  get_vbios_info fail! \n"
         "\tERROR: Verify vbios file failed. Can't get the Opn_value from " + far_file + " \n" + exit_rt + " \n"},
    };
    // The flash is dumped before and after each refused update. Equal dumps prove that the refusal
    // happened before any erase or program step.
    for (const Case& c : cases) {
        const std::string before = flash(*c.vh);
        const RunResult r = kaflash(*c.vh, c.args);
        // `args[3]` is the fourth argument. For the RT cases that is the file path, so a failure
        // names the refused file.
        EXPECT_EQ(r.status, 255) << c.args[3];
        EXPECT_EQ(body(r), c.out);
        EXPECT_EQ(flash(*c.vh), before) << c.args[3];
    }
}

// Expected flash after a GRV/HRV write: the OPN block and device field of the
// chip, the subsystem fields of pin-strap 0 (0x6310), the xTRL link disabled,
// the header hash recomputed.
std::vector<uint8_t> grv_patched(std::vector<uint8_t> image, uint32_t chip_opn, uint32_t device_field)
{
    // Reads a little-endian 32-bit word. The top byte is cast to `uint32_t` first, because
    // shifting a promoted `int` left by 24 could overflow into the sign bit.
    auto get = [&](size_t at) {
        return uint32_t(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t(image[at + 3]) << 24);
    };
    // Replaces the 16-bit field at bits 6 to 21 of the word at 0xBC with 0x6310, keeping every
    // other bit.
    sim::vbios_put32(image, 0xBC, (get(0xBC) & ~(0xFFFFu << 6)) | 0x6310u << 6);
    // Keeps the low 20 bits of the word at 0x11C and puts 0x310 into bits 20 to 31.
    sim::vbios_put32(image, 0x11C, (get(0x11C) & 0xFFFFF) | 0x310u << 20);
    sim::vbios_put32(image, 0x120, (get(0x120) & ~0xFu) | 6);
    sim::vbios_put32(image, 0x70, get(0x70) | 0x10);
    // The chip OPN's low two bytes go, least significant first, into the OPN block at 0x800. For
    // 0x8385 that is 0x85 and then 0x83.
    image[0x800 + sim::VBIOS_GEN_OPN_BLOCK] = uint8_t(chip_opn);
    image[0x800 + sim::VBIOS_GEN_OPN_BLOCK + 1] = uint8_t(chip_opn >> 8);
    uint32_t a8 = image[0xA8] | image[0xA9] << 8 | image[0xAA] << 16 | uint32_t(image[0xAB]) << 24;
    // Bits 0 to 20 stay from the image and bits 21 to 31 come from `device_field`. For 0xC6200000
    // the mask 0xFFE00000 keeps the whole value, since its low 21 bits are already zero.
    a8 = (a8 & 0x1FFFFF) | (device_field & 0xFFE00000);
    sim::vbios_put32(image, 0xA8, a8);
    // Clears bit 0 of the byte at 0xAC.
    image[0xAC] &= 0xFE;
    // The hash is stored last, so it is computed over the header with all the fields above already
    // patched.
    sim::vbios_store_header_hash(image);
    return image;
}

TEST_F(Kaflash, UpdateWritesThePatchedImage)
{
    VirtualHost vh(host({card(GRV), card(PALEN)}));
    // A GRV image of the 0x8376 product on a 0x8385 chip.
    const auto image = image_of(sim::VbiosFamily::grv, 0x8376);
    const std::string grv = file("grv.bin", image);
    RunResult r = kaflash(vh, {"--index", "0", "--update", grv});
    EXPECT_EQ(r.status, 0) << r.out;
    // The whole 0x200000-byte chip is erased (2048 KB) and programmed, then verified, after the
    // card type is read from the pin-strap state and xTRL is disabled.
    EXPECT_EQ(body(r), "File(" + grv + ") size  : 2097152\n"
                       "\e[96m---------------- Update vbios Start ----------------\e[0m\n"
                       "Distinguish GRV Card type via pinstrap state(Pinstrap[7:4]: 0x00).\n"
                       "Set xTRL disable!\n"
                       "erase 2048 KB success!\n"
                       "200000/200000h bytes programmed\n"
                       "write verified success!\n"
                       "[SUCCESS]: [adapter 0][0000:03:00.0] write " + grv + " to flash data success\n"
                       "-----------[OK] ZEL_0 burn vbios successful -----------\n"
                       "\e[32m*******************************************************\e[0m\n \n");
    // The written flash must equal the file's image after exactly the changes `grv_patched`
    // applies, with chip OPN 0x8385 and device field 0xC6200000.
    EXPECT_EQ(flash(vh, "0"), bytes(grv_patched(image, 0x8385, 0xC6200000)));

    // Palen: the OPN row of the chip's OPN goes into the header.
    const std::string pn = file("pn.bin", image_of(sim::VbiosFamily::palen, 0x8176));
    r = kaflash(vh, {"--index", "1", "--update", pn});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string dumped = flash(vh, "1");
    std::vector<uint8_t> got(dumped.begin(), dumped.end());
    // Little-endian word reader over the dumped Palen flash, with the same top-byte cast as `get`
    // above.
    auto word = [&](size_t at) { return uint32_t(got[at] | got[at + 1] << 8 | got[at + 2] << 16 | uint32_t(got[at + 3]) << 24); };
    // 0x8180 is the upper half of PALEN's OPN register 0x81800000, so the header at 0x64 holds the
    // chip's OPN, not the file's 0x8176.
    EXPECT_EQ(word(0x64), 0x8180u);
    EXPECT_EQ(word(0xA8) >> 16, 0x51B7u);
    // The device ID 0x51B7 appears in the upper 16 bits of the word at 0xA8 and in bits 5 to 20 of
    // the word at 0xBC.
    EXPECT_EQ((word(0xBC) >> 5) & 0xFFFF, 0x51B7u);
    std::vector<uint8_t> rehashed = got;
    sim::vbios_store_header_hash(rehashed);
    // Recomputing the hash over the dump leaves bytes 0x400 to 0x410 unchanged, so the stored hash
    // already matched the patched header.
    EXPECT_TRUE(std::equal(got.begin() + 0x400, got.begin() + 0x410, rehashed.begin() + 0x400));
    // From 0xC0000 to the end of the chip every byte is 0xFF.
    EXPECT_TRUE(std::all_of(got.begin() + 0xC0000, got.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(Kaflash, ReadBackThatDiffersIsRetried)
{
    const std::string rt = file("rt.bin", image_of(sim::VbiosFamily::rt));
    struct Case {
        // Extra card keys appended after `bad_reads_after_program`. With `bad_read_rounds` 2 the
        // read-back fails twice and then agrees. With no key every read-back fails.
        std::string rounds;
        int status;
        int retries;
        bool fail_banner;
    };
    const Case cases[] = {
        {R"(,"bad_read_rounds":2)", 0, 2, false},
        {"", 255, 2, true},   // every read-back differs
    };
    for (const Case& c : cases) {
        // Each case builds a fresh host, so the bad-read counters start over.
        VirtualHost vh(host({card(R740, "", R"("bad_reads_after_program":1)" + c.rounds)}));
        const RunResult r = kaflash(vh, {"--index", "0", "--update", rt, "--reboot"});
        const std::string out = body(r);
        EXPECT_EQ(r.status, c.status);
        size_t retries = 0;
        // Starting the next search one character past each match counts every occurrence of the
        // retry line exactly once. Both cases expect 2 retries.
        for (size_t p = 0; (p = out.find("Now,we will goto retry!", p)) != std::string::npos; ++p)
            ++retries;
        EXPECT_EQ(retries, size_t(c.retries));
        EXPECT_EQ(out.find("[ERROR] ZEL_0 failed to burn the VBIOS, and the board's VBIOS was already erased!") !=
                      std::string::npos,
                  c.fail_banner);
        if (c.fail_banner) {
            EXPECT_NE(out.find("[ERROR]: write_check(),N: write verified failed!\n"), std::string::npos);
            EXPECT_NE(out.find("[ERROR]: do_rt_flash(),N: [adapter 0][0000:03:00.0] write " + rt +
                               " to flash data failed\n"),
                      std::string::npos);
            EXPECT_NE(out.find("\e[31m  [NOTE] Don't reboot the system. Instead, try burning the board's VBIOS again!\e[0m\n"),
                      std::string::npos);
            // No reboot after a failure; the dumps are in the working directory.
            struct stat st;
            // The update ran with `--reboot`, yet after the failure no reboot request file exists
            // on the host.
            EXPECT_NE(stat(vh.path("var/log/reboot_requests").c_str(), &st), 0);
            // Both dumps of the failed write are 0xC0000 bytes, one image's worth. They land in
            // the working directory, which is the fixture's temporary directory.
            EXPECT_EQ(testsupport::read_file(files.path() + "/tmp_w.bin").size(), 0xC0000u);
            EXPECT_EQ(testsupport::read_file(files.path() + "/tmp.bin").size(), 0xC0000u);
        } else {
            EXPECT_NE(out.find("-----------[OK] ZEL_0 burn vbios successful -----------\n"), std::string::npos);
            // Beyond the patched header the image arrived as it is in the file.
            EXPECT_EQ(flash(vh).substr(0x410, 0xC0000 - 0x410), testsupport::read_file(rt).substr(0x410));
        }
    }
}

TEST_F(Kaflash, WriteCheckDumpsNeverFollowALink)
{
    // Every read-back differs, so the write fails and both dump files get written.
    VirtualHost vh(host({card(R740, "", R"("bad_reads_after_program":1)")}));
    const std::string rt = file("rt.bin", image_of(sim::VbiosFamily::rt));
    // Links planted under both dump names: a symbolic one and a hard one.
    const std::string victim = file("victim", std::string("keep"));
    const std::string other = file("other", std::string("safe"));
    // `tmp.bin` is planted as a symbolic link to `victim`, and `tmp_w.bin` as a hard link to
    // `other`. Writing through either link would change those files' contents.
    ASSERT_EQ(symlink(victim.c_str(), (files.path() + "/tmp.bin").c_str()), 0);
    ASSERT_EQ(link(other.c_str(), (files.path() + "/tmp_w.bin").c_str()), 0);
    const RunResult r = kaflash(vh, {"--index", "0", "--update", rt});
    EXPECT_EQ(r.status, 255);
    // No "not written" report appears, so both dumps succeeded even with links in the way.
    EXPECT_EQ(body(r).find("not written"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::read_file(victim), "keep");
    EXPECT_EQ(testsupport::read_file(other), "safe");
    // The dumps replaced the links by files of their own.
    struct stat st;
    // `lstat` looks at the name itself, not a link target. A regular file of 0xC0000 bytes shows
    // the link was replaced.
    ASSERT_EQ(lstat((files.path() + "/tmp.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0xC0000);
    EXPECT_EQ(testsupport::read_file(files.path() + "/tmp_w.bin").size(), 0xC0000u);
    // A name that cannot be replaced is reported.
    ASSERT_EQ(unlink((files.path() + "/tmp.bin").c_str()), 0);
    // A directory at the dump name cannot be replaced by a file, so the next run must report the
    // failed dump.
    ASSERT_EQ(mkdir((files.path() + "/tmp.bin").c_str(), 0755), 0);
    // Every read-back differs, so the restore after the failed write could not be
    // verified either and the card keeps its journal entry, which refuses a new
    // write; this run is about the dump, so the entry goes.
    ASSERT_EQ(unlink(vh.path("var/lib/kaflash/journal/0000_03_00.0.json").c_str()), 0);
    const RunResult dir = kaflash(vh, {"--index", "0", "--update", rt});
    // The reported path is relative, `./tmp.bin`, and the system's "Is a directory" text follows
    // it.
    EXPECT_NE(body(dir).find("[ERROR]: write_check(),N: ./tmp.bin not written: Is a directory\n"), std::string::npos)
        << dir.out;
}

TEST_F(Kaflash, ForceSkipsTheBusClaim)
{
    // The power firmware never answers the bus message: the claim times out.
    const std::string rt = file("rt.bin", image_of(sim::VbiosFamily::rt));
    // The `smu` key gives message 0x50 no answer, so without `--force` the bus claim times out.
    // The run still succeeds, with a warning.
    VirtualHost vh(host({card(R740, "", "", R"("smu":{"0x50":"none"})")}));
    RunResult r = kaflash(vh, {"--index", "0", "--update", rt});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(body(r).find("[WARNING]: check and disable pmfw timeout\n"), std::string::npos);
    r = kaflash(vh, {"--index", "0", "--force", "--update", rt});
    EXPECT_EQ(r.status, 0);
    // With `--force` the claim step is skipped, so "pmfw" does not appear in the output at all.
    EXPECT_EQ(body(r).find("pmfw"), std::string::npos);
    // Forced: no pre-check, so no banners either.
    EXPECT_EQ(body(r).find("Update vbios Start"), std::string::npos);
    // The first 0xC0000 bytes equal the file with no header patching, which matches the skipped
    // pre-check.
    EXPECT_EQ(flash(vh).substr(0, 0xC0000), testsupport::read_file(rt));
    // Both runs worked the flash while the firmware still held the bus.
    EXPECT_NE(vh.misuse_log().find("while the power-management firmware owns the SPI bus"), std::string::npos);
    vh.allow_misuse();
}

TEST_F(Kaflash, EraseSizes)
{
    const std::string zeros = file("zeros.bin", std::vector<uint8_t>(0x100000, 0));
    struct Case {
        std::vector<std::string> args;
        int kb;
    };
    const Case cases[] = {
        {{"--erase", "0"}, 1024}, {{"--erase", "100"}, 128}, {{"--erase=2000"}, 768},
        {{"--erase"}, 768},       {{"--eraseFlashHeader"}, 64}, {{"--eraseFlash"}, 1024},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh host whose 1 MiB flash is all zero bytes. Erased bytes
        // become 0xFF, so the first non-0xFF byte marks the end of the erase.
        VirtualHost vh(host({card(R740, "", "\"image\":\"" + zeros + "\"")}));
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = kaflash(vh, args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(body(r), "erase " + std::to_string(c.kb) + " KB success!\n"
                           "[SUCCESS]: [adapter 0][0000:03:00.0] chip erase success\n \n");
        const std::string f = flash(vh);
        const size_t erased = size_t(c.kb) * 1024;
        // For `--erase 100` the erased size is 128 KB, and the first remaining zero is expected at
        // 131072. For 1024 KB the erase covers the whole 1 MiB chip, so no non-0xFF byte remains
        // and npos is expected.
        EXPECT_EQ(f.find_first_not_of('\xff'), erased == f.size() ? std::string::npos : erased) << c.args[0];
    }
}

TEST_F(Kaflash, LogAreaWriteTakesOne64KiBBlock)
{
    const std::string zeros = file("zeros.bin", std::vector<uint8_t>(0x100000, 0));
    const std::string log = file("log.bin", std::vector<uint8_t>(0x100000, 0x5A));
    VirtualHost vh(host({card(R740, "", "\"image\":\"" + zeros + "\"")}));
    // The wrong password is refused with 255, and the flash still equals the zero image
    // afterwards.
    RunResult r = kaflash(vh, {"--index", "0", "--updateLogByFile", log}, "bad\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(body(r), "Dangerous,please input the password:\n[ERROR]: parse_rt_argument(),N: Incorrect password!\n \n");
    EXPECT_EQ(flash(vh), testsupport::read_file(zeros));

    // With the correct password only one 64 KiB block is erased and programmed (10000h bytes),
    // even though the log file is 1 MiB.
    r = kaflash(vh, {"--index", "0", "--updateLogByFile", log}, "kzv947;\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r), "Dangerous,please input the password:\nPass: The password is right!\n"
                       "erase 64 KB success!\n"
                       "10000/10000h bytes programmed\n"
                       "write verified success!\n"
                       "[SUCCESS]: [adapter 0][0000:03:00.0] write " + log + " to flash data success\n \n");
    const std::string f = flash(vh);
    // The block lands at 0xC0000 to 0xD0000. The bytes before and after it keep their zeros.
    EXPECT_EQ(f.substr(0, 0xC0000), std::string(0xC0000, '\0'));
    EXPECT_EQ(f.substr(0xC0000, 0x10000), std::string(0x10000, '\x5a'));
    EXPECT_EQ(f.substr(0xD0000), std::string(0x30000, '\0'));

    r = kaflash(vh, {"--index", "0", "--eraseFlashLog"});
    EXPECT_EQ(r.status, 0);
    // Erasing the log clears the same 64 KiB block back to 0xFF.
    EXPECT_EQ(body(r), "erase 64 KB success!\n[SUCCESS]: [adapter 0][0000:03:00.0] log erase success\n \n");
    EXPECT_EQ(flash(vh).substr(0xC0000, 0x10000), std::string(0x10000, '\xff'));
}

}  // namespace

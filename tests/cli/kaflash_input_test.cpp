// What the flash program refuses to take before it touches a card: input files
// that are no regular files or hold nothing, and option values that are not
// numbers or do not fit their fields.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kaflash_cards.h"

using namespace kaflash_cards;

namespace {

// A run that waits for a FIFO is ended after this many seconds (status 124).
constexpr const char* PATIENCE = "20";

class KaflashInput : public KaflashTest {
protected:
    RunResult kaflash_bounded(const VirtualHost& vh, const std::vector<std::string>& args, const std::string& input = "")
    {
        std::vector<std::string> argv{"/usr/bin/timeout", PATIENCE, KAFLASH_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return vh.run_in(files.path(), argv, {}, input);
    }
};

// A FIFO, a device or a directory named as any input file is refused at once:
// nothing waits for a writer or reads a device without end, nothing is written.
TEST_F(KaflashInput, NonRegularFilesAreRefusedWithoutWaiting)
{
    VirtualHost vh(host({card(R740)}));
    const std::string before = flash(vh);
    const std::string image = file("rt.bin", image_of(sim::VbiosFamily::rt));
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = path("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    struct Case {
        std::vector<std::string> args;   // X stands for the file
        std::string input;
    };
    const Case cases[] = {
        {{"--update", "X"}, ""},
        {{"--update", "X", "--force"}, ""},
        {{"--updateLogByFile", "X"}, "kzv947;\n"},
        {{"--updateHbmRprByFile", "X"}, ""},
        {{"--update", image, "--profile", "X"}, ""},
        {{"--compare", "X"}, ""},
        {{"--compare", image, "X"}, ""},
        {{"--verify", "X"}, ""},
        {{"--fileVbiosInfo", "X"}, ""},
    };
    for (const std::string& x : {fifo, std::string("/dev/zero"), dir}) {
        for (const Case& c : cases) {
            std::vector<std::string> args{"--index", "0"};
            for (const std::string& a : c.args)
                args.push_back(a == "X" ? x : a);
            const RunResult r = kaflash_bounded(vh, args, c.input);
            const std::string what = x + " as " + c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : "");
            EXPECT_EQ(r.status, 255) << what << "\n" << r.out;
            EXPECT_TRUE(contains(testsupport::mask_lines(r.out),
                                 "[ERROR]: open_input_file(),N: " + x + " is not a regular file\n"))
                << what << "\n" << r.out;
            EXPECT_FALSE(contains(r.out, "Update vbios Start")) << what;
        }
    }
    EXPECT_TRUE(flash(vh) == before);
}

// An empty file would program a whole area of zeros and pass a read-back check
// over no bytes; it is refused before the bus is claimed.
TEST_F(KaflashInput, EmptyFilesAreRefusedBeforeAnyErase)
{
    struct Case {
        CardSpec card;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {R740, {"--updateLogByFile"}, "kzv947;\n"},
        {R740, {"--updateHbmRprByFile"}, ""},
        {GRV, {"--updateLogByFile"}, "kzv947;\n"},
        {PALEN, {"--updateHbmRprByFile"}, ""},
        // A forced write skips the file checks of a full image.
        {PALEN, {"--force", "--update"}, ""},
    };
    const std::string empty = file("empty.bin", std::string());
    for (const Case& c : cases) {
        VirtualHost vh(host({card(c.card)}));
        const std::string before = flash(vh);
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(empty);
        const RunResult r = kaflash(vh, args, c.input);
        const std::string out = testsupport::mask_lines(r.out);
        const std::string what = c.card.device_id + " " + c.args.back();
        EXPECT_EQ(r.status, 255) << what << "\n" << out;
        EXPECT_TRUE(contains(out, "[ERROR]: check_write_input(),N: " + empty + " is empty; nothing is written\n"))
            << what << "\n" << out;
        EXPECT_FALSE(contains(out, "bytes programmed")) << what;
        EXPECT_TRUE(flash(vh) == before) << what;
    }
}

// Numeric option values are read whole and must fit the field they go to; the
// refusal names the option and what it takes, and nothing is written.
TEST_F(KaflashInput, NumericOptionValuesMustFitTheirFields)
{
    const std::string rt_image = file("rt.bin", image_of(sim::VbiosFamily::rt));
    const std::string grv_image = file("grv.bin", image_of(sim::VbiosFamily::grv, 0x8385));
    const std::string pn_src = file("pn.bin", image_of(sim::VbiosFamily::palen));
    const std::string dst = path("dst.bin");
    struct Case {
        CardSpec card;
        std::vector<std::string> args;
        std::string input;
        std::string error;   // after "[ERROR]: parse_xx_argument(),N: "
    };
    const std::string opn_pw = "morvel;580\n";
    const Case cases[] = {
        {R740, {"--opn", "zz", "--update", rt_image}, opn_pw,
         "--opn takes a hexadecimal number from 0x0 to 0xffff, not \"zz\"\n"},
        {PALEN, {"--opn", "18176", "--in", pn_src, "--of", dst}, opn_pw,
         "--opn takes a hexadecimal number from 0x0 to 0xffff, not \"18176\"\n"},
        {R740, {"--subsysId", "12345", "--update", rt_image}, "",
         "--subsysId takes a hexadecimal number from 0x0 to 0xffff, not \"12345\"\n"},
        {GRV, {"--subsysId", "63zz", "--update", grv_image}, "",
         "--subsysId takes a hexadecimal number from 0x0 to 0xffff, not \"63zz\"\n"},
        {R740, {"--umc", "--board", "300"}, "", "--board takes a decimal number from 0 to 255, not \"300\"\n"},
        {R740, {"--umc", "--ecc=256"}, "", "--ecc takes a decimal number from 0 to 255, not \"256\"\n"},
        {R740, {"--umc", "--rate", "4294977296"}, "",
         "--rate takes a decimal number from 0 to 4294967295, not \"4294977296\"\n"},
        {GRV, {"--mc", "--socVoltage", "70000"}, "", "--socVoltage takes a decimal number from 0 to 65535, not \"70000\"\n"},
        {GRV, {"--mc", "--fclk", "99999999999"}, "",
         "--fclk takes a decimal number from 0 to 4294967295, not \"99999999999\"\n"},
        {GRV, {"--mc", "--uclk", "fast"}, "", "--uclk takes a decimal number from 0 to 4294967295, not \"fast\"\n"},
        {GRV, {"--mc", "--ref", "-1"}, "", "--ref takes a decimal number from 0 to 65535, not \"-1\"\n"},
        {R740, {"--SetVbiosType", "7", "--update", rt_image}, "",
         "--SetVbiosType takes 1 (SIGN_ENC) or 2 (SIGN), not \"7\"\n"},
        {PALEN, {"--SetVbiosType", "abc", "--update", rt_image}, "",
         "--SetVbiosType takes 1 (SIGN_ENC) or 2 (SIGN), not \"abc\"\n"},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({card(c.card)}));
        const std::string before = flash(vh);
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = kaflash(vh, args, c.input);
        const std::string out = testsupport::mask_lines(r.out);
        const char* parser = c.card.device_id == PALEN.device_id ? "parse_pn_argument"
                             : c.card.device_id == GRV.device_id ? "parse_rv_argument"
                                                                 : "parse_rt_argument";
        EXPECT_EQ(r.status, 255) << c.error << out;
        EXPECT_TRUE(contains(out, std::string("[ERROR]: ") + parser + "(),N: " + c.error)) << c.error << out;
        EXPECT_TRUE(flash(vh) == before) << c.error;
        EXPECT_FALSE(testsupport::read_file(dst).size()) << c.error;
    }
    // The largest values that fit are written as they are.
    VirtualHost vh(host({card(GRV)}));
    load_flash(vh, bytes(image_of(sim::VbiosFamily::grv, 0x8385)));
    const RunResult r = kaflash(vh, {"--index", "0", "--mc", "--fclk", "4294967295", "--socVoltage", "65535"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string chip = flash(vh);
    const size_t mc = 0x800 + sim::VBIOS_GEN_MC_BLOCK;
    EXPECT_EQ(chip.substr(mc + 4, 4), std::string(4, '\xff'));
    EXPECT_EQ(chip.substr(mc + 12, 2), std::string(2, '\xff'));
}

}  // namespace

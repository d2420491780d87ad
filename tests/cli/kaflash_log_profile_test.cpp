// The log area (--updateLogByData, --eraseFlashLog) and profiles applied while
// writing; flash content taken with `zelsim flash --dump`.
#include <cstring>
#include <string>

#include "kaflash_cards.h"

using namespace kaflash_cards;

namespace {

constexpr size_t LOG = 0xC0000;

uint32_t word(const std::string& chip, size_t byte_offset)
{
    uint32_t v = 0;
    std::memcpy(&v, chip.data() + byte_offset, 4);
    return v;
}
uint32_t log_word(const std::string& chip, unsigned i) { return word(chip, LOG + 4 * i); }

void put_word(std::string& chip, size_t byte_offset, uint32_t v) { std::memcpy(&chip[byte_offset], &v, 4); }

TEST_F(KaflashTest, LogAppends)
{
    VirtualHost vh(host({card(R740)}));
    // Word 2 survives the initialisation of an area that held something else.
    std::string chip(0x100000, '\xff');
    put_word(chip, LOG + 8, 0x11223344);
    put_word(chip, LOG + 20, 0x55667788);
    load_flash(vh, chip);
    struct Step {
        std::string text;
        bool erases;
        std::vector<std::pair<unsigned, uint32_t>> words;   // log word index, value
    };
    const Step steps[] = {
        {"0123456789abcdef", true, {{2, 0x11223344}, {3, 0xADDFACED}, {4, 0x01234567}, {5, 0x89ABCDEF}, {6, 0xFFFFFFFF}}},
        // Appended after the words in use, without an erase.
        {"00000002deadbeef", false, {{4, 0x01234567}, {5, 0x89ABCDEF}, {6, 2}, {7, 0xDEADBEEF}}},
        // Nine digits: the last word holds the single last digit.
        {"123456789", false, {{8, 0x12345678}, {9, 9}, {10, 0xFFFFFFFF}}},
    };
    for (const Step& s : steps) {
        const RunResult r = kaflash(vh, {"--index", "0", "--updateLogByData", s.text});
        EXPECT_EQ(r.status, 0) << s.text << r.out;
        EXPECT_TRUE(contains(r.out, "[SUCCESS]: [adapter 0][0000:03:00.0] write log to flash success\n")) << r.out;
        EXPECT_EQ(contains(r.out, "erase 64 KB success!"), s.erases) << s.text << r.out;
        const std::string now = flash(vh);
        for (const auto& [i, v] : s.words)
            EXPECT_EQ(log_word(now, i), v) << s.text << " word " << i;
        EXPECT_EQ(now.substr(0, LOG), chip.substr(0, LOG));   // nothing outside the area
    }
    // Erasing the log area returns it to all ones.
    const RunResult r = kaflash(vh, {"--index", "0", "--eraseFlashLog"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(flash(vh).substr(LOG, 0x10000), std::string(0x10000, '\xff'));
}

TEST_F(KaflashTest, LogAreaFull)
{
    struct Case {
        CardSpec card;
        unsigned first_free;   // 16381: no free word
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {R740, 16381, "1", "[ERROR]: write_log_to_flash(),N: Not space for saving log!\n"},
        {GRV, 16381, "1", "[ERROR]: write_log_to_flash(),N: Not space for saving log!!!!\n"},
        {R740, 16380, "0123456789abcdef", "[ERROR]: write_log_to_flash(),N: not enough space for saving log!\n"},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({card(c.card)}));
        std::string chip(c.card.jedec == GRV.jedec ? 0x200000 : 0x100000, '\xff');
        put_word(chip, LOG + 12, 0xADDFACED);
        for (unsigned i = 4; i < c.first_free; ++i)
            put_word(chip, LOG + 4 * i, i);
        load_flash(vh, chip);
        const RunResult r = kaflash(vh, {"--index", "0", "--updateLogByData", c.text});
        const std::string out = testsupport::mask_lines(r.out);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(contains(out, c.error)) << out;
        EXPECT_TRUE(contains(out, "write log to flash failed\n")) << out;
        EXPECT_TRUE(flash(vh) == chip);
    }
    // The last usable word (16380) takes a short text.
    VirtualHost vh(host({card(R740)}));
    std::string chip(0x100000, '\xff');
    put_word(chip, LOG + 12, 0xADDFACED);
    for (unsigned i = 4; i < 16380; ++i)
        put_word(chip, LOG + 4 * i, i);
    load_flash(vh, chip);
    EXPECT_EQ(kaflash(vh, {"--index", "0", "--updateLogByData", "abc"}).status, 0);
    const std::string now = flash(vh);
    EXPECT_EQ(log_word(now, 16380), 0xABCu);
    EXPECT_EQ(log_word(now, 16381), 0xFFFFFFFFu);
}

TEST_F(KaflashTest, LogTextMustBeHexadecimal)
{
    VirtualHost vh(host({card(R740)}));
    const std::string before = flash(vh);
    const RunResult r = kaflash(vh, {"--index", "0", "--updateLogByData", "12zz"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(testsupport::mask_lines(r.out),
                         "[ERROR]: parse_rt_argument(),N: log data must be hexadecimal digits [0-9a-f]: 12zz\n"))
        << r.out;
    EXPECT_TRUE(flash(vh) == before);
}

TEST_F(KaflashTest, Profiles)
{
    const std::string pn_image = bytes(image_of(sim::VbiosFamily::palen));
    const std::string rt_image = bytes(image_of(sim::VbiosFamily::rt));
    const std::string log_file = std::string(0x10000, '\x00');
    struct Case {
        const char* name;
        CardSpec card;
        std::vector<std::string> args;   // FILE and CSV stand for the files
        std::string image;
        std::string profile;
        std::string input;
        int status;
        std::vector<std::pair<size_t, uint32_t>> words;   // flash offset, value
        std::string line;
    };
    const Case cases[] = {
        {"palen update", PALEN, {"--update", "FILE", "--profile", "CSV"}, pn_image, "64,8176\n\n1000,ffffffff\n", "", 0,
         // The OPN patch is skipped: 0xAA keeps the image's value; no password, no new hash.
         {{0x64, 0x8176}, {0xA8, word(pn_image, 0xA8)}, {0x400, word(pn_image, 0x400)}, {0x1000, word(pn_image, 0x1000)}},
         "write verified success!"},
        {"palen log file", PALEN, {"--updateLogByFile", "FILE", "--profile", "CSV"}, log_file, "c0010,1\n", "kzv947;\n",
         0, {{LOG + 16, 1}, {LOG + 20, 0}}, "write verified success!"},
        {"rt log file ignores it", R740, {"--updateLogByFile", "FILE", "--profile", "CSV"}, log_file, "c0010,1\n",
         "kzv947;\n", 0, {{LOG + 16, 0}}, "write verified success!"},
        {"rt out of range", R740, {"--update", "FILE", "--profile", "CSV"}, rt_image, "100000,0\n20,12345678\n", "", 0,
         {{0x20, 0x12345678}},
         "[ERROR]: modify_buf_base_file(),N: ist.addr(0x100000) out of flash range(0x100000)\n"},
        // Blanks around the numbers, a "0x" and a CR before the line end are taken.
        {"palen crlf", PALEN, {"--update", "FILE", "--profile", "CSV"}, pn_image, "0x64 , 8176\r\n", "", 0,
         {{0x64, 0x8176}}, "write verified success!"},
        {"palen outside the image", PALEN, {"--update", "FILE", "--profile", "CSV"}, pn_image, "64,1\nffffe,1\n", "",
         255, {}, "line 2: offset 0xffffe is outside the 0xc0000 bytes written from 0x0; nothing is written\n"},
        {"palen below the area", PALEN, {"--updateLogByFile", "FILE", "--profile", "CSV"}, log_file, "bfffc,1\n",
         "kzv947;\n", 255, {}, "offset 0xbfffc is outside the 0x10000 bytes written from 0xc0000; nothing is written\n"},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({card(c.card)}));
        const std::string before = flash(vh);
        std::vector<std::string> args{"--index", "0"};
        for (const std::string& a : c.args)
            args.push_back(a == "FILE" ? file("image.bin", c.image) : a == "CSV" ? file("p.csv", c.profile) : a);
        const RunResult r = kaflash(vh, args, c.input);
        const std::string out = testsupport::mask_lines(r.out);
        EXPECT_EQ(r.status, c.status) << c.name << out;
        EXPECT_TRUE(contains(out, c.line)) << c.name << "\n" << out;
        const std::string now = flash(vh);
        for (const auto& [at, v] : c.words)
            EXPECT_EQ(word(now, at), v) << c.name << " at 0x" << std::hex << at;
        if (c.status != 0) {
            EXPECT_TRUE(now == before) << c.name;
        }
    }
}

// A profile line that is not what it should be, or whose target the write does
// not program, stops the write before the flash is touched: applied, it would
// patch another offset, write a value cut short, be lost, or fail every read-back.
TEST_F(KaflashTest, ProfileLinesRefusedBeforeAnythingIsWritten)
{
    const std::string pn_image = bytes(image_of(sim::VbiosFamily::palen));
    const std::string rt_image = bytes(image_of(sim::VbiosFamily::rt));
    const std::string grv_image = bytes(image_of(sim::VbiosFamily::grv, 0x8385));
    const std::string grv_short = grv_image.substr(0, 0xC0000);   // no DF coefficients
    const std::string grv_written = "0xc0000 bytes written from 0x0 and the 0x100000 bytes written from 0x100000";
    struct Case {
        const char* name;
        CardSpec card;
        const std::string& image;
        std::string profile;
        std::string line;
    };
    const Case cases[] = {
        // Past the 768 KiB written of a Palen or RT/WX image.
        {"palen word across the end", PALEN, pn_image, "64,1\nbfffd,1\n",
         "line 2: offset 0xbfffd is outside the 0xc0000 bytes written from 0x0; nothing is written\n"},
        {"palen last word of the buffer", PALEN, pn_image, "ffffc,1\n",
         "line 1: offset 0xffffc is outside the 0xc0000 bytes written from 0x0; nothing is written\n"},
        {"rt past the image", R740, rt_image, "c0000,12345678\n",
         "line 1: offset 0xc0000 is outside the 0xc0000 bytes written from 0x0; nothing is written\n"},
        // GRV/HRV: the user-log segment is never written by --update, the DF
        // segment only from a file that holds it.
        {"grv user log", GRV, grv_image, "c0000,1\n",
         "line 1: offset 0xc0000 is outside the " + grv_written + "; nothing is written\n"},
        {"grv df of a short file", GRV, grv_short, "100000,1\n",
         "line 1: offset 0x100000 is outside the 0xc0000 bytes written from 0x0; nothing is written\n"},
        // Lines that are no offset,value pair of 32-bit hexadecimal numbers.
        {"offset no number", PALEN, pn_image, "64,1\nzz,1\n", "line 2 is not an offset and a value"},
        {"offset missing", PALEN, pn_image, ",5\n", "line 1 is not an offset and a value"},
        {"value missing", R740, rt_image, "\n64,\n", "line 2 is not an offset and a value"},
        {"no comma", R740, rt_image, "64\n", "line 1 is not an offset and a value"},
        {"value over 32 bits", GRV, grv_image, "64,123456789\n", "line 1 is not an offset and a value"},
        {"trailing text", PALEN, pn_image, "64,1,2\n", "line 1 is not an offset and a value"},
        {"line too long", PALEN, pn_image, "64,1\n" + std::string(300, '0') + ",1\n",
         "line 2 is longer than 255 characters; nothing is written\n"},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({card(c.card)}));
        const std::string before = flash(vh);
        const RunResult r =
            kaflash(vh, {"--index", "0", "--update", file("image.bin", c.image), "--profile", file("p.csv", c.profile)});
        const std::string out = testsupport::mask_lines(r.out);
        EXPECT_EQ(r.status, 255) << c.name << "\n" << out;
        EXPECT_TRUE(contains(out, "[ERROR]: profile_check(),N: profile " + path("p.csv") + " " + c.line))
            << c.name << "\n" << out;
        EXPECT_FALSE(contains(out, "Update vbios Start")) << c.name;
        EXPECT_TRUE(flash(vh) == before) << c.name;
    }
    // A line of 255 characters is still a line.
    VirtualHost vh(host({card(PALEN)}));
    const RunResult r = kaflash(vh, {"--index", "0", "--update", file("image.bin", pn_image), "--profile",
                                     file("p.csv", std::string(251, '0') + "64,2\n")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(word(flash(vh), 0x64), 2u);
}

}  // namespace

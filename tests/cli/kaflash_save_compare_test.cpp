// --save, --saveLog and --compare on fresh virtual hosts; flash content taken
// with `zelsim flash --dump`.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kaflash_cards.h"

using namespace kaflash_cards;

namespace {

// Builds n bytes where byte i is the low 8 bits of i*31 + seed + (i >> 9). The i >> 9 term shifts
// the sequence once every 512 bytes, so blocks do not repeat. The seed keeps the two cards'
// contents apart. For example, with seed 1, byte 0 is 0x01, byte 1 is 0x20, and byte 512 is the
// low byte of 0x3E02, which is 0x02.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 31 + seed + (i >> 9));
    return s;
}

// lstat does not follow a link, so a symbolic link left behind counts as present even when its
// target is gone.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Two cards are given different patterns: a 1 MiB flash on adapter 0 and a 2 MiB flash on adapter
// 1. Each case saves into the same s.bin and must match a slice of the flash as read back, byte
// for byte.
TEST_F(KaflashTest, SaveInEveryReadMode)
{
    VirtualHost vh(host({card(R740), card(GRV)}));
    load_flash(vh, pattern(0x100000, 1), "0");
    load_flash(vh, pattern(0x200000, 2), "1");
    // The expectations come from the flash as the simulator dumps it, not from the pattern that
    // was sent. Anything the load changes is therefore already in them.
    const std::string rt = flash(vh, "0"), grv = flash(vh, "1");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
        const char* success;
    };
    // For adapter 0, the default --save gives 0xC0000 read bytes plus 0x40000 zeros, which is
    // 0x100000 in all. A trailing size argument of 100 does not change this. --saveLog gives the
    // 0x10000 bytes at 0xC0000. Read types 1 and 2 give the whole chip. For adapter 1, --save
    // gives all 2 MiB.
    const Case cases[] = {
        // Mode 0: 768 KiB read, written as 1 MiB with the last 256 KiB zero.
        {{"--index", "0", "--save", "s.bin"}, rt.substr(0, 0xC0000) + std::string(0x40000, '\0'),
         "read flash data to s.bin success"},
        {{"--index", "0", "--save", "s.bin", "100"}, rt.substr(0, 0xC0000) + std::string(0x40000, '\0'),
         "read flash data to s.bin success"},
        {{"--index", "0", "--saveLog", "s.bin"}, rt.substr(0xC0000, 0x10000), "read flash log data to s.bin success"},
        {{"--index", "0", "--SetReadType", "1", "--saveLog", "s.bin"}, rt, "read flash log data to s.bin success"},
        {{"--index", "0", "--SetReadType", "2", "--save", "s.bin"}, rt, "read flash data to s.bin success"},
        {{"--index", "1", "--save", "s.bin"}, grv, "read flash data to s.bin success"},
        {{"--index", "1", "--SetReadType", "1", "--save", "s.bin"}, grv, "read flash data to s.bin success"},
        {{"--index", "1", "--saveLog", "s.bin"}, grv.substr(0xC0000, 0x10000), "read flash log data to s.bin success"},
    };
    // Every case overwrites s.bin. The size is checked apart from the contents so that a short or
    // padded file shows up plainly in the failure message.
    for (const Case& c : cases) {
        const RunResult r = kaflash(vh, c.args);
        // Gives a label such as "0 --save s.bin" or "0 --SetReadType 1" for the failure messages.
        const std::string what = c.args[1] + " " + c.args[2] + " " + c.args[3];
        EXPECT_EQ(r.status, 0) << what << r.out;
        EXPECT_TRUE(contains(r.out, c.success)) << what << r.out;
        // Relative output names are resolved in the fixture's files directory, which is kaflash's
        // working directory.
        const std::string saved = testsupport::read_file(files.path() + "/s.bin");
        EXPECT_EQ(saved.size(), c.expected.size()) << what;
        EXPECT_TRUE(saved == c.expected) << what;
    }
}

// Each case must exit with 255, print its error, and print no [SUCCESS] line.
TEST_F(KaflashTest, SaveThatCannotBeCompletedIsAFailure)
{
    VirtualHost vh(host({card(R740)}));
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Writes to /dev/full fail with no space left, so the open succeeds and the write step is what
    // reports the error, in both read modes.
    const Case cases[] = {
        // No read mode 3: refused with the command line, before the card is touched.
        {{"--index", "0", "--SetReadType", "3", "--save", "s.bin"},
         "[ERROR]: parse_rt_argument(),N: --SetReadType takes a decimal number from 0 to 2, not \"3\"\n"},
        // A device that takes no data: the file is never complete.
        {{"--index", "0", "--SetReadType", "1", "--save", "/dev/full"}, "[ERROR]: read_flash_to_file(),N: write file /dev/full failed"},
        {{"--index", "0", "--save", "/dev/full"}, "[ERROR]: read_flash_to_file(),N: write file /dev/full failed"},
        {{"--index", "0", "--save", "no/such/dir/s.bin"}, "[ERROR]: read_flash_to_file(),N: open file no/such/dir/s.bin failed\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = kaflash(vh, c.args);
        // The expected errors carry N where the output has a varying field, so the output is
        // masked before matching.
        const std::string out = testsupport::mask_lines(r.out);
        EXPECT_EQ(r.status, 255) << c.args[3];
        EXPECT_TRUE(contains(out, c.error)) << out;
        EXPECT_FALSE(contains(out, "[SUCCESS]")) << out;
    }
    // The other three cases name other paths, so s.bin must be absent after all four runs.
    struct stat st;
    EXPECT_NE(stat((files.path() + "/s.bin").c_str(), &st), 0);   // no file for a refused mode
}

// Two RT/WX images that differ in the OPN block (VTLB type 2) in several ways.
TEST_F(KaflashTest, CompareRtFiles)
{
    // Only --compare of two files runs here. The card just gives the host something to find.
    VirtualHost vh(host({card(R740)}));
    const std::vector<uint8_t> base = image_of(sim::VbiosFamily::rt);
    // The OPN block sits at 0x800 plus the generator's offset. The first three changes are placed
    // relative to it.
    const uint32_t opn_block = 0x800 + sim::VBIOS_GEN_OPN_BLOCK;
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
        int status;
        std::vector<std::string> present;
    };
    // Offset 0 means "leave unchanged", so byte 0 itself is never patched. The OPN and thm changes
    // only warn and exit with 0. Zeroing byte +5 of the block, or changing PSP data at 0x20010,
    // fails with 255. The 0x02 written at +25 appears in the warning as 0x00000200.
    const Case cases[] = {
        {"same", 0, 0, 0, {"\nNote: Vbios files compare-------------------------PASS "}},
        {"opn", opn_block, 0x77, 0,
         {"\t VTLB Entry[1] type: 0x0002 *************************** Mismatch \n"
          "\t\tWARNING: Only Opn value does not match, Perhaps manually modified while burning VBIOS! \n",
          "\tSuccess: Vbios head table compare ............. passed! \n", "compare-------------------------PASS "}},
        {"thm", opn_block + 25, 0x02, 0,
         {"\t\tWARNING: Only The thm flag(0x00000000, 0x00000200) does not match, So there is no need to pay attention!\n",
          "compare-------------------------PASS "}},
        {"byte+5", opn_block + 5, 0x00, 255,
         {"\tERROR: Vbios head table compare ............. Mismatch! \n", "compare-------------------------Mismatch "}},
        {"psp data", 0x20010, 0x5A, 255,
         {"\t PSP data Entry[0] type: 0x0050 *************************** Mismatch \n",
          "\tERROR: PSP DATA compare ................... Mismatch! \n"}},
    };
    const std::string a = file("a.bin", base);
    for (const Case& c : cases) {
        // Each case starts again from an unchanged copy, so only one byte ever differs.
        std::vector<uint8_t> other = base;
        if (c.offset)
            other[c.offset] = c.value;
        const std::string b = file("b.bin", other);
        const RunResult r = kaflash(vh, {"--compare", a, b});
        EXPECT_EQ(r.status, c.status) << c.name << r.out;
        // The header and the segment titles are printed whatever the outcome, including when the
        // files are the same.
        EXPECT_TRUE(contains(r.out, "Orvane Firmware Comparison. Comparing " + a + " with " + b + ": \n"
                                    "\nFiles sign_enc segm compare:   Vbios head table: \n"))
            << r.out;
        for (const std::string& p : c.present)
            EXPECT_TRUE(contains(r.out, p)) << c.name << ": " << p << "\n" << r.out;
    }
    // Sizes differ: nothing is compared.
    const std::string big = file("big.bin", std::string(0x200000, '\xff'));
    const std::string one = file("one.bin", std::string(0x100000, '\xff'));
    const RunResult r = kaflash(vh, {"--compare", one, big});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(testsupport::mask_lines(r.out),
                         "[ERROR]: compare_vbios_files(),N: File length does not match...\n" + one +
                             " size = 1048576; " + big + " size = 2097152\n"))
        << r.out;
}

TEST_F(KaflashTest, ComparePalenFilesByteByByte)
{
    // For this family the compare is byte by byte. It starts at psp_offset and stops at the first
    // byte that differs.
    VirtualHost vh(host({card(PALEN)}));
    sim::VbiosImageSpec spec;
    spec.family = sim::VbiosFamily::palen;
    spec.psp_offset = 0x1000;   // the byte compare starts here
    const std::vector<uint8_t> base = sim::make_vbios_image(spec);
    struct Case {
        size_t offset;
        std::string line;
    };
    const Case cases[] = {
        {0x1234, "addr=0x1234,buf1[1234]=0x%x,buf2[1234]=0x%x\n"},
        {0xBFFFF, "addr=0xbffff,buf1[bffff]=0x%x,buf2[bffff]=0x%x\n"},
    };
    const std::string a = file("a.bin", base);
    for (const Case& c : cases) {
        std::vector<uint8_t> other = base;
        // XOR with 0x5A always changes the byte, whatever its value was.
        other[c.offset] ^= 0x5A;
        char expected[128];
        // c.line is a printf format in which both byte values are still %x. For example, base 0x10
        // becomes 0x4a in other, giving "buf1[1234]=0x10,buf2[1234]=0x4a".
        std::snprintf(expected, sizeof expected, c.line.c_str(), base[c.offset], other[c.offset]);
        const RunResult r = kaflash(vh, {"--compare", a, file("b.bin", other)});
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(contains(testsupport::mask_lines(r.out),
                             "\nFiles First segm compare:  " + std::string(expected) +
                                 "[ERROR]: vbios_compare(),N: compare vbios files failed!!!\n"))
            << r.out;
    }
    // A difference before the PSP data is not looked at; beyond the image neither.
    std::vector<uint8_t> other = base;
    // 0x800 lies before psp_offset 0x1000, so the compare never reaches this change.
    other[0x800] ^= 1;
    // Both files are padded to 1 MiB with 0xFF, so the sizes match and the compare is not refused.
    other.resize(0x100000, 0xFF);
    std::vector<uint8_t> same = base;
    same.resize(0x100000, 0xFF);
    // The case at 0xBFFFF fails, while this change at 0xC0000 passes. Together they show that the
    // compared range ends just before 0xC0000.
    other[0xC0000] = 0;
    const RunResult r = kaflash(vh, {"--compare", file("a1.bin", same), file("b1.bin", other)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "[SUCCESS]: compare vbios files success!\n\nNote: Vbios files compare-------------------------PASS "))
        << r.out;
}

TEST_F(KaflashTest, CompareWithFlash)
{
    const std::string rt = bytes(image_of(sim::VbiosFamily::rt));
    const std::string pn = bytes(image_of(sim::VbiosFamily::palen));
    const std::string grv = bytes(image_of(sim::VbiosFamily::grv));
    // One card per family, each flash holding the image that is then given back as the user file.
    // A match is therefore expected unless a case changes the data.
    VirtualHost vh(host({card(R740), card(PALEN), card(GRV)}));
    load_flash(vh, rt, "0");
    load_flash(vh, pn, "1");
    load_flash(vh, grv, "2");
    struct Case {
        std::string index;
        std::string data;
        int status;
        std::vector<std::string> present;
    };
    std::string pn_changed = pn;
    // Flipping bit 4 at 0x10020 falls inside the byte compare, which reports addr=0x10020.
    pn_changed[0x10020] ^= 0x10;
    std::string grv_df = grv;
    // 0x100010 lies in the DF coefficient segment, which starts at 0x100000 in the GRV image. Only
    // the DF compare fails.
    grv_df[0x100010] ^= 1;
    const Case cases[] = {
        {"0", rt, 0,
         {"----- Compare the vbios file with flash(ZEL adapter 0) ----- \n", " Vbios head table: \n",
          "Note: Vbios file and rom compare PASS\n"}},
        {"1", pn, 0, {"[SUCCESS]: compare vbios files success!\nNote: Vbios file and rom compare PASS\n"}},
        {"1", pn_changed, 255,
         {"addr=0x10020,", "[ERROR]: vbios_compare(),N: compare vbios files failed!!!\n",
          "[WARNING]: Vbios files and rom compare Mismatch!\n"}},
        {"2", grv, 0,
         {"----- Compare the vbios file with ZEL flash(adapter 2) ----- \n", "\e[92mDF coef: \n\e[0m",
          "\tSuccess: DF coef compare ...................... passed! \n", "Note: Vbios file and rom compare PASS\n"}},
        {"2", grv_df, 255, {"\tERROR: DF coef compare ...................... Mismatch! \n"}},
    };
    for (const Case& c : cases) {
        const std::string f = file("user.bin", c.data);
        const RunResult r = kaflash(vh, {"--index", c.index, "--compare", f});
        const std::string out = testsupport::mask_lines(r.out);
        EXPECT_EQ(r.status, c.status) << c.index << out;
        EXPECT_TRUE(contains(out, "Orvane Firmware Comparison. Comparing " + f + " with ZEL flash rom: \n\n")) << out;
        for (const std::string& p : c.present)
            EXPECT_TRUE(contains(out, p)) << p << "\n" << out;
        // The flash is read into temp_rom_vbios_<index>.bin in the working directory, and that
        // file must be gone after both passing and failing runs.
        EXPECT_FALSE(exists(files.path() + "/temp_rom_vbios_" + c.index + ".bin")) << c.index;
    }
}

TEST_F(KaflashTest, CompareTemporaryFileIsNeverFollowed)
{
    // Two cards, so the temporary name for adapter 1 is one that was chosen in advance.
    VirtualHost vh(host({card(R740), card(R740)}));
    const std::vector<uint8_t> image = image_of(sim::VbiosFamily::rt);
    load_flash(vh, bytes(image), "1");
    // A symbolic and a hard link planted under the temporary name of adapter 1.
    const std::string target = file("precious.bin", "keep me");
    const std::string temp = files.path() + "/temp_rom_vbios_1.bin";
    // A symbolic link first, then a hard link. The second link can only be made because the first
    // run removed the file, which is checked below. Otherwise link fails with EEXIST and the
    // ASSERT stops the test.
    for (bool hard : {false, true}) {
        ASSERT_EQ(hard ? link(target.c_str(), temp.c_str()) : symlink(target.c_str(), temp.c_str()), 0);
        const RunResult r = kaflash(vh, {"--index", "1", "--compare", file("user.bin", image)});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "Note: Vbios file and rom compare PASS\n")) << r.out;
        // Neither link may be written through: the target keeps its text.
        EXPECT_EQ(testsupport::read_file(target), "keep me") << (hard ? "hard link" : "symbolic link");
        EXPECT_FALSE(exists(temp));
    }
}

}  // namespace

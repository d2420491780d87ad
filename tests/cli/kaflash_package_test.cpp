// Writing encrypted packages to Palen cards: which image of the package lands
// in the flash, refusals of a wrong flag, and a line that does not decrypt.
#include <cstring>
#include <string>

#include "kaflash_cards.h"

using namespace kaflash_cards;

namespace {

// The ten-byte tag placed here is the only difference between the two packaged images, so reading
// these bytes back from the flash tells which image was written.
constexpr size_t MARK = 0x50000;   // far from every patched header field

// package() runs `zelsim package` with sign.bin as the main image and secure.bin after --first,
// writing pkg.bin into the fixture's file directory; options such as --lines or --prefix are
// appended after those arguments.
class KaflashPackage : public KaflashTest {
protected:
    // The package: the SIGN image (type 2) encrypted, a SECURE image (type 1) plain.
    std::string package(const std::vector<std::string>& options = {})
    {
        // secure is copied from sign before either tag is written, so both images start from the
        // same Palen bytes.
        std::vector<uint8_t> sign = image_of(sim::VbiosFamily::palen), secure = sign;
        std::memcpy(sign.data() + MARK, "SIGN-IMAGE", 10);
        std::memcpy(secure.data() + MARK, "SECURE-IMG", 10);
        std::vector<std::string> args{"package", file("sign.bin", sign), files.path() + "/pkg.bin", "--first",
                                      file("secure.bin", secure)};
        args.insert(args.end(), options.begin(), options.end());
        // A failed package run is recorded, but the path is still returned, so the caller goes on
        // and fails on its own checks.
        const RunResult r = zelsim(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return files.path() + "/pkg.bin";
    }
};

TEST_F(KaflashPackage, ImageTypeChoosesTheImage)
{
    const std::string pkg = package();
    struct Case {
        const char* security;
        std::vector<std::string> extra;
        const char* expected;
    };
    const Case cases[] = {
        {PROTO, {}, "SIGN-IMAGE"},                            // decrypted
        {SECURE, {}, "SECURE-IMG"},                           // first image, no decryption
        {SECURE, {"--SetVbiosType", "2"}, "SIGN-IMAGE"},      // decrypted on request
    };
    for (const Case& c : cases) {
        // The security string of each case goes in as the card's "0x038101c0" member, on a fresh
        // virtual host per case so no flash content carries over from the case before.
        VirtualHost vh(host({card(PALEN, std::string("\"0x038101c0\":\"") + c.security + "\"")}));
        std::vector<std::string> args{"--index", "0", "--update", pkg};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = kaflash(vh, args);
        EXPECT_EQ(r.status, 0) << c.expected << r.out;
        EXPECT_TRUE(contains(r.out, "write verified success!")) << r.out;
        const std::string chip = flash(vh);
        // Stops this case before substr reads past a short dump.
        ASSERT_GE(chip.size(), MARK + 10);
        EXPECT_EQ(chip.substr(MARK, 10), c.expected);
        // The rest of the image arrived whole.
        const std::string image = bytes(image_of(sim::VbiosFamily::palen));
        // Bytes below 0x1000 are not compared, as the write may patch header fields there; the tag
        // itself is skipped, and the rest is checked up to 0xC0000, the part of a Palen image that
        // is written.
        EXPECT_EQ(chip.substr(0x1000, MARK - 0x1000), image.substr(0x1000, MARK - 0x1000)) << c.expected;
        EXPECT_EQ(chip.substr(MARK + 10, 0xC0000 - MARK - 10), image.substr(MARK + 10, 0xC0000 - MARK - 10))
            << c.expected;
    }
}

TEST_F(KaflashPackage, CompareWithFlashDecryptsOnASignChip)
{
    const std::string pkg = package();
    VirtualHost vh(host({card(PALEN, std::string("\"0x038101c0\":\"") + PROTO + "\"")}));
    // The compare needs a flash that already holds the decrypted SIGN image; ASSERT ends the test
    // if that write fails.
    ASSERT_EQ(kaflash(vh, {"--index", "0", "--update", pkg}).status, 0);
    const RunResult r = kaflash(vh, {"--index", "0", "--compare", pkg});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "NOTE: compare with the decrypt vbios file: \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[SUCCESS]: compare vbios files success!\nNote: Vbios file and rom compare PASS\n"))
        << r.out;
    // A wrong flag: the compare stops before reading anything of the package.
    std::string data = testsupport::read_file(pkg);
    data[3] = char(0x25);
    const RunResult bad = kaflash(vh, {"--index", "0", "--compare", file("bad.bin", data)});
    EXPECT_EQ(bad.status, 255);
    EXPECT_TRUE(contains(testsupport::mask_lines(bad.out),
                         "[ERROR]: compare_rom_with_files(),N: vbios file error, please check decrypt flag!\n"))
        << bad.out;
}

TEST_F(KaflashPackage, WrongFlagIsRefusedBeforeAnyLine)
{
    std::string data = testsupport::read_file(package({"--lines", "8"}));
    data[0] = char(0xA4);   // one bit off
    const std::string pkg = file("bad.bin", data);
    VirtualHost vh(host({card(PALEN, std::string("\"0x038101c0\":\"") + PROTO + "\"")}));
    const std::string before = flash(vh);
    const RunResult r = kaflash(vh, {"--index", "0", "--update", pkg});
    EXPECT_EQ(r.status, 255);
    const std::string out = testsupport::mask_lines(r.out);
    // Either refusal is accepted, the flag check in write_file_to_flash or a failure to read the
    // flag; the check below then shows that no line reached decryption.
    EXPECT_TRUE(contains(out, "[ERROR]: write_file_to_flash(),N: vbios file error,please check decrypt flag!!!\n") ||
                contains(out, "get decrypt flag failed"))
        << out;
    EXPECT_FALSE(contains(out, "decrypt failed!!!")) << out;
    EXPECT_EQ(flash(vh), before);
}

TEST_F(KaflashPackage, LineThatDoesNotDecryptFailsTheWrite)
{
    std::string data = testsupport::read_file(package({"--prefix", "0x400", "--lines", "20"}));
    const size_t line3 = 0x10000C + 0x400 + 2 * 173 + 40;
    // The byte at line3 becomes 'Q', or 'R' where it already held 'Q', so the package always
    // changes at that spot.
    data[line3] = data[line3] == 'Q' ? 'R' : 'Q';
    const std::string pkg = file("corrupt.bin", data);
    VirtualHost vh(host({card(PALEN, std::string("\"0x038101c0\":\"") + PROTO + "\"")}));
    const std::string before = flash(vh);
    const RunResult r = kaflash(vh, {"--index", "0", "--update", pkg});
    EXPECT_EQ(r.status, 255);
    const std::string out = testsupport::mask_lines(r.out);
    const std::string retry = "[WARNING]: [adapter 0][0000:03:00.0] Now,we will goto retry!\n";
    size_t retries = 0;
    // Searching again from one past each hit counts every retry warning once; exactly two are
    // expected before the final error.
    for (size_t at = out.find(retry); at != std::string::npos; at = out.find(retry, at + 1))
        ++retries;
    EXPECT_EQ(retries, 2u) << out;
    EXPECT_TRUE(contains(out, "[ERROR]: write_file_to_flash(),N: decrypt failed!!!,ret=-3\n")) << out;
    EXPECT_TRUE(contains(out, "ZEL_0 failed to burn the VBIOS")) << out;
    // Every attempt failed before the erase: the flash is as it was, and the
    // banner says so instead of asking for another burn.
    EXPECT_TRUE(flash(vh) == before);
    // The banner is wrapped in the ANSI codes for red text and for the reset.
    EXPECT_TRUE(contains(out, "\e[31m  [ERROR] ZEL_0 failed to burn the VBIOS before anything was erased; the board's "
                              "VBIOS is unchanged.\e[0m\n"))
        << out;
    // Neither wording meant for a chip left erased may appear, since nothing was erased.
    EXPECT_FALSE(contains(out, "already erased")) << out;
    EXPECT_FALSE(contains(out, "Don't reboot")) << out;
}

}  // namespace

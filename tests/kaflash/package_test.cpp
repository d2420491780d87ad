// Encrypted packages: Base64 lines, RSA blocks, and the bounds of the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kaflash/image/package.h"
#include "testsupport.h"

namespace {

constexpr size_t IMAGE = 0xC0000;

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + seed + (i >> 11));
    return v;
}

// A package of `image` built by the virtual host's package command.
std::vector<uint8_t> package_of(const std::vector<uint8_t>& image, const std::vector<std::string>& options)
{
    testsupport::TempDir dir;
    const std::string in = dir.path() + "/image.bin", out = dir.path() + "/pkg.bin";
    testsupport::write_file(in, std::string(image.begin(), image.end()));
    std::vector<std::string> argv{ZELSIM_BIN, "package", in, out};
    argv.insert(argv.end(), options.begin(), options.end());
    const testsupport::RunResult r = testsupport::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string s = testsupport::read_file(out);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}

TEST(Package, Base64Decode)
{
    struct Case {
        const char* text;
        int result;
        std::string bytes;
    };
    const Case cases[] = {
        {"QUJD", 3, "ABC"}, {"QUI=", 2, "AB"}, {"QQ==", 1, "A"}, {"QUJD\r", 3, "ABC"},
        {"QUJ", -1, ""},    {"QU!D", -1, ""},  {"", -1, ""},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        std::memset(out, 0x55, sizeof out);
        const int n = base64_decode(c.text, int(std::strlen(c.text)), out, sizeof out);
        EXPECT_EQ(n, c.result) << c.text;
        if (n >= 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.bytes) << c.text;
            EXPECT_EQ(out[n], 0) << c.text;
        }
    }
    uint8_t out[4];
    EXPECT_EQ(base64_decode(nullptr, 4, out, sizeof out), -1);
    EXPECT_EQ(base64_decode("QUJD", 4, nullptr, 0), -1);
}

TEST(Package, KeyThatCannotBeRead)
{
    uint8_t cipher[128] = {}, out[128];
    int n = 0;
    EXPECT_EQ(drv_decrypt(cipher, 128, out, sizeof out, &n, nullptr), -1);
    EXPECT_EQ(drv_decrypt(cipher, 128, out, sizeof out, &n, "-----BEGIN RSA PRIVATE KEY-----\nnope\n"), -2);
    // The program's own key reads; a block of zeros is not a PKCS #1 block.
    EXPECT_EQ(drv_decrypt(cipher, 128, out, sizeof out, &n, package_key_pem), -3);
}

TEST(Package, DecryptsPrefixLinesAndRemainder)
{
    const std::vector<uint8_t> image = pattern(IMAGE, 3);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--prefix", "100", "--lines", "40"}, std::vector<std::string>{}}) {
        const std::vector<uint8_t> pkg = package_of(image, options);
        std::vector<uint8_t> out(IMAGE, 0);
        EXPECT_EQ(decrypt_package_image(pkg, out, "test"), 0);
        EXPECT_TRUE(out == image) << (options.empty() ? "full package" : "40 lines");
    }
}

TEST(Package, NothingIsWrittenPastTheImage)
{
    const std::vector<uint8_t> image = pattern(IMAGE, 9);
    const std::vector<uint8_t> pkg = package_of(image, {"--prefix", "0", "--lines", "3"});
    struct Case {
        uint32_t prefix;
        int result;
    };
    // A prefix longer than the image, and one that leaves no room for the lines.
    const Case cases[] = {{uint32_t(IMAGE) + 1, -1}, {uint32_t(IMAGE) - 50, -3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = pkg;
        put32(bad, 4, c.prefix);
        std::vector<uint8_t> buffer(IMAGE + 4096, 0xEE);
        testing::internal::CaptureStdout();
        const int r = decrypt_package_image(bad, std::span<uint8_t>(buffer.data(), IMAGE), "test");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.prefix;
        for (size_t i = IMAGE; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << "written past the image at " << i;
        if (c.result == -3) {
            EXPECT_NE(out.find("decrypt failed!!!,ret=-3"), std::string::npos) << out;
        }
    }
}

TEST(Package, CorruptedOrMissingLines)
{
    const std::vector<uint8_t> image = pattern(IMAGE, 5);
    std::vector<uint8_t> pkg = package_of(image, {"--prefix", "0", "--lines", "4"});
    // More lines announced than present: the remainder comes from where they ended.
    {
        std::vector<uint8_t> more = pkg;
        put32(more, 8, 1000);
        std::vector<uint8_t> out(IMAGE, 0);
        testing::internal::CaptureStdout();
        const int r = decrypt_package_image(more, out, "test");
        const std::string text = testing::internal::GetCapturedStdout();
        // The remainder's bytes are no Base64 line: the read stops with a failure.
        EXPECT_EQ(r, -3) << text;
    }
    // One character of the second line changed: the line does not decrypt.
    const size_t line2 = PACKAGE_SIGN_IMAGE + 173 + 10;
    pkg[line2] = pkg[line2] == 'A' ? 'B' : 'A';
    std::vector<uint8_t> out(IMAGE, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(decrypt_package_image(pkg, out, "write_file_to_flash"), -3);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("rsa private decrypt failed! inputlen=128,output_len=-1"), std::string::npos) << text;
    EXPECT_NE(text.find("write_file_to_flash(),"), std::string::npos) << text;
}

}  // namespace

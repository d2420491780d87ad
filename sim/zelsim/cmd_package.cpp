// `zelsim package IMAGE OUT [options]`: build an encrypted image package as the
// flash program takes it for Palen cards: header (0xA5A5A5A5, prefix length P,
// line count N), the type-1 image plain in the first MiB, then the type-2 image
// as P plain bytes, N lines of one RSA block (PKCS #1 v1.5) in Base64 each, and
// the plain remainder. Encrypted with the public half of the build's package key
// (or --key), so the flash program of the same build can decrypt it.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelsim/commands.h"

extern const char* const package_public_key_pem;

namespace sim {
namespace {

constexpr const char* USAGE =
    "usage: zelsim package IMAGE OUT [--first FILE] [--prefix BYTES] [--lines N] [--key PUBLIC.pem]\n"
    "  IMAGE: the type-2 (SIGN) image, encrypted; --first: the plain type-1 image (default IMAGE)\n";

constexpr size_t IMAGE_LENGTH = 0xC0000;
constexpr size_t FIRST_REGION = 0x100000;
constexpr size_t PLAIN_BLOCK = 117;       // RSA-1024 with PKCS #1 v1.5 padding
constexpr size_t MIN_PACKAGE = 0x201000;  // longer than a combined file

bool read_file(const char* path, std::vector<uint8_t>* out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

int fail(const char* what)
{
    fprintf(stderr, "zelsim package: %s\n", what);
    return 1;
}

}  // namespace

int run_package(int argc, char** argv)
{
    if (argc < 3) {
        fputs(USAGE, stderr);
        return 2;
    }
    const char* first_path = argv[1];
    const char* key_path = nullptr;
    long prefix = 0, lines = -1;
    for (int i = 3; i < argc; ++i) {
        const char* val = i + 1 < argc ? argv[i + 1] : nullptr;
        char* end = nullptr;
        if (!val) {
            fputs(USAGE, stderr);
            return 2;
        }
        if (!strcmp(argv[i], "--first")) {
            first_path = val;
        } else if (!strcmp(argv[i], "--key")) {
            key_path = val;
        } else if (!strcmp(argv[i], "--prefix")) {
            prefix = strtol(val, &end, 0);
            if (*end || prefix < 0 || size_t(prefix) > IMAGE_LENGTH)
                return fail("bad --prefix");
        } else if (!strcmp(argv[i], "--lines")) {
            lines = strtol(val, &end, 0);
            if (*end || lines < 0)
                return fail("bad --lines");
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
        ++i;
    }
    std::vector<uint8_t> image, first;
    if (!read_file(argv[1], &image) || !read_file(first_path, &first))
        return fail("cannot read the image");
    image.resize(IMAGE_LENGTH, 0xFF);
    first.resize(FIRST_REGION, 0xFF);
    const size_t max_lines = (IMAGE_LENGTH - size_t(prefix)) / PLAIN_BLOCK;
    if (lines < 0)
        lines = long(max_lines);
    if (size_t(lines) > max_lines)
        return fail("more lines than the image fills");

    BIO* bio = key_path ? BIO_new_file(key_path, "r") : BIO_new_mem_buf(package_public_key_pem, -1);
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    if (!ctx || EVP_PKEY_encrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(key);
        return fail("cannot use the public key");
    }

    std::vector<uint8_t> out;
    put32(out, 0xA5A5A5A5);
    put32(out, uint32_t(prefix));
    put32(out, uint32_t(lines));
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), image.begin(), image.begin() + prefix);
    size_t at = size_t(prefix);
    int status = 0;
    for (long l = 0; l < lines; ++l, at += PLAIN_BLOCK) {
        unsigned char cipher[512];
        size_t n = sizeof cipher;
        unsigned char text[700];
        if (EVP_PKEY_encrypt(ctx, cipher, &n, image.data() + at, PLAIN_BLOCK) <= 0) {
            status = fail("encryption failed");
            break;
        }
        const int t = EVP_EncodeBlock(text, cipher, int(n));
        out.insert(out.end(), text, text + t);
        out.push_back('\n');
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (status)
        return status;
    out.insert(out.end(), image.begin() + long(at), image.end());
    if (out.size() < MIN_PACKAGE)
        out.resize(MIN_PACKAGE, 0);
    FILE* f = fopen(argv[2], "wb");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}

}  // namespace sim

// Decrypting a full encrypted package: a 768 KiB type-2 image in 117-byte RSA-1024
// blocks (about 6700 lines), as a Palen write or compare does. Reports the time
// per package and lines per second; the target is under 1 s per package.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kaflash/image/package.h"

extern const char* const package_public_key_pem;

namespace {

constexpr size_t IMAGE = 0xC0000;
constexpr size_t BLOCK = PACKAGE_PLAIN_MAX;

// The package of a patterned image, every block encrypted with the build's public key.
std::vector<uint8_t> make_package(size_t* lines)
{
    std::vector<uint8_t> image(IMAGE);
    for (size_t i = 0; i < IMAGE; ++i)
        image[i] = uint8_t(i * 7 + (i >> 10));
    *lines = IMAGE / BLOCK;
    std::vector<uint8_t> pkg(PACKAGE_SIGN_IMAGE, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            pkg[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 0xA5A5A5A5);
    put32(4, 0);
    put32(8, uint32_t(*lines));
    BIO* bio = BIO_new_mem_buf(package_public_key_pem, -1);
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    if (!ctx || EVP_PKEY_encrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0)
        throw std::runtime_error("public key");
    for (size_t l = 0; l < *lines; ++l) {
        unsigned char cipher[512], text[700];
        size_t n = sizeof cipher;
        if (EVP_PKEY_encrypt(ctx, cipher, &n, image.data() + l * BLOCK, BLOCK) <= 0)
            throw std::runtime_error("encrypt");
        const int t = EVP_EncodeBlock(text, cipher, int(n));
        pkg.insert(pkg.end(), text, text + t);
        pkg.push_back('\n');
    }
    pkg.insert(pkg.end(), image.begin() + long(*lines * BLOCK), image.end());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return pkg;
}

void BM_DecryptFullPackage(benchmark::State& state)
{
    size_t lines = 0;
    const std::vector<uint8_t> pkg = make_package(&lines);
    std::vector<uint8_t> out(IMAGE);
    for (auto _ : state) {
        if (decrypt_package_image(pkg, out, "bench") != 0)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["lines"] = double(lines);
    // Lines per second: its inverse is the time per line.
    state.counters["lines_per_s"] =
        benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecryptFullPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

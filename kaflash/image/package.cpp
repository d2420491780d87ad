// Decryption of encrypted image packages with OpenSSL's EVP interface.
#include "kaflash/image/package.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "log.h"
#include "vbios_image.h"

namespace {

// Never ask for a pass phrase: the key is a constant of the program.
int no_pass_phrase(char*, int, int, void*) { return 0; }

// The parsed key and its decryption context, kept for the run: a full package
// has thousands of lines and parsing the PEM text for each would dominate.
struct package_key_state {
    bool loaded = false;
    const char* text = nullptr;
    int status = 0;   // 0 ready, -1 / -2 as drv_decrypt
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;

    ~package_key_state() { release(); }
    void release()
    {
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(key);
        ctx = nullptr;
        key = nullptr;
    }
};

package_key_state key_state;

int load_key(const char* key_text)
{
    if (key_state.loaded && key_state.text == key_text)
        return key_state.status;
    key_state.release();
    key_state.loaded = true;
    key_state.text = key_text;
    BIO* bio = key_text ? BIO_new_mem_buf(key_text, -1) : nullptr;
    if (!bio) {
        LOG_ERROR_AS("drv_decrypt", "BIO new mem buf failed!!\n");
        return key_state.status = -1;
    }
    key_state.key = PEM_read_bio_PrivateKey(bio, nullptr, no_pass_phrase, nullptr);
    BIO_free(bio);
    if (key_state.key)
        key_state.ctx = EVP_PKEY_CTX_new(key_state.key, nullptr);
    if (!key_state.ctx || EVP_PKEY_decrypt_init(key_state.ctx) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(key_state.ctx, RSA_PKCS1_PADDING) <= 0) {
        key_state.release();
        LOG_ERROR_AS("drv_decrypt", "pem read bio rsa privatekey failed!\n");
        return key_state.status = -2;
    }
    // Newer OpenSSL answers a bad PKCS #1 block with random bytes instead of an
    // error; a corrupted package line must fail, so ask for the error (older
    // versions do not know the setting and always report it).
    EVP_PKEY_CTX_ctrl_str(key_state.ctx, "rsa_pkcs1_implicit_rejection", "0");
    return key_state.status = 0;
}

uint32_t le32(std::span<const uint8_t> file, uint64_t offset)
{
    uint32_t v = 0;
    image_le32(file, offset, &v);
    return v;
}

}  // namespace

int base64_decode(const char* text, int length, uint8_t* out, size_t out_size)
{
    if (!text || !out || length < 0)
        return -1;
    // Trailing white space is not part of the text (a line end, a CR).
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    if (length == 0 || length % 4 != 0 || size_t(length) / 4 * 3 + 1 > out_size)
        return -1;
    const int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text), length);
    if (n < 0)
        return -1;
    // EVP_DecodeBlock counts the padding as zero bytes.
    int pad = 0;
    if (text[length - 1] == '=')
        ++pad;
    if (length >= 2 && text[length - 2] == '=')
        ++pad;
    out[n - pad] = 0;
    return n - pad;
}

int drv_decrypt(const uint8_t* cipher, int cipher_len, uint8_t* out, size_t out_size, int* plain_len,
                const char* key_text)
{
    const int k = load_key(key_text);
    if (k != 0)
        return k;
    size_t n = out_size;
    if (cipher_len <= 0 || EVP_PKEY_decrypt(key_state.ctx, out, &n, cipher, size_t(cipher_len)) <= 0) {
        LOG_ERROR_AS("drv_decrypt", "rsa private decrypt failed! inputlen=%d,output_len=%d\n", cipher_len, -1);
        return -3;
    }
    *plain_len = int(n);
    return 0;
}

int decrypt_package_image(std::span<const uint8_t> file, std::span<uint8_t> image, const char* func)
{
    const uint32_t prefix = le32(file, 4);
    const uint32_t lines = le32(file, 8);
    if (prefix > image.size()) {
        log_error_at(func, __LINE__, "package prefix of %u bytes is longer than the image (%zu bytes)\n", prefix,
                     image.size());
        return -1;
    }
    size_t pos = PACKAGE_SIGN_IMAGE;
    const size_t prefix_avail = pos < file.size() ? file.size() - pos : 0;
    const size_t prefix_n = prefix < prefix_avail ? prefix : prefix_avail;
    if (prefix_n)
        std::memcpy(image.data(), file.data() + pos, prefix_n);
    pos += prefix_n;

    size_t placed = prefix;
    for (uint32_t line = 0; line < lines && pos < file.size(); ++line) {
        // One line as a 200-byte line buffer takes it: up to 199 characters,
        // through its line end.
        size_t len = 0;
        while (len < PACKAGE_LINE_BUFFER - 1 && pos + len < file.size()) {
            if (file[pos + len++] == '\n')
                break;
        }
        const char* text = reinterpret_cast<const char*>(file.data() + pos);
        pos += len;
        uint8_t block[PACKAGE_DECODED_BUFFER] = {};
        uint8_t plain[PACKAGE_DECODED_BUFFER];
        int plain_len = 0;
        // The last character is the line end and not part of the text.
        const int decoded = base64_decode(text, int(len) - 1, block, sizeof block);
        int r = decoded < 0 ? -3 : drv_decrypt(block, decoded, plain, sizeof plain, &plain_len, package_key_pem);
        if (r == 0 && placed + size_t(plain_len) > image.size()) {
            log_error_at(func, __LINE__, "package line %u decrypts past the end of the image\n", line + 1);
            r = -3;
        }
        if (r != 0) {
            log_error_at(func, __LINE__, "decrypt failed!!!,ret=%d\n", r);
            return r;
        }
        std::memcpy(image.data() + placed, plain, size_t(plain_len));
        placed += size_t(plain_len);
    }
    // The plain remainder follows the last line; a file that ends early gives less.
    const size_t rest = image.size() - placed;
    const size_t avail = pos < file.size() ? file.size() - pos : 0;
    const size_t n = rest < avail ? rest : avail;
    if (n)
        std::memcpy(image.data() + placed, file.data() + pos, n);
    return 0;
}

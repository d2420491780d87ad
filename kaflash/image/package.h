// Encrypted image packages (Palen): after the 12-byte header and the plain
// type-1 image, the type-2 image as a plain prefix, text lines that each carry
// one RSA block in Base64, and a plain remainder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint32_t PACKAGE_HEADER_SIZE = 12;          // flag, prefix length P, line count N
constexpr uint32_t PACKAGE_SIGN_IMAGE = 0x10000C;     // the type-2 image's prefix starts here
constexpr size_t PACKAGE_LINE_BUFFER = 200;           // a line holds at most 199 characters
constexpr size_t PACKAGE_DECODED_BUFFER = 192;
constexpr size_t PACKAGE_PLAIN_MAX = 117;             // RSA-1024 with PKCS #1 v1.5 padding

// The PEM text of the package key built into the program.
extern const char* const package_key_pem;

// Base64 text to bytes (out: at least length / 4 * 3 + 1 bytes, zero-terminated).
// The number of bytes, or -1 when an argument is missing or the text is not Base64.
int base64_decode(const char* text, int length, uint8_t* out, size_t out_size);

// RSA PKCS #1 v1.5 decryption of one block with a PEM private key. The key text
// is parsed once and kept for the run. 0; -1 the key text cannot be opened; -2
// the key cannot be read; -3 the decryption failed.
int drv_decrypt(const uint8_t* cipher, int cipher_len, uint8_t* out, size_t out_size, int* plain_len,
                const char* key_text);

// Assembles the type-2 image of a package (flag already checked) into `image`,
// whose size is the image length. Nothing is written past it: a package whose
// lines decode to more than the image holds is refused. `func` names the caller
// in the error lines. 0, or the negative result after the error line.
int decrypt_package_image(std::span<const uint8_t> file, std::span<uint8_t> image, const char* func);

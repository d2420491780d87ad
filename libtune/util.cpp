/*
 * Helpers for delays, for making card text printable, for counting and cutting at separators in
 * argument strings, and for writing integers as text. Each function stands alone and keeps no
 * state.
 */
#include "util.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

void delay_ms(unsigned ms) { plat::get().sleep_ms(ms); }
void delay_us(unsigned us) { plat::get().sleep_us(us); }

std::string printable_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The backslash is doubled so that a literal backslash in the input cannot be mistaken for
        // a "\xHH" escape in the output; byte 0x07 becomes "\x07".
        if (u == '\\') {
            out += "\\\\";
        } else if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[5];
            // hex holds "\x", two digits and the terminator.
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

int comma_count(const char* text)
{
    int n = 0;
    for (; text && *text; ++text)
        n += *text == ',';
    return n;
}

void cut_at_eq(char* text)
{
    if (char* eq = text ? std::strchr(text, '=') : nullptr)
        *eq = '\0';
}

char* num_to_text(long value, char* out, int base)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char tmp[72];
    int n = 0;
    bool neg = value < 0 && base == 10;
    // Negating in unsigned arithmetic also handles the most negative long without overflow; -255
    // gives "-255" and 255 in base 16 gives "FF".
    unsigned long v = neg ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    if (base != 10 && base != 16)
        base = 10;
    // The digits come out least significant first and are reversed below. The do-while writes "0"
    // for a zero value.
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v);
    char* p = out;
    if (neg)
        *p++ = '-';
    while (n)
        *p++ = tmp[--n];
    *p = '\0';
    return out;
}

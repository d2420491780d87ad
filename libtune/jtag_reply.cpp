// Reply checks of the JTAG back-end: a reply is taken only when it answers the
// command that was sent, and a read's value only when it is a whole number.
#include "jtag_reply.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view PROMPT = "> ";
constexpr size_t MAX_HEX_DIGITS = 8;
// The message text in jtag_reply_problem names 255 literally, so it must change together with this
// constant.
static_assert(JTAG_REPLY_MAX == 255, "the overlong message names the limit");

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks, an optional "0x", one to eight hexadecimal digits, blanks; nothing else.
bool parse_hex32(std::string_view text, uint32_t& out)
{
    // For " 0x1F\r\n": the space and "0x" are skipped, the digits give 0x1F, and the trailing
    // blanks are skipped, so the result is true.
    size_t i = 0;
    while (i < text.size() && blank(text[i]))
        ++i;
    if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    uint32_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && hex_digit(text[i]) >= 0; ++i, ++digits) {
        // A ninth digit fails even when it is a leading zero, so "000000001" is rejected.
        if (digits == MAX_HEX_DIGITS)
            return false;
        v = v << 4 | static_cast<uint32_t>(hex_digit(text[i]));
    }
    // "0x" or blanks alone carry no digits and are rejected.
    if (digits == 0)
        return false;
    while (i < text.size() && blank(text[i]))
        ++i;
    if (i != text.size())
        return false;
    out = v;
    return true;
}

}  // namespace

jtag_reply_check jtag_parse_reply(const char* reply, size_t len, const char* command,
                                  jtag_reply_kind kind, uint32_t* value)
{
    std::string_view r(reply, len);
    const bool overlong = len > JTAG_REPLY_MAX;
    // Only set-up replies may be cut, and then the prompt is not stripped, because the kept bytes
    // need not end with it.
    if (overlong && kind != jtag_reply_kind::setup)
        return jtag_reply_check::overlong;
    if (!overlong && r.ends_with(PROMPT))
        r.remove_suffix(PROMPT.size());

    // The first NUL ends the echo, which must equal the command exactly: no extra blanks and no
    // line end.
    const size_t nul = r.find('\0');
    if (nul == std::string_view::npos)
        return jtag_reply_check::no_echo;
    if (r.substr(0, nul) != std::string_view(command))
        return jtag_reply_check::wrong_echo;
    // Set-up and write replies are accepted once the echo matches, and their text is ignored.
    if (kind != jtag_reply_kind::read)
        return jtag_reply_check::ok;

    uint32_t v = 0;
    // Only the text between the NUL and the stripped prompt is parsed, and *value is written only
    // on success.
    if (!parse_hex32(r.substr(nul + 1), v))
        return jtag_reply_check::not_a_number;
    *value = v;
    return jtag_reply_check::ok;
}

const char* jtag_reply_problem(jtag_reply_check check)
{
    switch (check) {
    case jtag_reply_check::ok:
        return "is fine";
    case jtag_reply_check::overlong:
        return "is longer than 255 characters";
    case jtag_reply_check::no_echo:
        return "carries no echo of its command";
    case jtag_reply_check::wrong_echo:
        return "echoes another command";
    case jtag_reply_check::not_a_number:
        return "carries no hexadecimal 32-bit value";
    }
    // Reached only by a value outside the listed enumerators.
    return "is not understood";
}

std::string jtag_printable(const char* text, size_t len, size_t max)
{
    std::string out;
    const size_t n = len < max ? len : max;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash and the double quote are escaped too, because callers print the result
        // between double quotes.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    // Three dots mark text that was cut at max.
    if (len > max)
        out += "...";
    return out;
}

// The JTAG console's replies, checked against their command. Input: one byte
// choosing the kind of command, the command line up to a NUL, then the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jtag_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto kind = static_cast<jtag_reply_kind>(data[0] % 3);
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t rest_len = size - 1;
    const void* nul = std::memchr(rest, 0, rest_len);
    if (!nul)
        return 0;
    const std::string command(rest);
    const char* reply = static_cast<const char*>(nul) + 1;
    const size_t reply_len = rest_len - command.size() - 1;
    // The reply in a buffer of its own size, so a read beyond it is seen.
    char* copy = static_cast<char*>(std::malloc(reply_len ? reply_len : 1));
    std::memcpy(copy, reply, reply_len);
    uint32_t value = 0xA5A5A5A5;
    const jtag_reply_check check = jtag_parse_reply(copy, reply_len, command.c_str(), kind, &value);
    if (check != jtag_reply_check::ok) {
        if (value != 0xA5A5A5A5)
            std::abort();  // a rejected reply must not deliver a value
        if (!jtag_reply_problem(check))
            std::abort();
    }
    const std::string shown = jtag_printable(copy, reply_len);
    for (const char c : shown)
        if (c < 0x20 || c > 0x7E)
            std::abort();  // escaped text reaches the terminal
    std::free(copy);
    return 0;
}

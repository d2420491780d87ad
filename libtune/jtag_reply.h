// Checks one reply of the JTAG probe console against the command it should
// answer. A reply is the console's echo of the command line, a NUL, the reply text
// and the prompt "> ". Kept free of any connection state so that it can be driven
// with arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest reply an access accepts, prompt included (the reply buffer holds 256
// characters with its terminator).
constexpr size_t JTAG_REPLY_MAX = 255;

enum class jtag_reply_kind {
    setup,  // set-up command: the echo must match, the text is console output of any length
    write,  // write_smn: the echo must match, the text is not used
    read,   // read_smn: the echo must match, the text must be one hexadecimal number
};

enum class jtag_reply_check {
    ok,
    overlong,      // longer than JTAG_REPLY_MAX
    no_echo,       // no NUL ends an echo
    wrong_echo,    // the echo is not the command line
    not_a_number,  // a read's text is not one hexadecimal number of at most 32 bits
};

// `reply` holds the received bytes up to and including the prompt (a caller may
// cut a long reply after JTAG_REPLY_MAX + 1 bytes); `command` is the command line
// without its line end. For a read, the value is stored in *value on success;
// *value is left alone otherwise.
jtag_reply_check jtag_parse_reply(const char* reply, size_t len, const char* command,
                                  jtag_reply_kind kind, uint32_t* value);

// What went wrong, for an error line: "is longer than 255 characters", ...
const char* jtag_reply_problem(jtag_reply_check check);

// Up to `max` bytes of console text for an error line, with every byte that is
// not printable ASCII (and the backslash and double quote) escaped as \xHH.
std::string jtag_printable(const char* text, size_t len, size_t max = 64);

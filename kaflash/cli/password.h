// Password prompts: echo off on a terminal, a fixed-size buffer, the terminal's
// echo restored on every way out (also when a signal ends the program).
#pragma once

#include <cstddef>
#include <string>

constexpr const char* ADMIN_PASSWORD = "kzv947;";
constexpr size_t ADMIN_READ_MAX = 9;
constexpr const char* OPN_PASSWORD = "morvel;580";
constexpr size_t OPN_READ_MAX = 10;

// Writes a password prompt: to standard output as always, to standard error in
// JSON mode (standard output carries only the JSON lines then).
void password_prompt(const char* text);

// Reads one password of at most `limit` characters from standard input (the line
// end is kept when it fits). Stops at a line end, at the limit or at end of input.
std::string read_password(size_t limit);

// Puts the terminal's echo back if a prompt had turned it off.
void restore_terminal_echo();

// True when the typed text begins with the password.
bool password_accepted(const std::string& typed, const char* password);

// Colour codes and the NO_COLOR convention. The colour codes are part of the text
// output, also on a pipe; a user who sets NO_COLOR to a non-empty value gets the same
// text without them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// True when NO_COLOR is set to a non-empty value.
bool no_color_requested();

// Removes SGR sequences ("\e[" digits and ";" then "m") from text as it passes,
// also when a sequence is split between two writes.
class sgr_stripper {
public:
    // Appends what of `in` is not colour to `out`.
    void feed(std::string_view in, std::string& out);
    // What is held back at the end (an unfinished sequence is not colour).
    void flush(std::string& out);

private:
    std::string pending_;   // "\e", "\e[" and digits seen so far
};

// `text` without its colour codes.
std::string strip_colour(std::string_view text);

// With NO_COLOR requested, makes standard output a stream that drops colour codes
// on their way to the same descriptor. Call before anything is written.
void install_no_color_filter();

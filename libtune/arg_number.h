// Numbers in command arguments, read strictly: the whole text is the number, so
// "5zz", "abc" or "" never pass for 5 or 0. One reader for every command that acts
// on a number it was given.
#pragma once

#include <cstdint>

enum class number_base : uint8_t {
    decimal,        // optional leading '-'
    hex,            // optional "0x"/"0X" prefix, no sign
    hex_after_0x,   // hexadecimal after "0x", decimal otherwise
};

enum class number_status : uint8_t { ok, no_digits, trailing_text, out_of_range };

struct number_result {
    number_status status;
    // The value of the leading digits (0 when there are none; saturated at the
    // limits of int64_t when out of range), so a refusal can show what was read.
    int64_t value;
    bool ok() const { return status == number_status::ok; }
};

number_result parse_number(const char* text, number_base base);

// True when text is wholly a number of that base within [min, max].
bool parse_number_in(const char* text, number_base base, int64_t min, int64_t max, int64_t* value);

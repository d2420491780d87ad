// Whole-text number reading for command arguments.
#include "arg_number.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace {

// Parses [first, last) in radix into a number_result; a leading '-' is taken only when
// negative_allowed.
number_result read_digits(const char* first, const char* last, int radix, bool negative_allowed)
{
    // An empty range is not read here, so "" falls to no_digits below.
    const bool negative = negative_allowed && first != last && *first == '-';
    const char* digits = negative ? first + 1 : first;
    // from_chars would take the sign itself; it is handled here so that "--5" and
    // "-" are refused and a hex text never carries one.
    if (digits == last || *digits == '-' || *digits == '+')
        return {number_status::no_digits, 0};
    uint64_t magnitude = 0;
    // The magnitude goes into uint64_t, so the sign is applied afterwards.
    const auto [end, ec] = std::from_chars(digits, last, magnitude, radix);
    if (end == digits)
        return {number_status::no_digits, 0};
    // A negative number may reach one more than INT64_MAX: "-9223372036854775808" has magnitude
    // 2^63 and still fits.
    constexpr uint64_t max_positive = uint64_t(std::numeric_limits<int64_t>::max());
    const bool too_big = ec == std::errc::result_out_of_range ||
                         magnitude > (negative ? max_positive + 1 : max_positive);
    // Overflow saturates to INT64_MIN or INT64_MAX, so a caller can show the range that was
    // exceeded.
    if (too_big)
        return {number_status::out_of_range, negative ? std::numeric_limits<int64_t>::min()
                                                      : std::numeric_limits<int64_t>::max()};
    // Unsigned negation wraps: magnitude 5 gives 2^64 - 5, which converts to -5, and 2^63 converts
    // to INT64_MIN.
    const int64_t value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    // "5zz" reads as trailing_text with value 5.
    return {end == last ? number_status::ok : number_status::trailing_text, value};
}

bool has_0x(const char* text, bool either_case)
{
    // text[1] is read only after text[0] is '0', so it is at worst the terminating NUL.
    return text[0] == '0' && (text[1] == 'x' || (either_case && text[1] == 'X'));
}

}  // namespace

number_result parse_number(const char* text, number_base base)
{
    if (!text)
        return {number_status::no_digits, 0};
    const char* last = text + std::strlen(text);
    switch (base) {
    case number_base::decimal:
        return read_digits(text, last, 10, true);
    case number_base::hex:
        // "0x1F" and "1F" both give 31; "0x" alone leaves nothing to read and gives no_digits.
        return read_digits(has_0x(text, true) ? text + 2 : text, last, 16, false);
    case number_base::hex_after_0x:
        // Only lower-case "0x" switches to hex here: "0X10" is read as decimal, stops at 'X', and
        // gives trailing_text with value 0.
        if (has_0x(text, false))
            return read_digits(text + 2, last, 16, false);
        return read_digits(text, last, 10, true);
    }
    // Reached only for a number_base value outside the listed enumerators.
    return {number_status::no_digits, 0};
}

bool parse_number_in(const char* text, number_base base, int64_t min, int64_t max, int64_t* value)
{
    const number_result r = parse_number(text, base);
    // Any status other than ok refuses, trailing text or overflow included; *value is written only
    // on success.
    if (!r.ok() || r.value < min || r.value > max)
        return false;
    *value = r.value;
    return true;
}

// Strict reading of numbers given on the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "arg_number.h"

namespace {

constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

TEST(ArgNumber, WholeTextOrNothing)
{
    using B = number_base;
    using S = number_status;
    struct Case {
        const char* text;
        number_base base;
        number_status status;
        int64_t value;
    };
    const Case cases[] = {
        {"175", B::decimal, S::ok, 175},
        {"-20", B::decimal, S::ok, -20},
        {"50x", B::decimal, S::trailing_text, 50},
        {"", B::decimal, S::no_digits, 0},
        {"-", B::decimal, S::no_digits, 0},
        {"--5", B::decimal, S::no_digits, 0},
        {"+5", B::decimal, S::no_digits, 0},
        {" 5", B::decimal, S::no_digits, 0},
        {"5 ", B::decimal, S::trailing_text, 5},
        {"abc", B::decimal, S::no_digits, 0},
        {"99999999999999999999", B::decimal, S::out_of_range, MAX},
        {"-99999999999999999999", B::decimal, S::out_of_range, MIN},
        {"-9223372036854775808", B::decimal, S::ok, MIN},
        {"5", B::hex, S::ok, 5},
        {"105", B::hex, S::ok, 0x105},
        {"5zz", B::hex, S::trailing_text, 5},
        {"0x1F", B::hex, S::ok, 0x1F},
        {"0X1f", B::hex, S::ok, 0x1F},
        {"0x", B::hex, S::no_digits, 0},
        {"-1", B::hex, S::no_digits, 0},
        {"0x-1", B::hex, S::no_digits, 0},
        {"ffffffffffffffff", B::hex, S::out_of_range, MAX},
        {"0x80", B::hex_after_0x, S::ok, 128},
        {"80", B::hex_after_0x, S::ok, 80},
        {"-1", B::hex_after_0x, S::ok, -1},
        {"0x1g", B::hex_after_0x, S::trailing_text, 1},
        {"0X80", B::hex_after_0x, S::trailing_text, 0},
        {"abc", B::hex_after_0x, S::no_digits, 0},
    };
    for (const Case& c : cases) {
        const number_result r = parse_number(c.text, c.base);
        EXPECT_EQ(int(r.status), int(c.status)) << "'" << c.text << "' base " << int(c.base);
        EXPECT_EQ(r.value, c.value) << "'" << c.text << "' base " << int(c.base);
    }
    EXPECT_EQ(int(parse_number(nullptr, B::decimal).status), int(S::no_digits));
}

TEST(ArgNumber, WithinLimits)
{
    int64_t v = -1;
    EXPECT_TRUE(parse_number_in("ff", number_base::hex, 0, 0xFF, &v));
    EXPECT_EQ(v, 0xFF);
    v = -1;
    EXPECT_FALSE(parse_number_in("100", number_base::hex, 0, 0xFF, &v));
    EXPECT_FALSE(parse_number_in("1x", number_base::hex, 0, 0xFF, &v));
    EXPECT_FALSE(parse_number_in("-1", number_base::decimal, 0, 10, &v));
    EXPECT_EQ(v, -1);  // untouched when refused
}

}  // namespace

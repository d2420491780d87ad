// Serial ID text from the 64-bit fuse value.
#include <gtest/gtest.h>

#include <string>

#include "zeltune/sid/serial_id.h"

namespace {

constexpr uint64_t P7 = 94931877133ull;  // 37^7

uint64_t value(uint64_t lot, uint32_t wafer, uint32_t x, uint32_t y, uint32_t fab)
{
    return lot << 22 | uint64_t(wafer) << 17 | uint64_t(x) << 11 | uint64_t(y) << 5 | fab;
}

std::string text_of(uint64_t v)
{
    char out[65];
    return serial_id_format(serial_id_decode(v), out);
}

TEST(SerialId, Text)
{
    struct Case {
        uint64_t v;
        const char* text;
    };
    const Case cases[] = {
        {0, "        00000000"},
        // Lot digits, most significant first: 1 is "A", 26 "Z", 27 "0", 36 "9".
        {value(1 * P7, 0, 0, 0, 0), "A       00000000"},
        {value(27 * P7 / 37 + 36, 0, 0, 0, 0), " 0     900000000"},
        {value(26, 0, 0, 0, 0), "       Z00000000"},
        {value(27, 0, 0, 0, 0), "       000000000"},
        {value(36, 0, 0, 0, 0), "       900000000"},
        // The largest lot: the leading digit goes past 36 and continues with value + 21.
        {~0ull, "CLEW491Z31636331"},
        // Fields at their widths: wafer 5 bits, X and Y 6, fab 5.
        {value(0, 31, 0, 0, 0), "        31000000"},
        {value(0, 0, 63, 0, 0), "        00630000"},
        {value(0, 0, 0, 63, 0), "        00006300"},
        {value(0, 0, 0, 0, 31), "        00000031"},
        {value(0, 7, 12, 34, 5), "        07123405"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(c.v), c.text) << std::hex << c.v;
}

TEST(SerialId, LotCharacters)
{
    EXPECT_EQ(serial_lot_char(0), ' ');
    EXPECT_EQ(serial_lot_char(1), 'A');
    EXPECT_EQ(serial_lot_char(26), 'Z');
    EXPECT_EQ(serial_lot_char(27), '0');
    EXPECT_EQ(serial_lot_char(36), '9');
    EXPECT_EQ(serial_lot_char(37), ':');
}

}  // namespace

// Named register fields: extraction and replacement at the edges of a register.
#include <gtest/gtest.h>

#include "reg_field.h"

namespace {

REG32(TEST_REG, 0x1000)
FIELD(TEST_REG, LOW, 0, 3)
FIELD(TEST_REG, MID, 14, 2)
FIELD(TEST_REG, WHOLE, 0, 32)
FIELD(TEST_REG, TOP, 31, 1)

static_assert(A_TEST_REG == 0x1000);

TEST(RegField, GetAndSet)
{
    struct Case {
        reg_field field;
        uint32_t reg;
        uint32_t value;      // written by set
        uint32_t got;        // get of reg
        uint32_t after_set;  // set(reg, value)
    };
    const Case cases[] = {
        {TEST_REG_LOW, 0xFFFFFFF5, 2, 5, 0xFFFFFFF2},
        {TEST_REG_MID, 0x0000C000, 1, 3, 0x00004000},
        // Bits of the value beyond the field never reach the neighbours.
        {TEST_REG_MID, 0x00000000, 7, 0, 0x0000C000},
        {TEST_REG_WHOLE, 0x12345678, 0xCAFEF00D, 0x12345678, 0xCAFEF00D},
        {TEST_REG_TOP, 0x80000001, 0, 1, 0x00000001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.field.get(c.reg), c.got) << c.field.shift;
        EXPECT_EQ(c.field.set(c.reg, c.value), c.after_set) << c.field.shift;
    }
}

TEST(RegField, FitsAndWideRegisters)
{
    EXPECT_TRUE(TEST_REG_MID.fits(3));
    EXPECT_FALSE(TEST_REG_MID.fits(4));
    EXPECT_TRUE(TEST_REG_WHOLE.fits(0xFFFFFFFF));
    EXPECT_FALSE(TEST_REG_WHOLE.fits(0x100000000));
    // A field of a 64-bit value above bit 31.
    constexpr reg_field lot{22, 42};
    EXPECT_EQ(lot.get(~uint64_t(0)), (uint64_t(1) << 42) - 1);
    EXPECT_EQ(lot.place<uint64_t>(1), uint64_t(1) << 22);
    EXPECT_TRUE(reg_bit(5).test(0x20u));
    EXPECT_FALSE(reg_bit(5).test(0xDFu));
}

}  // namespace

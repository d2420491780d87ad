// Named register fields. A register and its fields are declared once, next to each
// other, and every read or write of a field uses the name:
//
//   REG32(PCIE_LC_SPEED_CNTL, 0x11140290)
//   FIELD(PCIE_LC_SPEED_CNTL, CURRENT_SPEED, 14, 2)
//
//   uint32_t v = smn_read32(A_PCIE_LC_SPEED_CNTL);
//   uint32_t speed = PCIE_LC_SPEED_CNTL_CURRENT_SPEED.get(v);
//   v = PCIE_LC_SPEED_CNTL_CURRENT_SPEED.set(v, 3);
//
// A field is a plain constexpr value, so it can also sit in a table row.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>

struct reg_field {
    unsigned shift;
    unsigned width;

    // The field's bits in place (for a register of type T).
    template <std::unsigned_integral T = uint32_t>
    constexpr T mask() const
    {
        const T low = width >= sizeof(T) * 8 ? T(~T(0)) : T((T(1) << width) - 1);
        return T(low << shift);
    }
    // The largest value the field holds.
    constexpr uint64_t max() const { return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1; }
    constexpr bool fits(uint64_t value) const { return value <= max(); }

    template <std::unsigned_integral T>
    constexpr T get(T reg) const { return T((reg & mask<T>()) >> shift); }
    // reg with the field replaced by value (bits of value beyond the field are dropped).
    template <std::unsigned_integral T, std::integral V>
    constexpr T set(T reg, V value) const
    {
        return T((reg & ~mask<T>()) | ((T(value) << shift) & mask<T>()));
    }
    // value in the field's place, every other bit 0.
    template <std::unsigned_integral T = uint32_t, std::integral V>
    constexpr T place(V value) const { return set(T(0), value); }
    // For one-bit fields.
    template <std::unsigned_integral T>
    constexpr bool test(T reg) const { return (reg & mask<T>()) != 0; }
};

// A one-bit field.
constexpr reg_field reg_bit(unsigned n) { return reg_field{n, 1}; }

// The field of a contiguous mask, such as the masks of <linux/pci_regs.h>.
constexpr reg_field field_of_mask(uint64_t mask)
{
    return reg_field{unsigned(std::countr_zero(mask)), unsigned(std::popcount(mask))};
}

// Register address A_<reg>; fields <reg>_<field>.
#define REG32(reg, addr) inline constexpr uint32_t A_##reg = (addr);
#define FIELD(reg, field, shift, width) \
    inline constexpr reg_field reg##_##field{(shift), (width)};

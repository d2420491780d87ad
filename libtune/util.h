// Small shared utilities: delays, bit fields, argument splitting, number text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void delay_ms(unsigned ms);
void delay_us(unsigned us);

inline uint32_t bit_field(uint32_t value, unsigned shift, unsigned width)
{
    return width >= 32 ? value >> shift : (value >> shift) & ((1u << width) - 1u);
}

// Number of ',' in text (fields = commas + 1).
int comma_count(const char* text);
// Ends text at its first '='.
void cut_at_eq(char* text);
// Writes value in base 10 or 16 (digits "0123456789ABCDEF", '-' for negative decimal).
// Returns out.
char* num_to_text(long value, char* out, int base);

// Text from a card (its flash) made safe for a terminal: printable ASCII stays,
// a backslash and every other byte become "\\" and "\xHH".
std::string printable_text(std::string_view text);

// The 8x16 VGA text-mode font (code page 437): 256 glyphs of 16 rows, top row first,
// bit 7 the leftmost pixel. Generated at build time from the console font package.
#pragma once

#include <cstdint>

extern const uint8_t font8x16[256][16];

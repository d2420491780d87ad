/*
 * Defines the 256-glyph font table from the generated include data.
 */
#include "zeltune/eye/font8x16.h"

const uint8_t font8x16[256][16] = {
#include "font8x16.inc"
};

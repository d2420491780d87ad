// The phase mixer's code table and the phase codes over it.
#include "zeltune/eye/scope.h"

namespace {

constexpr uint32_t MIXER_STEPS = 80;
constexpr uint32_t PHASE_CODES = 70;

constexpr uint8_t pmix_table[MIXER_STEPS] = {
    78,  76,  74,  72,  70,  68,  66,  64,  48,  50,  52,  54,  56,  58,  60,  62,
    46,  44,  42,  40,  38,  36,  34,  32,  16,  18,  20,  22,  24,  26,  28,  30,
    14,  12,  10,  8,   6,   4,   2,   0,   144, 146, 148, 150, 152, 154, 156, 158,
    142, 140, 138, 136, 134, 132, 130, 128, 112, 114, 116, 118, 120, 122, 124, 126,
    110, 108, 106, 104, 102, 100, 98,  96,  80,  82,  84,  86,  88,  90,  92,  94,
};

}  // namespace

uint8_t pmix_code(uint32_t u) { return pmix_table[u % MIXER_STEPS]; }

// Every eighth mixer step (7, 15, ...) repeats its neighbour's phase and is skipped.
uint32_t phase_code_index(uint32_t p) { return (p % PHASE_CODES) + (p % PHASE_CODES) / 7; }

uint32_t phase_of_index(uint32_t u) { return u >= MIXER_STEPS - 1 ? 0 : u - u / 8; }

// The process-wide run settings.
#include "kaflash/flash/settings.h"

namespace {
run_settings settings;
}

run_settings& run() { return settings; }

void run_reset(const family_desc& family)
{
    // Clears every field left from an earlier run; only then is the family pointer set.
    settings = run_settings{};
    settings.family = &family;
}

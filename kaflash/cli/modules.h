// The module table of the flash program: one module per board family, each
// parsing its own arguments.
#pragma once

#include "cmdframe.h"
#include "kaflash/flash/family.h"

extern const module_record kaflash_modules[];

// A family's run: information pass, flash pass, dispatch per adapter. 0 or -1.
int module_run(const family_desc& family, int argc, char** argv);

// Basic and additional help of each board family.
#pragma once

#include "kaflash/flash/family.h"

void print_basic_help(const family_desc& family);
void print_additional_help(const family_desc& family);

// The flash program's start-up, family choice and teardown.
#pragma once

int kaflash_main(int argc, char** argv);

// Module id (3, 4, 5) of the family of an adapter, from its board type; -1 after
// the error line.
int get_adapter_module(int adapter);

// All decimal digits, and at least one.
bool all_digits(const char* text);

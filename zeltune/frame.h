// zeltune's start-up, command loop and teardown.
#pragma once

int zeltune_main(int argc, char** argv);

// The all-adapters flag (set by the command `a`).
bool zeltune_all_adapters();
void zeltune_set_all_adapters();
void zeltune_print_general_help();

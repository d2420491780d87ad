// zeltune's start-up, command loop and teardown.
#pragma once

int zeltune_main(int argc, char** argv);

void zeltune_print_general_help();

// The sid module: the chip's serial ID.
#include "zeltune/sid/sid_commands.h"

#include "zeltune/modules.h"

const command_record sid_commands[] = {
    {"sid", "Display ASIC serial ID (decoded & raw) and leakage ID.", ARG_NONE, sid_handler},
    {"sidslt", "Display ASIC serial ID in SLT required format.", ARG_NONE, sid_slt_handler},
    {nullptr, nullptr, 0, nullptr},
};

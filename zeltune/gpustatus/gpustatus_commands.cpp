// The gpustatus module: card status summary and the CU mask.
#include "zeltune/gpustatus/gpustatus_commands.h"

#include "zeltune/modules.h"

const command_record gpustatus_commands[] = {
    {"zelstatus", "Report ZEL  temperature, power and other parameters.", ARG_NONE, zel_status_handler},
    {"cumask=$se,$mask", "Set mask current ZEL se's cu.", ARG_REQUIRED, cu_mask_handler},
    {nullptr, nullptr, 0, nullptr},
};

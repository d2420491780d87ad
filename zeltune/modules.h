// zeltune's module table and the command tables of its modules.
//
// Layout: the commands of module M live in zeltune/M/ (the common commands in
// zeltune/common/), where M_commands.cpp holds the module's command table. A
// handler is named after its command's words with the suffix _handler
// (pciestatus: pcie_status_handler, cumask: cu_mask_handler); where a routine's
// name shows in its messages, the handler calls that routine.
#pragma once

#include "cmdframe.h"

// The module table, terminated by a record whose name is null.
extern const module_record zeltune_modules[];

// Command tables of the modules, each terminated by a record whose name is null.
extern const command_record gpustatus_commands[];
extern const command_record sid_commands[];
extern const command_record pcie_commands[];
extern const command_record eye_commands[];
extern const command_record xtrl_commands[];
// The common commands (registered after every module's table).
extern const command_record common_commands[];

// Number of records before the terminating one.
int command_count(const command_record* table);

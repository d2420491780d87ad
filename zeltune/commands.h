// zeltune's module table and the command tables of its modules.
#pragma once

#include "cmdframe.h"

// The module table, terminated by a record whose name is null.
extern const module_record zeltune_modules[];

// Command handlers, declared where their module's table is built.
int cmd_a(const char* arg);

// The common commands (registered after every module's table).
const command_record* zeltune_common_cmds();
int zeltune_common_count();

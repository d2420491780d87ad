// Handlers of the sid module's commands.
#pragma once

int sid_handler(const char* arg);
int sid_slt_handler(const char* arg);

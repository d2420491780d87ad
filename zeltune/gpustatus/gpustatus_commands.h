// Handlers of the gpustatus module's commands.
#pragma once

int zel_status_handler(const char* arg);
int cu_mask_handler(const char* arg);

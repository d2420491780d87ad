// Handlers of the common commands, registered for every module. Each receives the
// text after "=" (null when there is none) and returns 0 or -1.
#pragma once

int i_handler(const char* arg);
int a_handler(const char* arg);
int security_handler(const char* arg);
int postcode_handler(const char* arg);
int bp_handler(const char* arg);
int cu_num_handler(const char* arg);
int substrate_handler(const char* arg);
int ctf_handler(const char* arg);

// The all-adapters flag: set by `a`, read by the command loop of the frame.
bool zeltune_all_adapters();
void zeltune_set_all_adapters();

// The routines behind `i` and `ctf`; their messages carry these names.
int action_i(const char* arg);
int action_ctf(const char* arg);

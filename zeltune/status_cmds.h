// Handlers of the card status, common and serial-ID commands. Each receives the
// text after "=" (null when there is none) and returns 0 or -1.
#pragma once

int action_i(const char* arg);
int cmd_security(const char* arg);
int cmd_postcode(const char* arg);
int cmd_bp(const char* arg);
int cmd_cunum(const char* arg);
int cmd_substrate(const char* arg);
int action_ctf(const char* arg);
int cmd_zelstatus(const char* arg);
int cmd_cumask(const char* arg);
int cmd_sid(const char* arg);
int cmd_sidslt(const char* arg);

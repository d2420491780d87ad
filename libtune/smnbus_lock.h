// Per-adapter SMN bus lock file and access log.
#pragma once

#include <cstdio>

int smnbus_lock(int adapter);          // descriptor or -1
void smnbus_lock_take(int fd);         // blocking; ends the process on failure
void smnbus_lock_release(int fd);      // ends the process on failure
void smnbus_lock_close(int fd);
FILE* smnbus_info(int adapter);        // access log or null
int smn_write_sync_info(FILE* file, const char* message);

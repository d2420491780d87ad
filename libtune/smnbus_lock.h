// Per-adapter SMN bus lock file and access log, and the per-adapter lock files
// other locks share them with (same directory, same checks, same waiting).
#pragma once

#include <cstdio>

// A lock file of an adapter in the private lock directory, "Zel<adapter>-<kind>-1".
// The descriptor, or -1 after a message on standard error.
int adapter_lock_open(int adapter, const char* kind);
// Whole-file record lock, released by the system when the process ends. A wait
// longer than three seconds names the holder: "Waiting for <title>, held by ...".
// A failed lock call prints "<call> failed <error>" and ends the process.
void adapter_lock_take(int fd, const char* title, const char* call);
void adapter_lock_release(int fd, const char* call);

int smnbus_lock(int adapter);          // descriptor or -1
void smnbus_lock_take(int fd);         // blocking; ends the process on failure
void smnbus_lock_release(int fd);      // ends the process on failure
void smnbus_lock_close(int fd);
FILE* smnbus_info(int adapter);        // access log or null
int smn_write_sync_info(FILE* file, const char* message);

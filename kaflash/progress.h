// Progress of long flash jobs on standard error, only when it is a terminal, so
// captured output stays as it is.
#pragma once

#include <cstdint>

class Progress {
public:
    Progress(const char* what, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void advance(uint64_t done);

private:
    const char* what_;
    uint64_t total_;
    bool on_;
    int last_ = -1;
};

// Page programs and reads in 64 KiB steps with progress; the register accesses
// are those of one flash_program / flash_read call over the whole range.
int program_with_progress(const uint8_t* data, uint32_t address, uint32_t length);
void read_with_progress(uint8_t* buf, uint32_t address, uint32_t length);

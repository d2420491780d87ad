// Progress lines.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "spi_flash.h"

namespace {
// Bytes per chunk: 64 KiB, so the percentage is redrawn at most once per chunk.
constexpr uint32_t STEP = 0x10000;
}

// Output is on only for a nonzero total and a terminal on standard error, which also keeps advance
// from dividing by zero.
Progress::Progress(const char* what, uint64_t total)
    : what_(what), total_(total), on_(total > 0 && isatty(STDERR_FILENO) == 1)
{
    // Shows "  0%" at once, before the first chunk ends.
    advance(0);
}

Progress::~Progress()
{
    if (on_)
        std::fprintf(stderr, "\r%s 100%%\n", what_);
}

void Progress::advance(uint64_t done)
{
    if (!on_)
        return;
    // Integer division rounds down: 0x30000 done of 0x100000 gives 18, not 19.
    const int pct = int(done * 100 / total_);
    // Same percentage as last time: nothing is redrawn.
    if (pct == last_)
        return;
    last_ = pct;
    std::fprintf(stderr, "\r%s %3d%%", what_, pct);
    std::fflush(stderr);
}

int program_with_progress(const uint8_t* data, uint32_t address, uint32_t length)
{
    Progress p("Programming", length);
    for (uint32_t off = 0; off < length; off += STEP) {
        // The last chunk takes what is left: a length of 0x18000 goes as 0x10000 and then 0x8000.
        const uint32_t n = length - off < STEP ? length - off : STEP;
        // Stops at the first chunk that fails, without programming the rest.
        if (flash_program(data + off, address + off, n) != 0)
            return -1;
        p.advance(off + n);
    }
    return 0;
}

void read_with_progress(uint8_t* buf, uint32_t address, uint32_t length)
{
    // Each read selects the command path once: without a terminal to show
    // progress on, one read over the whole range.
    if (isatty(STDERR_FILENO) != 1) {
        flash_read(buf, address, length);
        return;
    }
    Progress p("Reading back", length);
    for (uint32_t off = 0; off < length; off += STEP) {
        const uint32_t n = length - off < STEP ? length - off : STEP;
        flash_read(buf + off, address + off, n);
        p.advance(off + n);
    }
}

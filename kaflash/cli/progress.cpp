// Progress lines: one line per flash job, rewritten in place as it advances.
#include "kaflash/cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

// Short jobs (a header read, one log block) finish before a line helps.
constexpr uint32_t MIN_SHOWN = 0x20000;

struct progress_state {
    flash_job job = flash_job::read;
    uint32_t total = 0;
    uint32_t done = 0;
    int percent = -1;
};
progress_state state;

void show(flash_job job, uint32_t done, uint32_t total)
{
    if (total < MIN_SHOWN)
        return;
    // A job that is not the one on the line starts a new line.
    if (job != state.job || total != state.total || done <= state.done)
        state = progress_state{job, total, 0, -1};
    state.done = done;
    const int percent = int(uint64_t(done) * 100 / total);
    if (percent == state.percent)
        return;
    state.percent = percent;
    std::fprintf(stderr, "\r%-12s %3d%%%s", progress_label(job), percent, done >= total ? "\n" : "");
    std::fflush(stderr);
    if (done >= total)
        state = progress_state{};
}

}  // namespace

const char* progress_label(flash_job job)
{
    switch (job) {
    case flash_job::erase:
        return "Erasing";
    case flash_job::program:
        return "Programming";
    case flash_job::read:
        return "Reading";
    }
    return "";
}

void progress_install()
{
    if (isatty(STDERR_FILENO) == 1)
        flash_set_progress(show);
}

// Per-adapter flash-job lock: a lock file beside the SMN bus lock, taken once per
// process however deeply the jobs nest.
#include "flash_job_lock.h"

#include <unistd.h>

#include <cstdio>
#include <map>

#include "smnbus_lock.h"

namespace {

constexpr const char* KIND = "flashjob_lock";
constexpr const char* CALL = "flashlock";

struct held_lock {
    int fd = -1;
    int depth = 0;
};
// Record locks belong to the process, and closing any descriptor of the file drops
// them: one descriptor per adapter, opened by the outermost guard.
std::map<int, held_lock> locks;

}  // namespace

flash_job_lock::flash_job_lock(int adapter) : adapter_(adapter), held_(false)
{
    held_lock& l = locks[adapter];
    if (l.depth > 0) {
        ++l.depth;
        held_ = true;
        return;
    }
    l.fd = adapter_lock_open(adapter, KIND);
    if (l.fd < 0)
        return;
    char title[64];
    std::snprintf(title, sizeof title, "the flash lock of ZEL %d", adapter);
    adapter_lock_take(l.fd, title, CALL);
    l.depth = 1;
    held_ = true;
}

flash_job_lock::~flash_job_lock()
{
    if (!held_)
        return;
    held_lock& l = locks[adapter_];
    if (--l.depth > 0)
        return;
    adapter_lock_release(l.fd, CALL);
    close(l.fd);
    l.fd = -1;
}

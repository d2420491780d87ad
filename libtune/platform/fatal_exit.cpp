// The one way the library ends the process, with a hook for the program's clean-up.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace plat {
namespace {

std::atomic<ExitHook> exit_hook{nullptr};
// Set once the hook has started: a fatal failure inside the hook (its clean-up
// may need the very access that just failed) ends the process straight away, with
// the status of the first failure, which is the one to report.
std::atomic<bool> hook_started{false};
std::atomic<int> first_status{0};

}  // namespace

ExitHook set_exit_hook(ExitHook hook) { return exit_hook.exchange(hook); }

void fatal_exit(int status)
{
    std::fflush(stdout);
    const ExitHook hook = exit_hook.load();
    if (hook_started.load())
        std::exit(first_status.load());
    if (hook) {
        first_status = status;
        hook_started = true;
        hook(status);
        std::fflush(stdout);
    }
    std::exit(status);
}

}  // namespace plat

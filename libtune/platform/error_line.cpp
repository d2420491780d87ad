// Error lines of the platform seam, handed to the library's logger when it is there.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform.h"

namespace plat {
namespace {

std::atomic<ErrorLineHook> error_hook{nullptr};

}  // namespace

ErrorLineHook set_error_line_hook(ErrorLineHook hook) { return error_hook.exchange(hook); }

void error_line(const char* func, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string message(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(message.data(), message.size() + 1, fmt, ap);
    va_end(ap);
    if (const ErrorLineHook hook = error_hook.load())
        hook(func, line, message.c_str());
    else
        std::printf("[ERROR]: %s(),%d: %s", func, line, message.c_str());
}

}  // namespace plat

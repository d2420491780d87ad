#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Error lines printed so far, so a caller can tell whether a step reported a failure.
unsigned error_lines;
}  // namespace

unsigned log_error_count() { return error_lines; }

bool log_debug_enabled()
{
    return std::getenv("LIBTUNE_LOG_LEVEL") != nullptr;
}

void log_error_at(const char* func, int line, const char* fmt, ...)
{
    ++error_lines;
    std::printf("[ERROR]: %s(),%d: ", func, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void log_debug_at(const char* func, int line, const char* fmt, ...)
{
    if (!log_debug_enabled())
        return;
    std::printf("DEBUG: %s(),%d: ", func, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void log_warning(const char* fmt, ...)
{
    std::fputs("[WARNING]: ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void log_success(const char* fmt, ...)
{
    std::fputs("[SUCCESS]: ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void log_syserr(const char* message)
{
    // Keep the order of lines on a shared terminal: what came before goes first.
    int saved = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", message, std::strerror(saved));
    errno = saved;
}

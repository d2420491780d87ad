#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "color_filter.h"
#include "json_lines.h"
#include "platform/platform.h"

namespace {
// Error lines printed so far, so a caller can tell whether a step reported a failure.
unsigned error_lines;

std::string format_message(const char* fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    return text;
}

// In JSON mode standard output carries only the JSON lines: the line goes to standard
// error without colour, and its message into the running command's record.
enum class json_note { none, error, warning };
void json_mode_line(const char* prefix, json_note note, const char* fmt, va_list ap)
{
    if (json_quiet())
        return;
    const std::string message = format_message(fmt, ap);
    if (note == json_note::error)
        json_record_note_error(message);
    else if (note == json_note::warning)
        json_record_note_warning(message);
    std::fputs(strip_colour(prefix + message).c_str(), stderr);
}

void platform_error_line(const char* func, int line, const char* message)
{
    log_error_at(func, line, "%s", message);
}
// The seam cannot include the library: its error lines come here from the start.
[[maybe_unused]] const bool platform_lines_logged = (plat::set_error_line_hook(platform_error_line), true);
}  // namespace

unsigned log_error_count() { return error_lines; }

bool log_debug_enabled()
{
    return std::getenv("LIBTUNE_LOG_LEVEL") != nullptr;
}

void log_error_at(const char* func, int line, const char* fmt, ...)
{
    ++error_lines;
    if (json_lines_enabled()) {
        std::string prefix = std::string("[ERROR]: ") + func + "()," + std::to_string(line) + ": ";
        va_list ap;
        va_start(ap, fmt);
        json_mode_line(prefix.c_str(), json_note::error, fmt, ap);
        va_end(ap);
        return;
    }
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
    if (json_lines_enabled()) {
        std::string prefix = std::string("DEBUG: ") + func + "()," + std::to_string(line) + ": ";
        va_list ap;
        va_start(ap, fmt);
        json_mode_line(prefix.c_str(), json_note::none, fmt, ap);
        va_end(ap);
        return;
    }
    std::printf("DEBUG: %s(),%d: ", func, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void log_warning(const char* fmt, ...)
{
    if (json_lines_enabled()) {
        std::string prefix = "[WARNING]: ";
        va_list ap;
        va_start(ap, fmt);
        json_mode_line(prefix.c_str(), json_note::warning, fmt, ap);
        va_end(ap);
        return;
    }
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

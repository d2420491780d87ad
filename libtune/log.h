// Line formats shared by the library and both programs. Every message carries the
// name of the function that reports it, so the C++ function has the name the
// message needs; LOG_ERROR_AT names another function where a message must.
#pragma once

#include <cstdarg>

void log_error_at(const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void log_debug_at(const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void log_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_success(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "message: strerror(errno)" on standard error, as perror forms it.
void log_syserr(const char* message);

// Number of error lines printed by this process so far.
unsigned log_error_count();

// True when LIBTUNE_LOG_LEVEL is present (any value, also empty); read each time.
bool log_debug_enabled();

#define LOG_ERROR(...) log_error_at(__func__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) log_debug_at(__func__, __LINE__, __VA_ARGS__)
#define LOG_ERROR_AS(func, ...) log_error_at(func, __LINE__, __VA_ARGS__)
#define LOG_DEBUG_AS(func, ...) log_debug_at(func, __LINE__, __VA_ARGS__)

#define CLR_GREEN "\e[32m"
#define CLR_YELLOW "\e[33m"
#define CLR_MAGENTA "\e[35m"
#define CLR_MAGENTA0 "\e[0;35m"
#define CLR_BGREEN "\e[92m"
#define CLR_RED "\e[31m"
#define CLR_RESET "\e[0m"
#define CLR_RESET_SHORT "\e[m"

#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

// The formats are those of the system's own C runtime: on Windows msvcrt's printf, which
// knows the C89 conversions and not %zu or %lld (the compiler checks every literal format
// against it), elsewhere the C library's.
#ifdef _WIN32
#define KW_PRINTF_FORMAT(fmt, args) __attribute__((format(ms_printf, fmt, args)))
#else
#define KW_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) KW_PRINTF_FORMAT(1, 2);
std::string FormatV(const char* fmt, va_list args);

// As vsnprintf: at most size - 1 characters and a terminating zero go to buffer (none when
// size is 0); returns the length of the whole text, negative for a format the runtime
// refuses.
int FormatTo(char* buffer, size_t size, const char* fmt, ...) KW_PRINTF_FORMAT(3, 4);
int FormatToV(char* buffer, size_t size, const char* fmt, va_list args);

#include <cstdio>

#include "rtl/format.h"

int FormatToV(char* buffer, size_t size, const char* fmt, va_list args) {
    return std::vsnprintf(buffer, size, fmt, args);
}

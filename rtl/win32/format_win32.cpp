// msvcrt's own formatting, which the system has anyway: the C99 printf that MinGW's C++
// headers select instead brings some 40 KB of its own (with floating-point conversion we
// never use) into each DLL.
#include <stdio.h>

#include "rtl/format.h"

int FormatToV(char* buffer, size_t size, const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // _vsnprintf writes no terminating zero when the text fills the room exactly, and
    // answers -1 when it does not fit.
    const int written = size ? _vsnprintf(buffer, size - 1, fmt, args) : -1;
    if (written >= 0) {
        buffer[written] = '\0';
        va_end(copy);
        return written;
    }
    const int needed = _vscprintf(fmt, copy);
    va_end(copy);
    if (size) buffer[needed < 0 ? 0 : size - 1] = '\0';
    return needed;
}

// A library of its own, so that a test can load it from any folder and ask it for its
// own file name.
#include <cstring>
#include <string>

#include "rtl/win32/module.h"

// Copies ThisModuleFileName into buffer; false when it does not fit or is empty.
extern "C" __declspec(dllexport) bool ProbeFileName(char* buffer, unsigned size) noexcept {
    try {
        const std::string name = ThisModuleFileName();
        if (name.empty() || name.size() >= size) return false;
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return true;
    } catch (...) {
        return false;
    }
}

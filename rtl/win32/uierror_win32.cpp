#include <windows.h>

#include "rtl/uierror.h"

void ShowPlatformError(const std::string& text) noexcept {
    // With no window of the thread active, the box still holds off every window of the
    // thread, as a box of a dialog would.
    const HWND owner = GetActiveWindow();
    MessageBoxA(owner, text.c_str(), "Error!", MB_OK | MB_ICONERROR | (owner ? 0 : MB_TASKMODAL));
}

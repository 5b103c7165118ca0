#pragma once
// The rest of the thread's windows held off while one of our dialogs runs modally, as a
// modal dialog of the application would: the host's windows of this thread take no
// input, and afterwards exactly the windows disabled here are enabled again and the
// window that was active gets the activation back (not another program's window).
#include <windows.h>

#include <vector>

class TDisabledThreadWindows {
public:
    // Disables the visible, enabled top-level windows of the calling thread. Hidden
    // windows (the input method's, say) are left alone: they take no input anyway.
    TDisabledThreadWindows();
    ~TDisabledThreadWindows() { Restore(nullptr); }
    TDisabledThreadWindows(const TDisabledThreadWindows&) = delete;
    TDisabledThreadWindows& operator=(const TDisabledThreadWindows&) = delete;

    // Enables again those still there and, when dialog is the thread's active window,
    // activates the window that was active before; call it before dialog goes, so that
    // the system never picks another window to activate. Once only; later calls do nothing.
    void Restore(HWND dialog) noexcept;

    const std::vector<HWND>& Disabled() const noexcept { return disabled_; }
    HWND PreviouslyActive() const noexcept { return active_; }

private:
    std::vector<HWND> disabled_;
    HWND active_ = nullptr;
    bool restored_ = false;
};

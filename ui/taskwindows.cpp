/*
 * Disables the calling thread's visible, enabled top-level windows for a modal run, recording each
 * one and the window active beforehand; Restore, which acts only once, re-enables those still
 * existing and may give activation back.
 */
#include "ui/taskwindows.h"

namespace {
BOOL CALLBACK DisableOne(HWND window, LPARAM list) {
    if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
        try {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        } catch (...) {
            // Returning FALSE also stops the enumeration, so every later window stays enabled too.
            return FALSE;  // without memory to remember it, leave it enabled
        }
        ::EnableWindow(window, FALSE);
    }
    return TRUE;
}
}  // namespace

TDisabledThreadWindows::TDisabledThreadWindows() : active_(::GetActiveWindow()) {
    ::EnumThreadWindows(::GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&disabled_));
}

void TDisabledThreadWindows::Restore(HWND dialog) noexcept {
    if (restored_) return;
    restored_ = true;
    for (const HWND window : disabled_)
        if (::IsWindow(window)) ::EnableWindow(window, TRUE);
    const HWND active = ::GetActiveWindow();
    // Activation is given back only when the dialog, a window it owns, or no window is active;
    // with a null dialog, as from the destructor, it never is.
    const bool ours = dialog && (active == dialog || (active && ::GetAncestor(active, GA_ROOTOWNER) == dialog) ||
                                 !active);
    if (ours && active_ && active_ != dialog && ::IsWindow(active_) && ::IsWindowVisible(active_) &&
        ::IsWindowEnabled(active_))
        ::SetActiveWindow(active_);
}

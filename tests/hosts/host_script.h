#pragma once
// A host that acts from inside the plug-in's own message loops, as a real player does
// when its windows get messages while our dialog runs: steps posted from a driving
// thread run on the UI thread, dispatched by whatever loop serves it then; and the
// driving thread finds the dialogs that thread shows without sending them anything.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "rtl/win32/handle.h"

class THostScript {
public:
    // Made on the UI thread: its steps run there.
    THostScript() {
        static const ATOM atom = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &Proc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "KwHostScript";
            return RegisterClassA(&wc);
        }();
        window_.reset(CreateWindowExA(0, MAKEINTATOM(atom), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleA(nullptr), nullptr));
    }
    THostScript(const THostScript&) = delete;
    THostScript& operator=(const THostScript&) = delete;

    // Any thread: step runs on the UI thread inside the loop that serves it.
    void Post(std::function<void()> step) const {
        auto* copy = new std::function<void()>(std::move(step));
        if (!PostMessageA(window_.get(), WM_APP, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_APP) {
            std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lParam));
            (*step)();
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    TUniqueWindow window_;
};

namespace host_script {
struct TDialogSearch {
    const char* caption;
    int count = 0;
    HWND last = nullptr;
};
inline BOOL CALLBACK VisitDialog(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<TDialogSearch*>(param);
    char name[32] = "";
    wchar_t text[256] = L"";
    GetClassNameA(window, name, sizeof name);
    // Sends nothing: the UI thread may be busy.
    InternalGetWindowText(window, text, 256);
    char narrow[256] = "";
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    if (std::strcmp(name, "#32770") == 0 && IsWindowVisible(window) && std::strcmp(narrow, s->caption) == 0) {
        ++s->count;
        s->last = window;
    }
    return TRUE;
}
struct TControlSearch {
    int id;
    HWND found = nullptr;
};
inline BOOL CALLBACK VisitControl(HWND child, LPARAM param) {
    auto* s = reinterpret_cast<TControlSearch*>(param);
    if (GetDlgCtrlID(child) != s->id) return TRUE;
    s->found = child;
    return FALSE;
}
inline BOOL CALLBACK CancelDialog(HWND window, LPARAM) {
    char name[32] = "";
    GetClassNameA(window, name, sizeof name);
    if (std::strcmp(name, "#32770") == 0) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}
}  // namespace host_script

// The visible dialogs of thread captioned caption, counted; the last one found.
inline int CountDialogs(DWORD thread, const char* caption, HWND* found = nullptr) {
    host_script::TDialogSearch search{caption};
    EnumThreadWindows(thread, &host_script::VisitDialog, reinterpret_cast<LPARAM>(&search));
    if (found) *found = search.last;
    return search.count;
}

// Waits on the calling thread for such a dialog; null when none showed in time.
inline HWND WaitForDialog(DWORD thread, const char* caption, DWORD milliseconds = 20000) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    HWND found = nullptr;
    while (!CountDialogs(thread, caption, &found) && GetTickCount64() < end) Sleep(10);
    return found;
}

// A control anywhere below window (the configuration dialog's pages are child dialogs).
inline HWND FindControl(HWND window, int id) {
    host_script::TControlSearch search{id};
    EnumChildWindows(window, &host_script::VisitControl, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Closes every dialog of thread still open: a test that fails must not hang in a loop.
inline void CancelDialogs(DWORD thread) { EnumThreadWindows(thread, &host_script::CancelDialog, 0); }

// What a second opening of the configuration saw, made from inside the first one's loop.
struct TSecondOpening {
    HWND first = nullptr;      // the dialog of the first opening
    bool otherHadFront = false;  // another window had the foreground before the second
    bool returned = false;     // the second came back while the first still ran
    int dialogs = -1;          // dialogs captioned so, right after it
    HWND front = nullptr;      // the foreground window then
};

// Runs openFirst on this (the UI) thread; once its dialog captioned caption shows, puts
// another window in the foreground and calls openAgain from inside the dialog's loop.
// Then ends every dialog of the thread, so that the first opening returns too.
inline TSecondOpening OpenAgainInside(const char* caption, const std::function<void()>& openFirst,
                                      const std::function<void()>& openAgain) {
    const THostScript script;
    const DWORD ui = GetCurrentThreadId();
    TSecondOpening seen;
    std::atomic<bool> returned{false};
    std::thread driver([&] {
        seen.first = WaitForDialog(ui, caption);
        if (!seen.first) return;
        script.Post([&] {
            const TUniqueWindow other(CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                                      100, 100, nullptr, nullptr, nullptr, nullptr));
            SetForegroundWindow(other.get());
            seen.otherHadFront = GetForegroundWindow() == other.get();
            openAgain();
            seen.dialogs = CountDialogs(ui, caption);
            seen.front = GetForegroundWindow();
            returned = true;
        });
        for (int i = 0; i < 500 && !returned; ++i) Sleep(10);
        // A second dialog holds the step in its loop: end them all.
        while (CountDialogs(ui, caption)) {
            CancelDialogs(ui);
            Sleep(50);
        }
    });
    openFirst();
    driver.join();
    seen.returned = returned;
    return seen;
}

// A file's bytes; empty when it cannot be read.
inline std::string ReadTextFile(const std::string& path) {
    TUniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string text(GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) return {};
    text.resize(read);
    return text;
}

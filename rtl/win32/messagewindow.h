#pragma once
// A window class of this module for hidden windows, registered while any window of it
// exists, so that unloading the library leaves no class behind that points into it. Keep
// each one in storage that is never destroyed: its last window may go while the library
// unloads.
#include <windows.h>

#include <mutex>
#include <string>

class TMessageWindowClass {
public:
    // The class is named prefix + "_" + this module's address; what names the window in
    // error texts ("Cannot register the <what> class", "Cannot create the <what>").
    TMessageWindowClass(const char* prefix, WNDPROC proc, const char* what);
    TMessageWindowClass(const TMessageWindowClass&) = delete;
    TMessageWindowClass& operator=(const TMessageWindowClass&) = delete;

    const char* Name() const noexcept { return name_.c_str(); }
    // A new message-only window of the class; param reaches WM_NCCREATE. Raises when it
    // cannot be made.
    HWND Create(void* param);
    // The same with another parent (null: a top-level window, which broadcasts reach) and
    // styles. Never shown by this call.
    HWND Create(void* param, HWND parent, DWORD style, DWORD exStyle);
    // After a window that Create made has been destroyed.
    void Release() noexcept;

private:
    std::mutex lock_;
    int users_ = 0;
    const WNDPROC proc_;
    const std::string name_;
    const std::string what_;
};

// Owns one window that a TMessageWindowClass made: destroys it, then lets the class go.
// Destroyed on the thread that made the window.
class TClassWindow {
public:
    TClassWindow() noexcept = default;
    TClassWindow(TMessageWindowClass& windowClass, HWND window) noexcept : class_(&windowClass), window_(window) {}
    TClassWindow(TClassWindow&& other) noexcept : class_(other.class_), window_(other.window_) {
        other.class_ = nullptr;
        other.window_ = nullptr;
    }
    TClassWindow& operator=(TClassWindow&& other) noexcept {
        if (this != &other) {
            reset();
            class_ = other.class_;
            window_ = other.window_;
            other.class_ = nullptr;
            other.window_ = nullptr;
        }
        return *this;
    }
    ~TClassWindow() { reset(); }

    HWND get() const noexcept { return window_; }
    explicit operator bool() const noexcept { return window_ != nullptr; }
    void reset() noexcept {
        if (!window_) return;
        ::DestroyWindow(window_);
        window_ = nullptr;
        class_->Release();
        class_ = nullptr;
    }

private:
    TMessageWindowClass* class_ = nullptr;
    HWND window_ = nullptr;
};

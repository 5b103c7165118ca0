#include "hid/kwdevicewatch.h"

#include <dbt.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "hid/kwhidw32.h"
#include "rtl/exception.h"
#include "rtl/format.h"
#include "rtl/uierror.h"

namespace {
using TRegisterSuspendResume = HPOWERNOTIFY(WINAPI*)(HANDLE recipient, DWORD flags);
using TUnregisterSuspendResume = BOOL(WINAPI*)(HPOWERNOTIFY handle);

// user32 is loaded in every process that has windows; Windows 7's lacks these entries.
template <class F>
F User32Entry(const char* name) noexcept {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

// The hidden top-level window: never shown (no WS_VISIBLE, and showing is refused in
// WM_WINDOWPOSCHANGING), kept out of the task bar and Alt+Tab, disabled and of a kind
// that a click does not activate.
constexpr DWORD PowerWindowStyle = WS_POPUP | WS_DISABLED;
constexpr DWORD PowerWindowExStyle = WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;

constexpr GUID NoGuid{};
}  // namespace

void TSuspendResumeNotifyTraits::Close(pointer h) noexcept {
    if (auto unregister = User32Entry<TUnregisterSuspendResume>("UnregisterSuspendResumeNotification"))
        unregister(h);
}

TMessageWindowClass& TkwDeviceWatch::WindowClass() {
    static auto* windowClass = new TMessageWindowClass("ClickwellDeviceWatch", &WindowProc, "device watch window");
    return *windowClass;
}

TkwDeviceWatch::TkwDeviceWatch(const TNotifyEvent& changed) : changed_(changed) {
    // Written only when HID.DLL answers: zero means no HID class to watch.
    kwhidw32::HidD_GetHidGuid(&hidClass_);
    deviceWindow_ = TClassWindow(WindowClass(), WindowClass().Create(this));
    powerWindow_ =
        TClassWindow(WindowClass(), WindowClass().Create(this, nullptr, PowerWindowStyle, PowerWindowExStyle));
    if (!IsEqualGUID(hidClass_, NoGuid)) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = hidClass_;
        deviceNotify_.reset(RegisterDeviceNotificationW(deviceWindow_.get(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
        if (!deviceNotify_)
            throw Exception(Format("Cannot register for HID device notifications: %s",
                                   SystemErrorText(GetLastError()).c_str()));
    }
    // Without it (Windows 7, or refused) WM_POWERBROADCAST still reaches the top-level
    // window on every system that sleeps the classic way.
    if (auto registerResume = User32Entry<TRegisterSuspendResume>("RegisterSuspendResumeNotification"))
        resumeNotify_.reset(registerResume(powerWindow_.get(), DEVICE_NOTIFY_WINDOW_HANDLE));
}

TkwDeviceWatch::~TkwDeviceWatch() = default;

bool TkwDeviceWatch::IsHidChange(WPARAM event, LPARAM data) const noexcept {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))
        return false;
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    return !IsEqualGUID(hidClass_, NoGuid) && IsEqualGUID(device->dbcc_classguid, hidClass_);
}

void TkwDeviceWatch::Changed() noexcept {
    try {
        // May free this watch: nothing of it is touched afterwards.
        if (changed_) changed_(this);
    } catch (...) {
        HandleUiException();
    }
}

LRESULT CALLBACK TkwDeviceWatch::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<TkwDeviceWatch*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_DEVICECHANGE:
            if (self && self->IsHidChange(wParam, lParam)) {
                self->Changed();
                return TRUE;
            }
            break;
        case WM_POWERBROADCAST:
            // A resume from a sleep the user started, and one the system started itself
            // (which is all a system with nobody at it sends).
            if (self && (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND)) {
                self->Changed();
                return TRUE;
            }
            break;
        case WM_WINDOWPOSCHANGING:
            // Whoever shows the thread's windows: this one stays hidden and inactive.
            if (auto* pos = reinterpret_cast<WINDOWPOS*>(lParam)) {
                pos->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
                pos->flags |= SWP_NOACTIVATE;
            }
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATEANDEAT;
        default:
            break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void UseDeviceWatchForEngine() {
    SetDeviceWatchFactory([](const TNotifyEvent& changed) {
        return std::unique_ptr<IDeviceWatch>(std::make_unique<TkwDeviceWatch>(changed));
    });
}

#pragma once
// The platform's watch for device changes: tells the engine, on its UI thread, when a HID
// device arrives or is removed, and when the system resumes from sleep (which enumerates
// every device anew).
//
// Arrival and removal come through RegisterDeviceNotification for the HID interface class
// on a message-only window: the broadcast WM_DEVICECHANGE reaches top-level windows only,
// and carries no interface events anyway. Resume comes as WM_POWERBROADCAST, which only a
// top-level window gets: a hidden one that is never shown nor activated, also registered
// through RegisterSuspendResumeNotification where user32 has it (Windows 8 and later), the
// way those systems offer to tell a window of suspend and resume. Told twice, the engine
// still refreshes once.
#include <windows.h>

#include "engine/hidport.h"
#include "rtl/object.h"
#include "rtl/win32/handle.h"
#include "rtl/win32/messagewindow.h"

// Closed through UnregisterSuspendResumeNotification, bound at run time like its partner.
struct TSuspendResumeNotifyTraits {
    using pointer = HPOWERNOTIFY;
    static pointer Empty() noexcept { return nullptr; }
    static void Close(pointer h) noexcept;
};
using TUniqueSuspendResumeNotify = TUniqueHandle<TSuspendResumeNotifyTraits>;

class TkwDeviceWatch final : public TObject, public IDeviceWatch {
public:
    // On the UI thread. Raises when a window cannot be made or the device notification
    // cannot be registered. Without HID.DLL there is no HID class to watch: only resume
    // is told then.
    explicit TkwDeviceWatch(const TNotifyEvent& changed);
    ~TkwDeviceWatch() override;

    // The message-only window that device notifications reach, and the hidden top-level
    // window of resume; both of the class ClassName().
    HWND DeviceWindow() const noexcept { return deviceWindow_.get(); }
    HWND PowerWindow() const noexcept { return powerWindow_.get(); }
    static const char* ClassName() noexcept { return WindowClass().Name(); }

private:
    static TMessageWindowClass& WindowClass();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // Whether a WM_DEVICECHANGE tells of a HID device that came or went.
    bool IsHidChange(WPARAM event, LPARAM data) const noexcept;
    // The engine's event; what it raises goes to the UI thread's error report.
    void Changed() noexcept;

    TNotifyEvent changed_;
    GUID hidClass_{};
    // The notifications go before their windows.
    TClassWindow deviceWindow_;
    TClassWindow powerWindow_;
    TUniqueDeviceNotify deviceNotify_;
    TUniqueSuspendResumeNotify resumeNotify_;
};

// The watch the engine gets from CreateDeviceWatch.
void UseDeviceWatchForEngine();

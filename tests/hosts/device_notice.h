#pragma once
// The system's side of the plug-ins' device watch: its two windows in a module's code,
// found by their class, and the notifications Windows sends them when a HID device comes
// or goes and when the system resumes from sleep.
#include <windows.h>
#include <dbt.h>

#include <string>

#include "rtl/format.h"
#include "rtl/win32/handle.h"

// The HID device interface class, as HidD_GetHidGuid names it.
inline constexpr GUID HidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

inline std::string DeviceWatchClassName(HMODULE module) {
    return Format("ClickwellDeviceWatch_%p", static_cast<void*>(module));
}
// The message-only window that RegisterDeviceNotification serves.
inline HWND DeviceWatchWindow(HMODULE module) {
    return FindWindowExA(HWND_MESSAGE, nullptr, DeviceWatchClassName(module).c_str(), nullptr);
}
// The hidden top-level window that WM_POWERBROADCAST reaches.
inline HWND PowerWatchWindow(HMODULE module) {
    return FindWindowExA(nullptr, nullptr, DeviceWatchClassName(module).c_str(), nullptr);
}
inline bool DeviceWatchClassRegistered(HMODULE module) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExA(module, DeviceWatchClassName(module).c_str(), &wc) != FALSE;
}

// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE of the HID interface at path, sent to a
// watch's device window as the system sends it.
inline void SendHidChangeTo(HWND window, WPARAM event, const char* path) {
    struct {
        DEV_BROADCAST_DEVICEINTERFACE_W record;
        wchar_t more[MAX_PATH];
    } notice{};
    notice.record.dbcc_size = sizeof notice;
    notice.record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice.record.dbcc_classguid = HidInterfaceClass;
    MultiByteToWideChar(CP_ACP, 0, path ? path : "", -1, notice.record.dbcc_name, MAX_PATH);
    SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&notice));
}

// The same to the watch of module's engine. False when the module has no watch window.
inline bool SendHidChange(HMODULE module, WPARAM event, const char* path) {
    const HWND window = DeviceWatchWindow(module);
    if (!window) return false;
    SendHidChangeTo(window, event, path);
    return true;
}

// The system resumed from sleep (PBT_APMRESUMEAUTOMATIC, or PBT_APMRESUMESUSPEND when a
// user woke it). False when the module has no watch window.
inline bool SendResume(HMODULE module, WPARAM event = PBT_APMRESUMEAUTOMATIC) {
    const HWND window = PowerWatchWindow(module);
    if (!window) return false;
    SendMessageW(window, WM_POWERBROADCAST, event, 0);
    return true;
}

// Under Wine the first device notification a process registers starts a thread of the
// system's own (sechost's), which stays until the process ends; on Windows none does. A
// player that listens for devices itself has it already. Tests that count the process's
// threads make it first, once, so that it is not taken for one the plug-in left behind.
inline void StartSystemDeviceNotifications() {
    static const bool started = [] {
        const TUniqueWindow window(
            CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
        if (!window) return false;
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = HidInterfaceClass;
        const TUniqueDeviceNotify notify(RegisterDeviceNotificationW(window.get(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
        return static_cast<bool>(notify);
    }();
    (void)started;
}

// The platform's watch for device changes: which notifications tell the engine, the two
// windows they reach, the registrations and their release, and what the window procedure
// does with an event that raises or frees the watch.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/hidport.h"
#include "hid/kwdevicewatch.h"
#include "hid/kwhid.h"
#include "rtl/exception.h"
#include "rtl/uierror.h"
#include "tests/fakeos/fakeos.h"
#include "tests/hid/bindings_fixture.h"
#include "tests/hosts/import_hook.h"

namespace {

// The HID device-interface class: the filter the watch registers must name it, and notices built
// with it are the only device records the engine hears of.
constexpr GUID HidInterface = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// A second interface class, used only for the OtherInterface payload, so a well-formed arrival for
// a non-HID class can be shown to be ignored.
constexpr GUID KeyboardInterface = {0x884B96C3, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};

// What a notification carries in lParam.
enum class TPayload { None, Hid, OtherInterface, Volume, TruncatedHid };

// One row of the notice table: which of the two windows gets the message, the message and event
// code, what lParam points to, and how many times the engine callback must run in response.
struct TNotice {
    const char* name;
    bool toPowerWindow;  // else the message-only window
    UINT message;
    WPARAM event;
    TPayload payload;
    int told;  // times the engine hears of it
};

// Lets GoogleTest print a parameter by its name in failure output instead of dumping the struct's
// bytes.
void PrintTo(const TNotice& c, std::ostream* os) { *os << c.name; }

// Sends the notice as the system does: a sent message, its record on the sender's side.
LRESULT Deliver(HWND window, UINT message, WPARAM event, TPayload payload) {
    // dbcc_name is declared as a one-element array, so the record is followed by room for the
    // name, and dbcc_size covers the whole block as a sender's record would.
    struct {
        DEV_BROADCAST_DEVICEINTERFACE_W record;
        wchar_t name[128];
    } device{};
    device.record.dbcc_size = sizeof device;
    device.record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Every device payload except OtherInterface carries the HID class, including TruncatedHid, so
    // a truncated record differs from a good one only in its size.
    device.record.dbcc_classguid = payload == TPayload::OtherInterface ? KeyboardInterface : HidInterface;
    std::wcscpy(device.record.dbcc_name, L"\\\\?\\HID#VID_1234&PID_5678#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    // A size no larger than the bare header says the record ends before dbcc_classguid; a watch
    // that checks the size must not read the class and so must not tell the engine.
    if (payload == TPayload::TruncatedHid) device.record.dbcc_size = sizeof(DEV_BROADCAST_HDR);
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Any well-formed volume record will do: it only has to show that a non-interface device type
    // on the top-level window is not passed on.
    volume.dbcv_unitmask = 1u << 4;
    // With TPayload::None lParam stays 0, as for DBT_DEVNODES_CHANGED and the power events.
    LPARAM data = 0;
    if (payload == TPayload::Volume)
        data = reinterpret_cast<LPARAM>(&volume);
    else if (payload != TPayload::None)
        data = reinterpret_cast<LPARAM>(&device);
    // SendMessageW is synchronous, so the window procedure runs before it returns and the stack
    // records above are still alive while it reads them.
    return SendMessageW(window, message, event, data);
}

// Shared fixture: counts engine notifications and looks up the watch's window class and windows by
// class name.
class DeviceWatch : public TBindingTest {
protected:
    // Hands the watch a notify event that increments count_ and remembers the sender, so tests can
    // check both how often and by whom the engine was told.
    TNotifyEvent Counter() { return TNotifyEvent::Of(&count_); }
    // Looks the class up in the program's own module; it is expected to exist only while at least
    // one watch exists.
    static bool ClassRegistered() {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        return GetClassInfoExA(GetModuleHandleA(nullptr), TkwDeviceWatch::ClassName(), &wc) != FALSE;
    }
    // Passing HWND_MESSAGE as the parent searches only message-only windows, which is where the
    // device window must live.
    static HWND FindMessageWindow() { return FindWindowExA(HWND_MESSAGE, nullptr, TkwDeviceWatch::ClassName(), nullptr); }
    // A null parent searches only children of the desktop, that is top-level windows, where the
    // power window must be.
    static HWND FindTopLevelWindow() { return FindWindowExA(nullptr, nullptr, TkwDeviceWatch::ClassName(), nullptr); }

    struct TCount {
        int told = 0;
        TObject* sender = nullptr;
        void operator()(TObject* s) {
            ++told;
            sender = s;
        }
    } count_;
};

class DeviceWatchNotice : public DeviceWatch, public testing::WithParamInterface<TNotice> {};

// For each row, a notice that reaches the engine must also be answered with TRUE, and no
// WM_DEVICECHANGE answer may be BROADCAST_QUERY_DENY, which would veto a query-remove.
TEST_P(DeviceWatchNotice, TellsTheEngineOfHidArrivalRemovalAndResumeOnly) {
    const TNotice& c = GetParam();
    TkwDeviceWatch watch(Counter());
    const LRESULT result =
        Deliver(c.toPowerWindow ? watch.PowerWindow() : watch.DeviceWindow(), c.message, c.event, c.payload);
    EXPECT_EQ(count_.told, c.told);
    if (c.told) {
        EXPECT_EQ(count_.sender, &watch);
        EXPECT_EQ(result, TRUE) << "a notification must not be refused";
    }
    if (c.message == WM_DEVICECHANGE) {
        EXPECT_NE(result, BROADCAST_QUERY_DENY) << "the watch vetoes no removal";
    }
}

// Only HID arrival and remove-complete on the device window, and the two resume events on the
// power window, give a count of 1; queries, pending removals, other classes, truncated records,
// volumes, node changes, suspend and power status give 0.
INSTANTIATE_TEST_SUITE_P(
    Notices, DeviceWatchNotice,
    testing::Values(
        TNotice{"HidArrival", false, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, TPayload::Hid, 1},
        TNotice{"HidRemoveComplete", false, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, TPayload::Hid, 1},
        TNotice{"HidQueryRemove", false, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, TPayload::Hid, 0},
        TNotice{"HidRemovePending", false, WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING, TPayload::Hid, 0},
        TNotice{"OtherInterfaceArrival", false, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, TPayload::OtherInterface, 0},
        TNotice{"TruncatedRecord", false, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, TPayload::TruncatedHid, 0},
        // What the broadcast brings the top-level window.
        TNotice{"VolumeArrival", true, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, TPayload::Volume, 0},
        TNotice{"DevNodesChanged", true, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, TPayload::None, 0},
        TNotice{"ResumeAutomatic", true, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, TPayload::None, 1},
        TNotice{"ResumeSuspend", true, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, TPayload::None, 1},
        TNotice{"Suspend", true, WM_POWERBROADCAST, PBT_APMSUSPEND, TPayload::None, 0},
        TNotice{"PowerStatusChange", true, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, TPayload::None, 0}),
    [](const testing::TestParamInfo<TNotice>& info) { return std::string(info.param.name); });

TEST_F(DeviceWatch, ListensOnAMessageOnlyWindowAndAHiddenTopLevelOneThatNeverShowsNorActivates) {
    // A visible window of the test is made foreground and active first, so later checks can tell
    // whether creating or showing the watch's window took activation from it.
    const HWND other = CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    SetActiveWindow(other);
    {
        TkwDeviceWatch watch(Counter());
        EXPECT_EQ(FindMessageWindow(), watch.DeviceWindow());
        EXPECT_EQ(FindTopLevelWindow(), watch.PowerWindow());
        const HWND power = watch.PowerWindow();
        // Suspend, resume and volume broadcasts are not delivered to message-only windows, so the
        // power window has to be a real top-level child of the desktop.
        EXPECT_EQ(GetAncestor(power, GA_PARENT), GetDesktopWindow()) << "broadcasts reach top-level windows only";
        EXPECT_FALSE(IsWindowVisible(power));
        EXPECT_TRUE(GetWindowLongA(power, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) << "kept out of the task bar";
        EXPECT_TRUE(GetWindowLongA(power, GWL_EXSTYLE) & WS_EX_NOACTIVATE);

        // A host that shows and brings forward every window of its thread.
        const HWND active = GetActiveWindow();
        // Both a plain show and a SWP_SHOWWINDOW reposition are attempted; the window must stay
        // hidden and leave active window, foreground and focus where they were.
        ShowWindow(power, SW_SHOWNORMAL);
        SetWindowPos(power, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        EXPECT_FALSE(IsWindowVisible(power));
        EXPECT_EQ(GetActiveWindow(), active);
        EXPECT_NE(GetForegroundWindow(), power);
        EXPECT_NE(GetFocus(), power);
    }
    // After the watch and its windows are destroyed, activation must still rest on the test's own
    // window.
    EXPECT_EQ(GetActiveWindow(), other);
    DestroyWindow(other);
}

// Two live watches share the class: freeing the first keeps the class and the second's windows,
// and only freeing the last unregisters the class and leaves no window of it behind.
TEST_F(DeviceWatch, TheWindowClassLastsWhileAWatchDoesAndNoWindowOutlivesItsWatch) {
    EXPECT_FALSE(ClassRegistered());
    auto first = std::make_unique<TkwDeviceWatch>(Counter());
    auto second = std::make_unique<TkwDeviceWatch>(Counter());
    EXPECT_TRUE(ClassRegistered());
    first.reset();
    EXPECT_TRUE(ClassRegistered());
    EXPECT_EQ(FindMessageWindow(), second->DeviceWindow());
    EXPECT_EQ(FindTopLevelWindow(), second->PowerWindow());
    second.reset();
    EXPECT_FALSE(ClassRegistered());
    EXPECT_EQ(FindMessageWindow(), nullptr);
    EXPECT_EQ(FindTopLevelWindow(), nullptr);
}

// An exception thrown by the engine's event is caught inside the watch and sent to the UI error
// sink, once per notice; both window procedures still answer TRUE.
TEST_F(DeviceWatch, AnErrorOfTheEngineGoesToTheUiErrorReportAndNotThroughTheWindowProcedure) {
    std::vector<std::string> reports;
    TUiErrorSinkScope sink([&](const std::string& text) { reports.push_back(text); });
    auto raising = [](TObject*) { throw Exception("refresh failed"); };
    TkwDeviceWatch watch(TNotifyEvent::Of(&raising));
    EXPECT_EQ(Deliver(watch.DeviceWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, TPayload::Hid), TRUE);
    EXPECT_EQ(Deliver(watch.PowerWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, TPayload::None), TRUE);
    EXPECT_EQ(reports, (std::vector<std::string>{"refresh failed", "refresh failed"}));
}

// The event frees the watch while its own window procedure is running; this must neither crash nor
// leave the class registered, for a notice on either window.
TEST_F(DeviceWatch, TheEngineMayFreeTheWatchFromItsEvent) {
    std::unique_ptr<TkwDeviceWatch> watch;
    int told = 0;
    auto freeing = [&](TObject*) {
        ++told;
        watch.reset();
    };
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resume" : "arrival");
        watch = std::make_unique<TkwDeviceWatch>(TNotifyEvent::Of(&freeing));
        if (resume)
            Deliver(watch->PowerWindow(), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, TPayload::None);
        else
            Deliver(watch->DeviceWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, TPayload::Hid);
        EXPECT_EQ(watch, nullptr);
        EXPECT_FALSE(ClassRegistered());
    }
    EXPECT_EQ(told, 2);
}

// --- the registrations, seen through the watch's own imports and run-time look-ups

struct TRegistrations {
    // Recorded arguments of the last device registration; the all-ones flag default shows whether
    // the call happened at all, since a real flag value overwrites it.
    HANDLE deviceRecipient = nullptr;
    DWORD deviceFlags = 0xFFFFFFFF;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    int deviceRegistered = 0;
    std::vector<HDEVNOTIFY> deviceUnregistered;
    // Non-zero makes RecordingRegisterDeviceNotificationW set this as the last error and return
    // null, as a failed system call does.
    DWORD deviceError = 0;  // set: the registration fails with it

    // False makes the look-up below report both suspend-resume functions as absent.
    bool haveResume = true;  // user32 has RegisterSuspendResumeNotification
    HANDLE resumeRecipient = nullptr;
    DWORD resumeFlags = 0xFFFFFFFF;
    int resumeRegistered = 0;
    std::vector<HPOWERNOTIFY> resumeUnregistered;
};
// The hooked functions are plain WINAPI functions with no context argument, so they reach the
// current test's record through this pointer, set in SetUp and cleared in TearDown.
TRegistrations* seen = nullptr;

// Distinct handle values returned by the recording registrations, so the release calls can be
// checked to pass back exactly the handle they were given.
const auto DeviceNotify = reinterpret_cast<HDEVNOTIFY>(static_cast<INT_PTR>(0x5150));
const auto ResumeNotify = reinterpret_cast<HPOWERNOTIFY>(static_cast<INT_PTR>(0x7170));

HDEVNOTIFY WINAPI RecordingRegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    seen->deviceRecipient = recipient;
    seen->deviceFlags = flags;
    // Copies a full device-interface record regardless of the filter's own dbcc_size; the watch is
    // expected to pass that record type.
    std::memcpy(&seen->filter, filter, sizeof seen->filter);
    ++seen->deviceRegistered;
    if (seen->deviceError) {
        SetLastError(seen->deviceError);
        return nullptr;
    }
    return DeviceNotify;
}
BOOL WINAPI RecordingUnregisterDeviceNotification(HDEVNOTIFY handle) {
    seen->deviceUnregistered.push_back(handle);
    return TRUE;
}
HPOWERNOTIFY WINAPI RecordingRegisterSuspendResumeNotification(HANDLE recipient, DWORD flags) {
    seen->resumeRecipient = recipient;
    seen->resumeFlags = flags;
    ++seen->resumeRegistered;
    return ResumeNotify;
}
BOOL WINAPI RecordingUnregisterSuspendResumeNotification(HPOWERNOTIFY handle) {
    seen->resumeUnregistered.push_back(handle);
    return TRUE;
}
using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
// Looked up before any hook replaces the program's import of it.
const auto RealGetProcAddress = reinterpret_cast<TGetProcAddress>(
    reinterpret_cast<void*>(::GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcAddress")));

FARPROC WINAPI SystemGetProcAddress(HMODULE module, LPCSTR name) {
    // Names whose pointer value fits in 16 bits are ordinals, not strings, and must not be given
    // to strcmp; only the two suspend-resume names looked up in user32 are redirected.
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && module == GetModuleHandleA("user32.dll")) {
        if (std::strcmp(name, "RegisterSuspendResumeNotification") == 0)
            return seen->haveResume ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RecordingRegisterSuspendResumeNotification))
                                    : nullptr;
        if (std::strcmp(name, "UnregisterSuspendResumeNotification") == 0)
            return seen->haveResume ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RecordingUnregisterSuspendResumeNotification))
                                    : nullptr;
    }
    // Every other look-up goes to the real function found before the hook was in place, so the
    // hook cannot call itself.
    return RealGetProcAddress(module, name);
}

// Routes the watch's user32 device registration calls and its run-time look-ups to the recording
// functions above, by patching the program's own imports.
class DeviceWatchRegistration : public DeviceWatch {
protected:
    void SetUp() override {
        DeviceWatch::SetUp();
        // The hook members are already installed at construction, but seen must point at this
        // test's record before any watch can call them.
        seen = &registrations;
    }
    void TearDown() override {
        seen = nullptr;
        DeviceWatch::TearDown();
    }
    TRegistrations registrations;
    const HMODULE program = GetModuleHandleA(nullptr);
    TImportHook registerDevice{program, "USER32.dll", "RegisterDeviceNotificationW",
                               reinterpret_cast<void*>(&RecordingRegisterDeviceNotificationW)};
    TImportHook unregisterDevice{program, "USER32.dll", "UnregisterDeviceNotification",
                                 reinterpret_cast<void*>(&RecordingUnregisterDeviceNotification)};
    TImportHook lookUp{program, "KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&SystemGetProcAddress)};
};

// Windows 8 and later, and Windows 7, whose user32 lacks the suspend-resume registration.
class DeviceWatchSystems : public DeviceWatchRegistration, public testing::WithParamInterface<bool> {};

TEST_P(DeviceWatchSystems, RegistersForTheHidClassAndResumeAndReleasesBothWithTheWatch) {
    // If any import could not be patched, the counts below would describe the real system, so the
    // test stops early.
    ASSERT_TRUE(registerDevice.Installed() && unregisterDevice.Installed() && lookUp.Installed());
    registrations.haveResume = GetParam();
    {
        TkwDeviceWatch watch(Counter());
        EXPECT_EQ(registrations.deviceRegistered, 1);
        EXPECT_EQ(registrations.deviceRecipient, watch.DeviceWindow());
        EXPECT_EQ(registrations.deviceFlags, static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));
        EXPECT_EQ(registrations.filter.dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
        // The filter is read from the record the watch passed, so this checks the class it
        // actually registered for.
        EXPECT_TRUE(IsEqualGUID(registrations.filter.dbcc_classguid, HidInterface)) << "the class HID.DLL names";
        if (GetParam()) {
            EXPECT_EQ(registrations.resumeRegistered, 1);
            EXPECT_EQ(registrations.resumeRecipient, watch.PowerWindow());
            EXPECT_EQ(registrations.resumeFlags, static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));
        }
        EXPECT_TRUE(registrations.deviceUnregistered.empty());
        EXPECT_TRUE(registrations.resumeUnregistered.empty());
        // Resume reaches it either way.
        Deliver(watch.PowerWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, TPayload::None);
        EXPECT_EQ(count_.told, 1);
    }
    // On release the device handle is always unregistered, but the resume handle only when the
    // registration existed.
    EXPECT_EQ(registrations.deviceUnregistered, std::vector<HDEVNOTIFY>{DeviceNotify});
    EXPECT_EQ(registrations.resumeUnregistered,
              GetParam() ? std::vector<HPOWERNOTIFY>{ResumeNotify} : std::vector<HPOWERNOTIFY>{});
    EXPECT_FALSE(ClassRegistered());
}

INSTANTIATE_TEST_SUITE_P(Systems, DeviceWatchSystems, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithSuspendResumeRegistration" : "Windows7");
                         });

// The failed device registration must raise with the system's text for the error, destroy both
// windows, unregister the class, and come before any resume registration, which therefore never
// happens.
TEST_F(DeviceWatchRegistration, ARefusedRegistrationRaisesAndLeavesNothingBehind) {
    registrations.deviceError = ERROR_NOT_ENOUGH_MEMORY;
    try {
        TkwDeviceWatch watch(Counter());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot register for HID device notifications: " + SystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_FALSE(ClassRegistered());
    EXPECT_EQ(FindMessageWindow(), nullptr);
    EXPECT_EQ(FindTopLevelWindow(), nullptr);
    EXPECT_EQ(registrations.resumeRegistered, 0);
}

TEST_F(DeviceWatchRegistration, WithoutHidLibraryOnlyResumeIsWatched) {
    // With the hid library made missing, there is no interface class to register for, so HID
    // arrivals are ignored while resume notices still reach the engine.
    Install("hid", "missing");
    TkwDeviceWatch watch(Counter());
    EXPECT_EQ(registrations.deviceRegistered, 0) << "no class to register for";
    Deliver(watch.DeviceWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, TPayload::Hid);
    EXPECT_EQ(count_.told, 0);
    Deliver(watch.PowerWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, TPayload::None);
    EXPECT_EQ(count_.told, 1);
}

TEST_F(DeviceWatch, TheEngineGetsThisWatchOnceThePortsAreInstalled) {
    // Once the HID ports are installed, the engine's factory is expected to create a
    // TkwDeviceWatch that behaves as tested above.
    UseHidPortsForEngine();
    std::unique_ptr<IDeviceWatch> watch = CreateDeviceWatch(Counter());
    auto* ours = dynamic_cast<TkwDeviceWatch*>(watch.get());
    ASSERT_NE(ours, nullptr);
    Deliver(ours->DeviceWindow(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, TPayload::Hid);
    EXPECT_EQ(count_.told, 1);
    watch.reset();
    // Both factories are reset so later tests do not get these ports or this watch.
    SetDeviceWatchFactory(nullptr);
    SetHidPortFactory(nullptr);
}

}  // namespace

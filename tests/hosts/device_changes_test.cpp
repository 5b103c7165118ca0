// Devices that come and go while the Winamp plug-in runs: the real kwhid_gen.dll on the fake
// HID platform, told of each change as Windows tells it (WM_DEVICECHANGE to its watch's
// message-only window, WM_POWERBROADCAST to its hidden top-level one), on real timers.
// Each case waits for what the plug-in must reach, never for a fixed time.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/deviceidentity.h"
#include "engine/hidaction.h"
#include "engine/kwcrc.h"
#include "players/winamp.h"
#include "rtl/format.h"
#include "tests/fakeos/fakeos.h"
#include "tests/hosts/device_notice.h"
#include "tests/hosts/winamp_host.h"
#include "tests/support/test_remote.h"
#include "tests/support/wine_path.h"

namespace {
constexpr const char* BoundLibraries[] = {"hid.dll", "setupapi.dll", "cfgmgr32.dll"};
// Long enough for the engine's quiet time after a burst of notifications and its refresh,
// on a machine busy with other builds; what is waited for ends the wait much earlier.
constexpr DWORD RefreshWaitMs = 10000;
// How long a state must hold to count as reached: longer than the engine's quiet time.
constexpr DWORD SettleMs = 600;
// How long a press that must give nothing is given: beyond the quiet time of a burst.
constexpr DWORD SilenceMs = 900;

// The build's file, with Wine's drive for the Unix root.
std::string PluginPath() { return WinePath(KW_GEN_DLL); }

// One action of an older settings file: by position only.
std::string ActionLine(TActionCode code, const std::vector<uint8_t>& press, int device) {
    THidAction action;
    action.Code = code;
    action.PressSignature = SignatureOf(press);
    action.ReleaseSignature = SignatureNone;
    action.DeviceIndex = device;
    return action.AsText();
}

std::string ReadTextFile(const std::string& path) {
    TUniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return "(no file)";
    std::string text(GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) return "(unreadable)";
    text.resize(read);
    return text;
}

// The same button on every device: only the device tells the actions apart.
const std::vector<uint8_t> Button{1, 0xB5};
const std::vector<uint8_t> OtherButton{2, 0xB6};
constexpr TActionCode Next = 2, Previous = 3;

class DeviceChanges : public testing::Test {
protected:
    void SetUp() override {
        KwFake_Reset();
        ASSERT_TRUE(KwFake_InstallAll()) << "error " << GetLastError();
        settings = WinampSettingsPath();
        ASSERT_FALSE(settings.empty());
        DeleteFileA(settings.c_str());
        const std::string error = host.Load(PluginPath(), winamp.Handle());
        ASSERT_EQ(error, "");
    }
    void TearDown() override {
        const HMODULE module = host.Module();
        if (host.Record) host.Record->Quit();
        if (module) {
            EXPECT_EQ(DeviceWatchWindow(module), nullptr) << "the watch outlived quit";
            EXPECT_EQ(PowerWatchWindow(module), nullptr) << "the watch outlived quit";
            EXPECT_FALSE(DeviceWatchClassRegistered(module));
            EXPECT_EQ(LiveThreadsIn(module), 0);
        }
        host.Unload();
        for (const char* library : BoundLibraries)
            for (int i = 0; i < 8; ++i)
                if (HMODULE loaded = GetModuleHandleA(library)) FreeLibrary(loaded);
        KwFake_Reset();
    }

    // A remote of a kind (product id), with a serial number or none, listed at position
    // among the present devices (beyond the end: last).
    static int AddRemote(const wchar_t* name, USHORT product, const wchar_t* serial = nullptr, int position = 1000) {
        KwFakeDevice d{};
        d.Product = name;
        d.Manufacturer = L"Orlanvale";
        d.SerialNumber = serial;
        d.VendorID = 0x1234;
        d.ProductID = product;
        d.VersionNumber = 0x0100;
        d.Caps.UsagePage = 0x0C;
        d.Caps.Usage = 1;
        d.Caps.InputReportByteLength = ReportLength;
        const int id = KwFake_AddDeviceAt(&d, position);
        EXPECT_GT(id, 0);
        return id;
    }
    // The actions, and after them the device of each that has one, as the plug-in saves them.
    void WriteSettings(const std::vector<std::string>& actions, const std::vector<THidDeviceIdentity>& devices = {}) {
        std::string text = "HidIndex=0\r\nMode=-1\r\n";
        for (size_t i = 0; i < actions.size(); ++i)
            text += Format("Action%.2u=%s\r\n", static_cast<unsigned>(i), actions[i].c_str());
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].Known())
                text += Format("Device%.2u=%s\r\n", static_cast<unsigned>(i), devices[i].AsText().c_str());
        ASSERT_TRUE(WriteTextFile(settings, text));
    }
    void Start() {
        ASSERT_EQ(host.Record->Init(), 0);
        ASSERT_NE(DeviceWatchWindow(host.Module()), nullptr) << "the engine watches no device change";
        ASSERT_NE(PowerWatchWindow(host.Module()), nullptr) << "the engine watches no resume";
    }

    // Windows tells of each HID interface that came or went.
    void Arrived(int device) { ASSERT_TRUE(SendHidChange(host.Module(), DBT_DEVICEARRIVAL, KwFake_DevicePath(device))); }
    void Removed(const std::string& path) {
        ASSERT_TRUE(SendHidChange(host.Module(), DBT_DEVICEREMOVECOMPLETE, path.c_str()));
    }
    void Unplug(int device) {
        const std::string path = KwFake_DevicePath(device);
        ASSERT_TRUE(KwFake_Unplug(device));
        Removed(path);
    }

    // Serves Winamp's thread until holds() has held for SettleMs, looking every few ms
    // (what it looks at sends no message); whether it did in time.
    template <class Holds>
    static bool Settle(Holds holds) {
        const ULONGLONG end = GetTickCount64() + RefreshWaitMs;
        ULONGLONG since = 0;
        for (;;) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            const ULONGLONG now = GetTickCount64();
            if (!holds())
                since = 0;
            else if (!since)
                since = now;
            else if (now - since >= SettleMs)
                return true;
            if (now >= end) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    // Until the engine listens to the device, and to it alone through one handle.
    void WaitListening(int device) {
        EXPECT_TRUE(Settle([&] { return KwFake_OpenHandleCount(device) == 1; }))
            << "the engine did not open device " << device << " again";
    }
    // Until the engine has no handle on the device.
    void WaitDeaf(int device) {
        EXPECT_TRUE(Settle([&] { return KwFake_OpenHandleCount(device) == 0; }))
            << "the engine keeps device " << device << " open";
    }
    // Until the enumerations have stopped for a while: the refresh is over.
    int SettleEnumerations() {
        int last = -1;
        Settle([&] {
            const int now = KwFake_CallCount("SetupDiGetClassDevsA");
            const bool same = now == last;
            last = now;
            return same;
        });
        return last;
    }

    // The press reaches Winamp as the command.
    void ExpectCommand(int device, const std::vector<uint8_t>& report, uint16_t command) {
        const size_t before = winamp.Commands.size();
        EXPECT_GE(KwFake_SendReport(device, report.data(), static_cast<DWORD>(report.size())), 1)
            << "nobody listens to device " << device;
        ASSERT_TRUE(Pump(RefreshWaitMs, [&] { return winamp.Commands.size() > before; }))
            << "no command from device " << device;
        EXPECT_EQ(winamp.Commands[before].wParam, command) << "device " << device;
    }
    // The press gives nothing, whoever listens.
    void ExpectNoCommand(int device, const std::vector<uint8_t>& report) {
        const size_t before = winamp.Commands.size();
        KwFake_SendReport(device, report.data(), static_cast<DWORD>(report.size()));
        Pump(SilenceMs, [] { return false; });
        EXPECT_EQ(winamp.Commands.size(), before) << "a command from device " << device;
    }

    TWinampWindow winamp;
    TWinampPluginHost host;
    std::string settings;
};

// --- the same remote, out and back in

struct TReplug {
    const char* name;
    bool anotherPort;     // a new path at the same place
    bool oneBurst;        // both notifications within the quiet time
};

void PrintTo(const TReplug& c, std::ostream* os) { *os << c.name; }

class DeviceChangesReplug : public DeviceChanges, public testing::WithParamInterface<TReplug> {};

TEST_P(DeviceChangesReplug, TheRemoteWorksAgainWithoutTheDialog) {
    const TReplug& c = GetParam();
    const int remote = AddRemote(L"Remote", 0x0001);
    WriteSettings({ActionLine(Next, Button, 0)});
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectCommand(remote, Button, winamp::CommandNext);

    const std::string oldPath = KwFake_DevicePath(remote);
    ASSERT_TRUE(KwFake_Unplug(remote));
    if (!c.oneBurst) {
        Removed(oldPath);
        WaitDeaf(remote);
    }
    ASSERT_TRUE(c.anotherPort ? KwFake_ReplugAt(remote, 0) : KwFake_Replug(remote));
    if (c.oneBurst) Removed(oldPath);
    Arrived(remote);
    WaitListening(remote);
    ExpectCommand(remote, Button, winamp::CommandNext);
    ExpectCommand(remote, Button, winamp::CommandNext);
}

INSTANTIATE_TEST_SUITE_P(Ways, DeviceChangesReplug,
                         testing::Values(TReplug{"SamePort", false, false},
                                         TReplug{"AnotherPortAtTheSamePlace", true, false},
                                         TReplug{"SamePortWithinOneBurst", false, true},
                                         TReplug{"AnotherPortWithinOneBurst", true, true}),
                         [](const testing::TestParamInfo<TReplug>& info) { return std::string(info.param.name); });

// --- another place in the enumeration

TEST_F(DeviceChanges, AnotherPortMovesTheRemoteAndTheDeviceNowAtItsOldPlaceNeverFiresItsActions) {
    const int remote = AddRemote(L"Remote", 0x0001), pad = AddRemote(L"Pad", 0x0002);
    WriteSettings({ActionLine(Next, Button, 0), ActionLine(Previous, OtherButton, 1)});
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectCommand(remote, Button, winamp::CommandNext);
    ExpectCommand(pad, OtherButton, winamp::CommandPrevious);

    Unplug(remote);
    ASSERT_NO_FATAL_FAILURE(WaitDeaf(remote));
    // The pad is listed first now: the remote's button from it is the pad's, not the remote's.
    WaitListening(pad);
    ExpectNoCommand(pad, Button);
    ExpectCommand(pad, OtherButton, winamp::CommandPrevious);

    ASSERT_TRUE(KwFake_ReplugAt(remote, 1));
    Arrived(remote);
    WaitListening(remote);
    WaitListening(pad);
    ExpectCommand(remote, Button, winamp::CommandNext);
    ExpectNoCommand(pad, Button);
    ExpectCommand(pad, OtherButton, winamp::CommandPrevious);
    ExpectNoCommand(remote, OtherButton);
}

// --- identical devices without serial numbers

TEST_F(DeviceChanges, ASecondIdenticalRemoteListedFirstNeverTakesTheFirstOnesPlace) {
    const int first = AddRemote(L"Remote", 0x0001);
    WriteSettings({ActionLine(Next, Button, 0)});
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectCommand(first, Button, winamp::CommandNext);

    const int second = AddRemote(L"Remote", 0x0001, nullptr, 0);
    Arrived(second);
    SettleEnumerations();
    ExpectNoCommand(second, Button);
    EXPECT_EQ(KwFake_OpenHandleCount(second), 0) << "the newcomer was opened";
    ExpectCommand(first, Button, winamp::CommandNext);

    // Out and back into its own port: still the first, by its path.
    Unplug(first);
    ASSERT_TRUE(KwFake_Replug(first));
    Arrived(first);
    WaitListening(first);
    ExpectCommand(first, Button, winamp::CommandNext);
    ExpectNoCommand(second, Button);
}

TEST_F(DeviceChanges, TwoIdenticalRemotesMovedToOtherPortsKeepTheirOrder) {
    const int first = AddRemote(L"Remote", 0x0001), second = AddRemote(L"Remote", 0x0001);
    WriteSettings({ActionLine(Next, Button, 0), ActionLine(Previous, Button, 1)});
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectCommand(first, Button, winamp::CommandNext);
    ExpectCommand(second, Button, winamp::CommandPrevious);

    Unplug(first);
    Unplug(second);
    ASSERT_TRUE(KwFake_ReplugAt(first, 0));
    ASSERT_TRUE(KwFake_ReplugAt(second, 1));
    Arrived(first);
    Arrived(second);
    WaitListening(first);
    WaitListening(second);
    ExpectCommand(first, Button, winamp::CommandNext);
    ExpectCommand(second, Button, winamp::CommandPrevious);
}

// --- absent at start

TEST_F(DeviceChanges, ARemoteAbsentAtStartWorksOnceItArrives) {
    WriteSettings({ActionLine(Next, Button, 0)});
    ASSERT_NO_FATAL_FAILURE(Start());
    const int remote = AddRemote(L"Remote", 0x0001);
    Arrived(remote);
    WaitListening(remote);
    ExpectCommand(remote, Button, winamp::CommandNext);
}

// A remote saved with its device, absent when the player starts: another device listed in
// its place never fires its actions, and the remote works once it is plugged in anywhere.
struct TSaved {
    const char* name;
    const wchar_t* serial;  // the remote's; null: none
};

void PrintTo(const TSaved& c, std::ostream* os) { *os << c.name; }

class DeviceChangesSaved : public DeviceChanges, public testing::WithParamInterface<TSaved> {};

TEST_P(DeviceChangesSaved, ARemoteAbsentAtStartIsWaitedForAndNoOtherDeviceStandsIn) {
    const TSaved& c = GetParam();
    THidDeviceIdentity saved;
    saved.VendorID = 0x1234;
    saved.ProductID = 0x0001;
    saved.Version = 0x0100;
    saved.UsagePage = 0x0C;
    saved.Usage = 1;
    if (c.serial) saved.Serial = "R-0001";
    saved.Path = "\\\\?\\HID#VID_1234&PID_0001#7&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    saved.Product = "Remote";
    const int pad = AddRemote(L"Pad", 0x0002);
    WriteSettings({ActionLine(Next, Button, 0)}, {saved});
    const std::string written = ReadTextFile(settings);
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectNoCommand(pad, Button);
    EXPECT_EQ(KwFake_OpenHandleCount(pad), 0) << "the pad stands in for the remote";

    const int remote = AddRemote(L"Remote", 0x0001, c.serial);
    Arrived(remote);
    WaitListening(remote);
    ExpectCommand(remote, Button, winamp::CommandNext);
    ExpectNoCommand(pad, Button);
    EXPECT_EQ(ReadTextFile(settings), written) << "only OK in the dialog writes the settings";
}

INSTANTIATE_TEST_SUITE_P(Remotes, DeviceChangesSaved,
                         testing::Values(TSaved{"WithSerialNumber", L"R-0001"}, TSaved{"WithoutSerialNumber", nullptr}),
                         [](const testing::TestParamInfo<TSaved>& info) { return std::string(info.param.name); });

// --- resume

struct TResume {
    const char* name;
    BOOL newPaths;
    WPARAM event;
};

void PrintTo(const TResume& c, std::ostream* os) { *os << c.name; }

class DeviceChangesResume : public DeviceChanges, public testing::WithParamInterface<TResume> {};

TEST_P(DeviceChangesResume, EveryRemoteWorksAgainAfterAResumeThatCameWhileABurstWasPending) {
    const TResume& c = GetParam();
    const int remote = AddRemote(L"Remote", 0x0001), pad = AddRemote(L"Pad", 0x0002),
              stick = AddRemote(L"Stick", 0x0003);
    WriteSettings({ActionLine(Next, Button, 0), ActionLine(Previous, Button, 1)});
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectCommand(remote, Button, winamp::CommandNext);
    ExpectCommand(pad, Button, winamp::CommandPrevious);

    // A burst begins: the quiet time runs when the system sleeps and wakes.
    Unplug(stick);
    ASSERT_TRUE(KwFake_Reenumerate(c.newPaths));
    ASSERT_TRUE(SendResume(host.Module(), c.event));
    Arrived(remote);
    Arrived(pad);
    WaitListening(remote);
    WaitListening(pad);
    ExpectCommand(remote, Button, winamp::CommandNext);
    ExpectCommand(pad, Button, winamp::CommandPrevious);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, DeviceChangesResume,
    testing::Values(TResume{"SamePathsAutomatic", FALSE, PBT_APMRESUMEAUTOMATIC},
                    TResume{"NewPathsAutomatic", TRUE, PBT_APMRESUMEAUTOMATIC},
                    TResume{"SamePathsByTheUser", FALSE, PBT_APMRESUMESUSPEND}),
    [](const testing::TestParamInfo<TResume>& info) { return std::string(info.param.name); });

TEST_F(DeviceChanges, AResumeAloneBringsBackRemotesThatNoArrivalWasToldOf) {
    const int remote = AddRemote(L"Remote", 0x0001);
    WriteSettings({ActionLine(Next, Button, 0)});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(KwFake_Reenumerate(FALSE));
    ASSERT_TRUE(SendResume(host.Module()));
    WaitListening(remote);
    ExpectCommand(remote, Button, winamp::CommandNext);
}

// --- a flood

TEST_F(DeviceChanges, AFloodOfFiftyNotificationsGivesOneRefresh) {
    const int remote = AddRemote(L"Remote", 0x0001);
    AddRemote(L"Pad", 0x0002);
    WriteSettings({ActionLine(Next, Button, 0)});
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectCommand(remote, Button, winamp::CommandNext);

    // What one refresh costs, when nothing changed.
    int before = SettleEnumerations();
    Arrived(remote);
    const int one = SettleEnumerations() - before;
    EXPECT_GT(one, 0) << "the notification made no refresh";

    // A hub with its devices: fifty notifications in one burst.
    before = SettleEnumerations();
    for (int i = 0; i < 50; ++i) {
        if (i % 2)
            Arrived(remote);
        else
            ASSERT_TRUE(SendHidChange(host.Module(), DBT_DEVICEREMOVECOMPLETE, "\\\\?\\HID#VID_1234&PID_9999#hub"));
    }
    const int fifty = SettleEnumerations() - before;
    EXPECT_EQ(fifty, one) << "more than one refresh";
    ExpectCommand(remote, Button, winamp::CommandNext);
}

// --- older settings files

TEST_F(DeviceChanges, AFileWithoutIdentityKeysWorksByPositionAndTheEngineWritesNothing) {
    const int remote = AddRemote(L"Remote", 0x0001), pad = AddRemote(L"Pad", 0x0002);
    WriteSettings({ActionLine(Next, Button, 1)});
    const std::string written = ReadTextFile(settings);
    ASSERT_NO_FATAL_FAILURE(Start());
    // By position at start: the second device listed.
    ExpectCommand(pad, Button, winamp::CommandNext);
    ExpectNoCommand(remote, Button);
    EXPECT_EQ(KwFake_OpenHandleCount(remote), 0);

    // From then on the device is the pad, wherever it is listed.
    Unplug(remote);
    WaitListening(pad);
    ExpectCommand(pad, Button, winamp::CommandNext);
    Unplug(pad);
    ASSERT_TRUE(KwFake_Replug(remote));
    ASSERT_TRUE(KwFake_ReplugAt(pad, 0));
    Arrived(remote);
    Arrived(pad);
    WaitListening(pad);
    ExpectCommand(pad, Button, winamp::CommandNext);
    ExpectNoCommand(remote, Button);
    EXPECT_EQ(ReadTextFile(settings), written) << "only OK in the dialog writes the settings";
}

}  // namespace

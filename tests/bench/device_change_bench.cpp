// Figures of a re-plug on the engine with the platform's ports and device watch, on the fake
// HID platform and real timers, printed for the record: from the last notification to the
// moment the re-plugged remote's port reads again, and to the first command a press made
// then gives; and how many of five handlers a change of one device restarts. The cases
// assert only that each measurement ran. They mean something only when nothing else runs
// beside them.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/hidport.h"
#include "engine/hidprocessor.h"
#include "engine/kwcrc.h"
#include "hid/kwdevicewatch.h"
#include "hid/kwhid.h"
#include "hid/kwhidw32.h"
#include "hid/kwwin32di.h"
#include "rtl/win32/handle.h"
#include "tests/bench/bench_clock.h"
#include "tests/bench/timed_processor.h"
#include "tests/fakeos/fakeos.h"
#include "tests/hosts/device_notice.h"

namespace {
constexpr USHORT ReportLength = 8;
constexpr int Devices = 5;
constexpr int Rounds = 7;
constexpr int Moved = 2;  // the remote that is re-plugged, of the five

// What the engine's ports do, seen from outside: when each open returned, on which path.
struct TOpens {
    struct TOpen {
        std::string path;
        int64_t at;
    };
    std::vector<TOpen> opens;
    int closes = 0;
};
TOpens* opens = nullptr;

// The HID port component, counted: every open and close the engine asks of it.
class TCountedPort final : public IHidPort {
public:
    TComponent& Component() noexcept override { return port_; }
    void DeviceListRefresh() override { port_.DeviceListRefresh(); }
    int DeviceCount() override { return port_.DeviceCount(); }
    int DeviceIndex() override { return port_.DeviceIndex(); }
    void SetDeviceIndex(int index) override { port_.SetDeviceIndex(index); }
    void SetOnAfterReceive(const TOnReceived& handler) override { port_.SetOnAfterReceive(handler); }
    bool DeviceIdentity(int index, THidDeviceIdentity& identity) override {
        return port_.DeviceIdentity(index, identity);
    }
    bool Active() override { return port_.Active(); }
    void SetActive(bool value) override {
        port_.SetActive(value);
        if (!opens) return;
        if (value)
            opens->opens.push_back({port_.Device ? port_.Device->DevicePath : "", Now()});
        else
            ++opens->closes;
    }

private:
    TkwHid port_{nullptr};
};

int AddRemote(int n) {
    KwFakeDevice d{};
    d.Product = L"Remote";
    d.Manufacturer = L"Orlanvale";
    d.VendorID = 0x1234;
    d.ProductID = static_cast<USHORT>(0x0100 + n);
    d.Caps.UsagePage = 0x0C;
    d.Caps.Usage = 1;
    d.Caps.InputReportByteLength = ReportLength;
    d.Description = "HID-compliant consumer control device";
    return KwFake_AddDevice(&d);
}

// Serves this thread's messages, looking every ms, until done() or the time is up.
template <class Done>
bool PumpUntil(DWORD timeoutMs, Done done) {
    const int64_t start = Now();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        if (done()) return true;
        if (Ms(Now() - start) >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

class DeviceChangeBench : public testing::Test {
protected:
    void SetUp() override {
        kwhidw32::FreeHidLibrary();
        kwwin32di::FreeSetupApi();
        KwFake_Reset();
        ASSERT_TRUE(KwFake_InstallAll()) << GetLastError();
        SetHidPortFactory([] { return std::unique_ptr<IHidPort>(std::make_unique<TCountedPort>()); });
        UseDeviceWatchForEngine();
        opens = &seen;
    }
    void TearDown() override {
        opens = nullptr;
        SetHidPortFactory(nullptr);
        SetDeviceWatchFactory(nullptr);
        kwhidw32::FreeHidLibrary();
        kwwin32di::FreeSetupApi();
        KwFake_Reset();
    }
    TOpens seen;
};

void PrintFigures(const char* what, const std::vector<double>& samples) {
    std::printf("[bench] %s, %zu rounds: median %.1f ms, worst %.1f ms (best %.1f ms)\n", what, samples.size(),
                Median(samples), *std::max_element(samples.begin(), samples.end()),
                *std::min_element(samples.begin(), samples.end()));
}

TEST_F(DeviceChangeBench, ReplugOfOneRemoteOfFive) {
    int ids[Devices];
    for (int n = 0; n < Devices; ++n) ASSERT_GT(ids[n] = AddRemote(n), 0);
    const uint8_t press[] = {1, 0xCD};
    uint8_t padded[ReportLength] = {};
    std::copy(std::begin(press), std::end(press), padded);
    const uint32_t signature = UpdateSignature(padded, sizeof padded, SignatureNone);

    TTimedProcessor engine;
    auto* watch = dynamic_cast<TkwDeviceWatch*>(engine.Watch.get());
    ASSERT_NE(watch, nullptr) << "the engine has no device watch";
    // One action on each remote: Play/Pause, Next, Previous, Stop, Play.
    const TActionCode codes[Devices] = {1, 2, 3, 4, 9};
    for (int n = 0; n < Devices; ++n) {
        THidAction* action = engine.FindAction(codes[n]);
        action->PressSignature = signature;
        action->DeviceIndex = n;
    }
    engine.RestartHandlers();
    ASSERT_EQ(engine.Handlers.Count(), Devices);

    auto notify = [&](WPARAM event, const std::string& path) {
        SendHidChangeTo(watch->DeviceWindow(), event, path.c_str());
    };

    std::vector<double> ready, command, pressToCommand, restarted, closed, restartedByRemoval;
    for (int round = 0; round < Rounds; ++round) {
        const int remote = ids[Moved];
        // Out: its handler goes at the refresh after the removal, and no other.
        seen = TOpens{};
        const std::string oldPath = KwFake_DevicePath(remote);
        ASSERT_TRUE(KwFake_Unplug(remote));
        notify(DBT_DEVICEREMOVECOMPLETE, oldPath);
        ASSERT_TRUE(PumpUntil(5000, [&] { return engine.Handlers.Count() == Devices - 1; })) << "round " << round;
        ASSERT_TRUE(PumpUntil(5000, [&] { return !engine.RefreshTimer->Enabled(); }));

        restartedByRemoval.push_back(static_cast<double>(seen.opens.size()));

        // Back, into another port at its old place: the arrival is the last notification.
        seen = TOpens{};
        ASSERT_TRUE(KwFake_ReplugAt(remote, Moved));
        const std::string newPath = KwFake_DevicePath(remote);
        const int64_t notified = Now();
        notify(DBT_DEVICEARRIVAL, newPath);
        auto reopened = [&] {
            for (const auto& open : seen.opens)
                if (open.path == newPath) return true;
            return false;
        };
        ASSERT_TRUE(PumpUntil(5000, reopened)) << "round " << round << ": the remote was not opened again";
        int64_t readyAt = 0;
        for (const auto& open : seen.opens)
            if (open.path == newPath) readyAt = open.at;
        // Pressed the moment its port reads again.
        const int commands = engine.Commands;
        ASSERT_EQ(KwFake_SendReport(remote, press, sizeof press), 1);
        ASSERT_TRUE(PumpUntil(5000, [&] { return engine.Commands > commands; })) << "round " << round;
        EXPECT_EQ(engine.LastCode, codes[Moved]);
        ASSERT_TRUE(PumpUntil(5000, [&] { return !engine.RefreshTimer->Enabled(); }));

        ready.push_back(Ms(readyAt - notified));
        command.push_back(Ms(engine.CommandTime - notified));
        pressToCommand.push_back(Ms(engine.CommandTime - readyAt));
        // Opens and closes of the arrival's refresh alone.
        restarted.push_back(static_cast<double>(seen.opens.size()));
        closed.push_back(static_cast<double>(seen.closes));
    }
    engine.StopHandlers();

    ASSERT_EQ(static_cast<int>(ready.size()), Rounds);
    std::printf("[bench] re-plug of one remote of %d into another USB port, the arrival the last notification "
                "(refresh quiet time %u ms, burst quiet time %u ms)\n",
                Devices, static_cast<unsigned>(THidProcessor::RefreshQuietInterval),
                static_cast<unsigned>(THidDevicehandler::QuietInterval));
    PrintFigures("last notification to the remote's port reading again", ready);
    PrintFigures("last notification to the first command, pressed at that moment", command);
    PrintFigures("  of which press to command (the burst's quiet time included)", pressToCommand);
    std::printf("[bench] handlers restarted by the arrival of one remote of %d: median %.0f, most %.0f "
                "(ports closed meanwhile: most %.0f)\n",
                Devices, Median(restarted), *std::max_element(restarted.begin(), restarted.end()),
                *std::max_element(closed.begin(), closed.end()));
    std::printf("[bench] handlers restarted by its removal: most %.0f\n",
                *std::max_element(restartedByRemoval.begin(), restartedByRemoval.end()));
}

}  // namespace

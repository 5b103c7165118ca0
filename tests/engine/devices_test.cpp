// Devices that come and go: identities, their text, finding them again, and the engine's
// refresh after a change, on fake ports over a list of devices the test plugs and pulls.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/deviceidentity.h"
#include "engine/hidprocessor.h"
#include "rtl/virtualclock.h"
#include "tests/support/fake_port.h"
#include "tests/support/temp_folder.h"

namespace {
THidDeviceIdentity Device(uint16_t product, const std::string& path, const std::string& serial = "",
                          const std::string& name = "Remote") {
    THidDeviceIdentity d;
    d.VendorID = 0x0471;
    d.ProductID = product;
    d.Version = 0x0100;
    d.UsagePage = 0x0C;
    d.Usage = 1;
    d.Serial = serial;
    d.Path = path;
    d.Product = name;
    return d;
}

// --- the text of an identity

TEST(DeviceIdentityText, ReadsBackWhatItWritesWhateverTheStringsHold) {
    struct TCase {
        const char* name;
        THidDeviceIdentity device;
    };
    THidDeviceIdentity numbered = Device(0x20CC, "\\\\?\\hid#vid_0471&pid_20cc#7&1a2b&0&0000#{4d1e55b2}");
    numbered.Ordinal = 3;
    for (const TCase& c : {TCase{"plain", Device(0x20CC, "\\\\?\\hid#a", "SN-0042", "Media Center Remote")},
                           TCase{"no serial, an ordinal", numbered},
                           TCase{"commas and percents", Device(1, "p,a%t,h", "s,n%", "Remote, 100% new")},
                           TCase{"line ends and control characters", Device(1, "path", "a\r\nb\tc", "x\ny")},
                           TCase{"UTF-8", Device(1, "\\\\?\\hid#\xD0\x9F\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82",
                                                 "", "\xE9\x81\xA5\xE6\x8E\xA7\xE5\x99\xA8")}}) {
        SCOPED_TRACE(c.name);
        const std::string text = c.device.AsText();
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "a settings value is one line";
        THidDeviceIdentity read;
        ASSERT_TRUE(read.SetAsText(text)) << text;
        EXPECT_EQ(read, c.device) << text;
    }
}

TEST(DeviceIdentityText, WhatItDidNotWriteLeavesTheIdentityAsItWas) {
    const THidDeviceIdentity before = Device(7, "kept");
    for (const char* text : {"", "garbage", "0471,20CC,0100,000C,0001,0,,,",   // no path
                             "0471,20CC,0100,000C,0001,0,,path",               // a field short
                             "0471,20CC,0100,000C,0001,0,,path,name,more",     // one too many
                             "471,20CC,0100,000C,0001,0,,path,name",           // three digits
                             "0471,20CG,0100,000C,0001,0,,path,name",          // not hex
                             "0471,20CC,0100,000C,0001,x,,path,name",          // no ordinal
                             "0471,20CC,0100,000C,0001,0,%4,path,name",        // cut escape
                             "0471,20CC,0100,000C,0001,0,%ZZ,path,name"}) {
        SCOPED_TRACE(text);
        THidDeviceIdentity d = before;
        EXPECT_FALSE(d.SetAsText(text));
        EXPECT_EQ(d, before);
    }
}

// --- finding wanted devices among those present

struct TFindCase {
    const char* name;
    std::vector<THidDeviceIdentity> wanted, present;
    std::vector<int> found;
};

void PrintTo(const TFindCase& c, std::ostream* os) { *os << c.name; }

class FindDevicesTest : public testing::TestWithParam<TFindCase> {};

TEST_P(FindDevicesTest, FindsEachWhereItIsNowOrNowhere) {
    std::vector<THidDeviceIdentity> wanted = GetParam().wanted, present = GetParam().present;
    NumberDevices(wanted);
    NumberDevices(present);
    EXPECT_EQ(FindDevices(wanted, present), GetParam().found);
}

const THidDeviceIdentity RemoteA = Device(0x20CC, "usb-port-1", "", "Remote");
const THidDeviceIdentity RemoteAOtherPort = Device(0x20CC, "usb-port-3", "", "Remote");
const THidDeviceIdentity RemoteB = Device(0x20CC, "usb-port-2", "", "Remote");
const THidDeviceIdentity RemoteBOtherPort = Device(0x20CC, "usb-port-4", "", "Remote");
const THidDeviceIdentity Keyboard = Device(0x0001, "usb-port-1", "", "Keyboard");
const THidDeviceIdentity PadSerial = Device(0x0777, "usb-port-2", "PAD-9", "Pad");
const THidDeviceIdentity PadSerialOtherPort = Device(0x0777, "usb-port-5", "PAD-9", "Pad");
const THidDeviceIdentity OtherPadSerial = Device(0x0777, "usb-port-6", "PAD-1", "Pad");

INSTANTIATE_TEST_SUITE_P(
    Cases, FindDevicesTest,
    testing::Values(
        TFindCase{"StillWhereItWas", {RemoteA}, {Keyboard, RemoteA}, {1}},
        TFindCase{"SerialNumberFollowsItToAnotherPort", {PadSerial}, {OtherPadSerial, PadSerialOtherPort}, {1}},
        TFindCase{"AnotherKindAtItsOldPathIsNeverIt", {RemoteA}, {Keyboard}, {-1}},
        TFindCase{"AnotherPortWithAnotherDeviceAtTheOldPlace", {RemoteA}, {Keyboard, RemoteAOtherPort}, {1}},
        TFindCase{"OneOfTwoIdenticalGoneTheOtherKeepsItsOwn", {RemoteA, RemoteB}, {RemoteB}, {-1, 0}},
        TFindCase{"IdenticalOnesEnumeratedAnewKeepTheirOrder", {RemoteA, RemoteB}, {RemoteAOtherPort, RemoteBOtherPort}, {0, 1}},
        TFindCase{"AnotherSerialIsAnotherDevice", {PadSerial}, {OtherPadSerial}, {-1}},
        TFindCase{"NothingPresent", {RemoteA, PadSerial}, {}, {-1, -1}}),
    [](const testing::TestParamInfo<TFindCase>& info) { return std::string(info.param.name); });

// --- the engine, as devices come and go

class TRecordingEngine : public THidProcessor {
public:
    void DoCommand(TActionCode code) override { Commands.push_back(code); }
    std::vector<TActionCode> Commands;
};

// The platform's watch as the engine sees it: the test fires the event.
class TFakeWatch : public IDeviceWatch {};

class DevicesTest : public testing::Test {
protected:
    DevicesTest() {
        ports.useSystem = true;
        SetDeviceWatchFactory([this](const TNotifyEvent& changed) {
            this->changed = changed;
            return std::unique_ptr<IDeviceWatch>(std::make_unique<TFakeWatch>());
        });
        engine = std::make_unique<TRecordingEngine>();
    }
    ~DevicesTest() override {
        engine.reset();
        SetDeviceWatchFactory(nullptr);
    }

    // An action of code on the device at position, learned there.
    THidAction* Learn(TActionCode code, int position, uint32_t press) {
        auto* a = new THidAction;
        a->Code = code;
        a->PressSignature = press;
        a->DeviceIndex = position;
        engine->Add(a);
        engine->NoteDevice(*a);
        return a;
    }
    // What the system tells: devices came or went (or it resumed).
    void Notify() { changed(nullptr); }
    // The open handler's port for the device at that path; null when none reads it.
    TFakePort* PortOf(const std::string& path) {
        for (int i = 0; i < engine->Handlers.Count(); ++i) {
            THidDevicehandler* h = engine->Handlers.Items(i);
            THidDeviceIdentity d;
            if (h->Hid->Active() && h->Hid->DeviceIdentity(h->Hid->DeviceIndex(), d) && d.Path == path)
                return static_cast<TFakePort*>(h->Hid.get());
        }
        return nullptr;
    }
    // One press of a button on the device at path, and the quiet time that ends it.
    void Press(const std::string& path, uint8_t byte) {
        TFakePort* port = PortOf(path);
        ASSERT_NE(port, nullptr) << "nothing reads " << path;
        port->Receive({byte});
        clock->RunPending();
        clock->Advance(THidDevicehandler::QuietInterval);
    }
    static uint32_t SignatureOf(uint8_t byte) { return UpdateSignature(&byte, 1, SignatureNone); }
    int Enumerations() const { return ports.made.empty() ? 0 : ports.made[0]->refreshes; }
    int PortsMade() const { return static_cast<int>(ports.made.size()); }

    std::shared_ptr<TVirtualClock> clock = TVirtualClock::Install();
    TFakePortFactory ports{0};
    TNotifyEvent changed;
    std::unique_ptr<TRecordingEngine> engine;
};

TEST_F(DevicesTest, UnpluggedAndPluggedBackIntoTheSamePlace) {
    ports.System = {RemoteA};
    Learn(1, 0, SignatureOf(0x0D));
    engine->StartHandlers();
    ASSERT_NE(PortOf(RemoteA.Path), nullptr);

    ports.System = {};
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    EXPECT_EQ(engine->Handlers.Count(), 0) << "a handler left for a device that is gone";
    EXPECT_FALSE(engine->Items(0)->DevicePresent);

    ports.System = {RemoteA};
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval - 1);
    EXPECT_EQ(PortOf(RemoteA.Path), nullptr) << "before the quiet time is over";
    clock->Advance(1);
    ASSERT_NO_FATAL_FAILURE(Press(RemoteA.Path, 0x0D));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{1}));
}

TEST_F(DevicesTest, PluggedIntoAnotherPortWithAnotherDeviceAtTheOldPlace) {
    ports.System = {RemoteA};
    Learn(1, 0, SignatureOf(0x0D));
    engine->StartHandlers();
    // The keyboard now has the remote's old place (and path), the remote comes later.
    ports.System = {Keyboard, RemoteAOtherPort};
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    EXPECT_EQ(engine->Items(0)->DeviceIndex, 1);
    EXPECT_EQ(PortOf(Keyboard.Path), nullptr) << "the keyboard was opened for the remote's action";
    ASSERT_NO_FATAL_FAILURE(Press(RemoteAOtherPort.Path, 0x0D));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{1}));
}

TEST_F(DevicesTest, ASecondIdenticalDeviceWithoutSerialKeepsItsOwnButtons) {
    ports.System = {RemoteA, RemoteB};
    Learn(2, 0, SignatureOf(0x20));  // Next on the first remote
    Learn(3, 1, SignatureOf(0x20));  // Previous on the second, the same button
    engine->StartHandlers();
    ASSERT_NO_FATAL_FAILURE(Press(RemoteB.Path, 0x20));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{3}));

    // The first goes: the second moves up to its place and stays itself.
    ports.System = {RemoteB};
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    EXPECT_FALSE(engine->Items(0)->DevicePresent);
    ASSERT_NO_FATAL_FAILURE(Press(RemoteB.Path, 0x20));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{3, 3})) << "the first remote's Next from the second";

    ports.System = {RemoteA, RemoteB};
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    ASSERT_NO_FATAL_FAILURE(Press(RemoteA.Path, 0x20));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{3, 3, 2}));
}

TEST_F(DevicesTest, ADeviceAbsentAtTheStartWorksWhenItArrives) {
    TTempFolder folder;
    const std::string file = folder.Path("kwhid.ini");
    ports.System = {RemoteA};
    Learn(1, 0, SignatureOf(0x0D));
    engine->SaveSettings(file);
    // The next session starts without it.
    engine = std::make_unique<TRecordingEngine>();
    ports.System = {Keyboard};
    engine->LoadFromFile(file);
    ASSERT_EQ(engine->Count(), 1);
    engine->StartHandlers();
    EXPECT_FALSE(engine->Items(0)->DevicePresent);
    EXPECT_EQ(engine->Handlers.Count(), 0) << "the keyboard at its place was opened";

    ports.System = {Keyboard, RemoteA};
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    ASSERT_NO_FATAL_FAILURE(Press(RemoteA.Path, 0x0D));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{1}));
}

TEST_F(DevicesTest, AResumeThatEnumeratesEveryDeviceAnewWhileABurstIsPending) {
    ports.System = {Keyboard, RemoteA};
    Learn(1, 1, SignatureOf(0x0D));
    Learn(5, 1, SignatureOf(0x0E));  // Volume Up, held
    engine->Items(1)->ReleaseSignature = SignatureOf(0x00);
    engine->StartHandlers();
    TFakePort* before = PortOf(RemoteA.Path);
    ASSERT_NE(before, nullptr);
    ASSERT_NO_FATAL_FAILURE(Press(RemoteA.Path, 0x0E));
    ASSERT_TRUE(engine->RepeatTimer->Enabled());
    // Half a press, then the system sleeps: the reads fail and the port closes itself.
    before->Receive({0x0D});
    clock->RunPending();
    before->SetActive(false);
    // Back from sleep: every device again, one notification each and the resume.
    ports.System = {RemoteA, Keyboard};
    for (int k = 0; k < 3; ++k) Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{5})) << "a command from the broken burst";
    EXPECT_FALSE(engine->Items(1)->Pressed) << "a held button stays held across the sleep";
    EXPECT_FALSE(engine->RepeatTimer->Enabled());
    EXPECT_NE(PortOf(RemoteA.Path), nullptr) << "the port was not reopened";
    EXPECT_EQ(engine->Items(0)->DeviceIndex, 0);
    ASSERT_NO_FATAL_FAILURE(Press(RemoteA.Path, 0x0D));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{5, 1}));
}

TEST_F(DevicesTest, FiftyNotificationsAreOneRefreshAfterTheLast) {
    ports.System = {RemoteA};
    Learn(1, 0, SignatureOf(0x0D));
    engine->StartHandlers();
    const int enumerations = Enumerations();
    for (int k = 0; k < 50; ++k) {
        Notify();
        clock->Advance(10);
    }
    EXPECT_EQ(Enumerations(), enumerations) << "a refresh before the notifications ended";
    clock->Advance(THidProcessor::RefreshQuietInterval - 10 - 1);
    EXPECT_EQ(Enumerations(), enumerations);
    clock->Advance(1);
    EXPECT_EQ(Enumerations(), enumerations + 1);
    clock->Advance(10000);
    EXPECT_EQ(Enumerations(), enumerations + 1);
}

TEST_F(DevicesTest, AChangeOfOneDeviceOutOfFiveRestartsOnlyItsHandler) {
    std::vector<THidDeviceIdentity> five;
    for (int k = 0; k < 5; ++k) five.push_back(Device(static_cast<uint16_t>(0x10 + k), "port-" + std::to_string(k)));
    ports.System = five;
    for (int k = 0; k < 5; ++k) Learn(static_cast<TActionCode>(1 + k), k, SignatureOf(static_cast<uint8_t>(k + 1)));
    engine->StartHandlers();
    std::vector<TFakePort*> open;
    for (const auto& d : five) open.push_back(PortOf(d.Path));
    const int made = PortsMade();

    ports.System.erase(ports.System.begin() + 2);
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    ports.System = five;
    Notify();
    clock->Advance(THidProcessor::RefreshQuietInterval);
    EXPECT_EQ(PortsMade() - made, 1) << "handlers started anew for one device";
    for (int k : {0, 1, 3, 4}) {
        EXPECT_EQ(PortOf(five[static_cast<size_t>(k)].Path), open[static_cast<size_t>(k)]) << k;
        EXPECT_EQ(open[static_cast<size_t>(k)]->closes, 0) << k;
    }
    ASSERT_NO_FATAL_FAILURE(Press(five[2].Path, 3));
    ASSERT_NO_FATAL_FAILURE(Press(five[4].Path, 5));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{3, 5}));
}

TEST_F(DevicesTest, ActionsKnownByPositionOnlyWorkThereAndTakeTheDeviceFoundThere) {
    ports.System = {Keyboard, RemoteAOtherPort};
    auto* a = new THidAction;
    a->SetAsText("B" + std::string(8 - 2, '0') + "0D" + "FFFFFFFF" + "1");
    a->PressSignature = SignatureOf(0x0D);
    engine->Add(a);
    ASSERT_FALSE(a->Device.Known());
    engine->StartHandlers();
    ASSERT_NO_FATAL_FAILURE(Press(RemoteAOtherPort.Path, 0x0D));
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{1}));
    EXPECT_EQ(a->Device, [] {
        THidDeviceIdentity d = RemoteAOtherPort;
        d.Ordinal = 0;
        return d;
    }()) << "followed from now on, and saved with the next OK";
}

TEST_F(DevicesTest, TheFileKeepsWhatEveryVersionReadsAndAddsTheDevicesAfterIt) {
    ports.System = {Keyboard, RemoteA};
    Learn(1, 1, SignatureOf(0x0D));
    Learn(2, -1, SignatureOf(0x0E));  // no device: no device key
    Learn(6, 0, SignatureOf(0x0F));
    engine->HidIndex = 1;
    const std::string text = engine->SettingsText();

    // The lines of the older format come first, exactly as an engine without identities
    // writes them; only our own keys follow.
    TRecordingEngine plain;
    plain.HidIndex = 1;
    for (int i = 0; i < engine->Count(); ++i) {
        auto* a = new THidAction;
        a->SetAsText(engine->Items(i)->AsText());
        plain.Add(a);
    }
    const std::string older = plain.SettingsText();
    ASSERT_EQ(text.rfind(older, 0), 0u) << text;
    EXPECT_EQ(text.substr(older.size()), "Device00=" + engine->Items(0)->Device.AsText() + "\r\nDevice02=" +
                                             engine->Items(2)->Device.AsText() + "\r\n");
}
}  // namespace

namespace {
TEST(DeviceWatchRefused, TheEngineStillStartsAndWorksByWhatItFindsAtTheStart) {
    auto clock = TVirtualClock::Install();
    TFakePortFactory ports{0};
    ports.useSystem = true;
    ports.System = {RemoteA};
    SetDeviceWatchFactory([](const TNotifyEvent&) -> std::unique_ptr<IDeviceWatch> {
        throw std::runtime_error("Not enough quota is available to process this command");
    });
    std::unique_ptr<TRecordingEngine> engine;
    ASSERT_NO_THROW(engine = std::make_unique<TRecordingEngine>());
    SetDeviceWatchFactory(nullptr);
    EXPECT_EQ(engine->Watch, nullptr);
    auto* a = new THidAction;
    a->Code = 1;
    a->PressSignature = UpdateSignature(std::vector<uint8_t>{0x0D}.data(), 1, SignatureNone);
    a->DeviceIndex = 0;
    engine->Add(a);
    engine->StartHandlers();
    ASSERT_EQ(engine->Handlers.Count(), 1);
    static_cast<TFakePort*>(engine->Handlers.Items(0)->Hid.get())->Receive({0x0D});
    clock->RunPending();
    clock->Advance(THidDevicehandler::QuietInterval);
    EXPECT_EQ(engine->Commands, (std::vector<TActionCode>{1}));
}
}  // namespace

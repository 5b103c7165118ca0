// The action set and its settings file.
#include "engine/hidprocessor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rtl/exception.h"
#include "rtl/files.h"
#include "rtl/format.h"
#include "rtl/shellfolders.h"
#include "rtl/virtualclock.h"
#include "tests/support/fake_port.h"
#include "tests/support/temp_folder.h"

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>

#include "rtl/win32/handle.h"
#include "rtl/win32/widepath.h"
#else
#include <signal.h>
#include <sys/resource.h>
#endif

namespace {
// A path for std::filesystem.
std::string Native(std::string path) {
#if !defined(_WIN32)
    // Outside Windows each backslash becomes a slash, so std::filesystem reaches the same file the
    // engine names with backslashes; on Windows the path comes back unchanged.
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

// EXPECT rather than ASSERT: a file that cannot be read records a failure and gives empty content,
// so the caller's own comparison still runs and shows what it expected.
std::string Read(const std::string& path) {
    std::string content;
    EXPECT_TRUE(ReadWholeFile(path, content)) << path;
    return content;
}

// ASSERT_TRUE in a void helper only returns from this helper, so a failed write is reported but
// the calling test goes on.
void Write(const std::string& path, const std::string& content) { ASSERT_TRUE(ReplaceFileContent(path, content)); }

// Compares engines by the text of each action in list order rather than by pointer, so an engine
// loaded from a file can be checked against the one that saved it.
std::vector<std::string> Texts(const THidProcessor& p) {
    std::vector<std::string> texts;
    for (int i = 0; i < p.Count(); ++i) texts.push_back(p.Items(i)->AsText());
    return texts;
}

// Returns the appended action so a test can later check that a call kept this same object rather
// than making a new one.
THidAction* Append(THidProcessor& p, const std::string& text) {
    auto* a = new THidAction();
    a->SetAsText(text);
    p.Add(a);
    return a;
}

// The clock is declared before the engine, so the virtual clock is installed before the engine is
// constructed; each test also gets its own temporary folder.
class HidProcessorTest : public testing::Test {
protected:
    // With no argument this is the engine's default file name, kwhid.ini.
    std::string File(const char* name = "kwhid.ini") const { return dir.Path(name); }

    std::shared_ptr<TVirtualClock> clock = TVirtualClock::Install();
    TTempFolder dir;
    THidProcessor engine;
};

TEST_F(HidProcessorTest, StartsEmptyWithItsDefaults) {
    EXPECT_EQ(engine.Count(), 0);
    EXPECT_EQ(engine.HidIndex, -1);
    EXPECT_EQ(engine.RepeatCount, 0);
    EXPECT_EQ(engine.FileName, "kwhid.ini");
    EXPECT_EQ(engine.SupportedActions, 0xFFFF);
    EXPECT_FALSE(engine.Mode);
    EXPECT_FALSE(engine.RepeatTimer->Enabled());
    EXPECT_EQ(engine.RepeatTimer->Interval(), 500u);
    // An index past the end throws EListError rather than giving null.
    EXPECT_THROW(engine.Items(0), EListError);
}

TEST_F(HidProcessorTest, FindActionReturnsTheFirstOfItsCodeOrAppendsOne) {
    Append(engine, "CFFFFFFFF000000010");
    THidAction* second = Append(engine, "B000000020000000A1");
    Append(engine, "B00000003FFFFFFFF2");
    // Two actions carry the letter B, and the first of them is returned, not the later one.
    EXPECT_EQ(engine.FindAction(1), second);

    THidAction* added = engine.FindAction(14);  // not asked whether the player offers it
    ASSERT_EQ(engine.Count(), 4);
    EXPECT_EQ(engine.Items(3), added);
    // Code 14 has no action yet, so one is appended with letter O (B stands for 1), both
    // signatures unset as FFFFFFFF and device index -1.
    EXPECT_EQ(added->AsText(), "OFFFFFFFFFFFFFFFF-1");
    EXPECT_FALSE(added->Pressed);
    // The second lookup finds the appended action instead of adding another.
    EXPECT_EQ(engine.FindAction(14), added);
}

TEST_F(HidProcessorTest, TheFourLineExampleIsWrittenByteForByte) {
    engine.HidIndex = 0;
    THidAction* play = engine.FindAction(1);
    play->PressSignature = 0x1A2B3C4D;
    play->DeviceIndex = 0;
    engine.FindAction(2);
    // Keys are written in a fixed order: HidIndex, Mode, then one ActionNN per action with a
    // two-digit slot number, each line ending in CR LF.
    engine.SaveToFile(File());
    EXPECT_EQ(Read(File()),
              "HidIndex=0\r\n"
              "Mode=0\r\n"
              "Action00=B1A2B3C4DFFFFFFFF0\r\n"
              "Action01=CFFFFFFFFFFFFFFFF-1\r\n");
}

TEST_F(HidProcessorTest, ExtendedModeAndNegativeIndexAreWrittenAsSigned) {
    engine.Mode = true;
    engine.SaveToFile(File());
    // True Mode is written as -1, false as 0, in the same signed form as HidIndex.
    EXPECT_EQ(Read(File()), "HidIndex=-1\r\nMode=-1\r\n");
}

// Every action up to Action99 goes into the file and comes back; the 101st has no slot.
TEST_F(HidProcessorTest, UpToAHundredActionsAreSavedAndLoadedBack) {
    // The third case lists one action more than the file has slots, and only the first hundred are
    // written.
    struct {
        int inList;
        int saved;
    } cases[] = {{40, 40}, {MaxStoredActions, MaxStoredActions}, {MaxStoredActions + 1, MaxStoredActions}};
    EXPECT_EQ(MaxStoredActions, 100);
    for (const auto& c : cases) {
        engine.Clear();
        std::vector<std::string> texts;
        for (int i = 0; i < c.inList; ++i)
            texts.push_back(Append(engine, Format("%c%08XFFFFFFFF%d", 'B' + i % 13, static_cast<unsigned>(i), i % 3))->AsText());
        engine.SaveToFile(File());
        const std::string text = Read(File());
        // The line of the last slot that should be written, e.g. Action99 when a hundred are
        // saved.
        const std::string last = Format("Action%.2u=%s\r\n", static_cast<unsigned>(c.saved - 1), texts[c.saved - 1].c_str());
        EXPECT_NE(text.find(last), std::string::npos) << c.inList;
        // The next slot must be absent: %.2u gives at least two digits, so for a hundred this
        // looks for Action100.
        EXPECT_EQ(text.find(Format("Action%.2u=", static_cast<unsigned>(c.saved))), std::string::npos) << c.inList;

        THidProcessor other;
        other.LoadFromFile(File());
        // A fresh engine must load exactly the saved ones, in the same order.
        texts.resize(c.saved);
        EXPECT_EQ(Texts(other), texts) << c.inList;
    }
}

TEST_F(HidProcessorTest, SaveThenLoadGivesTheSameEngine) {
    engine.HidIndex = 7;
    engine.Mode = true;
    Append(engine, "F0000ABCD1234EF013");
    Append(engine, "NFFFFFFFFFFFFFFFF-1");
    engine.SaveToFile(File());

    THidProcessor other;
    other.LoadFromFile(File());
    EXPECT_EQ(Texts(other), Texts(engine));
    EXPECT_EQ(other.HidIndex, 7);
    EXPECT_TRUE(other.Mode);
}

// A missing file empties the list but leaves HidIndex at -1 and Mode as they were, unlike a file
// that exists without the key, which reads HidIndex as 0.
TEST_F(HidProcessorTest, NoFileEmptiesTheListAndKeepsTheFields) {
    Append(engine, "B12");
    engine.LoadFromFile(File("missing.ini"));
    EXPECT_EQ(engine.Count(), 0);
    EXPECT_EQ(engine.HidIndex, -1);
    EXPECT_FALSE(engine.Mode);
}

// One settings file and what a fresh engine makes of it.
struct TLoadCase {
    const char* name;
    std::string content;
    std::vector<std::string> actions;
    int32_t hidIndex;
    bool mode = false;
    TActionSet supported = AllActions;
};

class LoadRules : public HidProcessorTest, public testing::WithParamInterface<TLoadCase> {};

TEST_P(LoadRules, ReadsTheFileAsItsRulesSay) {
    const TLoadCase& c = GetParam();
    Write(File(), c.content);
    // Set before the load, because the load drops actions whose code is not in this set.
    engine.SupportedActions = c.supported;
    engine.LoadFromFile(File());
    EXPECT_EQ(Texts(engine), c.actions);
    EXPECT_EQ(engine.HidIndex, c.hidIndex);
    EXPECT_EQ(engine.Mode, c.mode);
}

// Shared expected texts: one with the device index 0, one with both signatures set and device -1.
const std::string B0 = "B00000001FFFFFFFF0";
const std::string C1 = "C0000000200000003-1";

// Rules shown by the cases: slots are read in slot order, not file order, and gaps close up; keys
// ignore letter case but not a leading blank; of two equal keys the first wins; a value is
// trimmed, and one shorter than three characters is skipped, while B12 is filled out with
// defaults; a lower-case letter or a code missing from SupportedActions drops the action; only
// Mode values 0 and -1 change Mode; CR, LF or CR LF end lines; only two-digit slots count.
INSTANTIATE_TEST_SUITE_P(
    Settings, LoadRules,
    testing::Values(
        TLoadCase{"SlotsWithGapsCloseUp",
                  "HidIndex=2\r\nMode=0\r\nAction05=" + C1 + "\r\nAction00=" + B0 + "\r\n", {B0, C1}, 2},
        TLoadCase{"KeyLetterCaseIsIgnored", "action03=BFFFFFFFFFFFFFFFF0\r\nHIDINDEX=1\r\n",
                  {"BFFFFFFFFFFFFFFFF0"}, 1},
        TLoadCase{"LeadingBlankBeforeTheNameHidesTheKey", " Action03=BFFFFFFFFFFFFFFFF0\r\n", {}, 0},
        TLoadCase{"FirstOfTwoEqualKeysWins", "Action00=" + B0 + "\r\naction00=" + C1 + "\r\n", {B0}, 0},
        TLoadCase{"ShortValuesAreSkipped",
                  "Action00=B\r\nAction01= B1 \r\nAction02=B12\r\nAction03=\r\nAction04\r\n",
                  {"B00000012FFFFFFFF-1"}, 0},
        TLoadCase{"ValueIsTrimmed", "Action00=\t " + B0 + " \t\r\n", {B0}, 0},
        TLoadCase{"LowerCaseLetterIsDropped", "Action00=bFFFFFFFFFFFFFFFF0\r\nAction01=" + B0 + "\r\n", {B0}, 0},
        TLoadCase{"CodesThePlayerDoesNotOfferAreDropped",
                  "Action00=LFFFFFFFFFFFFFFFF0\r\nAction01=MFFFFFFFFFFFFFFFF0\r\nAction02=" + B0 +
                      "\r\nAction03=OFFFFFFFFFFFFFFFF0\r\nAction04=PFFFFFFFFFFFFFFFF0\r\nAction05=NFFFFFFFFFFFFFFFF0\r\n",
                  {B0, "NFFFFFFFFFFFFFFFF0"}, 0, false, 0x27FF},
        TLoadCase{"EjectIsKeptWhereOffered", "Action00=MFFFFFFFFFFFFFFFF0\r\n", {"MFFFFFFFFFFFFFFFF0"}, 0, false,
                  0x37FF},
        TLoadCase{"MissingHidIndexReadsAsZero", "Mode=-1\r\n", {}, 0, true},
        TLoadCase{"UnreadableHidIndexReadsAsZero", "HidIndex=abc\r\n", {}, 0},
        TLoadCase{"HidIndexMayBeNegative", "HidIndex=-1\r\n", {}, -1},
        TLoadCase{"ModeOtherThanTheTwoWrittenValuesKeepsTheMode", "Mode=1\r\n", {}, 0, false},
        TLoadCase{"LineEndsMayBeLfOrCrAlone", "HidIndex=4\nMode=-1\rAction00=" + B0, {B0}, 4, true},
        TLoadCase{"SlotsUpToNinetyNineAreRead",
                  "Action32=" + B0 + "\r\nAction99=" + C1 + "\r\nAction100=" + B0 + "\r\n", {B0, C1}, 0},
        TLoadCase{"ThreeDigitSlotNamesAreNotSlots", "Action001=" + B0 + "\r\n", {}, 0},
        TLoadCase{"EmptyFile", "", {}, 0}),
    [](const testing::TestParamInfo<TLoadCase>& info) { return info.param.name; });

// A file without Mode keeps the current mode, while a file with Mode=0 clears it.
TEST_F(HidProcessorTest, LoadKeepsModeWhenTheKeyIsMissing) {
    engine.Mode = true;
    Write(File(), "HidIndex=3\r\n");
    engine.LoadFromFile(File());
    EXPECT_TRUE(engine.Mode);
    Write(File(), "Mode=0\r\n");
    engine.LoadFromFile(File());
    EXPECT_FALSE(engine.Mode);
}

TEST_F(HidProcessorTest, SavingRenumbersTheSlotsFromZero) {
    Write(File(), "Action00=" + B0 + "\r\nAction05=" + C1 + "\r\n");
    engine.LoadFromFile(File());
    engine.SaveToFile(File());
    // The gap is not kept: Action05 is written back as Action01.
    EXPECT_EQ(Read(File()), "HidIndex=0\r\nMode=0\r\nAction00=" + B0 + "\r\nAction01=" + C1 + "\r\n");
}

TEST_F(HidProcessorTest, BlankNameMeansTheDefaultPath) {
    // The override answers every special folder lookup with the temporary Local folder and checks
    // which folder was asked for.
    TSpecialFolderOverride folders([&](int id, std::string& path) {
        EXPECT_EQ(id, 28);
        path = dir.Path("Local");
        return true;
    });
    ASSERT_TRUE(ForceDirectories(dir.Path("Local")));
    EXPECT_EQ(engine.DefaultSettingsPath(), dir.Path("Local\\Clickwell\\kwhid.ini"));
    // Asking for the default path also creates its folder.
    EXPECT_TRUE(DirectoryExists(dir.Path("Local\\Clickwell")));

    engine.FileName = "kwhid-wmp.ini";
    engine.HidIndex = 5;
    // A name of only blanks and tabs counts as blank, so the save goes to the default folder under
    // FileName.
    engine.SaveToFile(" \t");
    EXPECT_EQ(Read(dir.Path("Local\\Clickwell\\kwhid-wmp.ini")), "HidIndex=5\r\nMode=0\r\n");
    engine.HidIndex = 1;
    engine.LoadFromFile("");
    // An empty name loads from the same default file, bringing back the 5 saved just before.
    EXPECT_EQ(engine.HidIndex, 5);
}

TEST(SpecialFolderPath, EndsWithExactlyOneBackslash) {
    struct {
        bool found;
        const char* folder;
        const char* expected;
    } cases[] = {
        {true, "C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local\\"},
        {true, "C:\\", "C:\\"},
        {true, "", "\\"},
        {false, "ignored", "\\"},
    };
    for (const auto& c : cases) {
        TSpecialFolderOverride folders([&](int, std::string& path) {
            path = c.folder;
            return c.found;
        });
        // A backslash is added only when missing, and an empty folder or a failed lookup both give
        // a lone backslash.
        EXPECT_EQ(SpecialFolderPath(28), c.expected) << c.folder;
    }
}

#if defined(_WIN32)
TEST(DefaultSettingsPath, LiesInTheUsersLocalApplicationData) {
    auto clock = TVirtualClock::Install();
    THidProcessor engine;
    const std::string path = engine.DefaultSettingsPath();
    wchar_t local[MAX_PATH];
    // On Windows the result is checked against the real shell lookup of the local application data
    // folder.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local), S_OK);
    EXPECT_EQ(path, Utf8Path(local) + "\\Clickwell\\kwhid.ini");
    EXPECT_TRUE(DirectoryExists(Utf8Path(local) + "\\Clickwell"));
}
#endif

// A save that cannot complete must leave the former file exactly as it was.
class AtomicSave : public HidProcessorTest {
protected:
    // The engine holds different settings than the file, so any save that got through would show
    // in the file.
    void SetUp() override {
        Append(engine, B0);
        engine.HidIndex = 3;
        Write(File(), before);
    }
    void ExpectOldFileIntact() {
        EXPECT_EQ(Read(File()), before);
        std::string ignored;
        // The save writes under a temporary name first; a failed save must not leave that file
        // behind.
        EXPECT_FALSE(ReadWholeFile(TemporaryNameFor(File()), ignored)) << "the temporary file is cleaned up";
    }
    const std::string before = "HidIndex=1\r\nMode=-1\r\nAction00=NFFFFFFFFFFFFFFFF0\r\n";
};

#if defined(_WIN32)
TEST_F(AtomicSave, TargetHeldOpenByAnotherProgram) {
    // An editor or a virus scanner holding the file without delete sharing makes
    // the replacement fail after the new content was written in full.
    HANDLE held = CreateFileA(File().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    engine.SaveToFile(File());
    CloseHandle(held);
    ExpectOldFileIntact();
    // Once the handle is closed the same save succeeds, showing that the hold alone made the first
    // one fail.
    engine.SaveToFile(File());
    EXPECT_NE(Read(File()), before) << "once released, the save goes through";
}
#else
TEST_F(AtomicSave, DiskFullHalfwayThroughTheWrite) {
    // A file size limit fails the write after a few bytes, as a full disk would.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the
    // process.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // Ten bytes is shorter than the new content, so the write stops partway through.
    tiny.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    engine.SaveToFile(File());
    // The limit and the signal are restored before any check, so the read-back and later tests
    // write normally.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    ExpectOldFileIntact();
}
#endif

TEST_F(AtomicSave, FolderThatDoesNotExist) {
    // The folder gone does not exist, so the save cannot start, and the file in the test folder
    // must be untouched.
    engine.SaveToFile(dir.Path("gone\\kwhid.ini"));
    ExpectOldFileIntact();
}

// A settings file that is there but cannot be read. A folder of its name stands in for a
// file that another program holds: both are there, and neither can be read.
class UnreadableSettings : public testing::Test {
protected:
    // A folder at the settings path: the path exists but cannot be read as a file.
    void SetUp() override { ASSERT_TRUE(ForceDirectories(File())); }
    std::string File() const { return dir.Path("kwhid.ini"); }
    void MakeReadable() {
        std::filesystem::remove(Native(File()));
        Write(File(), Stored);
    }
    // Loaded means both that the unreadable flag is cleared and that the list holds exactly the
    // stored action.
    bool Loaded() const { return !engine.SettingsUnreadable() && Texts(engine) == std::vector<std::string>{B0}; }

    const std::string B0 = "B00000001FFFFFFFF0";
    const std::string Stored = "HidIndex=0\r\nMode=-1\r\nAction00=" + B0 + "\r\n";
    std::shared_ptr<TVirtualClock> clock = TVirtualClock::Install();
    TFakePortFactory ports{2};
    TTempFolder dir;
    THidProcessor engine;
};

TEST_F(UnreadableSettings, TheEngineRemembersThatAndWhy) {
    Append(engine, B0);
    // Even the action appended beforehand is gone: an unreadable file empties the list as a
    // missing one does.
    engine.LoadFromFile(File());
    EXPECT_EQ(engine.Count(), 0);
    EXPECT_TRUE(engine.SettingsUnreadable());
    const std::string error = engine.SettingsError();
    // The message names only the file, not its folder, and goes on with a reason.
    EXPECT_EQ(error.rfind("The settings file kwhid.ini could not be read: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("The settings file kwhid.ini could not be read: ").size()) << "and why";

    // A file that is missing or read is not unreadable.
    engine.LoadFromFile(dir.Path("missing.ini"));
    EXPECT_FALSE(engine.SettingsUnreadable());
    EXPECT_EQ(engine.SettingsError(), "");
}

// The load is tried again 1, 5 and 30 s after the failed one, and never after.
TEST_F(UnreadableSettings, TriedAgainAfterOneFiveAndThirtySeconds) {
    struct {
        uint64_t readableAt;
        uint64_t loadedAt;  // 0: the tries are over by then
    } cases[] = {{0, 1000}, {999, 1000}, {1000, 5000}, {4500, 5000}, {5001, 30000}, {29999, 30000}, {30001, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readableAt);
        // Each case makes the path unreadable again, since the last case left a readable file.
        ASSERT_TRUE(ForceDirectories(File()));
        const uint64_t start = clock->Now();
        engine.LoadFromFile(File());
        ASSERT_TRUE(engine.SettingsUnreadable());
        // AdvanceTo runs a try that falls due exactly at this time before MakeReadable, so a file
        // readable at 1000 ms waits for the try at 5000 ms.
        clock->AdvanceTo(start + c.readableAt);
        MakeReadable();
        if (c.loadedAt == 0) {
            clock->Advance(60000);
            EXPECT_TRUE(engine.SettingsUnreadable());
            EXPECT_FALSE(engine.ReloadTimer->Enabled());
        } else {
            // max keeps the clock from going back when the file turned readable at or after the
            // moment just before the due try, e.g. 999 in the second case.
            clock->AdvanceTo(std::max(clock->Now(), start + c.loadedAt - 1));
            EXPECT_TRUE(engine.SettingsUnreadable());
            EXPECT_EQ(engine.Count(), 0);
            clock->AdvanceTo(start + c.loadedAt);
            EXPECT_TRUE(Loaded());
            EXPECT_TRUE(engine.Mode);
            // A successful timed load starts the handlers again, as at start-up.
            ASSERT_EQ(engine.Handlers.Count(), 1) << "the handlers restart as after the start";
            EXPECT_TRUE(engine.Handlers.Items(0)->Hid->Active());
            EXPECT_FALSE(engine.ReloadTimer->Enabled()) << "no more tries once read";
            // Stops the handlers so the next case starts with none running.
            engine.StopHandlers();
        }
        // Removes the readable file so the next case can put a folder in its place.
        std::filesystem::remove(Native(File()));
    }
}

// The dialog's opening asks at once; what the user did in the meantime goes.
TEST_F(UnreadableSettings, ReloadSettingsTriesNow) {
    engine.LoadFromFile(File());
    // Fails while the path is still unreadable, and the timed tries stay scheduled.
    EXPECT_FALSE(engine.ReloadSettings());
    EXPECT_TRUE(engine.SettingsUnreadable());
    EXPECT_TRUE(engine.ReloadTimer->Enabled()) << "the timed tries go on";
    engine.FindAction(2);
    MakeReadable();
    // Once readable, the load replaces the action added in the meantime, as Loaded checks.
    EXPECT_TRUE(engine.ReloadSettings());
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(engine.Handlers.Count(), 1);
    EXPECT_FALSE(engine.ReloadTimer->Enabled());
    engine.StopHandlers();
}

TEST_F(UnreadableSettings, ReloadSettingsLeavesReadSettingsAlone) {
    // Cancel keeps the user's edits in the running engine: nothing to load again.
    MakeReadable();
    engine.LoadFromFile(File());
    THidAction* added = Append(engine, "C0000000200000003-1");
    // The settings were read, so this returns true without loading again, and the appended action
    // stays at index 1.
    EXPECT_TRUE(engine.ReloadSettings());
    EXPECT_EQ(engine.Count(), 2);
    EXPECT_EQ(engine.Items(1), added);
    EXPECT_EQ(ports.made.size(), 1u) << "no restart: only the engine's device counter";
}

TEST_F(UnreadableSettings, TheTriesLeaveAListThatWasFilledMeanwhile) {
    // An open dialog made the actions it shows: replacing them under it would leave it
    // pointing at freed ones.
    engine.LoadFromFile(File());
    THidAction* shown = engine.FindAction(1);
    MakeReadable();
    // Runs past the last scheduled try, yet the timed load does not replace a list that is no
    // longer empty.
    clock->Advance(THidProcessor::ReloadDelays.back() + 1);
    ASSERT_EQ(engine.Count(), 1);
    EXPECT_EQ(engine.Items(0), shown);
    EXPECT_TRUE(engine.SettingsUnreadable());
    // An explicit reload loads even over a filled list.
    EXPECT_TRUE(engine.ReloadSettings()) << "the dialog asks itself, before it shows any";
    EXPECT_TRUE(Loaded());
    engine.StopHandlers();
}

TEST_F(UnreadableSettings, NoSaveWritesOverItUntilItIsRead) {
    engine.LoadFromFile(File());
    MakeReadable();  // read by nobody yet
    engine.FindAction(1);
    engine.SaveToFile(File());
    // SaveToFile writes nothing while the file has not been read, and reports nothing.
    EXPECT_EQ(Read(File()), Stored) << "the silent save";
    try {
        engine.SaveSettings(File());
        ADD_FAILURE() << "SaveSettings wrote over the file it could not read";
    } catch (const Exception& e) {
        // SaveSettings refuses with the read error followed by one line saying changes cannot be
        // saved.
        EXPECT_EQ(e.Message(), engine.SettingsError() + "\nChanges cannot be saved now.");
    }
    EXPECT_EQ(Read(File()), Stored);
    // Another file is no concern of that one.
    EXPECT_NO_THROW(engine.SaveSettings(dir.Path("other.ini")));

    // After a successful reload the file counts as read, so the next save may write over it.
    ASSERT_TRUE(engine.ReloadSettings());
    engine.StopHandlers();
    engine.HidIndex = 4;
    EXPECT_NO_THROW(engine.SaveSettings(File()));
    // The started handler named the device the action's position held.
    EXPECT_EQ(Read(File()).rfind("HidIndex=4\r\nMode=-1\r\nAction00=" + B0 + "\r\nDevice00=", 0), 0u) << Read(File());
}

// SaveSettings says why a save failed; SaveToFile, the engine's own, says nothing.
TEST_F(HidProcessorTest, SaveSettingsRaisesWhenItCannotSave) {
    // Three failures: a folder that does not exist, a plain file used as a folder, and a folder
    // where the file should be.
    Write(File("plain"), "a file, not a folder");
    ASSERT_TRUE(ForceDirectories(File("folder.ini")));
    const std::string cases[] = {File("gone\\kwhid.ini"), File("plain\\kwhid.ini"), File("folder.ini")};
    for (const std::string& path : cases) {
        try {
            engine.SaveSettings(path);
            ADD_FAILURE() << path << " saved";
        } catch (const Exception& e) {
            // The message names the part after the last backslash, e.g. folder.ini for the third
            // case.
            const std::string head = "The settings file " + path.substr(path.rfind('\\') + 1) + " could not be written: ";
            EXPECT_EQ(e.Message().rfind(head, 0), 0u) << e.Message();
            EXPECT_GT(e.Message().size(), head.size()) << "and why";
        }
        // The same failures stay silent through SaveToFile.
        EXPECT_NO_THROW(engine.SaveToFile(path));
    }
    EXPECT_NO_THROW(engine.SaveSettings(File()));
    // An engine with no actions writes only its two default fields.
    EXPECT_EQ(Read(File()), "HidIndex=-1\r\nMode=0\r\n");
}

TEST_F(HidProcessorTest, SaveSettingsOntoAReadOnlyFile) {
    Write(File(), "HidIndex=1\r\n");
    // Write permission is removed for everyone, so the save must fail and the file keep its
    // content.
    std::filesystem::permissions(Native(File()), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    try {
        engine.SaveSettings(File());
        ADD_FAILURE() << "saved";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind("The settings file kwhid.ini could not be written: ", 0), 0u) << e.Message();
#if defined(_WIN32)
        EXPECT_EQ(e.Message(), "The settings file kwhid.ini could not be written: " + SystemErrorText(ERROR_ACCESS_DENIED));
#endif
    }
    EXPECT_EQ(Read(File()), "HidIndex=1\r\n");
    // Gives the owner write permission back before the test ends.
    std::filesystem::permissions(Native(File()), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

#if defined(_WIN32)
// Another program (a backup, a virus scanner) holds the file without sharing when the
// player starts, and lets it go before the user presses OK.
TEST_F(UnreadableSettings, AFileHeldWithoutSharingAtTheStart) {
    MakeReadable();
    // Share mode 0 denies all sharing, so the engine's read fails with a sharing violation while
    // the handle is open.
    TUniqueFile held(CreateFileW(WidePath(File()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    engine.LoadFromFile(File());
    EXPECT_EQ(engine.Count(), 0);
    EXPECT_EQ(engine.SettingsError(),
              "The settings file kwhid.ini could not be read: " + SystemErrorText(ERROR_SHARING_VIOLATION));
    // The reload fails too while the handle is held.
    EXPECT_FALSE(engine.ReloadSettings());
    held.reset();

    // What the dialog's first OK did: six unassigned actions over the learned ones.
    for (TActionCode code : {1, 2, 3, 5, 6, 13}) engine.FindAction(code);
    // The list is full again, but the file was never read, so neither save writes: SaveToFile
    // stays silent and SaveSettings throws, and the stored content survives both.
    engine.SaveToFile(File());
    EXPECT_EQ(Read(File()), Stored);
    EXPECT_THROW(engine.SaveSettings(File()), Exception);
    EXPECT_EQ(Read(File()), Stored);
}

#endif
}  // namespace

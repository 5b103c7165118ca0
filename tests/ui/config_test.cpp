// The configuration dialog on the fake HID platform, run as the host entries run it.
#include "tests/ui/config_fixture.h"

#include <ostream>

#include "tests/hosts/import_hook.h"
#include "ui/FrmHidActionEdit.h"
#include "util/kwwin32.h"

namespace {
// Assigned and NotDefined are the exact texts a simple-page state label shows. The tests compare
// labels to them by value, so any change to the dialog's wording has to be made here as well.
const char* const Assigned = "Assigned. Click button for change";
const char* const NotDefined = "Not defined. Click button for change";
// Green marks an assigned simple-page label and Navy an unassigned one. The extended list's state
// column uses other colours, checked further down.
constexpr COLORREF Green = RGB(0, 128, 0);
constexpr COLORREF Navy = RGB(0, 0, 128);

// The six simple-page rows: button, state label, code.
struct TRow {
    // Pointers to members let one loop reach each row's button and label on whichever TfmConfig
    // instance RunDialog hands over, through c.*row.button and c.*row.label.
    TControl TfmConfig::*button;
    TControl TfmConfig::*label;
    // The action code the row's button learns. With Label2 to Label12 it ties each button to the
    // label that shows that code's state.
    TActionCode code;
};
// The order matters. Labels returns labels in this order, and the first test expects Codes() to be
// these six codes in this same order: 1, 2, 3, 5, 6, 13.
const TRow SimpleRows[] = {
    {&TfmConfig::bActPlay, &TfmConfig::Label2, 1},     {&TfmConfig::bActNext, &TfmConfig::Label3, 2},
    {&TfmConfig::bActPrev, &TfmConfig::Label4, 3},     {&TfmConfig::bActVolUp, &TfmConfig::Label8, 5},
    {&TfmConfig::bActVolDown, &TfmConfig::Label9, 6}, {&TfmConfig::bActMute, &TfmConfig::Label12, 13},
};

// Full path of the running test executable. The buffer is zeroed, so a failed GetModuleFileNameA
// gives an empty string. The layout test compares the dialog's version label with GetVersionText
// of this path.
std::string ThisProgram() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Adds to ConfigTest helpers that read the open dialog and the engine. The engine, RunDialog,
// WhenShown and the fake devices all come from the base fixture.
class ConfigDialog : public ConfigTest {
protected:
    // The state labels of the simple page, in the page's order, with their drawn colours.
    static std::vector<std::pair<std::string, COLORREF>> Labels(TfmConfig& c) {
        std::vector<std::pair<std::string, COLORREF>> out;
        for (const TRow& row : SimpleRows) {
            const TControl& label = c.*row.label;
            // Each colour is read from the actions page, which draws the labels. The label is
            // found there by its control id.
            out.emplace_back(label.Text(), DrawnColor(c.Page(TfmConfig::pgActions), label.Id()));
        }
        return out;
    }
    // The codes of the engine's actions, in list order.
    std::vector<int> Codes() const {
        std::vector<int> codes;
        // Reads Code from every engine item by index. After a dialog closes, this also shows the
        // codes the dialog's opening appended to the engine.
        for (int k = 0; k < engine->Count(); ++k) codes.push_back(engine->Items(k)->Code);
        return codes;
    }
    // Inside the action editor: picks the player action by name and accepts.
    static void PickAndAccept(TForm& form, const std::string& name) {
        const HWND dlg = form.Handle();
        // Entries gives the combo box's item texts. Pick selects the index of the text that
        // matches, so the name must match an entry exactly.
        const auto entries = Entries(dlg, IDC_AE_PLAYERACTION);
        const auto it = std::find(entries.begin(), entries.end(), name);
        // On a missing name this fatal assertion returns from the helper only, so the editor is
        // not accepted.
        ASSERT_NE(it, entries.end()) << name;
        Pick(dlg, IDC_AE_PLAYERACTION, static_cast<int>(it - entries.begin()));
        // Setting mrOk is what ends the editor as accepted. Without it, the editor's changes are
        // not applied.
        form.SetModalResult(mrOk);
    }
};
}  // namespace

// Starting from no actions, the first opening appends one unassigned action for each simple row.
// OK then writes those six actions to the file.
TEST_F(ConfigDialog, OpensOnAnEmptySettingsFileWithSixUnassignedActionsAndOkWritesThem) {
    AddDevice(L"Remote");
    std::vector<std::pair<std::string, COLORREF>> labels;
    std::vector<std::string> tabs;
    int active = -1;
    // The callback runs while the dialog is modal. Setting mrOk ends the modal loop with OK, which
    // is what writes the file.
    RunDialog([&](TfmConfig& c) {
        labels = Labels(c);
        tabs = Tabs(c);
        active = c.ActivePage();
        c.SetModalResult(mrOk);
    });
    // All six labels read NotDefined and are drawn in Navy, because every appended action is
    // unassigned.
    EXPECT_EQ(labels, (std::vector<std::pair<std::string, COLORREF>>(6, {NotDefined, Navy})));
    EXPECT_EQ(tabs, (std::vector<std::string>{"Registered Actions", "A&bout"}));
    EXPECT_EQ(active, TfmConfig::pgActions);
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 5, 6, 13}));
    // Two header lines, then one ActionNN line for each engine item, numbered from 00 in list
    // order, each ending in CRLF.
    EXPECT_EQ(SettingsFile(),
              "HidIndex=-1\r\nMode=0\r\n"
              "Action00=BFFFFFFFFFFFFFFFF-1\r\nAction01=CFFFFFFFFFFFFFFFF-1\r\n"
              "Action02=DFFFFFFFFFFFFFFFF-1\r\nAction03=FFFFFFFFFFFFFFFFF-1\r\n"
              "Action04=GFFFFFFFFFFFFFFFF-1\r\nAction05=NFFFFFFFFFFFFFFFF-1\r\n");
    // What OK wrote equals the engine's own SettingsText for its current list.
    EXPECT_EQ(SettingsFile(), engine->SettingsText());
}

// For each simple row, a press on device B during the first learning dialog assigns the action. A
// second learning dialog that times out leaves the action unassigned.
TEST_F(ConfigDialog, ASimpleButtonLearnsItsActionOrUnassignsItOnCancel) {
    AddDevice(L"Remote A");
    // b is the second device added. That is why learned.DeviceIndex is expected to be 1.
    const int b = AddDevice(L"Remote B");
    for (const TRow& row : SimpleRows) {
        SCOPED_TRACE(static_cast<int>(row.code));
        // Clearing the engine makes each row start from an empty list. The opening then recreates
        // the six unassigned actions.
        engine->Clear();
        std::string afterLearn, afterCancel;
        COLORREF learnColor = 0, cancelColor = 0;
        THidAction learned;
        RunDialog([&](TfmConfig& c) {
            // WhenShown registers a callback for the next form shown, which here is the learning
            // dialog that ClickOn opens. The presses therefore happen inside that dialog's modal
            // loop.
            WhenShown([&](TForm&) {
                // The second byte is the row's code, so each row learns a different signature.
                PressAndWait(b, {0x40, row.code});
                // Only codes in RepeatableActions get the extra zero report. The expected
                // signature is still that of the press alone.
                if (ActionInSet(RepeatableActions, row.code)) PressAndWait(b, {0x00});  // the release
            });
            ClickOn(c.*row.button);
            afterLearn = (c.*row.label).Text();
            learnColor = DrawnColor(c.Page(TfmConfig::pgActions), (c.*row.label).Id());
            // Copies the action while the dialog is still open, because the second click changes
            // this same engine item.
            learned.Assign(engine->FindAction(row.code));
            // The ten seconds pass without a press.
            WhenShown([&](TForm&) { clock->Advance(10000); });
            ClickOn(c.*row.button);
            afterCancel = (c.*row.label).Text();
            cancelColor = DrawnColor(c.Page(TfmConfig::pgActions), (c.*row.label).Id());
            c.Close();
        });
        EXPECT_EQ(afterLearn, Assigned);
        EXPECT_EQ(learnColor, Green);
        EXPECT_EQ(learned.PressSignature, SignatureOf({{0x40, row.code}}));
        EXPECT_EQ(learned.DeviceIndex, 1);
        EXPECT_EQ(afterCancel, NotDefined);
        EXPECT_EQ(cancelColor, Navy);
        // After the timeout the action remains in the engine, but unassigned.
        EXPECT_FALSE(engine->FindAction(row.code)->IsAssigned());
    }
}

// Two actions share code 2: item 0 is unassigned and item 1 is learned on device 0. Label3 follows
// only the first one, so it reads NotDefined even though a code-2 action is assigned.
TEST_F(ConfigDialog, TheSimplePageShowsAndLearnsOnlyTheFirstActionOfACode) {
    const int a = AddDevice(L"Remote");
    engine->Add(new THidAction);
    engine->Items(0)->Code = 2;  // unassigned
    engine->Add(Learned(2, 0x1234, 0));
    std::string before, after;
    RunDialog([&](TfmConfig& c) {
        before = c.Label3.Text();
        WhenShown([&](TForm&) { PressAndWait(a, {0x07}); });
        ClickOn(c.bActNext);
        after = c.Label3.Text();
        c.Close();
    });
    EXPECT_EQ(before, NotDefined);
    EXPECT_EQ(after, Assigned);
    // Learning wrote into item 0, the first action with the code.
    EXPECT_EQ(engine->Items(0)->PressSignature, SignatureOf({{0x07}}));
    EXPECT_EQ(engine->Items(1)->PressSignature, 0x1234u) << "the second action of the code was touched";
    EXPECT_EQ(engine->Items(1)->DeviceIndex, 0);
}

// There are two openings. The first switches to extended mode with bMore and confirms with OK. The
// second starts on the extended page, goes back with bSimple and confirms again.
TEST_F(ConfigDialog, OkInExtendedModeStoresTheModeAndTheNextOpeningStartsThere) {
    AddDevice(L"Remote");
    std::vector<std::string> tabs;
    RunDialog([&](TfmConfig& c) {
        // bMore swaps the simple tab for the extended one. The About tab stays.
        ClickOn(c.bMore);
        tabs = Tabs(c);
        EXPECT_EQ(c.ActivePage(), TfmConfig::pgActionsExt);
        c.SetModalResult(mrOk);
    });
    EXPECT_EQ(tabs, (std::vector<std::string>{"Actions (Extended Mode)", "A&bout"}));
    EXPECT_TRUE(engine->Mode);
    // rfind with a position of 0 is a prefix test: the file must begin with these lines, and the
    // stored extended mode is written as Mode=-1.
    EXPECT_EQ(SettingsFile().rfind("HidIndex=-1\r\nMode=-1\r\nAction00=", 0), 0u) << SettingsFile();

    int active = -1;
    size_t rows = 0;
    RunDialog([&](TfmConfig& c) {
        active = c.ActivePage();
        tabs = Tabs(c);
        // The extended list shows the six actions appended by the first opening.
        rows = Rows(c.lvActions.Handle()).size();
        ClickOn(c.bSimple);
        EXPECT_EQ(c.ActivePage(), TfmConfig::pgActions);
        EXPECT_EQ(Tabs(c), (std::vector<std::string>{"Registered Actions", "A&bout"}));
        c.SetModalResult(mrOk);
    });
    EXPECT_EQ(active, TfmConfig::pgActionsExt);
    EXPECT_EQ(tabs, (std::vector<std::string>{"Actions (Extended Mode)", "A&bout"}));
    EXPECT_EQ(rows, 6u);
    // OK in simple mode stores the mode as false.
    EXPECT_FALSE(engine->Mode);
}

// The actions have codes 14, 15, 0 and 1 with devices 1, 0, none and 7. Only two devices exist, so
// index 7 is out of range.
TEST_F(ConfigDialog, TheExtendedListShowsNameIconStateAndDevice) {
    AddDevice(L"Remote A");
    AddDevice(L"Remote B");
    engine->Mode = true;
    engine->Add(Learned(14, 0x11, 1));
    engine->Add(Learned(15, 0x22, 0));
    auto* unknown = new THidAction;  // code 0, unassigned, no device
    engine->Add(unknown);
    // A device index past the device list shows as Not selected, like an action without a device.
    engine->Add(Learned(1, 0x33, 7));  // a device the list no longer has
    std::vector<std::vector<std::string>> rows;
    std::vector<int> images;
    int imageCount = 0;
    RunDialog([&](TfmConfig& c) {
        const HWND list = c.lvActions.Handle();
        rows = Rows(list);
        // Row images are collected before Close, while the list window still exists.
        for (size_t r = 0; r < rows.size(); ++r) images.push_back(RowImage(list, static_cast<int>(r)));
        imageCount = c.img16.Count();
        c.Close();
    });
    EXPECT_EQ(imageCount, 14);
    // The first refresh of the labels appended the missing codes before the list was filled.
    const std::vector<std::vector<std::string>> expected{
        {"Shuffle", "Assigned", "Remote B"},         {"Repeat", "Assigned", "Remote A"},
        {"Unknown", "Unassigned", "Not selected"},   {"Play/Pause", "Assigned", "Not selected"},
        {"Next", "Unassigned", "Not selected"},      {"Previous", "Unassigned", "Not selected"},
        {"Volume Up", "Unassigned", "Not selected"}, {"Volume Down", "Unassigned", "Not selected"},
        {"Mute", "Unassigned", "Not selected"}};
    // Only code 1 was already present, so the opening appended codes 2, 3, 5, 6 and 13 after the
    // four given. Each row shows the name, the state text and the device name.
    EXPECT_EQ(rows, expected);
    // These values fit image index = code minus one within the 14 images. Code 14 gets 13 and code
    // 1 gets 0. Code 15 would need image 14 and code 0 would need image -1, so both get
    // I_IMAGENONE.
    EXPECT_EQ(images, (std::vector<int>{13, I_IMAGENONE, I_IMAGENONE, 0, 1, 2, 4, 5, 12}));
}

// The test sends custom-draw notifications straight to the extended page, as the list view would,
// and reads back the answers and colours.
TEST_F(ConfigDialog, TheStateColumnIsDrawnGreenOrRedAndTheOthersTheDefaultWay) {
    engine->Mode = true;
    // Row 0 is assigned and row 1 is new and unassigned. The codes the opening appends come after
    // these two rows.
    engine->Add(Learned(2, 0x11, 0));
    engine->Add(new THidAction);
    struct TCell {
        int row, subItem;
        COLORREF color;
    };
    // Columns 0 and 2 must come back in the system window-text colour, not the marker colour set
    // below. So the handler sets clrText for every subitem it is asked about.
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    std::vector<COLORREF> drawn;
    std::vector<LRESULT> answers;
    // The assigned state is drawn in RGB(0, 127, 0), which is not the simple page's Green, and the
    // unassigned state in red.
    const std::vector<TCell> cells{{0, 1, RGB(0, 127, 0)}, {1, 1, RGB(255, 0, 0)}, {0, 0, text},
                                   {0, 2, text},           {1, 2, text}};
    RunDialog([&](TfmConfig& c) {
        const HWND page = c.Page(TfmConfig::pgActionsExt);
        // What the list view asks before it draws each stage.
        for (DWORD stage : {DWORD(CDDS_PREPAINT), DWORD(CDDS_ITEMPREPAINT)}) {
            NMLVCUSTOMDRAW draw{};
            draw.nmcd.hdr = {c.lvActions.Handle(), IDC_CF_ACTIONS, NM_CUSTOMDRAW};
            draw.nmcd.dwDrawStage = stage;
            // wParam is the list's control id. lParam points to the structure the handler changes
            // in place, which is read back after the call.
            SendMessageA(page, WM_NOTIFY, IDC_CF_ACTIONS, reinterpret_cast<LPARAM>(&draw));
            answers.push_back(GetWindowLongPtrA(page, DWLP_MSGRESULT));
        }
        for (const TCell& cell : cells) {
            NMLVCUSTOMDRAW draw{};
            draw.nmcd.hdr = {c.lvActions.Handle(), IDC_CF_ACTIONS, NM_CUSTOMDRAW};
            draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
            draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(cell.row);
            draw.iSubItem = cell.subItem;
            // A marker colour, so that a clrText the handler did not touch fails the comparison.
            draw.clrText = RGB(1, 2, 3);
            SendMessageA(page, WM_NOTIFY, IDC_CF_ACTIONS, reinterpret_cast<LPARAM>(&draw));
            drawn.push_back(draw.clrText);
        }
        c.Close();
    });
    EXPECT_EQ(answers, (std::vector<LRESULT>{CDRF_NOTIFYITEMDRAW, CDRF_NOTIFYSUBITEMDRAW}));
    ASSERT_EQ(drawn.size(), cells.size());
    for (size_t k = 0; k < cells.size(); ++k)
        EXPECT_EQ(drawn[k], cells[k].color) << "row " << cells[k].row << " column " << cells[k].subItem;
}

// Cancel keeps actions added in the dialog in the engine's list but writes nothing to the file.
TEST_F(ConfigDialog, CancelAfterAddingKeepsTheActionsInTheEngineButNotInTheFile) {
    AddDevice(L"Remote");
    engine->Mode = true;
    // Writes a starting file, so there is something that a cancelled dialog must leave unchanged.
    engine->SaveToFile("");
    const std::string before = SettingsFile();
    ASSERT_FALSE(before.empty());
    RunDialog([&](TfmConfig& c) {
        WhenShown([&](TForm& editor) { PickAndAccept(editor, "Stop"); });
        // Each Add opens the editor, and the WhenShown callback picks a name and accepts it. Each
        // accepted edit appends one action.
        ClickOn(c.bAdd);
        WhenShown([&](TForm& editor) { PickAndAccept(editor, "Forward"); });
        ClickOn(c.bAdd);
        c.SetModalResult(mrCancel);
    });
    EXPECT_EQ(SettingsFile(), before);
    // The six simple codes come first because the opening appended them, then 4 and 7 for Stop and
    // Forward.
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 5, 6, 13, 4, 7}));

    // While the host keeps the plug-in loaded, the next opening lists them.
    std::vector<std::vector<std::string>> rows;
    // The engine is the same object, so the second opening lists all eight actions.
    RunDialog([&](TfmConfig& c) {
        rows = Rows(c.lvActions.Handle());
        c.Close();
    });
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[6][0], "Stop");
    EXPECT_EQ(rows[7][0], "Forward");
}

TEST_F(ConfigDialog, AddCancelledAndEditOrDeleteWithoutARowChangeNothing) {
    engine->Mode = true;
    RunDialog([&](TfmConfig& c) {
        // Closing the editor without mrOk counts as not accepted, so Add appends nothing.
        WhenShown([](TForm& editor) { editor.Close(); });
        ClickOn(c.bAdd);
        // No row selected: neither shows anything (an editor would find no script).
        ClickOn(c.bEdit);
        ClickOn(c.dDelete);
        // Still only the six rows the opening appended.
        EXPECT_EQ(Rows(c.lvActions.Handle()).size(), 6u);
        c.Close();
    });
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 5, 6, 13}));
}

// Row 2 holds the code-3 action, so the editor opens with Previous selected. Picking Pause changes
// that item's code to 10 in place.
TEST_F(ConfigDialog, EditChangesTheSelectedActionAndKeepsTheSelection) {
    engine->Mode = true;
    std::string shownCode;
    std::vector<std::vector<std::string>> rows;
    int selected = -1;
    RunDialog([&](TfmConfig& c) {
        SelectRow(c.lvActions.Handle(), 2);
        WhenShown([&](TForm& editor) {
            // Selected gives the combo box's current index, and Entries turns it into the text the
            // editor preselected.
            shownCode = Entries(editor.Handle(), IDC_AE_PLAYERACTION)[static_cast<size_t>(Selected(editor.Handle(), IDC_AE_PLAYERACTION))];
            PickAndAccept(editor, "Pause");
        });
        ClickOn(c.bEdit);
        rows = Rows(c.lvActions.Handle());
        selected = c.SelectedRow();
        c.Close();
    });
    EXPECT_EQ(shownCode, "Previous");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[2][0], "Pause");
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(engine->Items(2)->Code, 10);
}

// Deleting takes the action out of the engine at once, even when the dialog is closed without OK.
// The next opening appends code 1 again, after the others.
TEST_F(ConfigDialog, DeletingTheActionOfCode1BringsItBackUnassignedAtTheEndOfTheNextOpening) {
    engine->Mode = true;
    // This is the only action, so the opening puts it at row 0 and appends 2, 3, 5, 6 and 13 after
    // it.
    engine->Add(Learned(1, 0x55, 0));
    RunDialog([&](TfmConfig& c) {
        SelectRow(c.lvActions.Handle(), 0);
        ClickOn(c.dDelete);
        EXPECT_EQ(Rows(c.lvActions.Handle()).size(), 5u);
        c.Close();
    });
    EXPECT_EQ(Codes(), (std::vector<int>{2, 3, 5, 6, 13}));
    std::vector<std::vector<std::string>> rows;
    RunDialog([&](TfmConfig& c) {
        rows = Rows(c.lvActions.Handle());
        c.Close();
    });
    ASSERT_EQ(rows.size(), 6u);
    // Play/Pause is appended last, unassigned and without a device.
    EXPECT_EQ(rows[5], (std::vector<std::string>{"Play/Pause", "Unassigned", "Not selected"}));
}

TEST_F(ConfigDialog, OkWritesEveryActionAndTheyAllLoadBack) {
    engine->Mode = true;
    // Codes the Winamp engine offers, so that all of them load back.
    for (int k = 0; k < 40; ++k) engine->Add(Learned(static_cast<TActionCode>(1 + k % 10), 0x100u + static_cast<uint32_t>(k), -1));
    RunDialog([&](TfmConfig& c) {
        // Inside the dialog, the row count already includes whatever the opening appended.
        EXPECT_EQ(Rows(c.lvActions.Handle()).size(), static_cast<size_t>(engine->Count()));
        c.SetModalResult(mrOk);
    });
    // The forty, and the Mute the simple page's rows added.
    ASSERT_EQ(engine->Count(), 41);
    // A separate engine reads the same file. Comparing AsText item by item checks both the order
    // and every stored field.
    TRecordingEngine reader;
    reader.FileName = engine->FileName;
    reader.LoadFromFile("");
    ASSERT_EQ(reader.Count(), 41);
    for (int k = 0; k < 41; ++k) EXPECT_EQ(reader.Items(k)->AsText(), engine->Items(k)->AsText()) << k;
}

// With MaxStoredActions already stored, both Add in extended mode and the Play/Pause learn button
// show one error box and open nothing.
TEST_F(ConfigDialog, PastTheLastSlotAddAndLearningRefuseBeforeAnyButton) {
    struct TCase {
        const char* name;
        int actions;  // stored before the opening, none of them Play/Pause
        bool extended;
    };
    // Here c is the test case, so the dialog in the callback is named d.
    for (const TCase& c : {TCase{"Add", MaxStoredActions, true}, TCase{"Play/Pause on the simple page", MaxStoredActions, false}}) {
        SCOPED_TRACE(c.name);
        // boxes() records the message boxes shown. Clearing it lets each case count only its own
        // boxes.
        boxes().clear();
        engine->Clear();
        engine->Mode = c.extended;
        // All of these actions use code 2, so the opening still appends Play/Pause and the other
        // missing codes. That is why the count is checked with EXPECT_GE.
        for (int k = 0; k < c.actions; ++k) engine->Add(Learned(2, 0x100u + static_cast<uint32_t>(k), -1));
        int countAfter = -1;
        // No editor and no learning dialog may show: the fixture fails the test on one.
        RunDialog([&](TfmConfig& d) {
            ClickOn(c.extended ? d.bAdd : d.bActPlay);
            // FProcessor is the engine the dialog works on. Its count is read before the dialog
            // closes.
            countAfter = d.FProcessor->Count();
            d.Close();
        });
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, "No more than 100 actions can be stored. Delete one in the extended mode first.");
        EXPECT_EQ(boxes()[0].caption, "Error!");
        EXPECT_GE(countAfter, MaxStoredActions);
    }
}

namespace {
// Another program holding the settings file open without sharing, as a backup tool does.
class THeldFile {
public:
    // Share mode 0 makes other opens of the file fail while this handle lives. OPEN_EXISTING
    // requires the file to exist already.
    explicit THeldFile(const std::string& path)
        : file_(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    // Tells whether CreateFileA gave a handle, through TUniqueFile's conversion to bool.
    bool Held() const { return static_cast<bool>(file_); }

private:
    TUniqueFile file_;
};

// Builds one action's stored text with THidAction's own AsText, on device 0. The expected file
// therefore follows whatever format the action writes.
std::string ActionText(TActionCode code, uint32_t press) {
    THidAction action;
    action.Code = code;
    action.PressSignature = press;
    action.DeviceIndex = 0;
    return action.AsText();
}

// Settings with extended mode and two actions, codes 1 and 2, each learned on device 0.
std::string StoredSettings() {
    return "HidIndex=-1\r\nMode=-1\r\nAction00=" + ActionText(1, 0x1111) + "\r\nAction01=" + ActionText(2, 0x2222) +
           "\r\n";
}

// CREATE_ALWAYS truncates any existing file. The result is true only if the handle is valid,
// WriteFile succeeds and every byte is written.
bool WriteFileText(const std::string& path, const std::string& text) {
    TUniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}
}  // namespace

// The engine starts while another program holds its settings file.
class HeldSettings : public ConfigDialog {
protected:
    // The order is what makes the load fail: write the file, hold it, then load. The engine must
    // then report the settings as unreadable and hold no actions.
    void StartWhileHeld() {
        const std::string path = engine->DefaultSettingsPath();
        // A fatal assertion here returns only from this helper. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so the test stops too.
        ASSERT_TRUE(WriteFileText(path, StoredSettings()));
        held = std::make_unique<THeldFile>(path);
        ASSERT_TRUE(held->Held());
        engine->LoadFromFile("");
        ASSERT_TRUE(engine->SettingsUnreadable());
        ASSERT_EQ(engine->Count(), 0);
    }
    // Resetting this pointer is how the tests let go of the file.
    std::unique_ptr<THeldFile> held;
};

// Freed before the opening, the file is read again when the dialog opens. No error box is shown
// and its two actions come first.
TEST_F(HeldSettings, FreedBeforeTheOpeningTheyAreListed) {
    AddDevice(L"Remote");
    ASSERT_NO_FATAL_FAILURE(StartWhileHeld());
    held.reset();
    std::vector<std::vector<std::string>> rows;
    RunDialog([&](TfmConfig& c) {
        rows = Rows(c.lvActions.Handle());
        c.Close();
    });
    EXPECT_TRUE(boxes().empty());
    // The file's two, then what the simple page's rows add.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Play/Pause", "Assigned", "Remote"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Next", "Assigned", "Remote"}));
}

// While the file is still held, the opening shows one error box. OK then shows a second one, keeps
// the dialog open and leaves the file unchanged.
TEST_F(HeldSettings, StillHeldTheyAreSaidAtTheOpeningAndOkLeavesThemAsTheyAre) {
    ASSERT_NO_FATAL_FAILURE(StartWhileHeld());
    size_t boxesAtOpening = 0;
    bool openAfterOk = false;
    RunDialog([&](TfmConfig& c) {
        boxesAtOpening = boxes().size();
        c.SetModalResult(mrOk);
        // Checked right after SetModalResult(mrOk): an OK that could not save must put the modal
        // result back to mrNone and keep the dialog showing. Close then ends it.
        openAfterOk = c.Showing() && c.ModalResult() == mrNone;
        c.Close();
    });
    // The file is released before SettingsFile reads it below.
    held.reset();
    ASSERT_EQ(boxesAtOpening, 1u);
    EXPECT_EQ(boxes()[0].caption, "Error!");
    EXPECT_NE(boxes()[0].text.find("kwhid-uitest.ini could not be read"), std::string::npos) << boxes()[0].text;
    EXPECT_NE(boxes()[0].text.find("Changes cannot be saved now."), std::string::npos) << boxes()[0].text;
    ASSERT_EQ(boxes().size(), 2u) << "OK said nothing";
    EXPECT_EQ(boxes()[1].caption, "Error!");
    EXPECT_TRUE(openAfterOk) << "OK closed the dialog as if it had saved";
    EXPECT_EQ(SettingsFile(), StoredSettings()) << "the file was written over";
}

TEST_F(ConfigDialog, OkOntoAReadOnlyFileSaysSoAndStaysOpen) {
    const std::string path = engine->DefaultSettingsPath();
    ASSERT_TRUE(WriteFileText(path, StoredSettings()));
    // A read-only file still loads, but OK cannot write it.
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    engine->LoadFromFile("");
    ASSERT_EQ(engine->Count(), 2);
    // This third action exists only in memory, so OK has something new to write.
    engine->Add(Learned(3, 0x3333, -1));
    bool openAfterOk = false;
    RunDialog([&](TfmConfig& c) {
        c.SetModalResult(mrOk);
        openAfterOk = c.Showing() && c.ModalResult() == mrNone;
        c.Close();
    });
    // The attribute is cleared before the assertions, so a failed assertion does not leave a
    // read-only file behind.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(openAfterOk) << "OK closed the dialog as if it had saved";
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].caption, "Error!");
    EXPECT_NE(boxes()[0].text.find("kwhid-uitest.ini could not be written"), std::string::npos) << boxes()[0].text;
    EXPECT_EQ(SettingsFile(), StoredSettings());
}

// CreateFileA in the test module's import table is hooked so that device a's path is refused. OK
// in extended mode then hits the failed open and shows the port's error.
TEST_F(ConfigDialog, OkWithADeviceThatCannotBeOpenedShowsTheErrorAndStaysOpen) {
    const int a = AddDevice(L"Remote A");
    AddDevice(L"Remote B");
    refusedDevicePath = KwFake_DevicePath(a);
    engine->Add(Learned(1, 0x77, 0));
    TImportHook hook(GetModuleHandleA(nullptr), "KERNEL32.dll", "CreateFileA",
                     reinterpret_cast<void*>(&RefusingCreateFileA));
    ASSERT_TRUE(hook.Installed());
    bool openAfterOk = false;
    std::string fileAfterOk;
    size_t boxesAfterOk = 0;
    // The test shows the dialog itself instead of using RunDialog, to get ShowModal's return
    // value. FProcessor must be set before ShowModal.
    const int result = [&] {
        WhenShown([&](TForm& form) {
            auto& c = static_cast<TfmConfig&>(form);
            ClickOn(c.bMore);
            c.SetModalResult(mrOk);
            openAfterOk = c.Showing() && c.ModalResult() == mrNone;
            boxesAfterOk = boxes().size();
            fileAfterOk = SettingsFile();
            // After the error the dialog is still open, so setting mrCancel ends it, and ShowModal
            // returns mrCancel.
            c.SetModalResult(mrCancel);
        });
        TfmConfig dialog(nullptr);
        dialog.FProcessor = engine.get();
        return dialog.ShowModal();
    }();
    EXPECT_TRUE(openAfterOk) << "OK closed the dialog";
    ASSERT_EQ(boxesAfterOk, 1u);
    // The port's error: the system's text without its full stop.
    std::string denied = SystemErrorText(ERROR_ACCESS_DENIED);
    while (!denied.empty() && (denied.back() == '.' || static_cast<unsigned char>(denied.back()) <= ' ')) denied.pop_back();
    EXPECT_EQ(boxes()[0].text, denied);
    EXPECT_NE(boxes()[0].type & MB_ICONERROR, 0u);
    EXPECT_EQ(result, mrCancel);
    // The steps before the restart were done.
    EXPECT_TRUE(engine->Mode);
    // The mode was written before the failing restart: the file starts with Mode=-1.
    EXPECT_EQ(fileAfterOk.rfind("HidIndex=-1\r\nMode=-1\r\n", 0), 0u) << fileAfterOk;
}

// A learned press still becomes a command while the dialog is open.
TEST_F(ConfigDialog, ALearnedButtonPressedWhileTheDialogIsOpenStillSendsItsCommand) {
    const int a = AddDevice(L"Remote");
    engine->Add(Learned(1, SignatureOf({{0x01}}), 0));
    engine->RestartHandlers();
    // Waits up to 5000 ms for device a to have one open handle, so the restarted handlers are
    // listening before the press.
    ASSERT_TRUE(KwFake_WaitOpenHandles(a, 1, 5000));
    std::vector<TActionCode> sent;
    RunDialog([&](TfmConfig& c) {
        Press(a, {0x01});
        // The command is expected only after the fake clock moves on by 300 ms.
        clock->Advance(300);
        sent = engine->Commands;
        c.Close();
    });
    EXPECT_EQ(sent, (std::vector<TActionCode>{1}));
}

TEST_F(ConfigDialog, TheWindowIsLaidOutAsDrawn) {
    RECT client{}, pages{}, ok{}, cancel{}, link{};
    std::string caption, version;
    bool okDefault = false;
    RunDialog([&](TfmConfig& c) {
        caption = c.Caption();
        version = c.lVer.Text();
        GetClientRect(c.Handle(), &client);
        const auto inClient = [&](const TControl& control, RECT& r) {
            GetWindowRect(control.Handle(), &r);
            // Passing two points converts the rectangle's corners from screen to dialog client
            // coordinates.
            MapWindowPoints(nullptr, c.Handle(), reinterpret_cast<POINT*>(&r), 2);
        };
        inClient(c.Pages, pages);
        inClient(c.Button1, ok);
        inClient(c.Button2, cancel);
        inClient(c.lPowered, link);
        // The BS_DEFPUSHBUTTON style marks OK as the default button.
        okDefault = (GetWindowLongA(c.Button1.Handle(), GWL_STYLE) & BS_DEFPUSHBUTTON) != 0;
        EXPECT_EQ(c.lPowered.Text(), "Powered by kwLink Lib");
        EXPECT_EQ(c.Button1.Text(), "&OK");
        EXPECT_EQ(c.Button2.Text(), "&Cancel");
        c.Close();
    });
    EXPECT_EQ(caption, "Clickwell - Orlanvale");
    // The label is "v." followed by the version text of this test executable.
    EXPECT_EQ(version, "v." + GetVersionText(ThisProgram()));
    EXPECT_EQ(client.right, 480);
    EXPECT_EQ(client.bottom, 279);
    EXPECT_EQ(pages.top, 0);
    EXPECT_EQ(pages.bottom - pages.top, 241);
    EXPECT_EQ(pages.right - pages.left, 480);
    EXPECT_TRUE(okDefault);
    EXPECT_LT(ok.right, cancel.left) << "OK, then Cancel";
    EXPECT_GE(ok.top, pages.bottom);
    EXPECT_GT(cancel.right, 440);
    EXPECT_LE(cancel.right, 480);
    EXPECT_LT(link.left, 20);
    EXPECT_GE(link.top, pages.bottom);
}

namespace {
// The colour a control is drawn in, and whether it was asked to paint again.
struct TLook {
    COLORREF color;
    bool repaint;
    // The defaulted operator== lets EXPECT_EQ compare vectors of looks.
    bool operator==(const TLook&) const = default;
};
// gtest finds this PrintTo in the same namespace as TLook and uses it to print failing values.
void PrintTo(const TLook& l, std::ostream* os) {
    *os << std::hex << "{colour " << l.color << (l.repaint ? ", repainted}" : ", not repainted}");
}
}  // namespace

TEST_F(ConfigDialog, LinksLightUpUnderTheMouseAndOpenTheirAddresses) {
    struct TLink {
        TControl TfmConfig::*label;
        const char* address;
    };
    std::vector<TLook> looks;
    RunDialog([&](TfmConfig& c) {
        // Where the About page's link can be seen; the other lives on the dialog itself.
        c.SetActivePage(TfmConfig::pgAbout);
        for (const TLink& link : {TLink{&TfmConfig::lPowered, TfmConfig::LibraryAddress},
                                  TLink{&TfmConfig::Label6, TfmConfig::ProductAddress}}) {
            const TControl& label = c.*link.label;
            const HWND window = label.Handle();
            const auto look = [&] {
                // Records the drawn colour and whether a repaint is pending. ValidateRect then
                // clears the pending area, so the next look sees only new invalidations.
                looks.push_back({DrawnColor(GetParent(window), label.Id()), GetUpdateRect(window, nullptr, FALSE) != FALSE});
                ValidateRect(window, nullptr);
            };
            // Painting first means the first look starts with nothing pending.
            UpdateWindow(window);
            look();
            // Hovering at (2, 2) inside the label must turn it yellow and ask for a repaint.
            // Leaving must turn it blue and ask again.
            SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
            look();
            SendMessageA(window, WM_MOUSELEAVE, 0, 0);
            look();
            // What the control sends its dialog when it is clicked.
            SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(label.Id(), STN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
        }
        EXPECT_EQ(c.Label6.Text(), TfmConfig::ProductAddress);
        c.Close();
    });
    const COLORREF blue = RGB(0, 0, 255), yellow = RGB(255, 255, 0);
    // Both links must give the same three looks: at rest, hovered, then left.
    const std::vector<TLook> expected{{blue, false}, {yellow, true}, {blue, true}};
    ASSERT_EQ(looks.size(), 6u);
    EXPECT_EQ(std::vector<TLook>(looks.begin(), looks.begin() + 3), expected) << "the dialog's link";
    EXPECT_EQ(std::vector<TLook>(looks.begin() + 3, looks.end()), expected) << "the About page's link";
    EXPECT_EQ(opened(), (std::vector<std::string>{TfmConfig::LibraryAddress, TfmConfig::ProductAddress}));
}

// Each double-click on the title toggles the HID Info tab and beeps once. Three toggles leave the
// tab shown at close, yet the next opening hides it again.
TEST_F(ConfigDialog, ADoubleClickOnTheTitleTogglesTheHidPageWithABeepAndEachOpeningHidesIt) {
    std::vector<std::vector<std::string>> tabs;
    RunDialog([&](TfmConfig& c) {
        const HWND title = c.Label7.Handle();
        for (int k = 0; k < 2; ++k) {
            SendMessageA(GetParent(title), WM_COMMAND, MAKEWPARAM(IDC_CF_LABEL7, STN_DBLCLK), reinterpret_cast<LPARAM>(title));
            tabs.push_back(Tabs(c));
        }
        // The third toggle brings the total to three beeps and leaves HID Info showing when the
        // dialog closes.
        SendMessageA(GetParent(title), WM_COMMAND, MAKEWPARAM(IDC_CF_LABEL7, STN_DBLCLK), reinterpret_cast<LPARAM>(title));
        c.Close();
    });
    EXPECT_EQ(tabs, (std::vector<std::vector<std::string>>{{"Registered Actions", "HID Info", "A&bout"},
                                                            {"Registered Actions", "A&bout"}}));
    EXPECT_EQ(beeps(), 3);
    RunDialog([&](TfmConfig& c) {
        tabs = {Tabs(c)};
        c.Close();
    });
    EXPECT_EQ(tabs[0], (std::vector<std::string>{"Registered Actions", "A&bout"}));
}

namespace {
// Per dialog: whether the host's two windows and the dialog below it take input.
struct TSeen {
    std::string dialog;
    // below tells whether the dialog under the one being noted still takes input. It is false when
    // there is no such dialog.
    bool player, playlist, below;
    bool operator==(const TSeen&) const = default;
};
void PrintTo(const TSeen& s, std::ostream* os) {
    *os << "{" << s.dialog << ": player " << s.player << ", playlist " << s.playlist << ", below " << s.below << "}";
}

// A visible top-level window of the host on the test's thread.
TUniqueWindow HostWindow(const char* title, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
    // No parent makes these top-level windows of the test's thread, standing in for the host's
    // windows.
    return TUniqueWindow(CreateWindowExA(0, "STATIC", title, style, 20, 20, 300, 200, nullptr, nullptr, nullptr, nullptr));
}
}  // namespace

// Every dialog, including nested ones, must disable the host's windows and the dialog below it.
// Each must then give back input and activation without enabling a window the host had disabled.
TEST_F(ConfigDialog, EachDialogHoldsOffTheHostsWindowsAndGivesThemAndTheActivationBack) {
    AddDevice(L"Remote");
    const TUniqueWindow player = HostWindow("player"), playlist = HostWindow("playlist");
    // Disabled by the host itself: it stays so.
    const TUniqueWindow busy = HostWindow("busy", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_DISABLED);
    ASSERT_TRUE(player && playlist && busy);
    // The player is active before the dialog opens and must be active again after it closes.
    SetActiveWindow(player.get());
    ASSERT_EQ(GetActiveWindow(), player.get());

    std::vector<TSeen> seen;
    HWND activeAfterNested = nullptr;
    RunDialog([&](TfmConfig& c) {
        const auto note = [&](const std::string& dialog, HWND below) {
            seen.push_back({dialog, IsWindowEnabled(player.get()) != FALSE, IsWindowEnabled(playlist.get()) != FALSE,
                            below && IsWindowEnabled(below) != FALSE});
        };
        note("configuration", nullptr);
        WhenShown([&](TForm& learn) {
            note("learning", c.Handle());
            learn.Close();
        });
        ClickOn(c.bActPlay);
        // Switches the mode directly, so that bAdd opens the editor.
        c.SetExtendedMode(true);
        WhenShown([&](TForm& editor) {
            note("editor", c.Handle());
            WhenShown([&](TForm& learn) {
                note("learning from the editor", editor.Handle());
                learn.Close();
            });
            // Picks entry 1 and presses Assign, which opens a learning dialog nested inside the
            // editor.
            Pick(editor.Handle(), IDC_AE_PLAYERACTION, 1);
            Click(editor.Handle(), IDC_AE_ASSIGN);
            editor.Close();
        });
        ClickOn(c.bAdd);
        note("configuration again", c.Handle());
        activeAfterNested = GetActiveWindow();
        c.Close();
    });
    // The host's windows stay disabled throughout. After the nested dialogs close, only the
    // configuration dialog is enabled again.
    EXPECT_EQ(seen, (std::vector<TSeen>{{"configuration", false, false, false},
                                        {"learning", false, false, false},
                                        {"editor", false, false, false},
                                        {"learning from the editor", false, false, false},
                                        {"configuration again", false, false, true}}));
    // Closing a nested dialog must hand the activation back to its owner, not to the host.
    EXPECT_NE(activeAfterNested, player.get()) << "a nested dialog gave the activation to the host";
    EXPECT_TRUE(IsWindowEnabled(player.get()));
    EXPECT_TRUE(IsWindowEnabled(playlist.get()));
    EXPECT_FALSE(IsWindowEnabled(busy.get())) << "enabled a window the host had disabled";
    EXPECT_EQ(GetActiveWindow(), player.get()) << "the activation went elsewhere";
}

TEST_F(ConfigDialog, AnActionWhoseDeviceIsAwayShowsItsNameAsNotConnected) {
    const int remote = AddDevice(L"Remote");
    AddDevice(L"Pad");
    engine->Mode = true;
    for (const auto& [code, device] : {std::pair<TActionCode, int>{1, 0}, {2, 1}}) {
        THidAction* action = Learned(code, 0x70u + code, device);
        engine->Add(action);
        // NoteDevice is called for each action. After the unplug, row 0 still shows the name
        // Remote for device 0, marked not connected, even though Pad now sits at index 0.
        engine->NoteDevice(*action);
    }
    ASSERT_TRUE(KwFake_Unplug(remote));
    engine->RestartHandlers();  // the pad is at the remote's old place now
    std::vector<std::vector<std::string>> rows;
    RunDialog([&](TfmConfig& c) {
        rows = Rows(c.lvActions.Handle());
        c.Close();
    });
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Play/Pause", "Assigned", "Remote (not connected)"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Next", "Assigned", "Pad"}));
}

#include "engine/hidprocessor.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/textparse.h"
#include "rtl/exception.h"
#include "rtl/files.h"
#include "rtl/format.h"
#include "rtl/shellfolders.h"
#include "rtl/strings.h"

namespace {
constexpr uint32_t RepeatInterval = 500;

// CR, LF and CR LF all end a line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The value of the first name=value line whose name is key, letter case ignored;
// the name is compared as it stands, blanks included.
std::optional<std::string_view> ValueOf(const std::vector<std::string_view>& lines, std::string_view key) {
    for (std::string_view line : lines) {
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && SameText(line.substr(0, eq), key)) return line.substr(eq + 1);
    }
    return std::nullopt;
}

std::string SlotKey(int slot) { return Format("Action%.2u", static_cast<unsigned>(slot)); }
std::string DeviceKey(int slot) { return Format("Device%.2u", static_cast<unsigned>(slot)); }

bool IsBlankName(const std::string& name) { return Trim(name).empty(); }

// The file's own name, for the user: the folder adds nothing he can act on.
std::string BareName(const std::string& path) { return path.substr(path.find_last_of("\\/:") + 1); }
}  // namespace

std::string SpecialFolderPath(int folderId) {
    std::string folder;
    if (!GetSpecialFolder(folderId, folder)) folder.clear();
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder;
}

void THidDevicehandlers::Clear() {
    for (int i = 0; i < Count(); ++i) delete Items(i);
    TList::Clear();
}

THidProcessor::THidProcessor()
    : RepeatTimer(std::make_unique<TTimer>(nullptr)),
      ReloadTimer(std::make_unique<TTimer>(nullptr)),
      RefreshTimer(std::make_unique<TTimer>(nullptr)),
      Enumerator(CreateHidPort()) {
    RepeatTimer->SetEnabled(false);
    RepeatTimer->SetInterval(RepeatInterval);
    RepeatTimer->SetOnTimer(TNotifyEvent::Bind<&THidProcessor::RepeatTimeout>(this));
    ReloadTimer->SetEnabled(false);
    ReloadTimer->SetOnTimer(TNotifyEvent::Bind<&THidProcessor::ReloadTimeout>(this));
    RefreshTimer->SetEnabled(false);
    RefreshTimer->SetInterval(RefreshQuietInterval);
    RefreshTimer->SetOnTimer(TNotifyEvent::Bind<&THidProcessor::RefreshTimeout>(this));
    try {
        Watch = CreateDeviceWatch(TNotifyEvent::Bind<&THidProcessor::DevicesChanged>(this));
    } catch (...) {
        // Without it the remote still works; devices are found again at OK and at the
        // next start only.
    }
}

THidProcessor::~THidProcessor() {
    // No change is heard of from here on.
    Watch.reset();
    RefreshTimer.reset();
    // Ports first: their reading threads must end before anything they reach goes.
    try {
        StopHandlers();
    } catch (...) {
    }
    Handlers.Clear();
    Enumerator.reset();
    ReloadTimer.reset();
    RepeatTimer.reset();
    Clear();
}

THidDevicehandler* THidProcessor::FindHandler(int32_t deviceIndex) {
    for (int i = 0; i < Handlers.Count(); ++i)
        if (Handlers.Items(i)->Position == deviceIndex) return Handlers.Items(i);
    return nullptr;
}

void THidProcessor::StartHandlers() {
    if (!Enumerator) return;
    Enumerator->DeviceListRefresh();
    const std::vector<THidDeviceIdentity> present = PresentDevices();
    LocateDevices(present);
    for (int i = 0; i < Count(); ++i) {
        const THidAction* action = Items(i);
        const int32_t device = action->DeviceIndex;
        // An action needs no signature yet to get its device opened.
        if (!action->DevicePresent || device < 0 || FindHandler(device) || device >= static_cast<int32_t>(present.size()))
            continue;
        StartHandler(device, present[static_cast<size_t>(device)]);
    }
}

void THidProcessor::StartHandler(int32_t position, const THidDeviceIdentity& device) {
    auto owned = std::make_unique<THidDevicehandler>(CreateHidPort());
    THidDevicehandler* handler = owned.get();
    handler->Position = position;
    handler->Path = device.Path;
    // The port's own list was made just now; the device is looked up there by its path,
    // as the list may have changed since the engine's.
    int32_t index = position;
    THidDeviceIdentity listed;
    if (!device.Path.empty() && !(handler->Hid->DeviceIdentity(index, listed) && listed.Path == device.Path)) {
        index = -1;
        for (int k = 0; k < handler->Hid->DeviceCount(); ++k)
            if (handler->Hid->DeviceIdentity(k, listed) && listed.Path == device.Path) {
                index = k;
                break;
            }
        if (index < 0) return;  // gone meanwhile: its removal brings the next refresh
    }
    handler->Hid->SetDeviceIndex(index);
    handler->Hid->SetOnAfterReceive(TOnReceived::Bind<&THidDevicehandler::PortReceived>(handler));
    handler->QuietTimer->SetOnTimer(TNotifyEvent::Bind<&THidProcessor::QuietTimeout>(this));
    const int slot = Handlers.Add(handler);
    owned.release();
    handler->Hid->Component().SetTag(slot);
    handler->QuietTimer->SetTag(slot);
    handler->Hid->SetActive(true);
}

void THidProcessor::TagHandlers() {
    for (int i = 0; i < Handlers.Count(); ++i) {
        Handlers.Items(i)->Hid->Component().SetTag(i);
        Handlers.Items(i)->QuietTimer->SetTag(i);
    }
}

std::vector<THidDeviceIdentity> THidProcessor::PresentDevices() {
    std::vector<THidDeviceIdentity> present;
    if (!Enumerator) return present;
    const int count = Enumerator->DeviceCount();
    for (int k = 0; k < count; ++k) {
        THidDeviceIdentity device;
        if (!Enumerator->DeviceIdentity(k, device)) device = THidDeviceIdentity{};
        present.push_back(std::move(device));
    }
    NumberDevices(present);
    return present;
}

void THidProcessor::LocateDevices(const std::vector<THidDeviceIdentity>& present) {
    // Each device wanted once, however many actions name it.
    std::vector<THidDeviceIdentity> wanted;
    std::vector<size_t> wantedBy(static_cast<size_t>(Count()), SIZE_MAX);
    for (int i = 0; i < Count(); ++i) {
        THidAction* action = Items(i);
        if (!action->Device.Known()) {
            // Known by its position only, as the settings of older versions have it: the
            // device there is taken to be it, and followed from now on.
            const int32_t device = action->DeviceIndex;
            action->DevicePresent = true;
            if (device >= 0 && device < static_cast<int32_t>(present.size()) && present[static_cast<size_t>(device)].Known())
                action->Device = present[static_cast<size_t>(device)];
            continue;
        }
        size_t w = 0;
        while (w < wanted.size() && !(wanted[w] == action->Device)) ++w;
        if (w == wanted.size()) wanted.push_back(action->Device);
        wantedBy[static_cast<size_t>(i)] = w;
    }
    const std::vector<int> found = FindDevices(wanted, present);
    for (int i = 0; i < Count(); ++i) {
        const size_t w = wantedBy[static_cast<size_t>(i)];
        if (w == SIZE_MAX) continue;
        THidAction* action = Items(i);
        const int position = found[w];
        action->DevicePresent = position >= 0;
        if (position < 0) continue;
        action->DeviceIndex = position;
        // The device as it is now: its path and place may have changed, its name stays.
        action->Device = present[static_cast<size_t>(position)];
    }
}

void THidProcessor::NoteDevice(THidAction& action) {
    action.DevicePresent = true;
    action.Device = THidDeviceIdentity{};
    if (!Enumerator || action.DeviceIndex < 0) return;
    // The list as the dialog that picked the position sees it now.
    Enumerator->DeviceListRefresh();
    const std::vector<THidDeviceIdentity> present = PresentDevices();
    if (action.DeviceIndex < static_cast<int32_t>(present.size()))
        action.Device = present[static_cast<size_t>(action.DeviceIndex)];
}

void THidProcessor::DevicesChanged(TObject* /*sender*/) {
    // Restarted by each: a hub of ten devices, or a resume, is one refresh.
    RefreshTimer->SetEnabled(false);
    RefreshTimer->SetEnabled(true);
}

void THidProcessor::RefreshTimeout(TObject* /*sender*/) {
    RefreshTimer->SetEnabled(false);
    RefreshDevices();
}

void THidProcessor::RefreshDevices() {
    if (!Enumerator) return;
    Enumerator->DeviceListRefresh();
    const std::vector<THidDeviceIdentity> present = PresentDevices();
    LocateDevices(present);
    // The devices the actions need now, in the order they first name them.
    std::vector<int32_t> needed;
    for (int i = 0; i < Count(); ++i) {
        const THidAction* action = Items(i);
        const int32_t device = action->DeviceIndex;
        if (!action->DevicePresent || device < 0 || device >= static_cast<int32_t>(present.size())) continue;
        if (std::find(needed.begin(), needed.end(), device) == needed.end()) needed.push_back(device);
    }
    // A handler stays while its device is still there, by the same path, and its port
    // still reads; the others go. Its reading thread ends before it is freed.
    std::vector<int32_t> kept;
    for (int i = Handlers.Count() - 1; i >= 0; --i) {
        THidDevicehandler* handler = Handlers.Items(i);
        int32_t position = -1;
        for (const int32_t device : needed)
            if (!handler->Path.empty() && present[static_cast<size_t>(device)].Path == handler->Path) position = device;
        if (position >= 0 && handler->Hid->Active() &&
            std::find(kept.begin(), kept.end(), position) == kept.end()) {
            handler->Position = position;
            kept.push_back(position);
            continue;
        }
        try {
            handler->Hid->SetActive(false);
        } catch (...) {
            // Freeing the handler closes its port all the same.
        }
        Handlers.Delete(i);
        delete handler;
    }
    // A held button of a device that went, or whose port starts anew, is released.
    for (int i = 0; i < Count(); ++i) {
        THidAction* action = Items(i);
        if (action->Pressed && std::find(kept.begin(), kept.end(), action->DeviceIndex) == kept.end())
            action->Pressed = false;
    }
    StopRepeatIfIdle();
    for (const int32_t device : needed) {
        if (std::find(kept.begin(), kept.end(), device) != kept.end()) continue;
        try {
            StartHandler(device, present[static_cast<size_t>(device)]);
        } catch (...) {
            // A device that cannot be opened now stays idle; the next change tries again.
        }
    }
    TagHandlers();
}

void THidProcessor::StopHandlers() {
    RepeatTimer->SetEnabled(false);
    // The list keeps its length until every port is closed: a sender bound to
    // ReportReceived still finds its handler by position.
    for (int i = 0; i < Handlers.Count(); ++i) {
        THidDevicehandler* handler = Handlers.Items(i);
        try {
            handler->Hid->SetActive(false);
        } catch (...) {
            // Freeing the handler closes its port all the same.
        }
        delete handler;
    }
    Handlers.TList::Clear();
}

void THidProcessor::RestartHandlers() {
    StopHandlers();
    StartHandlers();
}

void THidProcessor::Clear() {
    for (int i = 0; i < Count(); ++i) delete Items(i);
    TList::Clear();
}

void THidProcessor::DoCommand(TActionCode /*code*/) {}

void THidProcessor::ReportReceived(TObject* sender, const uint8_t* buffer, uint32_t count) {
    // Senders are ports, which are components. The handlers' own ports do not come
    // here (see StartHandlers): only a sender whose handler list stands still.
    Handlers.Items(static_cast<int>(static_cast<TComponent*>(sender)->Tag()))->ReportReceived(buffer, count);
}

void THidProcessor::QuietTimeout(TObject* sender) {
    THidDevicehandler* handler = Handlers.Items(static_cast<int>(static_cast<TTimer*>(sender)->Tag()));
    handler->QuietTimer->SetEnabled(false);
    uint32_t signature;
    if (!handler->EndBurst(signature)) return;

    THidAction* action = MatchAction(signature, handler->Position);
    if (!action || action->Code == 0) return;
    // A failing command skips the rest: Pressed stays as it was.
    DoCommand(action->Code);
    if (!action->IsRepeatable() || action->ReleaseSignature == SignatureNone) return;
    action->Pressed = !action->Pressed;
    if (action->Pressed)
        StartRepeat();
    else
        StopRepeatIfIdle();
}

THidAction* THidProcessor::MatchAction(uint32_t signature, int32_t deviceIndex) {
    for (int i = 0; i < Count(); ++i) {
        THidAction* action = Items(i);
        // An action whose device is away never answers for the device now in its place.
        if (action->DeviceIndex != deviceIndex || !action->DevicePresent || !action->Matches(signature)) continue;
        // In simple mode only the first action of each code takes part.
        if (Mode || FindAction(action->Code) == action) return action;
    }
    return nullptr;
}

bool THidProcessor::IsHeld(const THidAction& action) {
    return action.Pressed && action.ReleaseSignature != SignatureNone && action.IsRepeatable() &&
           action.IsAssigned();
}

bool THidProcessor::AnyHeld() const {
    for (int i = 0; i < Count(); ++i)
        if (IsHeld(*Items(i))) return true;
    return false;
}

void THidProcessor::StartRepeat() {
    RepeatTimer->SetEnabled(true);
    RepeatCount = 0;
}

void THidProcessor::RepeatTimeout(TObject* /*sender*/) {
    ++RepeatCount;
    bool held = false;
    // A failing command skips the later ones and the stop test: the timer keeps running.
    for (int i = 0; i < Count(); ++i) {
        if (!IsHeld(*Items(i))) continue;
        held = true;
        DoCommand(Items(i)->Code);
    }
    if (!held || RepeatCount >= MaxRepeatTicks) RepeatTimer->SetEnabled(false);
}

void THidProcessor::StopRepeatIfIdle() {
    if (!AnyHeld()) RepeatTimer->SetEnabled(false);
}

THidAction* THidProcessor::FindAction(TActionCode code) {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Code == code) return Items(i);
    auto action = std::make_unique<THidAction>();
    action->Code = code;
    Add(action.get());
    return action.release();
}

std::string THidProcessor::DefaultSettingsPath() const {
    try {
        const std::string folder = SpecialFolderPath(CSIDL_LOCAL_APPDATA_ID) + SettingsFolderName;
        if (!DirectoryExists(folder)) ForceDirectories(folder);
        return folder + "\\" + FileName;
    } catch (...) {
        return FileName;
    }
}

void THidProcessor::LoadFromFile(const std::string& name) {
    Load(name);
    ReloadTimer->SetEnabled(false);
    reloadsDone_ = 0;
    if (!unreadable_) return;
    ReloadTimer->SetInterval(ReloadDelays[0]);
    ReloadTimer->SetEnabled(true);
}

void THidProcessor::Load(const std::string& name) {
    Clear();
    unreadable_ = false;
    unreadablePath_.clear();
    settingsError_.clear();
    try {
        const std::string path = IsBlankName(name) ? DefaultSettingsPath() : name;
        std::string content, error;
        switch (ReadFileContent(path, content, error)) {
        case TFileRead::Read:
            break;
        case TFileRead::Missing:
            return;
        case TFileRead::Unreadable:
            unreadable_ = true;
            unreadablePath_ = path;
            settingsError_ = Format("The settings file %s could not be read: %s", BareName(path).c_str(), error.c_str());
            return;
        }
        const std::vector<std::string_view> lines = SplitLines(content);

        for (int slot = 0; slot < MaxStoredActions; ++slot) {
            const std::string_view text = Trim(ValueOf(lines, SlotKey(slot)).value_or(""));
            if (text.size() <= 2) continue;
            auto action = std::make_unique<THidAction>();
            action->SetAsText(text);
            // A device key that does not read leaves the action known by position only.
            if (const auto device = ValueOf(lines, DeviceKey(slot)); device && action->DeviceIndex >= 0)
                action->Device.SetAsText(*device);
            // Codes this player does not offer, and letters outside A..P, are dropped.
            if (!ActionInSet(SupportedActions, action->Code)) continue;
            Add(action.get());
            action.release();
        }

        int32_t index = 0;
        if (auto value = ValueOf(lines, "HidIndex"); !value || !TryParseInt32(*value, index)) index = 0;
        HidIndex = index;

        // Only the two values the engine writes mean something; anything else
        // (or no key at all) keeps the mode the engine has.
        if (auto value = ValueOf(lines, "Mode")) {
            if (*value == "-1") Mode = true;
            else if (*value == "0") Mode = false;
        }
    } catch (...) {
        // A broken settings file must never stop the player: keep what was read.
    }
}

bool THidProcessor::ReloadSettings() {
    if (!unreadable_) return true;
    Load(std::string(unreadablePath_));  // a copy: the load starts by forgetting it
    if (unreadable_) return false;
    ReloadTimer->SetEnabled(false);
    try {
        RestartHandlers();
    } catch (...) {
        // As at the start: the handlers before the failing device run, and the next
        // RestartHandlers (the dialog's OK) tells the user.
    }
    return true;
}

void THidProcessor::ReloadTimeout(TObject* /*sender*/) {
    // The list is replaced only while it is as the failed load left it, empty: an open
    // dialog holds the actions it shows.
    if (Count() == 0) ReloadSettings();
    ReloadTimer->SetEnabled(false);
    if (!unreadable_ || ++reloadsDone_ >= ReloadDelays.size()) return;
    ReloadTimer->SetInterval(ReloadDelays[reloadsDone_] - ReloadDelays[reloadsDone_ - 1]);
    ReloadTimer->SetEnabled(true);
}

std::string THidProcessor::SettingsText() const {
    std::string text = Format("HidIndex=%d\r\nMode=%s\r\n", HidIndex, Mode ? "-1" : "0");
    for (int slot = 0; slot < MaxStoredActions && slot < Count(); ++slot) {
        text += SlotKey(slot);
        text += '=';
        text += Trim(Items(slot)->AsText());
        text += "\r\n";
    }
    // Keys of our own after those every version reads: which device each action means.
    for (int slot = 0; slot < MaxStoredActions && slot < Count(); ++slot) {
        const THidAction* action = Items(slot);
        if (!action->Device.Known() || action->DeviceIndex < 0) continue;
        text += DeviceKey(slot);
        text += '=';
        text += action->Device.AsText();
        text += "\r\n";
    }
    return text;
}

void THidProcessor::SaveSettings(const std::string& name) const {
    const std::string path = IsBlankName(name) ? DefaultSettingsPath() : name;
    // What it holds was never read: writing over it would lose it.
    if (unreadable_ && SameText(path, unreadablePath_))
        throw Exception(UnsavableText());
    std::string error;
    if (!ReplaceFileContent(path, SettingsText(), &error))
        throw Exception(Format("The settings file %s could not be written: %s", BareName(path).c_str(), error.c_str()));
}

void THidProcessor::SaveToFile(const std::string& name) const {
    try {
        SaveSettings(name);
    } catch (...) {
        // Lost without a message, and the old file stays as it was.
    }
}

#pragma once
// The engine: the ordered set of learned actions, the selected device and the
// mode, and the settings file they persist in.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/hidaction.h"
#include "engine/hiddevicehandler.h"
#include "rtl/list.h"
#include "rtl/timer.h"

// The settings folder under the user's local application data.
inline constexpr const char* SettingsFolderName = "Clickwell";
// Action00 to Action99: the settings file holds this many actions, so the dialog lets the
// user make no more.
inline constexpr int MaxStoredActions = 100;

// The device handlers; the list owns them. A handler's position is the Tag of
// its port and of its quiet timer. Grown and emptied on the UI thread; the
// handlers' reading threads never read it.
class THidDevicehandlers : public TList<THidDevicehandler> {
public:
    ~THidDevicehandlers() override { Clear(); }
    void Clear() override;
};

class THidProcessor : public TList<THidAction> {
public:
    THidProcessor();
    ~THidProcessor() override;

    // Frees every action in list order, then empties the list.
    void Clear() override;

    // Sends the player command for code; each player's adapter supplies it.
    // Called on the UI thread with the non-zero code of an action in the list.
    virtual void DoCommand(TActionCode code);

    // Folds a report into the burst of the handler at the sender's Tag, on the
    // sender's reading thread. The handlers' own ports deliver to their handlers
    // directly; this entry is for senders bound to it while Handlers stands still.
    void ReportReceived(TObject* sender, const uint8_t* buffer, uint32_t count);
    // Expiry of a handler's quiet timer: the burst is over; match it.
    void QuietTimeout(TObject* sender);
    // The action a burst of this signature on this device selects, or none.
    THidAction* MatchAction(uint32_t signature, int32_t deviceIndex);
    // Expiry of the repeat timer: re-sends the command of every held action.
    void RepeatTimeout(TObject* sender);
    void StartRepeat();
    void StopRepeatIfIdle();

    // One handler, with its port open, for every usable device the actions name,
    // in the order the actions first name them. A device that cannot be opened
    // raises; the handlers started before it keep running. Each action's device is
    // found by its identity first (see LocateDevices).
    void StartHandlers();
    // Closes every port (each returns once its reading thread has ended) and frees the handlers.
    void StopHandlers();
    void RestartHandlers();
    THidDevicehandler* FindHandler(int32_t deviceIndex);

    // --- devices that come and go
    // The watch's event: devices came or went, or the system resumed. Folds a burst of
    // them into one refresh, RefreshQuietInterval after the last.
    void DevicesChanged(TObject* sender);
    // Expiry of RefreshTimer.
    void RefreshTimeout(TObject* sender);
    // Finds every action's device again and restarts only the handlers whose device came,
    // went or moved, or whose port closed itself (its device was gone): no box, no raise.
    void RefreshDevices();
    // The devices the enumerator lists now, numbered (refresh it first).
    std::vector<THidDeviceIdentity> PresentDevices();
    // Sets DeviceIndex and DevicePresent of every action that names a known device from
    // where that device is in present; an action known only by position takes the
    // identity of the device there, to be found by it from now on.
    void LocateDevices(const std::vector<THidDeviceIdentity>& present);
    // The dialog changed the action's DeviceIndex: it names the device listed there now.
    void NoteDevice(THidAction& action);
    static constexpr uint32_t RefreshQuietInterval = 250;

    // The first action with this code; appends a fresh one when there is none.
    THidAction* FindAction(TActionCode code);

    // An empty or all-blank name means DefaultSettingsPath. Failures are silent:
    // a load keeps what it has read so far, a save leaves the old file intact. A file
    // that is there but cannot be read (another program holds it without sharing) leaves
    // the settings unreadable: the load is tried again ReloadDelays after, and no save
    // writes over that file while it lasts.
    void LoadFromFile(const std::string& name);
    void SaveToFile(const std::string& name) const;
    // SaveToFile that raises, with the reason for the user, when it cannot save; a file
    // whose settings are unreadable is not saved over.
    void SaveSettings(const std::string& name) const;

    // The settings file exists but its last load failed; SettingsError says why, and
    // UnsavableText what that means for the user's changes.
    bool SettingsUnreadable() const noexcept { return unreadable_; }
    const std::string& SettingsError() const noexcept { return settingsError_; }
    std::string UnsavableText() const { return settingsError_ + "\nChanges cannot be saved now."; }
    // Loads unreadable settings again now and, once read, restarts the handlers as after
    // the start. True when the engine holds what the file says (nothing was unreadable,
    // or now it is read). A device that cannot be opened then is not raised here: the next
    // RestartHandlers reports it.
    bool ReloadSettings();
    // Expiry of ReloadTimer: the next of the tries after a load that could not read.
    void ReloadTimeout(TObject* sender);
    // Counted from the failed load, in milliseconds.
    static constexpr std::array<uint32_t, 3> ReloadDelays{1000, 5000, 30000};
    // The settings file in the settings folder, which is created when missing;
    // FileName alone when the folder cannot be found.
    std::string DefaultSettingsPath() const;
    // The file's content as SaveToFile writes it.
    std::string SettingsText() const;

    static constexpr int MaxRepeatTicks = 64;

    std::unique_ptr<TTimer> RepeatTimer;
    // Runs only while the settings are unreadable, for the tries of ReloadDelays.
    std::unique_ptr<TTimer> ReloadTimer;
    // Runs from a device change until the refresh it leads to.
    std::unique_ptr<TTimer> RefreshTimer;
    int32_t HidIndex = -1;
    int32_t RepeatCount = 0;
    std::string FileName = "kwhid.ini";
    TActionSet SupportedActions = AllActions;
    THidDevicehandlers Handlers;
    // Counts the devices present; never opened.
    std::unique_ptr<IHidPort> Enumerator;
    // Tells of devices that come and go; none without a platform watch.
    std::unique_ptr<IDeviceWatch> Watch;
    bool Mode = false;

private:
    // Reads the file into a cleared list; marks the settings unreadable when it is there
    // but cannot be read.
    void Load(const std::string& name);
    // A handler for the device at position of present, its port opened on that device.
    void StartHandler(int32_t position, const THidDeviceIdentity& device);
    // Gives each handler's port and quiet timer its place in the list as Tag.
    void TagHandlers();

    bool unreadable_ = false;
    // The file that could not be read, and why.
    std::string unreadablePath_;
    std::string settingsError_;
    size_t reloadsDone_ = 0;

    // Held: pressed, with a release signature, repeatable and assigned.
    static bool IsHeld(const THidAction& action);
    bool AnyHeld() const;
};

// A shell special folder (CSIDL number) with a trailing backslash; a lone
// backslash when the shell has no such folder.
std::string SpecialFolderPath(int folderId);

// The user's local application-data folder named in a script that the ANSI code page
// cannot spell, as Windows gives it to a user named so: the settings file goes where the
// shell says the folder is, and loads back. The folder is set in the user's shell folders,
// so this program runs in a Wine prefix of its own.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/hidprocessor.h"
#include "rtl/virtualclock.h"
#include "rtl/win32/handle.h"
#include "rtl/win32/widepath.h"
#include "tests/support/temp_folder.h"

namespace {
constexpr const wchar_t* ShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* LocalAppData = L"Local AppData";

struct TUserFolder {
    const char* name;
    const wchar_t* user;
};

class SettingsFolder : public testing::TestWithParam<TUserFolder> {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ShellFolders, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        DWORD size = sizeof saved;
        hadValue = RegQueryValueExW(key.get(), LocalAppData, nullptr, &savedType, reinterpret_cast<BYTE*>(saved),
                                    &size) == ERROR_SUCCESS;
        savedSize = size;
    }
    void TearDown() override {
        if (hadValue)
            RegSetValueExW(key.get(), LocalAppData, 0, savedType, reinterpret_cast<const BYTE*>(saved), savedSize);
        else
            RegDeleteValueW(key.get(), LocalAppData);
    }
    void SetLocalAppData(const std::wstring& folder) {
        ASSERT_EQ(RegSetValueExW(key.get(), LocalAppData, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    std::shared_ptr<TVirtualClock> clock = TVirtualClock::Install();
    TTempFolder dir;
    TUniqueRegKey key;
    wchar_t saved[MAX_PATH] = {};
    DWORD savedType = REG_EXPAND_SZ, savedSize = 0;
    bool hadValue = false;
};

TEST_P(SettingsFolder, TheFileIsWrittenWhereTheShellSaysAndLoadsBack) {
    // A Western system: on a UTF-8 code page the narrow calls would spell it too.
    ASSERT_EQ(GetACP(), 1252u);
    const std::wstring local = WidePath(dir.Root()) + L"\\" + GetParam().user + L"\\AppData\\Local";
    SetLocalAppData(local);
    wchar_t shell[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, shell),
              S_OK);
    ASSERT_EQ(std::wstring(shell), local) << "the shell takes the folder we set";

    const std::wstring file = local + L"\\Clickwell\\kwhid.ini";
    THidProcessor engine;
    EXPECT_EQ(engine.DefaultSettingsPath(), Utf8Path(file));
    engine.HidIndex = 2;
    engine.Mode = true;
    engine.FindAction(1)->SetAsText("B1A2B3C4DFFFFFFFF0");
    EXPECT_NO_THROW(engine.SaveSettings(""));
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);

    THidProcessor other;
    other.LoadFromFile("");
    EXPECT_FALSE(other.SettingsUnreadable());
    ASSERT_EQ(other.Count(), 1);
    EXPECT_EQ(other.Items(0)->AsText(), "B1A2B3C4DFFFFFFFF0");
    EXPECT_EQ(other.HidIndex, 2);
    EXPECT_TRUE(other.Mode);
}

INSTANTIATE_TEST_SUITE_P(UserNames, SettingsFolder,
                         testing::Values(TUserFolder{"Cyrillic", L"Пользователь"}, TUserFolder{"Chinese", L"用户"}),
                         [](const testing::TestParamInfo<TUserFolder>& info) { return info.param.name; });
}  // namespace

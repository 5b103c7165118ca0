// The library's own file name, wherever a host loaded it from: a folder whose name the
// ANSI code page cannot spell included.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "rtl/win32/handle.h"
#include "rtl/win32/module.h"
#include "rtl/win32/widepath.h"
#include "tests/support/temp_folder.h"

namespace {
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const std::wstring file(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return file.substr(0, file.find_last_of(L'\\'));
}

TEST(ThisModuleFileName, InFoldersOfAnyScript) {
    TTempFolder dir;
    for (const wchar_t* folder : {L"plain", L"Пользователь", L"用户"}) {
        const std::wstring copy = WidePath(dir.Root()) + L"\\" + folder + L"\\kw_module_probe.dll";
        ASSERT_TRUE(CreateDirectoryW((WidePath(dir.Root()) + L"\\" + folder).c_str(), nullptr));
        ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\kw_module_probe.dll").c_str(), copy.c_str(), TRUE));
        TUniqueModule library(LoadLibraryW(copy.c_str()));
        ASSERT_TRUE(library) << GetLastError();
        auto probe = reinterpret_cast<bool (*)(char*, unsigned)>(
            reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "ProbeFileName")));
        ASSERT_NE(probe, nullptr);
        char name[MAX_PATH * 3] = {};
        ASSERT_TRUE(probe(name, sizeof name));
        EXPECT_EQ(WidePath(name), copy);
    }
    // The program's own code is the program's module.
    EXPECT_EQ(WidePath(ThisModuleFileName()), ProgramFolder() + L"\\rtl_win32_test.exe");
}
}  // namespace

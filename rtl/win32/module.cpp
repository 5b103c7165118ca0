#include "rtl/win32/module.h"

#include <vector>

#include "rtl/win32/widepath.h"

HMODULE ThisModule() noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

std::string ThisModuleFileName() {
    // The call cuts a path that does not fit; then the longest the system has.
    for (const DWORD size : {DWORD(MAX_PATH), DWORD(MaxLongPath)}) {
        std::vector<wchar_t> path(size);
        const DWORD length = GetModuleFileNameW(ThisModule(), path.data(), size);
        if (length == 0) return {};
        if (length < size) return Utf8Path(std::wstring_view(path.data(), length));
    }
    return {};
}

TLoadLibraryExW LoadLibraryExCall = &LoadLibraryExW;

HMODULE LoadSystemLibrary(const char* name) noexcept {
    if (!name || !*name) return nullptr;
    try {
        const std::wstring file = WidePath(name);
        if (HMODULE module = LoadLibraryExCall(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
        if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;

        // The same folder by its full path. The library's own imports are then looked for
        // beside it first, not in the player's folder.
        const UINT size = GetSystemDirectoryW(nullptr, 0);
        if (size == 0) return nullptr;
        std::wstring path(size, L'\0');
        const UINT length = GetSystemDirectoryW(path.data(), size);
        if (length == 0 || length >= size) return nullptr;
        path.resize(length);
        path += L'\\';
        path += file;
        return LoadLibraryExCall(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

bool PinThisModule() noexcept {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&PinThisModule), &module) != FALSE;
}

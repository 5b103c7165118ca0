#pragma once
#include <windows.h>

#include <string>

// The module (DLL or EXE) that this code was linked into.
HMODULE ThisModule() noexcept;

// That module's own file in UTF-8, whoever loaded it under whatever name and wherever;
// empty when the system cannot tell.
std::string ThisModuleFileName();
// The longest path the wide calls take (\\?\ paths).
inline constexpr unsigned MaxLongPath = 32768;

// A library that is not one of the system's KnownDLLs, from the system folder only: the
// plug-ins run inside a player whose folder and current folder may hold a planted copy,
// and the default search order looks there first. Where the loader refuses
// LOAD_LIBRARY_SEARCH_SYSTEM32 (Windows 7 without its loader update), by the full path
// under the system folder. Null when it cannot be loaded; the caller owns the reference.
HMODULE LoadSystemLibrary(const char* name) noexcept;

// The loader entry LoadSystemLibrary calls, replaceable so that a test can play the loader
// of an older system.
using TLoadLibraryExW = HMODULE(WINAPI*)(LPCWSTR name, HANDLE reserved, DWORD flags);
extern TLoadLibraryExW LoadLibraryExCall;

// Keeps this module loaded until the process ends, whatever FreeLibrary calls follow:
// for a host that may free the library while our frames are still on its stack. False
// when the loader refused.
bool PinThisModule() noexcept;

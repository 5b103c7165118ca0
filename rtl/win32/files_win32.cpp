#include <windows.h>

#include "rtl/files.h"
#include "rtl/win32/handle.h"
#include "rtl/win32/widepath.h"

namespace {
// Enough for the leftovers of many crashed processes that had our id before.
constexpr int MaxTemporaryAttempts = 64;
// A settings file is small; anything past 16 MB is not one.
constexpr LONGLONG MaxReadSize = 16 << 20;

// The last error as text, for callers that asked for one.
bool Fail(std::string* error, DWORD code) {
    if (error) *error = SystemErrorText(code);
    return false;
}

bool IsNoSuchFile(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// Puts the written temporary file in the file's place.
bool Publish(const std::wstring& temporary, const std::wstring& path, const std::wstring& aside, std::string* error) {
    if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    // A file that is open cannot be replaced, even when every handle shares deletion (a
    // load in another player, say), but it can be renamed: it steps aside and goes when
    // its last handle closes. A handle without that sharing, a read-only file or a
    // folder still stops the save.
    const DWORD failure = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if ((failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION) ||
        attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return Fail(error, failure);
    if (!MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return Fail(error, GetLastError());
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD late = GetLastError();
        // Back in its place; only a newer one another saver has put there meanwhile
        // makes it go.
        if (!MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) &&
            GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            DeleteFileW(aside.c_str());
        return Fail(error, late);
    }
    DeleteFileW(aside.c_str());
    return true;
}
}  // namespace

unsigned long ThisProcessId() noexcept { return GetCurrentProcessId(); }

TFileRead ReadFileContent(const std::string& path, std::string& content, std::string& error) {
    const std::wstring wide = WidePath(path);
    // Sharing deletion lets a save replace the file while it is read here; this handle
    // goes on reading the old content.
    TUniqueFile file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD failure = GetLastError();
        // A file held without sharing still has its attributes read from its folder: it
        // is there, only not for us now.
        if (IsNoSuchFile(failure) && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            return TFileRead::Missing;
        error = SystemErrorText(failure);
        return TFileRead::Unreadable;
    }
    FileStep(TFileStep::Reading, path);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        error = SystemErrorText(GetLastError());
        return TFileRead::Unreadable;
    }
    if (size.QuadPart > MaxReadSize) {
        error = SystemErrorText(ERROR_FILE_TOO_LARGE);
        return TFileRead::Unreadable;
    }
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    DWORD done = 0;
    if (!data.empty() && !ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &done, nullptr)) {
        error = SystemErrorText(GetLastError());
        return TFileRead::Unreadable;
    }
    if (done != data.size()) {
        error = SystemErrorText(ERROR_HANDLE_EOF);
        return TFileRead::Unreadable;
    }
    content = std::move(data);
    return TFileRead::Read;
}

bool ReplaceFileContent(const std::string& path, const std::string& content, std::string* error) {
    // The user made it read-only: Windows refuses to replace it, Wine would not.
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return Fail(error, ERROR_ACCESS_DENIED);
    unsigned serial = 0;
    std::wstring temporary;
    {
        TUniqueFile file;
        // Only a file made here: one of that name already there is someone else's.
        for (int attempt = 0; attempt < MaxTemporaryAttempts && !file; ++attempt) {
            serial = NewTemporarySerial();
            temporary = WidePath(TemporaryNameFor(path, serial));
            file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
            if (!file && GetLastError() != ERROR_FILE_EXISTS) return Fail(error, GetLastError());
        }
        if (!file) return Fail(error, ERROR_FILE_EXISTS);
        DWORD done = 0;
        const bool written =
            WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &done, nullptr) &&
            done == content.size() && FlushFileBuffers(file.get());
        if (!written) {
            const DWORD failure = GetLastError();
            file.reset();
            DeleteFileW(temporary.c_str());
            // A write that stops short without an error has run out of room.
            return Fail(error, failure != ERROR_SUCCESS ? failure : DWORD(ERROR_DISK_FULL));
        }
    }
    FileStep(TFileStep::Replacing, TemporaryNameFor(path, serial));
    if (!Publish(temporary, WidePath(path), WidePath(AsideNameFor(path, serial)), error)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::string& path) {
    std::string dir = path;
    while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    if (dir.empty() || DirectoryExists(dir)) return !dir.empty();
    const size_t cut = dir.find_last_of("\\/");
    // Stop at the root ("C:", "\\server\share" or a bare name).
    if (cut != std::string::npos && cut > 0 && dir[cut - 1] != ':' && dir[cut - 1] != '\\' &&
        dir[cut - 1] != '/')
        ForceDirectories(dir.substr(0, cut));
    return CreateDirectoryW(WidePath(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

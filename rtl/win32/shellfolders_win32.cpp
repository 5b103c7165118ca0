#include <windows.h>
#include <shlobj.h>

#include "rtl/shellfolders.h"
#include "rtl/win32/widepath.h"

bool PlatformSpecialFolder(int folderId, std::string& path) {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, folderId | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return false;
    path = Utf8Path(buffer);
    return true;
}

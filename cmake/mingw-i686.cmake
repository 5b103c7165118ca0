# Cross build for 32-bit Windows with MinGW-w64 (posix threads model); its programs run in
# 32-bit Wine prefixes.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KW_MINGW_TRIPLE i686-w64-mingw32)
set(KW_WINE_ARCH win32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

# Cross build for 64-bit Windows with MinGW-w64 (posix threads model): the 64-bit media
# player server and its tests, which run in 64-bit Wine prefixes.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KW_MINGW_TRIPLE x86_64-w64-mingw32)
set(KW_WINE_ARCH win64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

#pragma once
// Paths inside the program are UTF-8; the system takes them as UTF-16 through the wide
// calls. These two convert at that boundary, and only there: a folder name that the ANSI
// code page cannot spell (a Cyrillic or Chinese user name on a Western system) goes
// through unharmed.
#include <string>
#include <string_view>

// Bytes that are not UTF-8 become U+FFFD, which no file name holds: the call then fails
// as for any missing file.
std::wstring WidePath(std::string_view utf8);
std::string Utf8Path(std::wstring_view wide);

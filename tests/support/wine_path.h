#pragma once
// A path the build gives the Unix way as a program under Wine spells it: Wine's drive Z:
// is the Unix root. Any other path is left as it is.
#include <algorithm>
#include <string>

inline std::string WinePath(std::string path) {
    if (path.empty() || path[0] != '/') return path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

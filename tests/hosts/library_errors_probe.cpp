// A DLL linked as the plug-ins are, with their raisers of the C++ library's errors: it
// raises one of the library's errors and answers the text its handler caught.
#include <bits/functexcept.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {
void Raise(int which) {
    switch (which) {
        case 0: (void)std::vector<int>(2).at(5); break;
        case 1: (void)std::string("abc").substr(7); break;
        case 2: {
            std::string s;
            s.reserve(s.max_size() + 1);
            break;
        }
        case 3: {
            std::vector<int> v;
            v.reserve(v.max_size() + 1);
            break;
        }
        case 4: std::__throw_system_error(2);
        case 5: std::__throw_bad_alloc();
        case 6: std::__throw_out_of_range_fmt("%s: 100%% of %zu", "at", size_t{0});
        case 7: std::__throw_out_of_range_fmt("%s (which is %zu)", std::string(1000, 'n').c_str(), size_t{7});
        default: break;
    }
}
}  // namespace

extern "C" __declspec(dllexport) void __cdecl RaiseLibraryError(int which, char* text, size_t size) {
    std::string caught = "(nothing raised)";
    try {
        Raise(which);
    } catch (const std::bad_alloc&) {
        caught = "(bad_alloc)";
    } catch (const std::exception& e) {
        caught = e.what();
    }
    if (size) {
        std::strncpy(text, caught.c_str(), size - 1);
        text[size - 1] = '\0';
    }
}

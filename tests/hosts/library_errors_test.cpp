// The C++ library's own errors inside a DLL linked as the plug-ins are
// (hosts/libraryerrors.cpp): each still arrives as an std::exception that carries the
// library's text, which is what the plug-ins' handlers catch and show.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {
using TRaise = void(__cdecl*)(int, char*, size_t);

TEST(LibraryErrors, ArriveAsExceptionsWithTheLibrarysText) {
    const HMODULE probe = ::LoadLibraryA(KW_LIBRARY_ERRORS_PROBE);
    ASSERT_NE(probe, nullptr) << ::GetLastError();
    const auto raise = reinterpret_cast<TRaise>(reinterpret_cast<void*>(::GetProcAddress(probe, "RaiseLibraryError")));
    ASSERT_NE(raise, nullptr);
    struct TCase {
        const char* what;
        std::string text;
    } const cases[] = {
        {"an index past a vector's end", "vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)"},
        {"a position past a string's end", "basic_string::substr: __pos (which is 7) > this->size() (which is 3)"},
        {"a string longer than any", "basic_string::_M_create"},
        {"a vector longer than any", "vector::reserve"},
        {"a lock the system refused", "System error 2: No such file or directory"},
        {"memory that ran out", "(bad_alloc)"},
        {"a format with a percent sign", "at: 100% of 0"},
        {"a text longer than the error holds", std::string(255, 'n')},
    };
    int which = 0;
    for (const auto& c : cases) {
        char text[1024] = {};
        raise(which++, text, sizeof text);
        EXPECT_EQ(text, c.text) << c.what;
    }
    ::FreeLibrary(probe);
}
}  // namespace

// How the C++ library raises its own errors inside the plug-ins: a container asked for more
// than it can hold, an index past the end, a lock the system refused. The library's own
// versions of these functions construct std::length_error and its kin, whose message lives
// in a reference-counted string of the old ABI: with it come a second string implementation,
// the random device and the error categories, some 80 KB in each DLL for errors that never
// happen in practice. These raise an std::exception that carries the library's text, which
// is what every handler of ours catches and shows. Linked ahead of the library, they take
// the place of its definitions; should the library ever need one not defined here, the
// link fails with a duplicate definition rather than mixing both.
#include <bits/functexcept.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

class TLibraryError : public std::exception {
public:
    explicit TLibraryError(const char* text) noexcept { Append(text); }
    const char* what() const noexcept override { return text_; }

    void Append(const char* text) noexcept {
        while (text && *text && length_ + 1 < sizeof text_) text_[length_++] = *text++;
        text_[length_] = '\0';
    }
    void AppendNumber(size_t value) noexcept {
        char digits[24];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        char text[24];
        for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
        text[count] = '\0';
        Append(text);
    }

private:
    char text_[256] = {};
    size_t length_ = 0;
};

[[noreturn]] void Raise(const char* text) { throw TLibraryError(text ? text : "Error in the C++ library"); }

}  // namespace

namespace std {

void __throw_bad_exception() { throw std::bad_exception(); }
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }
void __throw_bad_cast() { throw std::bad_cast(); }
void __throw_bad_typeid() { throw std::bad_typeid(); }

void __throw_logic_error(const char* text) { Raise(text); }
void __throw_domain_error(const char* text) { Raise(text); }
void __throw_invalid_argument(const char* text) { Raise(text); }
void __throw_length_error(const char* text) { Raise(text); }
void __throw_out_of_range(const char* text) { Raise(text); }
void __throw_runtime_error(const char* text) { Raise(text); }
void __throw_range_error(const char* text) { Raise(text); }
void __throw_overflow_error(const char* text) { Raise(text); }
void __throw_underflow_error(const char* text) { Raise(text); }

// The library's formats hold %s, %zu and %% only.
void __throw_out_of_range_fmt(const char* format, ...) {
    TLibraryError error("");
    va_list args;
    va_start(args, format);
    for (const char* p = format ? format : ""; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            error.Append(va_arg(args, const char*));
            ++p;
        } else if (p[0] == '%' && p[1] == 'z' && p[2] == 'u') {
            error.AppendNumber(va_arg(args, size_t));
            p += 2;
        } else if (p[0] == '%' && p[1] == '%') {
            error.Append("%");
            ++p;
        } else {
            const char one[2] = {*p, '\0'};
            error.Append(one);
        }
    }
    va_end(args);
    throw error;
}

void __throw_system_error(int code) {
    TLibraryError error("System error ");
    error.AppendNumber(static_cast<size_t>(code));
    if (const char* text = std::strerror(code)) {
        error.Append(": ");
        error.Append(text);
    }
    throw error;
}

}  // namespace std

// What std::terminate calls inside the plug-ins. The library's default handler writes the
// uncaught exception's demangled type to the standard error stream, which a player does
// not have, and brings the demangler with it (some 50 KB in each DLL); this one ends the
// process just as that one does after its message.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
}  // namespace __gnu_cxx

// The statically linked C++ runtime's terminate handler, without words.
//
// The runtime's default handler describes the exception that ended the
// program before it aborts: with it comes the runtime's symbol demangler
// and a formatted printer, the largest single part of the module. Nothing
// in this module can reach it: every call catches every exception before
// it returns to the host. Defined here, the default handler aborts without
// a word, and the linker takes nothing of the runtime's own.
//
// Should the runtime come to need another symbol of the part these come
// from, the part defines them again and the link fails.

#include <cstdlib>
#include <exception>
#include <new>

#if defined(__GLIBCXX__)

// libsupc++'s default handler, which std::terminate calls and
// std::set_terminate(nullptr) puts back, by the name it has.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

#elif defined(_LIBCPP_VERSION)

// libc++abi's three handlers, which share one part of the runtime.
extern "C" {
std::terminate_handler __cxa_terminate_handler = std::abort;
void (*__cxa_unexpected_handler)() = std::abort;
std::new_handler __cxa_new_handler = nullptr;
}  // extern "C"

#else
#error "Unknown C++ runtime: find out where its default terminate handler comes from"
#endif

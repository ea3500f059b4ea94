#include <windows.h>

// Any standard header names the C++ runtime (__GLIBCXX__, _LIBCPP_VERSION).
#include <cstddef>

#define QUORVEL_HWID_GENERATOR_BUILDING
#include "QuorvelHwidGenerator.h"

#include "wmi/HwidRun.h"
#if defined(__MINGW32__) && defined(__GLIBCXX__)
#include "entry/runtime/RuntimeThreads.h"
#endif
#include "identifier/Identifier.h"

static_assert(QUORVEL_HWID_LENGTH == quorvel::HwidLength);

#if defined(__GLIBCXX__)
// libstdc++ frees its emergency exception-handling pool here. No header
// declares it.
namespace __gnu_cxx {
void __freeres() noexcept;
}
#elif !defined(_LIBCPP_VERSION) && !defined(_MSC_VER)
#error "Unknown C++ runtime: find out what it keeps after an unload and give it back in DllMain"
#endif

namespace {

// What the statically linked C++ runtime took for itself when the module
// was loaded and never gives back: without this, every load and unload of
// the module leaves it behind in the host.
void FreeRuntimeResources() noexcept {
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
#if defined(__MINGW32__) && defined(__GLIBCXX__)
    // The thread-local storage of every thread that called or threw here.
    quorvel::ReleaseRuntimeThreadKeys();
#endif
    // Microsoft's runtime keeps nothing of the kind, and LLVM's keeps its
    // per-thread exception state in the module's thread-local storage
    // (RuntimeExceptionState.cpp), which the loader frees.
}

}  // namespace

extern "C" int QUORVEL_HWID_CALL GenerateHwid(char* buffer) {
    // Sets the thread's last-error value: 0 with the identifier, the code of
    // what failed with a 0.
    return quorvel::RunGenerateHwidForHost(buffer, quorvel::CreateWbemLocator, quorvel::LibraryCallBounds);
}

// Loading does nothing: COM and WMI belong to the calls. A FreeLibrary
// (reserved is null) gives back what the runtime holds; no call can be
// running then, since the host is done with the module. At process exit
// (reserved is not null) the process's memory goes anyway, and the other
// threads have been ended wherever they were, perhaps holding the
// runtime's locks, so nothing is touched.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        FreeRuntimeResources();
    }
    return TRUE;
}

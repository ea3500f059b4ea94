// Each thread's exception state for the statically linked LLVM C++ runtime
// (libc++abi).
//
// libc++abi keeps a thread's stack of caught exceptions and its count of
// uncaught ones in a block it allocates at the thread's first throw, found
// through an FLS index that it takes at the module's first throw and never
// frees. The index's callback, which frees a thread's block when the thread
// ends, is code of this module: after an unload, each thread that had
// thrown here would run it at its end, where the module was, and each load
// and unload that threw would take one more of the process's FLS indexes.
//
// Defined here, the two functions through which libc++abi reaches that
// block take the place of its own (the linker then takes nothing of its
// cxa_exception_storage), and the block is the module's thread-local
// storage: the loader gives every thread one when the module is loaded and
// takes them all back when it is unloaded. Nothing is allocated, no index
// is taken and no callback is left behind.

#include <windows.h>

namespace {

// libc++abi's __cxa_eh_globals on every Windows target (the third member
// exists only for ARM's 32-bit exception tables).
struct ExceptionGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

thread_local ExceptionGlobals ThreadExceptionGlobals = {nullptr, 0};

}  // namespace

extern "C" {

void* __cxa_get_globals_fast() { return &ThreadExceptionGlobals; }

void* __cxa_get_globals() { return &ThreadExceptionGlobals; }

}  // extern "C"

// The threading calls of the statically linked MinGW-w64 C++ runtime.
//
// With the posix thread model, libgcc (the x86 unwinder's frame registry,
// the emulated thread-local storage that holds libstdc++'s exception
// state) and libstdc++ (the emergency exception pool) call these pthread
// functions. winpthreads, linked in statically, answers them by giving the
// calling thread a record of its own, with a TLS index, a duplicate of the
// thread's handle and an event, and keeps its locks in memory and kernel
// objects of its own: none of it is given back when the module is unloaded.
// Each load and unload would leave it all in the host, and the host's TLS
// indexes would run out after about a thousand.
//
// Defined here on Windows' own primitives, they keep nothing that outlives
// the module but the FLS indexes, which ReleaseRuntimeThreadKeys frees. The
// linker then takes no part of winpthreads; should the runtime come to
// need another of its functions, the part it brings defines some of these
// again and the link fails.

#include "entry/runtime/RuntimeThreads.h"

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

namespace {

// pthread_once_t starts at PTHREAD_ONCE_INIT, 0.
enum : LONG { OnceNotRun = 0, OnceDone = 1, OnceRunning = 2 };

SRWLOCK OnceLock = SRWLOCK_INIT;
CONDITION_VARIABLE OnceFinished = CONDITION_VARIABLE_INIT;

// A pthread_mutex_t is a word: PTHREAD_MUTEX_INITIALIZER (-1) and 0 are
// unlocked. All of them are guarded by one lock; the runtime takes its
// mutexes rarely and briefly.
constexpr std::intptr_t MutexUnlocked = 0;
constexpr std::intptr_t MutexLocked = 1;

SRWLOCK MutexLock = SRWLOCK_INIT;
CONDITION_VARIABLE MutexReleased = CONDITION_VARIABLE_INIT;

// Recursive and error-checking mutexes are refused, so that code coming to
// need them fails at its first lock instead of deadlocking.
bool IsPlainMutex(const pthread_mutex_t* mutex) {
    return *mutex != PTHREAD_RECURSIVE_MUTEX_INITIALIZER && *mutex != PTHREAD_ERRORCHECK_MUTEX_INITIALIZER;
}

// A key is an FLS index, whose callback runs the key's destructor when a
// thread ends and, for every thread, when the index is freed. The runtime
// makes one key.
struct ThreadKey {
    DWORD index;
    void (*destructor)(void*);
};

constexpr std::size_t MaxThreadKeys = 4;
ThreadKey ThreadKeys[MaxThreadKeys];
LONG ThreadKeyCount = 0;
SRWLOCK KeyLock = SRWLOCK_INIT;

template <std::size_t Slot>
void WINAPI RunKeyDestructor(void* value) {
    if (value != nullptr && ThreadKeys[Slot].destructor != nullptr) {
        ThreadKeys[Slot].destructor(value);
    }
}

constexpr PFLS_CALLBACK_FUNCTION KeyDestructors[MaxThreadKeys] = {
    RunKeyDestructor<0>, RunKeyDestructor<1>, RunKeyDestructor<2>, RunKeyDestructor<3>};

bool IsKey(pthread_key_t key) {
    return key < static_cast<pthread_key_t>(InterlockedCompareExchange(&ThreadKeyCount, 0, 0));
}

}  // namespace

namespace quorvel {

void ReleaseRuntimeThreadKeys() noexcept {
    const LONG count = InterlockedCompareExchange(&ThreadKeyCount, 0, 0);
    for (LONG slot = 0; slot < count; ++slot) {
        if (ThreadKeys[slot].index != FLS_OUT_OF_INDEXES) {
            FlsFree(ThreadKeys[slot].index);
            ThreadKeys[slot].index = FLS_OUT_OF_INDEXES;
        }
    }
}

}  // namespace quorvel

extern "C" {

int pthread_once(pthread_once_t* once, void (*function)(void)) {
    if (InterlockedCompareExchange(once, OnceDone, OnceDone) == OnceDone) {
        return 0;
    }
    AcquireSRWLockExclusive(&OnceLock);
    while (*once == OnceRunning) {
        SleepConditionVariableSRW(&OnceFinished, &OnceLock, INFINITE, 0);
    }
    const bool run = *once == OnceNotRun;
    if (run) {
        *once = OnceRunning;
    }
    ReleaseSRWLockExclusive(&OnceLock);
    if (run) {
        // Run unlocked: the function may itself start another once.
        function();
        AcquireSRWLockExclusive(&OnceLock);
        InterlockedExchange(once, OnceDone);
        ReleaseSRWLockExclusive(&OnceLock);
        WakeAllConditionVariable(&OnceFinished);
    }
    return 0;
}

// The runtime asks for plain mutexes only: mutex attributes would bring in
// winpthreads' own mutexes, and the link would fail.
int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t*) {
    *mutex = MutexUnlocked;
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t*) { return 0; }

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (!IsPlainMutex(mutex)) {
        return EINVAL;
    }
    AcquireSRWLockExclusive(&MutexLock);
    while (*mutex == MutexLocked) {
        SleepConditionVariableSRW(&MutexReleased, &MutexLock, INFINITE, 0);
    }
    *mutex = MutexLocked;
    ReleaseSRWLockExclusive(&MutexLock);
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (!IsPlainMutex(mutex)) {
        return EINVAL;
    }
    AcquireSRWLockExclusive(&MutexLock);
    *mutex = MutexUnlocked;
    ReleaseSRWLockExclusive(&MutexLock);
    WakeAllConditionVariable(&MutexReleased);
    return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    AcquireSRWLockExclusive(&KeyLock);
    const LONG slot = ThreadKeyCount;
    int result = EAGAIN;
    if (slot < static_cast<LONG>(MaxThreadKeys)) {
        ThreadKeys[slot].destructor = destructor;
        ThreadKeys[slot].index = FlsAlloc(KeyDestructors[slot]);
        if (ThreadKeys[slot].index != FLS_OUT_OF_INDEXES) {
            *key = static_cast<pthread_key_t>(slot);
            InterlockedExchange(&ThreadKeyCount, slot + 1);
            result = 0;
        }
    }
    ReleaseSRWLockExclusive(&KeyLock);
    return result;
}

// Both keep the thread's last error, which the caller may not have read
// yet: they run inside a throw.
void* pthread_getspecific(pthread_key_t key) {
    if (!IsKey(key)) {
        return nullptr;
    }
    const DWORD lastError = GetLastError();
    void* value = FlsGetValue(ThreadKeys[key].index);
    SetLastError(lastError);
    return value;
}

int pthread_setspecific(pthread_key_t key, const void* value) {
    if (!IsKey(key)) {
        return EINVAL;
    }
    const DWORD lastError = GetLastError();
    const BOOL stored = FlsSetValue(ThreadKeys[key].index, const_cast<void*>(value));
    SetLastError(lastError);
    return stored ? 0 : ENOMEM;
}

}  // extern "C"

#include "wmi/CallTurn.h"

#include <objbase.h>

#include <atomic>

namespace quorvel {
namespace {

// Calls run one at a time. Wine's WMI crashes or hangs when several
// apartments query it at once; on Windows calls are rare and short, so
// nobody notices the wait. A call waits for its turn only so long: a call
// held by a hung WMI must not hang every other thread of the host with it.
// All constant-initialised: loading does no work.
SRWLOCK TurnLock = SRWLOCK_INIT;
CONDITION_VARIABLE TurnFree = CONDITION_VARIABLE_INIT;
// Whether a call has the turn; guarded by TurnLock.
bool TurnTaken = false;
// The thread that has the turn, 0 when none. Only the owning thread ever
// finds its own id here, so reading it without TurnLock is sound.
std::atomic<DWORD> TurnOwner{0};

// A thread that must go on dispatching while it waits for the turn cannot
// sleep on TurnFree: it waits on an event of its own, which the call that
// gives up the turn sets. Each lives on its waiter's stack, listed from
// TurnWaiters while it waits; guarded by TurnLock.
struct TurnWaiter {
    HANDLE woken;
    TurnWaiter* next;
};
TurnWaiter* TurnWaiters = nullptr;

// How a thread waits for the turn. A single-threaded apartment must keep
// serving COM calls and window messages (COM's own modal loop); a thread
// outside COM that has a message queue must keep answering the messages
// other threads send to its windows, or they hang with it. Any other
// thread, one in the multithreaded apartment among them, just sleeps.
enum class TurnWait { Sleeping, ComModalLoop, SentMessages };

// user32's calls, found where ole32 (which imports it) has loaded it, so
// that the module does not import user32 itself for a rare wait.
struct UserCalls {
    BOOL(WINAPI* isGuiThread)(BOOL convert);
    DWORD(WINAPI* waitForMessages)(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wake, DWORD flags);
    BOOL(WINAPI* peekMessage)(MSG* message, HWND window, UINT first, UINT last, UINT remove);
};

template <class Function>
void FindUserCall(HMODULE user32, const char* name, Function& function) noexcept {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

UserCalls FindUserCalls() noexcept {
    UserCalls calls{};
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 != nullptr) {
        FindUserCall(user32, "IsGUIThread", calls.isGuiThread);
        FindUserCall(user32, "MsgWaitForMultipleObjectsEx", calls.waitForMessages);
        FindUserCall(user32, "PeekMessageW", calls.peekMessage);
    }
    return calls;
}

TurnWait TurnWaitOfThisThread(const UserCalls& user) noexcept {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (SUCCEEDED(::CoGetApartmentType(&type, &qualifier))) {
        if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) {
            return TurnWait::ComModalLoop;
        }
        // A thread that has not entered COM counts as the process's
        // multithreaded apartment once there is one; it is still outside.
        if (!(type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)) {
            return TurnWait::Sleeping;
        }
    }
    if (user.isGuiThread != nullptr && user.waitForMessages != nullptr && user.peekMessage != nullptr &&
        user.isGuiThread(FALSE)) {
        return TurnWait::SentMessages;
    }
    return TurnWait::Sleeping;
}

// Waits until woken is set or the milliseconds are out, dispatching as the
// thread must meanwhile. A handler may call again in here: its call waits
// for the turn as any other does.
void WaitDispatching(TurnWait wait, const UserCalls& user, HANDLE woken, DWORD milliseconds) noexcept {
    if (wait == TurnWait::ComModalLoop) {
        DWORD index = 0;
        const HRESULT result = ::CoWaitForMultipleHandles(0, milliseconds, 1, &woken, &index);
        if (SUCCEEDED(result) || result == RPC_S_CALLPENDING) {
            return;
        }
    } else {
        const DWORD result = user.waitForMessages(1, &woken, milliseconds, QS_SENDMESSAGE, 0);
        if (result == WAIT_OBJECT_0 + 1) {
            // Delivers what was sent to the thread's windows, and leaves
            // whatever was posted to its queue where it is.
            MSG message;
            user.peekMessage(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            return;
        }
        if (result != WAIT_FAILED) {
            return;
        }
    }
    // The wait itself failed: wait without dispatching, still bounded.
    ::WaitForSingleObject(woken, milliseconds);
}

}  // namespace

CallTurn::CallTurn(DWORD waitMilliseconds) noexcept {
    const DWORD self = ::GetCurrentThreadId();
    if (TurnOwner.load() == self) {
        return;
    }
    const ULONGLONG start = ::GetTickCount64();
    ::AcquireSRWLockExclusive(&TurnLock);
    if (!TurnTaken) {
        Take(self);
        ::ReleaseSRWLockExclusive(&TurnLock);
        return;
    }
    ::ReleaseSRWLockExclusive(&TurnLock);

    const UserCalls user = FindUserCalls();
    const TurnWait wait = TurnWaitOfThisThread(user);
    HANDLE woken = wait == TurnWait::Sleeping ? nullptr : ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    TurnWaiter waiter = {woken, nullptr};
    ::AcquireSRWLockExclusive(&TurnLock);
    if (woken != nullptr) {
        waiter.next = TurnWaiters;
        TurnWaiters = &waiter;
    }
    // Woken or not, the turn itself is what counts: a wake may come
    // late, early or for another waiter.
    while (TurnTaken) {
        const ULONGLONG waited = ::GetTickCount64() - start;
        if (waited >= waitMilliseconds) {
            break;
        }
        const DWORD left = static_cast<DWORD>(waitMilliseconds - waited);
        if (woken == nullptr) {
            ::SleepConditionVariableSRW(&TurnFree, &TurnLock, left, 0);
        } else {
            ::ReleaseSRWLockExclusive(&TurnLock);
            WaitDispatching(wait, user, woken, left);
            ::AcquireSRWLockExclusive(&TurnLock);
        }
    }
    if (!TurnTaken) {
        Take(self);
    }
    if (woken != nullptr) {
        TurnWaiter** link = &TurnWaiters;
        while (*link != &waiter) {
            link = &(*link)->next;
        }
        *link = waiter.next;
    }
    ::ReleaseSRWLockExclusive(&TurnLock);
    if (woken != nullptr) {
        ::CloseHandle(woken);
    }
}

CallTurn::~CallTurn() {
    if (!had_) {
        return;
    }
    ::AcquireSRWLockExclusive(&TurnLock);
    TurnOwner.store(0);
    TurnTaken = false;
    for (const TurnWaiter* waiter = TurnWaiters; waiter != nullptr; waiter = waiter->next) {
        ::SetEvent(waiter->woken);
    }
    ::ReleaseSRWLockExclusive(&TurnLock);
    ::WakeAllConditionVariable(&TurnFree);
}

// Under TurnLock.
void CallTurn::Take(DWORD self) noexcept {
    TurnTaken = true;
    TurnOwner.store(self);
    had_ = true;
}

}  // namespace quorvel

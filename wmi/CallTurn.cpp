#include "wmi/CallTurn.h"

#include <objbase.h>

#include <atomic>

namespace quorvel {
namespace {

// Calls run one at a time. Wine's WMI crashes or hangs when several
// apartments query it at once; on Windows calls are rare and short, so
// nobody notices the wait. A call waits for its turn only so long: a call
// held by a hung WMI must not hang every other thread of the host with it.
//
// The turn is served in the order the calls asked for it: a call that
// finds it taken queues, and the call that gives it up hands it to the
// first in the queue, whose thread then has it before it even wakes. A
// thread that calls in a loop therefore queues behind those that came
// first, however fast it comes back. All constant-initialised: loading
// does no work.
SRWLOCK TurnLock = SRWLOCK_INIT;
// Where the waiters that only sleep wait to be handed the turn.
CONDITION_VARIABLE TurnHanded = CONDITION_VARIABLE_INIT;
// Whether a call has the turn (or has been handed it); guarded by TurnLock.
bool TurnTaken = false;
// The thread that has the turn, 0 when none: set by the thread that takes
// it, or by the call that hands it on. Only the thread that has the turn
// ever finds its own id here, so reading it without TurnLock is sound.
std::atomic<DWORD> TurnOwner{0};

// One call waiting for the turn, on its own stack, queued from TurnFirst to
// TurnLast while it waits; guarded by TurnLock. A thread that must go on
// dispatching waits on an event of its own (woken), which the call handing
// it the turn sets; one without an event sleeps on TurnHanded.
struct TurnWaiter {
    DWORD thread;
    HANDLE woken;
    bool handed;
    TurnWaiter* next;
};
TurnWaiter* TurnFirst = nullptr;
TurnWaiter* TurnLast = nullptr;

// Under TurnLock.
void Queue(TurnWaiter& waiter) noexcept {
    waiter.next = nullptr;
    if (TurnLast == nullptr) {
        TurnFirst = &waiter;
    } else {
        TurnLast->next = &waiter;
    }
    TurnLast = &waiter;
}

// Under TurnLock: takes a waiter whose wait is over out of the queue.
void Unqueue(const TurnWaiter& waiter) noexcept {
    TurnWaiter* before = nullptr;
    for (TurnWaiter* at = TurnFirst; at != nullptr; before = at, at = at->next) {
        if (at == &waiter) {
            (before == nullptr ? TurnFirst : before->next) = at->next;
            if (TurnLast == at) {
                TurnLast = before;
            }
            return;
        }
    }
}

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
        reentered_ = true;
        return;
    }
    const ULONGLONG start = ::GetTickCount64();
    ::AcquireSRWLockExclusive(&TurnLock);
    if (!TurnTaken && TurnFirst == nullptr) {
        TurnTaken = true;
        Take(self);
        ::ReleaseSRWLockExclusive(&TurnLock);
        return;
    }
    ::ReleaseSRWLockExclusive(&TurnLock);

    const UserCalls user = FindUserCalls();
    const TurnWait wait = TurnWaitOfThisThread(user);
    const HANDLE woken = wait == TurnWait::Sleeping ? nullptr : ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    TurnWaiter waiter = {self, woken, false, nullptr};
    ::AcquireSRWLockExclusive(&TurnLock);
    if (!TurnTaken && TurnFirst == nullptr) {
        // Given up meanwhile, and nobody queued before this call.
        TurnTaken = true;
        waiter.handed = true;
    } else {
        Queue(waiter);
    }
    // A wake may come late or early, or for another sleeping waiter: being
    // handed the turn is what counts.
    while (!waiter.handed) {
        const ULONGLONG waited = ::GetTickCount64() - start;
        // A handler that called again while this thread waited dispatching
        // finds the turn handed to the call it interrupted: this thread is
        // inside a call, and waiting longer would only keep the turn idle.
        if (TurnOwner.load() == self) {
            reentered_ = true;
            Unqueue(waiter);
            break;
        }
        if (waited >= waitMilliseconds) {
            Unqueue(waiter);
            break;
        }
        const DWORD left = static_cast<DWORD>(waitMilliseconds - waited);
        if (woken == nullptr) {
            ::SleepConditionVariableSRW(&TurnHanded, &TurnLock, left, 0);
        } else {
            ::ReleaseSRWLockExclusive(&TurnLock);
            WaitDispatching(wait, user, woken, left);
            ::AcquireSRWLockExclusive(&TurnLock);
        }
    }
    if (waiter.handed) {
        Take(self);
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
    TurnWaiter* const next = TurnFirst;
    bool wakeSleepers = false;
    if (next == nullptr) {
        TurnTaken = false;
        TurnOwner.store(0);
    } else {
        // Handed on: the turn stays taken, now by the first waiter's thread.
        TurnFirst = next->next;
        if (TurnLast == next) {
            TurnLast = nullptr;
        }
        next->handed = true;
        TurnOwner.store(next->thread);
        // Calls queued later by the same thread (made again by a handler
        // while it waited) are woken too: their thread is now inside a
        // call. Set under the lock: once it is given up, a waiter may see
        // that its wait is over and close its event.
        for (const TurnWaiter* waiter = next; waiter != nullptr; waiter = waiter->next) {
            if (waiter != next && waiter->thread != next->thread) {
                continue;
            }
            if (waiter->woken != nullptr) {
                ::SetEvent(waiter->woken);
            } else {
                wakeSleepers = true;
            }
        }
    }
    ::ReleaseSRWLockExclusive(&TurnLock);
    if (wakeSleepers) {
        ::WakeAllConditionVariable(&TurnHanded);
    }
}

// Under TurnLock, with TurnTaken set for this call.
void CallTurn::Take(DWORD self) noexcept {
    TurnOwner.store(self);
    had_ = true;
}

}  // namespace quorvel

#include "wmi/HwidRun.h"

#include <atomic>
#include <cstring>
#include <new>

#include "identifier/ComponentTable.h"
#include "identifier/Identifier.h"
#include "wmi/ComOwners.h"
#include "wmi/WmiReader.h"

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

// The turn of one call, waited for at most the given milliseconds. Not had
// when the wait ran out, or when this thread has the turn already: a
// re-entered call must not wait for itself.
class CallTurn {
public:
    explicit CallTurn(DWORD waitMilliseconds) noexcept {
        const DWORD self = ::GetCurrentThreadId();
        if (TurnOwner.load() == self) {
            reentered_ = true;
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
    CallTurn(const CallTurn&) = delete;
    CallTurn& operator=(const CallTurn&) = delete;
    ~CallTurn() {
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
    bool Had() const noexcept { return had_; }
    // Not had because this thread is inside a call already; otherwise the
    // wait ran out.
    bool Reentered() const noexcept { return reentered_; }

private:
    // Under TurnLock.
    void Take(DWORD self) noexcept {
        TurnTaken = true;
        TurnOwner.store(self);
        had_ = true;
    }

    bool had_ = false;
    bool reentered_ = false;
};

ComponentText ReadComponent(IWbemServices* services, const Component& component, const WmiWait& wait,
                            UINT codePage) {
    const UniqueBstr query = TextToBstr(component.query);
    return QueryWmiProperty(services, query.Get(), component.property, component.index, wait, codePage);
}

}  // namespace

HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept {
    return ::CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(locator));
}

std::int32_t ReadComponents(LocatorFactory makeLocator, const ComponentVisitor& visit, const CallBounds& bounds,
                            UINT* codePage, CallFailure* failure) noexcept {
    CallFailure unused;
    CallFailure& why = failure != nullptr ? *failure : unused;
    why = CallFailure{};
    // Where the call is, for a failure that does not say it itself.
    const auto fail = [&why](CallStep step, HRESULT code) {
        why.step = step;
        why.code = code;
        return 0;
    };
    try {
        // Declared first, so that it is given up after COM has been left.
        why.step = CallStep::Turn;
        const CallTurn turn(bounds.turnMilliseconds);
        if (!turn.Had()) {
            if (turn.Reentered()) {
                return fail(CallStep::Turn, ReenteredCallResult);
            }
            why.bound = CallBound::Turn;
            return fail(CallStep::Turn, BoundReachedResult);
        }
        why.step = CallStep::CoInitializeEx;
        const ComApartment apartment(COINIT_APARTMENTTHREADED);
        if (!apartment.Entered()) {
            return fail(CallStep::CoInitializeEx, apartment.Result());
        }
        // Declared in this order so that the locator goes first, then the
        // services handle, then COM.
        ComPtr<IWbemServices> services;
        ComPtr<IWbemLocator> locator;

        why.step = CallStep::CoCreateInstance;
        const HRESULT made = makeLocator(&locator);
        if (FAILED(made) || !locator) {
            // Success with no object is not a locator either.
            return fail(CallStep::CoCreateInstance, FAILED(made) ? made : E_UNEXPECTED);
        }
        {
            why.step = CallStep::ConnectServer;
            const UniqueBstr resource = CopyToBstr(L"ROOT\\CIMV2");
            const HRESULT connected = locator->ConnectServer(resource.Get(), nullptr, nullptr, nullptr, ConnectFlags,
                                                             nullptr, nullptr, &services);
            if (FAILED(connected) || !services) {
                return fail(CallStep::ConnectServer, FAILED(connected) ? connected : E_UNEXPECTED);
            }
        }
        why.step = CallStep::CoSetProxyBlanket;
        const HRESULT blanket =
            ::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        if (FAILED(blanket)) {
            return fail(CallStep::CoSetProxyBlanket, blanket);
        }

        // Read for each call: the texts follow the machine's code page,
        // never the host's own (a manifest may give it UTF-8).
        const UINT textCodePage = SystemAnsiCodePage();
        if (codePage != nullptr) {
            *codePage = textCodePage;
        }
        WmiWait wait = bounds.instance;
        wait.deadline = ::GetTickCount64() + bounds.readsMilliseconds;
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            why.step = CallStep::ExecQuery;
            why.row = row;
            visit(row, ReadComponent(services.Get(), ComponentTable[row], wait, textCodePage));
        }
        why = CallFailure{};
        return 1;
    } catch (const TransientWmiFailure& transient) {
        // Unwinding has released everything; nothing may cross the export.
        switch (transient.Bound()) {
        case WmiBound::Instance: why.bound = CallBound::Instance; break;
        case WmiBound::Reads: why.bound = CallBound::Reads; break;
        case WmiBound::None: break;
        }
        switch (transient.Step()) {
        case WmiStep::ExecQuery: return fail(CallStep::ExecQuery, transient.Result());
        case WmiStep::Next: return fail(CallStep::Next, transient.Result());
        case WmiStep::Get: return fail(CallStep::Get, transient.Result());
        }
        return fail(why.step, transient.Result());
    } catch (const std::bad_alloc&) {
        return fail(why.step, E_OUTOFMEMORY);
    } catch (...) {
        return fail(why.step, E_UNEXPECTED);
    }
}

std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator, const CallBounds& bounds,
                             CallFailure* failure) noexcept {
    CallFailure unused;
    CallFailure& why = failure != nullptr ? *failure : unused;
    if (buffer == nullptr) {
        why = CallFailure{CallStep::Buffer, E_POINTER};
        return 0;
    }
    try {
        ComponentFields fields;
        const ComponentVisitor makeField = [&fields](std::size_t row, const ComponentText& text) {
            fields[row] = MakeComponentField(text);
        };
        if (ReadComponents(makeLocator, makeField, bounds, nullptr, &why) != 1) {
            return 0;
        }
        const Hwid hwid = ComposeHwid(fields);
        std::memcpy(buffer, hwid.data(), hwid.size());
        return 1;
    } catch (const std::bad_alloc&) {
        why = CallFailure{CallStep::Identifier, E_OUTOFMEMORY};
        return 0;
    } catch (...) {
        why = CallFailure{CallStep::Identifier, E_UNEXPECTED};
        return 0;
    }
}

std::int32_t RunGenerateHwidForHost(char* buffer, LocatorFactory makeLocator, const CallBounds& bounds) noexcept {
    CallFailure failure;
    const std::int32_t result = RunGenerateHwid(buffer, makeLocator, bounds, &failure);
    ::SetLastError(result == 1 ? ERROR_SUCCESS : static_cast<DWORD>(failure.code));
    return result;
}

}  // namespace quorvel

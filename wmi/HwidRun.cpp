#include "wmi/HwidRun.h"

#include <atomic>
#include <cstring>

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

// The turn of one call, waited for at most the given milliseconds. Not had
// when the wait ran out, or when this thread has the turn already: a
// re-entered call must not wait for itself.
class CallTurn {
public:
    explicit CallTurn(DWORD waitMilliseconds) noexcept {
        const DWORD self = ::GetCurrentThreadId();
        if (TurnOwner.load() == self) {
            return;
        }
        ::AcquireSRWLockExclusive(&TurnLock);
        const ULONGLONG start = ::GetTickCount64();
        // Woken or not, the turn itself is what counts: a wake may come
        // late, early or for another waiter.
        while (TurnTaken) {
            const ULONGLONG waited = ::GetTickCount64() - start;
            if (waited >= waitMilliseconds) {
                break;
            }
            ::SleepConditionVariableSRW(&TurnFree, &TurnLock, static_cast<DWORD>(waitMilliseconds - waited), 0);
        }
        had_ = !TurnTaken;
        if (had_) {
            TurnTaken = true;
            TurnOwner.store(self);
        }
        ::ReleaseSRWLockExclusive(&TurnLock);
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
        ::ReleaseSRWLockExclusive(&TurnLock);
        ::WakeAllConditionVariable(&TurnFree);
    }
    bool Had() const noexcept { return had_; }

private:
    bool had_ = false;
};

ComponentText ReadComponent(IWbemServices* services, const Component& component, const WmiWait& wait) {
    const UniqueBstr query = TextToBstr(component.query);
    return QueryWmiProperty(services, query.Get(), component.property, component.index, wait);
}

}  // namespace

HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept {
    return ::CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(locator));
}

std::int32_t ReadComponents(LocatorFactory makeLocator, const ComponentVisitor& visit,
                            const CallBounds& bounds) noexcept {
    try {
        // Declared first, so that it is given up after COM has been left.
        const CallTurn turn(bounds.turnMilliseconds);
        if (!turn.Had()) {
            return 0;
        }
        const ComApartment apartment(COINIT_APARTMENTTHREADED);
        if (!apartment.Entered()) {
            return 0;
        }
        // Declared in this order so that the locator goes first, then the
        // services handle, then COM.
        ComPtr<IWbemServices> services;
        ComPtr<IWbemLocator> locator;

        if (FAILED(makeLocator(&locator)) || !locator) {
            return 0;
        }
        {
            const UniqueBstr resource = CopyToBstr(L"ROOT\\CIMV2");
            if (FAILED(locator->ConnectServer(resource.Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                              nullptr, &services)) ||
                !services) {
                return 0;
            }
        }
        if (FAILED(::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                       RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                       EOAC_NONE))) {
            return 0;
        }

        for (std::size_t row = 0; row < ComponentCount; ++row) {
            visit(row, ReadComponent(services.Get(), ComponentTable[row], bounds.instance));
        }
        return 1;
    } catch (...) {
        // Unwinding has released everything; nothing may cross the export.
        return 0;
    }
}

std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator, const CallBounds& bounds) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    try {
        ComponentFields fields;
        const ComponentVisitor makeField = [&fields](std::size_t row, const ComponentText& text) {
            fields[row] = MakeComponentField(text);
        };
        if (ReadComponents(makeLocator, makeField, bounds) != 1) {
            return 0;
        }
        const Hwid hwid = ComposeHwid(fields);
        std::memcpy(buffer, hwid.data(), hwid.size());
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace quorvel

#include "entry/HwidRun.h"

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
// nobody notices the wait. Constant-initialised: loading does no work.
SRWLOCK CallLock = SRWLOCK_INIT;
// The thread inside a call, 0 when none. Only the owning thread ever finds
// its own id here, so reading it before taking the lock is sound.
std::atomic<DWORD> CallOwner{0};

// Holds the call lock for one call, or nothing when this thread already
// holds it: a re-entered call must not wait for itself.
class CallGuard {
public:
    CallGuard() noexcept : held_(CallOwner.load() != ::GetCurrentThreadId()) {
        if (held_) {
            ::AcquireSRWLockExclusive(&CallLock);
            CallOwner.store(::GetCurrentThreadId());
        }
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    ~CallGuard() {
        if (held_) {
            CallOwner.store(0);
            ::ReleaseSRWLockExclusive(&CallLock);
        }
    }
    bool Held() const noexcept { return held_; }

private:
    bool held_;
};

ComponentText ReadComponent(IWbemServices* services, const Component& component) {
    const UniqueBstr query = TextToBstr(component.query);
    return QueryWmiProperty(services, query.Get(), component.property, component.index);
}

}  // namespace

HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept {
    return ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(locator));
}

std::int32_t ReadComponents(LocatorFactory makeLocator, const ComponentVisitor& visit) noexcept {
    try {
        // Declared first, so that it is let go after COM has been left.
        const CallGuard guard;
        if (!guard.Held()) {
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
            visit(row, ReadComponent(services.Get(), ComponentTable[row]));
        }
        return 1;
    } catch (...) {
        // Unwinding has released everything; nothing may cross the export.
        return 0;
    }
}

std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    try {
        ComponentFields fields;
        const ComponentVisitor makeField = [&fields](std::size_t row, const ComponentText& text) {
            fields[row] = MakeComponentField(text);
        };
        if (ReadComponents(makeLocator, makeField) != 1) {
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

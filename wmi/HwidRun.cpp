#include "wmi/HwidRun.h"

#include <cstring>
#include <new>

#include "identifier/ComponentTable.h"
#include "identifier/Identifier.h"
#include "wmi/CallTurn.h"
#include "wmi/ComOwners.h"
#include "wmi/WmiReader.h"

namespace quorvel {
namespace {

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

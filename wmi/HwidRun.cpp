#include "wmi/HwidRun.h"

#include <cstring>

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
                            UINT* codePage) noexcept {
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
            if (FAILED(locator->ConnectServer(resource.Get(), nullptr, nullptr, nullptr, ConnectFlags, nullptr,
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

        // Read for each call: the texts follow the machine's code page,
        // never the host's own (a manifest may give it UTF-8).
        const UINT textCodePage = SystemAnsiCodePage();
        if (codePage != nullptr) {
            *codePage = textCodePage;
        }
        WmiWait wait = bounds.instance;
        wait.deadline = ::GetTickCount64() + bounds.readsMilliseconds;
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            visit(row, ReadComponent(services.Get(), ComponentTable[row], wait, textCodePage));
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
        if (ReadComponents(makeLocator, makeField, bounds, nullptr) != 1) {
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

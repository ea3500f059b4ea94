#include "entry/HwidRun.h"

#include <cstring>

#include "identifier/ComponentTable.h"
#include "identifier/Identifier.h"
#include "wmi/ComOwners.h"
#include "wmi/WmiReader.h"

namespace quorvel {
namespace {

ComponentField ReadComponentField(IWbemServices* services, const Component& component) {
    ComponentText text;
    {
        const UniqueBstr query = TextToBstr(component.query);
        text = QueryWmiProperty(services, query.Get(), component.property, component.index);
    }
    return MakeComponentField(text);
}

}  // namespace

HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept {
    return ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(locator));
}

std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    try {
        const ComApartment apartment(COINIT_APARTMENTTHREADED);
        if (!apartment.Entered()) {
            return 0;
        }
        // Declared in this order so that the locator goes first, then the
        // services handle, then COM.
        ComPtr<IWbemServices> services;
        ComPtr<IWbemLocator> locator;

        if (FAILED(makeLocator(locator.Put())) || !locator) {
            return 0;
        }
        {
            const UniqueBstr resource = UniqueBstr::Copy(L"ROOT\\CIMV2");
            if (FAILED(locator->ConnectServer(resource.Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                              nullptr, services.Put())) ||
                !services) {
                return 0;
            }
        }
        if (FAILED(::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                       RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                       EOAC_NONE))) {
            return 0;
        }

        ComponentFields fields;
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            fields[row] = ReadComponentField(services.Get(), ComponentTable[row]);
        }
        const Hwid hwid = ComposeHwid(fields);
        std::memcpy(buffer, hwid.data(), hwid.size());
        return 1;
    } catch (...) {
        // Unwinding has released everything; nothing may cross the export.
        return 0;
    }
}

}  // namespace quorvel

#include "testsupport/RealWmi.h"

#include <gtest/gtest.h>

namespace quorvel::testsupport {

ComPtr<IWbemServices> ConnectToRealWmi() {
    ComPtr<IWbemLocator> locator;
    ComPtr<IWbemServices> services;
    HRESULT result = CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locator));
    EXPECT_HRESULT_SUCCEEDED(result);
    if (FAILED(result)) {
        return services;
    }
    BSTR resource = SysAllocString(L"ROOT\\CIMV2");
    result = locator->ConnectServer(resource, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    SysFreeString(resource);
    EXPECT_HRESULT_SUCCEEDED(result);
    if (SUCCEEDED(result)) {
        EXPECT_HRESULT_SUCCEEDED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE,
                                                   nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));
    }
    return services;
}

std::vector<std::optional<std::wstring>> ReadAllRealValues(IWbemServices* services,
                                                           const std::wstring& className,
                                                           const std::wstring& property) {
    std::vector<std::optional<std::wstring>> values;
    const std::wstring query = L"SELECT " + property + L" FROM " + className;
    BSTR language = SysAllocString(L"WQL");
    BSTR text = SysAllocString(query.c_str());
    ComPtr<IEnumWbemClassObject> enumerator;
    const HRESULT result = services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY, nullptr, &enumerator);
    SysFreeString(language);
    SysFreeString(text);
    EXPECT_HRESULT_SUCCEEDED(result) << "query " << NarrowAscii(query);
    if (FAILED(result)) {
        return values;
    }
    for (;;) {
        IWbemClassObject* batch[8] = {};
        ULONG returned = 0;
        enumerator->Next(WBEM_INFINITE, 8, batch, &returned);
        for (ULONG i = 0; i < returned; ++i) {
            VARIANT value;
            VariantInit(&value);
            CIMTYPE type = 0;
            if (SUCCEEDED(batch[i]->Get(property.c_str(), 0, &value, &type, nullptr)) && value.vt == VT_BSTR) {
                values.emplace_back(std::wstring(value.bstrVal, SysStringLen(value.bstrVal)));
            } else {
                values.emplace_back(std::nullopt);
            }
            VariantClear(&value);
            batch[i]->Release();
        }
        if (returned < 8) {
            return values;
        }
    }
}

std::string NarrowAscii(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) {
        EXPECT_LT(c, 0x80) << "not ASCII";
        narrow.push_back(static_cast<char>(c));
    }
    return narrow;
}

}  // namespace quorvel::testsupport

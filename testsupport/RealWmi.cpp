#include "testsupport/RealWmi.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <thread>

namespace quorvel::testsupport {

// The calling thread must have entered COM. Failures are recorded with EXPECT, since gtest's
// ASSERT macros cannot be used in a function that returns a value; callers check the pointer for
// null.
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
        // Impersonation lets WMI's providers act as the calling user. A failure here is recorded,
        // but the connection is still returned.
        EXPECT_HRESULT_SUCCEEDED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE,
                                                   nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));
    }
    return services;
}

// Gives one entry per instance, in the order delivered; NULL, a value that is not a string, or a
// failed Get becomes nullopt, so positions still match instances. The names go into the query text
// unchanged.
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
        // With no time limit, a batch falls short only when the enumeration is over or has failed.
        // 19 instances arrive as 8, 8 and 3; 16 arrive as 8, 8 and an empty batch.
        if (returned < 8) {
            return values;
        }
    }
}

namespace {

// In the tables of methods: IUnknown's three, then IWbemServices' own up to
// ExecQuery, the eighteenth; IEnumWbemClassObject's Reset, then Next.
constexpr std::size_t ExecQuerySlot = 20;
constexpr std::size_t NextSlot = 4;
// IWbemClassObject's GetQualifierSet, then Get.
constexpr std::size_t GetSlot = 4;

using ExecQueryMethod = HRESULT(STDMETHODCALLTYPE*)(IWbemServices*, BSTR, BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject**);
using NextMethod = HRESULT(STDMETHODCALLTYPE*)(IEnumWbemClassObject*, LONG, ULONG, IWbemClassObject**, ULONG*);
using GetMethod = HRESULT(STDMETHODCALLTYPE*)(IWbemClassObject*, LPCWSTR, LONG, VARIANT*, CIMTYPE*, LONG*);

struct FaultState {
    RealWmiFault::Step step;
    HRESULT result;
    std::wstring className;
    void** execQuerySlot = nullptr;
    void** nextSlot = nullptr;
    void** getSlot = nullptr;
    ExecQueryMethod execQuery = nullptr;
    NextMethod next = nullptr;
    GetMethod get = nullptr;
    HMODULE module = nullptr;
    // The enumerator of the last query that names the class, and the last
    // instance it delivered.
    IEnumWbemClassObject* failing = nullptr;
    IWbemClassObject* failingInstance = nullptr;
};
FaultState* fault = nullptr;

// Method tables normally lie in read-only pages, so the page is made writable for the one store
// and then given back its old protection. If that is refused, the slot keeps its method.
void WriteSlot(void** slot, void* method) {
    DWORD protection = 0;
    if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
        *slot = method;
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }
}

HRESULT STDMETHODCALLTYPE FaultyExecQuery(IWbemServices* self, BSTR language, BSTR query, LONG flags,
                                          IWbemContext* context, IEnumWbemClassObject** enumerator) {
    // A plain, case-sensitive substring search: Win32_Process would also match a query on
    // Win32_Processor.
    const bool named = query != nullptr && std::wcsstr(query, fault->className.c_str()) != nullptr;
    if (named && fault->step == RealWmiFault::Step::ExecQuery) {
        if (enumerator != nullptr) {
            *enumerator = nullptr;
        }
        return fault->result;
    }
    const HRESULT result = fault->execQuery(self, language, query, flags, context, enumerator);
    if (enumerator != nullptr && SUCCEEDED(result)) {
        if (named) {
            // A new enumerator may get the address of one already freed. Without the branch below,
            // an unrelated query could inherit the failure that way.
            fault->failing = *enumerator;
        } else if (*enumerator == fault->failing) {
            fault->failing = nullptr;
        }
    }
    return result;
}

HRESULT STDMETHODCALLTYPE FaultyNext(IEnumWbemClassObject* self, LONG timeout, ULONG count,
                                     IWbemClassObject** objects, ULONG* returned) {
    if (self == fault->failing && fault->step == RealWmiFault::Step::Next) {
        if (returned != nullptr) {
            *returned = 0;
        }
        // A provider that delivers nothing in time says so once the
        // timeout it was given is out: a stalled one.
        if (fault->result == WBEM_S_TIMEDOUT && timeout > 0) {
            ::Sleep(static_cast<DWORD>(timeout));
        }
        return fault->result;
    }
    const HRESULT result = fault->next(self, timeout, count, objects, returned);
    if (self == fault->failing && returned != nullptr && *returned > 0 && objects != nullptr) {
        fault->failingInstance = objects[*returned - 1];
    }
    return result;
}

HRESULT STDMETHODCALLTYPE FaultyGet(IWbemClassObject* self, LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                    LONG* flavor) {
    if (self == fault->failingInstance && fault->step == RealWmiFault::Step::Get) {
        return fault->result;
    }
    return fault->get(self, name, flags, value, type, flavor);
}

}  // namespace

RealWmiFault::RealWmiFault(Step step, HRESULT result, const std::wstring& className) {
    auto state = std::make_unique<FaultState>(FaultState{step, result, className});
    // WMI's objects, made on a thread of its own, only for their tables.
    std::thread([&state] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            return;
        }
        {
            const ComPtr<IWbemServices> services = ConnectToRealWmi();
            BSTR language = SysAllocString(L"WQL");
            BSTR text = SysAllocString(L"SELECT Name FROM Win32_Processor");
            ComPtr<IEnumWbemClassObject> enumerator;
            ComPtr<IWbemClassObject> instance;
            ULONG returned = 0;
            if (services &&
                SUCCEEDED(services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY, nullptr, &enumerator)) &&
                SUCCEEDED(enumerator->Next(WBEM_INFINITE, 1, &instance, &returned)) && returned == 1) {
                void** servicesTable = *reinterpret_cast<void***>(services.Get());
                void** enumeratorTable = *reinterpret_cast<void***>(enumerator.Get());
                void** instanceTable = *reinterpret_cast<void***>(instance.Get());
                if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                       static_cast<const wchar_t*>(enumeratorTable[NextSlot]), &state->module)) {
                    state->execQuerySlot = &servicesTable[ExecQuerySlot];
                    state->nextSlot = &enumeratorTable[NextSlot];
                    state->getSlot = &instanceTable[GetSlot];
                }
            }
            SysFreeString(language);
            SysFreeString(text);
        }
        CoUninitialize();
    }).join();
    if (state->execQuerySlot == nullptr || fault != nullptr) {
        if (state->module != nullptr) {
            FreeLibrary(state->module);
        }
        return;
    }
    state->execQuery = reinterpret_cast<ExecQueryMethod>(*state->execQuerySlot);
    state->next = reinterpret_cast<NextMethod>(*state->nextSlot);
    state->get = reinterpret_cast<GetMethod>(*state->getSlot);
    fault = state.release();
    WriteSlot(fault->execQuerySlot, reinterpret_cast<void*>(&FaultyExecQuery));
    WriteSlot(fault->nextSlot, reinterpret_cast<void*>(&FaultyNext));
    WriteSlot(fault->getSlot, reinterpret_cast<void*>(&FaultyGet));
    installed_ = true;
}

RealWmiFault::~RealWmiFault() {
    if (!installed_) {
        return;
    }
    WriteSlot(fault->execQuerySlot, reinterpret_cast<void*>(fault->execQuery));
    WriteSlot(fault->nextSlot, reinterpret_cast<void*>(fault->next));
    WriteSlot(fault->getSlot, reinterpret_cast<void*>(fault->get));
    FreeLibrary(fault->module);
    delete fault;
    fault = nullptr;
}

// A character from 0x80 up fails the test, but is still cut to a char, so the result keeps the
// input's length.
std::string NarrowAscii(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) {
        EXPECT_LT(c, 0x80) << "not ASCII";
        narrow.push_back(static_cast<char>(c));
    }
    return narrow;
}

}  // namespace quorvel::testsupport

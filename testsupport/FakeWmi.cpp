#include "testsupport/FakeWmi.h"

#include <algorithm>
#include <sstream>

#include "testsupport/AllocationFailure.h"

namespace quorvel::testsupport {
namespace {

std::wstring FromBstr(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : L"<null>"; }

class FakeValueObject final : public IUnknown, public FakeObject {
public:
    explicit FakeValueObject(FakeWmi& wmi) : FakeObject(wmi, "value object") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            AddReference();
            *out = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }
};

class FakeClassObject final : public IWbemClassObject, public FakeObject {
public:
    FakeClassObject(FakeWmi& wmi, const FakeInstance& instance)
        : FakeObject(wmi, "instance"), instance_(instance) {
        ++wmi_.instancesHeld;
        wmi_.mostInstancesHeld = std::max(wmi_.mostInstancesHeld, wmi_.instancesHeld);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IWbemClassObject) {
            AddReference();
            *out = static_cast<IWbemClassObject*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE*, LONG*) override {
        AllowAllocations allow;
        wmi_.getCalls.emplace_back(name);
        const auto found = instance_.properties.find(name);
        if (found == instance_.properties.end()) {
            return WBEM_E_NOT_FOUND;
        }
        const FakeValue& property = found->second;
        switch (property.kind) {
        case FakeValue::Kind::String:
            V_VT(value) = VT_BSTR;
            V_BSTR(value) = SysAllocStringLen(property.text.data(), static_cast<UINT>(property.text.size()));
            return WBEM_S_NO_ERROR;
        case FakeValue::Kind::Null:
            V_VT(value) = VT_NULL;
            return WBEM_S_NO_ERROR;
        case FakeValue::Kind::Integer:
            V_VT(value) = VT_I4;
            V_I4(value) = 42;
            return WBEM_S_NO_ERROR;
        case FakeValue::Kind::Object:
            V_VT(value) = VT_UNKNOWN;
            V_UNKNOWN(value) = wmi_.Make<FakeValueObject>();
            return WBEM_S_NO_ERROR;
        case FakeValue::Kind::GetFails:
            return property.failure;
        }
        return WBEM_E_FAILED;
    }

    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }

private:
    void OnFinalRelease() override { --wmi_.instancesHeld; }

    const FakeInstance& instance_;
};

class FakeEnumerator final : public IEnumWbemClassObject, public FakeObject {
public:
    FakeEnumerator(FakeWmi& wmi, const FakeQuery& query) : FakeObject(wmi, "enumerator"), query_(query) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IEnumWbemClassObject) {
            AddReference();
            *out = static_cast<IEnumWbemClassObject*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }

    HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                   ULONG* returned) override {
        AllowAllocations allow;
        wmi_.nextCalls.push_back({timeout, count});
        if (position_ >= query_.instances.size()) {
            *returned = 0;
            return query_.endResult;
        }
        const FakeInstance& instance = query_.instances[position_++];
        *objects = wmi_.Make<FakeClassObject>(instance);
        *returned = 1;
        return instance.nextResult;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return E_NOTIMPL; }

private:
    const FakeQuery& query_;
    std::size_t position_ = 0;
};

// IClientSecurity is what CoSetProxyBlanket asks a proxy for.
class FakeServices final : public IWbemServices, public IClientSecurity, public FakeObject {
public:
    explicit FakeServices(FakeWmi& wmi) : FakeObject(wmi, "services") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IWbemServices) {
            *out = static_cast<IWbemServices*>(this);
        } else if (iid == IID_IClientSecurity) {
            *out = static_cast<IClientSecurity*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddReference();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags,
                                        IWbemContext* context, IEnumWbemClassObject** enumerator) override {
        AllowAllocations allow;
        const std::wstring text = FromBstr(query);
        if (wmi_.onExecQuery) {
            wmi_.onExecQuery();
        }
        wmi_.execQueryCalls.push_back({FromBstr(language), text, flags, context != nullptr});
        const FakeQuery* script = wmi_.FindQuery(text);
        if (!script) {
            *enumerator = nullptr;
            return WBEM_E_INVALID_QUERY;
        }
        *enumerator = script->returnsEnumerator ? wmi_.Make<FakeEnumerator>(*script) : nullptr;
        return script->execResult;
    }

    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown*, DWORD authnService, DWORD authzService,
                                         OLECHAR* principal, DWORD authnLevel, DWORD impersonationLevel,
                                         void* identity, DWORD capabilities) override {
        AllowAllocations allow;
        wmi_.blanketCalls.push_back({authnService, authzService, principal != nullptr, authnLevel,
                                     impersonationLevel, identity != nullptr, capabilities});
        return wmi_.blanketResult;
    }
    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*, void**,
                                           DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown*, IUnknown**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**, IWbemCallResult**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**, IWbemCallResult**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*, IWbemClassObject**, IWbemCallResult**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*, IWbemObjectSink*) override { return E_NOTIMPL; }
};

class FakeLocator final : public IWbemLocator, public FakeObject {
public:
    explicit FakeLocator(FakeWmi& wmi) : FakeObject(wmi, "locator") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IWbemLocator) {
            AddReference();
            *out = static_cast<IWbemLocator*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user, const BSTR password,
                                            const BSTR locale, LONG securityFlags, const BSTR authority,
                                            IWbemContext* context, IWbemServices** services) override {
        AllowAllocations allow;
        wmi_.connectCalls.push_back({FromBstr(resource), user != nullptr, password != nullptr,
                                     locale != nullptr, authority != nullptr, context != nullptr,
                                     securityFlags});
        if (FAILED(wmi_.connectResult)) {
            *services = nullptr;
            return wmi_.connectResult;
        }
        *services = wmi_.NewServices();
        return wmi_.connectResult;
    }
};

}  // namespace

ULONG FakeObject::AddReference() { return static_cast<ULONG>(++references_); }

ULONG FakeObject::DropReference() {
    if (references_ <= 0) {
        overReleased_ = true;
        return 0;
    }
    if (--references_ == 0) {
        AllowAllocations allow;
        wmi_.finalReleases.push_back(name_);
        OnFinalRelease();
    }
    return static_cast<ULONG>(references_);
}

FakeWmi::FakeWmi() = default;
FakeWmi::~FakeWmi() = default;

void FakeWmi::SetQuery(const std::wstring& query, FakeQuery result) { queries_[query] = std::move(result); }

void FakeWmi::SetInstances(const std::wstring& query, const std::wstring& property,
                           const std::vector<std::wstring>& values) {
    FakeQuery result;
    for (const std::wstring& value : values) {
        result.instances.push_back({{{property, FakeValue::String(value)}}});
    }
    SetQuery(query, std::move(result));
}

const FakeQuery* FakeWmi::FindQuery(const std::wstring& query) const {
    const auto found = queries_.find(query);
    return found == queries_.end() ? nullptr : &found->second;
}

IWbemServices* FakeWmi::NewServices() { return Make<FakeServices>(); }
IWbemLocator* FakeWmi::NewLocator() { return Make<FakeLocator>(); }
IUnknown* FakeWmi::NewValueObject() { return Make<FakeValueObject>(); }

std::string FakeWmi::Unreleased() const {
    AllowAllocations allow;
    std::ostringstream out;
    for (const auto& object : objects_) {
        if (object->References() != 0 || object->OverReleased()) {
            out << object->Name() << " (" << object->References() << " references"
                << (object->OverReleased() ? ", released once too often" : "") << ") ";
        }
    }
    return out.str();
}

}  // namespace quorvel::testsupport

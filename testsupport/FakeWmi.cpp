/*
 * Plays WMI for tests from a script: a locator hands out services, ExecQuery looks up the query's
 * text and hands out an enumerator, and that delivers instances whose properties are read with
 * Get. Calls are recorded in a shared log, so a test can check arguments as well as results.
 * FakeWmi keeps the script, the log and the list of objects, and must outlive the pointers it gave
 * out. Releasing an object to zero does not destroy it, which lets Unreleased look for leaks and
 * surplus releases afterwards. A query has to be scripted before the code under test runs it.
 */
#include "testsupport/FakeWmi.h"

#include <algorithm>
#include <sstream>

#include "testsupport/AllocationFailure.h"
#include "testsupport/ComState.h"

namespace quorvel::testsupport {
namespace {

// Takes the length from the BSTR, so embedded null characters survive. A null pointer gets its own
// text, which keeps it apart from an empty string in the log.
std::wstring FromBstr(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : L"<null>"; }

// IUnknown for every fake: the interfaces it implements, the first of them
// standing for IUnknown, and a reference count that FakeWmi checks.
template <class Primary, class... Others>
class FakeComObject : public Primary, public Others..., public FakeObject {
public:
    using FakeObject::FakeObject;

    // An object with two interfaces contains two IUnknown bases. Answering IID_IUnknown through
    // Primary each time gives callers one address to compare, as COM's identity rule demands. For
    // other interfaces the fold stops at the first Offer that matches.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown) {
            *out = static_cast<Primary*>(this);
        } else if (!(Offer<Primary>(iid, out) || ... || Offer<Others>(iid, out))) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The pointer handed out is a new reference that the caller must release; a refused
        // interface adds none.
        AddReference();
        return S_OK;
    }
    // One override serves all interface bases, so references taken through different interfaces
    // land in the same count.
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }

private:
    // Matches the exact interface ID, so an interface that Interface itself derives from is not
    // offered, apart from IUnknown above.
    template <class Interface>
    bool Offer(REFIID iid, void** out) {
        if (iid != __uuidof(Interface)) {
            return false;
        }
        *out = static_cast<Interface*>(this);
        // The cast has to happen before the conversion to void*, because a second base lies at
        // another address than the object's first.
        return true;
    }
};

// Stands in a VARIANT as a value that is not text. Being counted, it shows up in Unreleased when a
// reader forgets to clear the variant.
class FakeValueObject final : public FakeComObject<IUnknown> {
public:
    explicit FakeValueObject(FakeWmi& wmi) : FakeComObject(wmi, "value object") {}
};

class FakeClassObject final : public FakeComObject<IWbemClassObject> {
public:
    // Holds its own copy of the instance: the script may change meanwhile.
    FakeClassObject(FakeWmi& wmi, FakeInstance instance)
        : FakeComObject(wmi, "instance"), instance_(std::move(instance)) {
        // Counts instances not yet released; OnFinalRelease takes this back. A reader that
        // releases each instance before fetching the next keeps the maximum at 1, and one that
        // holds two at once raises it to 2.
        ++InstancesHeld();
        Log().mostInstancesHeld = std::max(Log().mostInstancesHeld, InstancesHeld());
    }

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE*, LONG*) override {
        // Keeps the fake's own allocations, the log entry and the returned BSTR among them, out of
        // FailNthAllocation's count, so n refers to allocations of the code under test.
        AllowAllocations allow;
        if (!name || flags != 0) {
            return WBEM_E_INVALID_PARAMETER;
        }
        // Logged after the argument check and before the lookup: requests for missing properties
        // are recorded, invalid calls are not.
        Log().getCalls.emplace_back(name);
        const auto found = instance_.properties.find(name);
        if (found == instance_.properties.end()) {
            return WBEM_E_NOT_FOUND;
        }
        const FakeValue& property = found->second;
        // Tested before value, so a caller that asks for the type alone also meets the scripted
        // failure.
        if (property.kind == FakeValue::Kind::GetFails) {
            return property.failure;
        }
        if (!value) {
            return WBEM_S_NO_ERROR;  // WMI lets a caller ask for the type alone
        }
        // The variant is overwritten without being cleared, so the caller must pass one that owns
        // nothing.
        switch (property.kind) {
        case FakeValue::Kind::String:
            V_VT(value) = VT_BSTR;
            // The explicit length keeps embedded nulls, and gives an empty text as an allocated
            // BSTR of length 0 rather than a null pointer.
            V_BSTR(value) = SysAllocStringLen(property.text.data(), static_cast<UINT>(property.text.size()));
            if (!V_BSTR(value)) {
                // On failure the caller is left with an empty variant, not one that claims to hold
                // a string.
                V_VT(value) = VT_EMPTY;
                return WBEM_E_OUT_OF_MEMORY;
            }
            break;
        // A property that exists without a value: the call succeeds, so a reader has to look at
        // the type and not just the result.
        case FakeValue::Kind::Null:
            V_VT(value) = VT_NULL;
            break;
        // Offers a type other than a string. The script chooses the kind, not the number.
        case FakeValue::Kind::Integer:
            V_VT(value) = VT_I4;
            V_I4(value) = 42;
            break;
        case FakeValue::Kind::Object:
            V_VT(value) = VT_UNKNOWN;
            // The reference passes to the variant, and VariantClear on it releases the object.
            V_UNKNOWN(value) = Make<FakeValueObject>();
            break;
        // Not reached, because this kind has returned before the switch.
        case FakeValue::Kind::GetFails:
            break;
        }
        return WBEM_S_NO_ERROR;
    }

    // The remaining methods fail instead of pretending success, so code that starts to use one of
    // them is noticed.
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
    // Runs when the count drops to zero and not in a destructor, since the object itself stays
    // around after its last release.
    void OnFinalRelease() override { --InstancesHeld(); }

    const FakeInstance instance_;
};

// Walks through the scripted instances with two counters: position_ is the next instance to
// deliver, timeoutsGiven_ how often the wait for it has already timed out.
class FakeEnumerator final : public FakeComObject<IEnumWbemClassObject> {
public:
    // Holds its own copy of the query's answer: the script may change meanwhile.
    FakeEnumerator(FakeWmi& wmi, FakeQuery query) : FakeComObject(wmi, "enumerator"), query_(std::move(query)) {}

    HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                   ULONG* returned) override {
        AllowAllocations allow;
        // Recorded before the checks, so a test also sees calls that are refused.
        Log().nextCalls.push_back({timeout, count});
        // WBEM_INFINITE is -1 as a LONG and is the one negative timeout accepted.
        if (!objects || !returned || (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE))) {
            return WBEM_E_INVALID_PARAMETER;
        }
        // These fakes deliver one instance per call; a reader that asks for
        // more would be reading arrays it does not expect.
        if (count != 1) {
            *returned = 0;
            return WBEM_E_INVALID_PARAMETER;
        }
        const bool atEnd = position_ >= query_.instances.size();
        // With timeoutsBefore = 2 the first two calls time out (0 < 2, 1 < 2) and the third
        // delivers (2 < 2 is false). At the end, hangsAtEnd makes each further call time out.
        // Testing atEnd first keeps position_ from indexing past the last instance.
        if ((atEnd && query_.hangsAtEnd) || (!atEnd && timeoutsGiven_ < query_.instances[position_].timeoutsBefore)) {
            ++timeoutsGiven_;
            *returned = 0;
            // WBEM_INFINITE: the hang that a reader without a bound meets.
            ::Sleep(static_cast<DWORD>(timeout));
            // A success code, so a reader that checks with FAILED alone would take the missing
            // object for a delivered one. The sleep before it lasts the full timeout, which makes
            // a reader's time limit run in real time.
            return WBEM_S_TIMEDOUT;
        }
        if (atEnd) {
            *returned = 0;
            // position_ stays put, so calling again at the end gives the same result again.
            return query_.endResult;
        }
        // Starts the count afresh, so the timeouts spent on this instance are not credited to the
        // next.
        timeoutsGiven_ = 0;
        const FakeInstance& instance = query_.instances[position_++];
        *objects = Make<FakeClassObject>(instance);
        *returned = 1;
        // The object has been handed over whatever this result is, so a script can pair an
        // instance with an unusual code and see whether the reader still releases it.
        return instance.nextResult;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return E_NOTIMPL; }

private:
    const FakeQuery query_;
    std::size_t position_ = 0;
    int timeoutsGiven_ = 0;  // before the instance at position_
};

// IClientSecurity is what CoSetProxyBlanket asks a proxy for.
class FakeServices final : public FakeComObject<IWbemServices, IClientSecurity> {
public:
    explicit FakeServices(FakeWmi& wmi) : FakeComObject(wmi, "services") {}

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags,
                                        IWbemContext* context, IEnumWbemClassObject** enumerator) override {
        AllowAllocations allow;
        if (!language || !query || !enumerator) {
            return WBEM_E_INVALID_PARAMETER;
        }
        *enumerator = nullptr;
        const std::wstring text = FromBstr(query);
        // Runs before the lookup, so a hook that changes the script already affects this very
        // query.
        RunOnExecQuery();
        Log().execQueryCalls.push_back({FromBstr(language), text, flags, context != nullptr});
        // Ignores case, so "wql" is accepted too.
        if (_wcsicmp(language, L"WQL") != 0) {
            return WBEM_E_INVALID_QUERY_TYPE;
        }
        // The text must equal the scripted query exactly; one extra space makes it an invalid
        // query.
        const FakeQuery* script = FindQuery(text);
        if (!script) {
            return WBEM_E_INVALID_QUERY;
        }
        // Independent of execResult, so a script can give success with a null enumerator or a
        // failure together with an object to release. The enumerator receives a copy of the
        // script.
        if (script->returnsEnumerator) {
            *enumerator = Make<FakeEnumerator>(*script);
        }
        return script->execResult;
    }

    // Reached through CoSetProxyBlanket. Of principal and identity the log keeps just whether they
    // were given, and the scripted result lets a test refuse the blanket.
    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown*, DWORD authnService, DWORD authzService,
                                         OLECHAR* principal, DWORD authnLevel, DWORD impersonationLevel,
                                         void* identity, DWORD capabilities) override {
        AllowAllocations allow;
        Log().blanketCalls.push_back({authnService, authzService, principal != nullptr, authnLevel,
                                      impersonationLevel, identity != nullptr, capabilities});
        return BlanketResult();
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

class FakeLocator final : public FakeComObject<IWbemLocator> {
public:
    explicit FakeLocator(FakeWmi& wmi) : FakeComObject(wmi, "locator") {}

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user, const BSTR password,
                                            const BSTR locale, LONG securityFlags, const BSTR authority,
                                            IWbemContext* context, IWbemServices** services) override {
        AllowAllocations allow;
        if (!resource || !services) {
            return WBEM_E_INVALID_PARAMETER;
        }
        // Only the namespace is kept as text; for the other pointers it is enough to know whether
        // they were null.
        Log().connectCalls.push_back({FromBstr(resource), user != nullptr, password != nullptr,
                                      locale != nullptr, authority != nullptr, context != nullptr,
                                      securityFlags});
        // Tests FAILED rather than S_OK, so another success code still comes with a services
        // object and is passed on unchanged.
        if (FAILED(ConnectResult())) {
            *services = nullptr;
            return ConnectResult();
        }
        *services = Make<FakeServices>();
        return ConnectResult();
    }
};

}  // namespace

ULONG FakeObject::AddReference() { return static_cast<ULONG>(++references_); }

// Logs the final release but deletes nothing, so the name and the count can still be read
// afterwards.
ULONG FakeObject::DropReference() {
    // A surplus release leaves the count at 0 and sets a lasting flag; going negative could be
    // hidden by a later AddRef.
    if (references_ <= 0) {
        overReleased_ = true;
        return 0;
    }
    if (--references_ == 0) {
        AllowAllocations allow;
        Log().finalReleases.push_back(name_);
        // Finds objects let go on a thread with no apartment, for instance after CoUninitialize,
        // where releasing a real proxy is not allowed.
        if (ApartmentOfThisThread() == "none") {
            Log().releasedOutsideCom.push_back(name_);
        }
        // Called before the last error is changed, so that work done in the hook can't overwrite
        // the scripted value.
        OnFinalRelease();
        // As a real object's teardown may: the thread's last error changes.
        if (wmi_.lastErrorOnRelease_ != 0) {
            ::SetLastError(wmi_.lastErrorOnRelease_);
        }
    }
    return static_cast<ULONG>(references_);
}

// Null when the query is not scripted. Otherwise the result points into FakeWmi's own script and
// must be copied if it is to outlast a change there.
const FakeQuery* FakeObject::FindQuery(const std::wstring& query) const {
    const auto found = wmi_.queries_.find(query);
    return found == wmi_.queries_.end() ? nullptr : &found->second;
}

void FakeObject::RunOnExecQuery() const {
    if (wmi_.onExecQuery_) {
        wmi_.onExecQuery_();
    }
}

FakeWmi::FakeWmi() = default;
FakeWmi::~FakeWmi() = default;

// Replaces an earlier script for the same text; enumerators already handed out go on with their
// own copy.
void FakeWmi::SetQuery(const std::wstring& query, FakeQuery result) { queries_[query] = std::move(result); }

// Builds one instance per value, each with this single property: {"A", "B"} gives two instances in
// that order. An empty list is a query that succeeds or ends as FakeQuery's defaults say, with
// nothing to deliver.
void FakeWmi::SetInstances(const std::wstring& query, const std::wstring& property,
                           const std::vector<std::wstring>& values) {
    FakeQuery result;
    for (const std::wstring& value : values) {
        // From the outside in, the braces are the instance, its properties and one name with its
        // value.
        result.instances.push_back({{{property, FakeValue::String(value)}}});
    }
    SetQuery(query, std::move(result));
}

// Lets a test begin at the services, or with a bare value object, without going through a locator.
IWbemServices* FakeWmi::NewServices() { return Make<FakeServices>(); }
IWbemLocator* FakeWmi::NewLocator() { return Make<FakeLocator>(); }
IUnknown* FakeWmi::NewValueObject() { return Make<FakeValueObject>(); }

// An empty result means the references balance, so call it after the code under test has let go of
// its pointers. One reference left on an enumerator reads "enumerator (1 references) ".
std::string FakeWmi::Unreleased() const {
    AllowAllocations allow;
    std::ostringstream out;
    for (const auto& object : objects_) {
        // The flag needs its own test, because an object released too often also stands at 0.
        if (object->References() != 0 || object->OverReleased()) {
            out << object->Name() << " (" << object->References() << " references"
                << (object->OverReleased() ? ", released once too often" : "") << ") ";
        }
    }
    return out.str();
}

}  // namespace quorvel::testsupport

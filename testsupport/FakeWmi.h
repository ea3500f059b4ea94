// Fake WMI objects for tests: a locator, services, enumerators and
// instances that follow a script, log the calls they get and count their
// references. They refuse the arguments WMI refuses (null pointers, a query
// language other than WQL, flags on Get), and also a Next for more than
// one instance, which WMI allows but no read here makes. Objects are never
// deleted before the FakeWmi that made them, so a test can check afterwards
// that each was released exactly once.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testsupport {

// A property as a fake instance reports it.
struct FakeValue {
    // Object: a VT_UNKNOWN whose references are counted like the fakes,
    // so a VARIANT left uncleared shows as an unreleased object.
    enum class Kind { String, Null, Integer, Object, GetFails };
    Kind kind = Kind::Null;
    std::wstring text;                // Kind::String; may hold NULs
    HRESULT failure = WBEM_E_FAILED;  // Kind::GetFails: what Get returns

    static FakeValue String(std::wstring text) { return {Kind::String, std::move(text)}; }
    static FakeValue Null() { return {Kind::Null, {}}; }
    static FakeValue Integer() { return {Kind::Integer, {}}; }
    static FakeValue Object() { return {Kind::Object, {}}; }
    static FakeValue GetFails(HRESULT result = WBEM_E_FAILED) { return {Kind::GetFails, {}, result}; }
};

struct FakeInstance {
    std::map<std::wstring, FakeValue> properties;  // a name not here: WBEM_E_NOT_FOUND
    HRESULT nextResult = WBEM_S_NO_ERROR;          // what Next returns with it
    // A slow provider: this many Next calls wait out their timeout and
    // answer WBEM_S_TIMEDOUT with nothing before it is delivered.
    int timeoutsBefore = 0;
};

struct FakeQuery {
    HRESULT execResult = WBEM_S_NO_ERROR;
    bool returnsEnumerator = true;
    std::vector<FakeInstance> instances;
    // What Next returns when it has no instance left to deliver.
    HRESULT endResult = WBEM_S_FALSE;
    // A hung provider: once the instances are delivered, every Next waits
    // out its timeout and answers WBEM_S_TIMEDOUT with nothing.
    bool hangsAtEnd = false;
};

// What the fakes were asked, in order.
struct FakeWmiLog {
    struct ExecQueryCall {
        std::wstring language;
        std::wstring query;
        LONG flags;
        bool withContext;
    };
    struct NextCall {
        LONG timeout;
        ULONG count;
    };
    struct ConnectCall {
        std::wstring resource;
        bool withUser, withPassword, withLocale, withAuthority, withContext;
        LONG securityFlags;
    };
    struct BlanketCall {
        DWORD authnService, authzService;
        bool withPrincipal;
        DWORD authnLevel, impersonationLevel;
        bool withIdentity;
        DWORD capabilities;
    };
    std::vector<ExecQueryCall> execQueryCalls;
    std::vector<NextCall> nextCalls;
    std::vector<ConnectCall> connectCalls;
    std::vector<BlanketCall> blanketCalls;
    std::vector<std::wstring> getCalls;      // property names
    std::vector<std::string> finalReleases;  // names, in the order they reached 0
    // Objects whose last reference went after the thread had left COM.
    std::vector<std::string> releasedOutsideCom;
    int mostInstancesHeld = 0;
};

class FakeObject;

class FakeWmi {
public:
    FakeWmi();
    ~FakeWmi();
    FakeWmi(const FakeWmi&) = delete;
    FakeWmi& operator=(const FakeWmi&) = delete;

    // The script. A query answers by its exact text; others fail with
    // WBEM_E_INVALID_QUERY and no enumerator. A query's answer is fixed
    // when ExecQuery runs: changing the script later changes later queries.
    void SetQuery(const std::wstring& query, FakeQuery result);
    // Instances with one string property each, one per value, in order.
    void SetInstances(const std::wstring& query, const std::wstring& property,
                      const std::vector<std::wstring>& values);
    void SetConnectResult(HRESULT result) { connectResult_ = result; }
    void SetBlanketResult(HRESULT result) { blanketResult_ = result; }
    // Runs inside every ExecQuery, before the query is answered.
    void OnExecQuery(std::function<void()> action) { onExecQuery_ = std::move(action); }
    // Each object's last Release sets the thread's last error to this (0: left alone).
    void SetLastErrorOnRelease(DWORD value) { lastErrorOnRelease_ = value; }

    // New objects with one reference, which the caller owns.
    IWbemServices* NewServices();
    IWbemLocator* NewLocator();
    // A plain counted object, as a VT_UNKNOWN value holds one.
    IUnknown* NewValueObject();

    const FakeWmiLog& Log() const { return log_; }
    // Each object handed out whose references did not end at exactly 0,
    // described; empty when every one was released exactly once.
    std::string Unreleased() const;

private:
    friend class FakeObject;

    template <class T, class... Args>
    T* Make(Args&&... args);

    std::map<std::wstring, FakeQuery> queries_;
    HRESULT connectResult_ = WBEM_S_NO_ERROR;
    HRESULT blanketResult_ = S_OK;
    std::function<void()> onExecQuery_;
    DWORD lastErrorOnRelease_ = 0;

    FakeWmiLog log_;
    int instancesHeld_ = 0;
    std::vector<std::unique_ptr<FakeObject>> objects_;
};

// The reference count that FakeWmi checks, and the fakes' way to their
// FakeWmi; not an interface itself.
class FakeObject {
public:
    FakeObject(FakeWmi& wmi, std::string name) : wmi_(wmi), name_(std::move(name)) {}
    virtual ~FakeObject() = default;

    const std::string& Name() const { return name_; }
    LONG References() const { return references_; }
    bool OverReleased() const { return overReleased_; }

protected:
    ULONG AddReference();
    ULONG DropReference();
    virtual void OnFinalRelease() {}

    FakeWmiLog& Log() { return wmi_.log_; }
    const FakeQuery* FindQuery(const std::wstring& query) const;
    HRESULT ConnectResult() const { return wmi_.connectResult_; }
    HRESULT BlanketResult() const { return wmi_.blanketResult_; }
    void RunOnExecQuery() const;
    int& InstancesHeld() { return wmi_.instancesHeld_; }
    template <class T, class... Args>
    T* Make(Args&&... args) {
        return wmi_.Make<T>(std::forward<Args>(args)...);
    }

private:
    FakeWmi& wmi_;
    std::string name_;
    LONG references_ = 1;
    bool overReleased_ = false;
};

template <class T, class... Args>
T* FakeWmi::Make(Args&&... args) {
    auto object = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T* pointer = object.get();
    objects_.push_back(std::move(object));
    return pointer;
}

}  // namespace quorvel::testsupport

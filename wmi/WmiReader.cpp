#include "wmi/WmiReader.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

namespace quorvel {
namespace {

// Forward-only and semisynchronous: the enumerator hands out instances as
// WMI produces them and keeps none it has passed.
constexpr LONG QueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;
static_assert(QueryFlags == 0x30);

constexpr HRESULT FromWin32(DWORD error) noexcept { return HresultFromWin32(error); }

// What each failure that a read or a call can meet means, with the
// platform's name for it and the reason in words. Only a transient one
// fails a read: it says "not now" about this call, and an identifier made
// with empty text in its place would not be the machine's. A lasting one is
// what WMI reports for this machine on every call, and gives empty text,
// as does any code not listed here: identifiers already stored rely on
// that. The codes listed only for the connection and the call itself are
// all lasting, so that no read changes with them.
constexpr WmiFailureKind Transient = WmiFailureKind::Transient;
constexpr WmiFailureKind Lasting = WmiFailureKind::Lasting;

constexpr WmiFailure WmiFailures[] = {
    // Memory ran out, in the client or in the service.
    {E_OUTOFMEMORY, Transient, "E_OUTOFMEMORY", "out of memory"},
    {static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY), Transient, "WBEM_E_OUT_OF_MEMORY", "WMI out of memory"},
    {FromWin32(ERROR_NOT_ENOUGH_MEMORY), Transient, "HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)", "out of memory"},
    // The service or the connection to it went away: a restart, a broken
    // RPC connection, a service on its way down.
    {RPC_E_DISCONNECTED, Transient, "RPC_E_DISCONNECTED", "the object's server is gone"},
    {RPC_E_SERVER_DIED, Transient, "RPC_E_SERVER_DIED", "the server ended during the call"},
    {RPC_E_SERVER_DIED_DNE, Transient, "RPC_E_SERVER_DIED_DNE", "the server ended before the call ran"},
    {CO_E_OBJNOTCONNECTED, Transient, "CO_E_OBJNOTCONNECTED", "the object is no longer connected to its server"},
    {CO_E_SERVER_STOPPING, Transient, "CO_E_SERVER_STOPPING", "the server is stopping"},
    {static_cast<HRESULT>(WBEM_E_TRANSPORT_FAILURE), Transient, "WBEM_E_TRANSPORT_FAILURE", "the connection to WMI failed"},
    {static_cast<HRESULT>(WBEM_E_SHUTTING_DOWN), Transient, "WBEM_E_SHUTTING_DOWN", "WMI is shutting down"},
    {FromWin32(RPC_S_SERVER_UNAVAILABLE), Transient, "HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)", "the RPC server cannot be reached"},
    {FromWin32(RPC_S_SERVER_TOO_BUSY), Transient, "HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY)", "the RPC server is too busy"},
    {FromWin32(RPC_S_CALL_FAILED), Transient, "HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)", "the remote call failed"},
    {FromWin32(RPC_S_CALL_FAILED_DNE), Transient, "HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE)", "the remote call failed before it ran"},
    // The service asks to be called again later.
    {RPC_E_CALL_REJECTED, Transient, "RPC_E_CALL_REJECTED", "the server refused the call for now"},
    {RPC_E_SERVERCALL_RETRYLATER, Transient, "RPC_E_SERVERCALL_RETRYLATER", "the server asks to be called later"},
    {static_cast<HRESULT>(WBEM_E_SERVER_TOO_BUSY), Transient, "WBEM_E_SERVER_TOO_BUSY", "WMI is too busy"},
    {static_cast<HRESULT>(WBEM_E_QUOTA_VIOLATION), Transient, "WBEM_E_QUOTA_VIOLATION", "WMI's quota for now is used up"},
    // The call ran out of time or was cancelled: the answer did not come
    // this time, which says nothing about what the machine has.
    {static_cast<HRESULT>(WBEM_E_TIMED_OUT), Transient, "WBEM_E_TIMED_OUT", "WMI timed out"},
    {RPC_E_TIMEOUT, Transient, "RPC_E_TIMEOUT", "the COM call timed out"},
    {FromWin32(ERROR_TIMEOUT), Transient, "HRESULT_FROM_WIN32(ERROR_TIMEOUT)", "the operation timed out"},
    {static_cast<HRESULT>(WBEM_E_CALL_CANCELLED), Transient, "WBEM_E_CALL_CANCELLED", "the WMI call was cancelled"},
    {RPC_E_CALL_CANCELED, Transient, "RPC_E_CALL_CANCELED", "the COM call was cancelled"},
    {FromWin32(RPC_S_CALL_CANCELLED), Transient, "HRESULT_FROM_WIN32(RPC_S_CALL_CANCELLED)", "the remote call was cancelled"},
    // The thread cannot call out from where it is now (inside an
    // input-synchronous or asynchronous call that it dispatches).
    {RPC_E_CANTCALLOUT_ININPUTSYNCCALL, Transient, "RPC_E_CANTCALLOUT_ININPUTSYNCCALL", "no outgoing call inside an input-synchronous call"},
    {RPC_E_CANTCALLOUT_INASYNCCALL, Transient, "RPC_E_CANTCALLOUT_INASYNCCALL", "no outgoing call inside an asynchronous call"},
    {RPC_E_CANTCALLOUT_INEXTERNALCALL, Transient, "RPC_E_CANTCALLOUT_INEXTERNALCALL", "no outgoing call inside a message filter"},

    // What the machine has, the same on every call.
    {static_cast<HRESULT>(WBEM_E_INVALID_CLASS), Lasting, "WBEM_E_INVALID_CLASS", "the class does not exist here"},
    {static_cast<HRESULT>(WBEM_E_NOT_FOUND), Lasting, "WBEM_E_NOT_FOUND", "no such object or property"},
    {static_cast<HRESULT>(WBEM_E_INVALID_QUERY), Lasting, "WBEM_E_INVALID_QUERY", "WMI here does not accept the query"},
    {static_cast<HRESULT>(WBEM_E_INVALID_QUERY_TYPE), Lasting, "WBEM_E_INVALID_QUERY_TYPE", "WMI here does not accept WQL"},
    {static_cast<HRESULT>(WBEM_E_NOT_SUPPORTED), Lasting, "WBEM_E_NOT_SUPPORTED", "WMI here does not support it"},
    {static_cast<HRESULT>(WBEM_E_PROVIDER_NOT_FOUND), Lasting, "WBEM_E_PROVIDER_NOT_FOUND", "no provider is registered for the class"},
    {static_cast<HRESULT>(WBEM_E_PROVIDER_NOT_CAPABLE), Lasting, "WBEM_E_PROVIDER_NOT_CAPABLE", "the provider cannot answer the query"},
    {static_cast<HRESULT>(WBEM_E_INVALID_PARAMETER), Lasting, "WBEM_E_INVALID_PARAMETER", "WMI here rejects the request"},
    {static_cast<HRESULT>(WBEM_E_TYPE_MISMATCH), Lasting, "WBEM_E_TYPE_MISMATCH", "the property has another type"},
    {static_cast<HRESULT>(WBEM_E_ACCESS_DENIED), Lasting, "WBEM_E_ACCESS_DENIED", "access denied"},
    {E_ACCESSDENIED, Lasting, "E_ACCESSDENIED", "access denied"},
    {static_cast<HRESULT>(WBEM_E_PRIVILEGE_NOT_HELD), Lasting, "WBEM_E_PRIVILEGE_NOT_HELD", "this user lacks the privilege"},

    // What stops a call before its reads, the same on every call until the
    // caller or the machine changes.
    {RPC_E_CHANGED_MODE, Lasting, "RPC_E_CHANGED_MODE", "the calling thread is in the multithreaded apartment"},
    {REGDB_E_CLASSNOTREG, Lasting, "REGDB_E_CLASSNOTREG", "WMI's locator is not registered on this machine"},
    {static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), Lasting, "WBEM_E_INVALID_NAMESPACE",
     "WMI here has no ROOT\\CIMV2 namespace"},
    {E_POINTER, Lasting, "E_POINTER", "the buffer is a null pointer"},
    {ReenteredCallResult, Lasting, "HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)",
     "the thread is already inside a call: it was made again from a callback while the first waited"},
};
static_assert(FromWin32(ERROR_NOT_ENOUGH_MEMORY) == static_cast<HRESULT>(0x80070008));
static_assert(FromWin32(RPC_S_SERVER_UNAVAILABLE) == static_cast<HRESULT>(0x800706BA));
static_assert(FromWin32(RPC_S_CALL_FAILED_DNE) == static_cast<HRESULT>(0x800706BF));
static_assert(FromWin32(ERROR_TIMEOUT) == static_cast<HRESULT>(0x800705B4));
static_assert(RPC_E_TIMEOUT == static_cast<HRESULT>(0x8001011F));

// Each code has one meaning.
constexpr bool EachFailureListedOnce() {
    for (std::size_t i = 0; i < std::size(WmiFailures); ++i) {
        for (std::size_t j = i + 1; j < std::size(WmiFailures); ++j) {
            if (WmiFailures[i].result == WmiFailures[j].result) {
                return false;
            }
        }
    }
    return true;
}
static_assert(EachFailureListedOnce());

// Gives up the read when a failed step only failed for now.
void ThrowIfTransient(WmiStep step, HRESULT result) {
    if (FAILED(result) && IsTransientWmiResult(result)) {
        throw TransientWmiFailure(step, result);
    }
}

// Gives up the read, before the step, when the whole call's time is out.
void ThrowIfPastDeadline(WmiStep step, const WmiWait& wait) {
    if (::GetTickCount64() >= wait.deadline) {
        throw TransientWmiFailure(step, BoundReachedResult, WmiBound::Reads);
    }
}

ComponentText ReadStringProperty(IWbemClassObject* instance, const wchar_t* property, UINT codePage) {
    UniqueVariant value;
    const HRESULT result = instance->Get(property, 0, value.Put(), nullptr, nullptr);
    ThrowIfTransient(WmiStep::Get, result);
    if (SUCCEEDED(result) && V_VT(&value.Get()) == VT_BSTR) {
        return BstrToText(V_BSTR(&value.Get()), codePage);
    }
    return {};
}

// Waits for the enumeration's next instance: true when one arrived (an
// instance counts when it arrives, whatever Next returns with it), false
// when the enumeration is over. WBEM_S_TIMEDOUT with nothing means only
// "not yet": taken for the end, it would make the component empty text and
// the identifier another machine's. So Next is asked again, a slice at a
// time, until the wait for this instance or the whole call's time runs out.
bool NextInstance(IEnumWbemClassObject* enumerator, const WmiWait& wait,
                  ComPtr<IWbemClassObject>& instance) {
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG waited = now - start;
        if (waited >= wait.totalMilliseconds) {
            throw TransientWmiFailure(WmiStep::Next, BoundReachedResult, WmiBound::Instance);
        }
        if (now >= wait.deadline) {
            throw TransientWmiFailure(WmiStep::Next, BoundReachedResult, WmiBound::Reads);
        }
        // Never WBEM_INFINITE (-1), nor past what is left of either wait.
        const LONG slice = static_cast<LONG>(std::min<ULONGLONG>(
            {wait.totalMilliseconds - waited, wait.deadline - now, wait.sliceMilliseconds, LONG_MAX}));
        ULONG returned = 0;
        const HRESULT next = enumerator->Next(slice, 1, instance.ReleaseAndGetAddressOf(), &returned);
        if (returned != 0) {
            return true;
        }
        if (next != WBEM_S_TIMEDOUT) {
            // Over, unless Next says that it only failed for now.
            ThrowIfTransient(WmiStep::Next, next);
            return false;
        }
    }
}

}  // namespace

const WmiFailure* FindWmiFailure(HRESULT result) noexcept {
    for (const WmiFailure& failure : WmiFailures) {
        if (failure.result == result) {
            return &failure;
        }
    }
    return nullptr;
}

const WmiFailure* ListWmiFailures(std::size_t& count) noexcept {
    count = std::size(WmiFailures);
    return WmiFailures;
}

bool IsTransientWmiResult(HRESULT result) noexcept {
    const WmiFailure* failure = FindWmiFailure(result);
    return failure != nullptr && failure->kind == Transient;
}

ComponentText QueryWmiProperty(IWbemServices* services, const wchar_t* query, const wchar_t* property,
                               std::int32_t index, const WmiWait& wait, UINT codePage) {
    // A query is not begun once the call's time is out: under a WMI that
    // answers within ExecQuery, this is what bounds the call.
    ThrowIfPastDeadline(WmiStep::ExecQuery, wait);
    ComPtr<IEnumWbemClassObject> enumerator;
    HRESULT result;
    {
        const UniqueBstr queryText = CopyToBstr(query);
        const UniqueBstr language = TextToBstr("WQL");
        result = services->ExecQuery(language.Get(), queryText.Get(), QueryFlags, nullptr,
                                     &enumerator);
    }
    ThrowIfTransient(WmiStep::ExecQuery, result);
    if (FAILED(result) || !enumerator) {
        return {};
    }

    // Wider than the index, so a negative one walks any enumeration to its end.
    for (std::int64_t position = 0;; ++position) {
        ComPtr<IWbemClassObject> instance;
        if (!NextInstance(enumerator.Get(), wait, instance)) {
            return {};
        }
        if (position == index) {
            return instance ? ReadStringProperty(instance.Get(), property, codePage) : ComponentText();
        }
    }
}

ComponentText BstrToText(BSTR value, UINT codePage) {
    const UINT length = ::SysStringLen(value);
    // WideCharToMultiByte rejects an empty input; a length past INT_MAX
    // cannot be passed to it at all.
    if (length == 0 || length > INT_MAX) {
        return {};
    }
    const int wideLength = static_cast<int>(length);
    const int size = ::WideCharToMultiByte(codePage, 0, value, wideLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    ComponentText text(static_cast<std::size_t>(size), '\0');
    const int written =
        ::WideCharToMultiByte(codePage, 0, value, wideLength, text.data(), size, nullptr, nullptr);
    if (written <= 0) {
        return {};
    }
    text.resize(static_cast<std::size_t>(written));

    const std::size_t bar = text.find('|');
    if (bar != ComponentText::npos) {
        text.resize(bar);
    }
    return text;
}

UINT SystemAnsiCodePage() noexcept {
    // Where Windows keeps it, as a decimal number in a string (REG_SZ).
    char value[16];
    DWORD size = sizeof value;
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
                       RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
        return CP_ACP;
    }
    UINT codePage = 0;
    const char* digit = value;
    for (; *digit >= '0' && *digit <= '9' && codePage < 100000; ++digit) {
        codePage = codePage * 10 + static_cast<UINT>(*digit - '0');
    }
    // Anything but a whole number that names a code page installed here
    // is not one to convert with.
    if (digit == value || *digit != '\0' || !::IsValidCodePage(codePage)) {
        return CP_ACP;
    }
    return codePage;
}

UniqueBstr TextToBstr(const char* text) {
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0) {
        return CopyToBstr(L"");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    return CopyToBstr(wide.c_str());
}

}  // namespace quorvel

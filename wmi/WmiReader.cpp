#include "wmi/WmiReader.h"

#include <algorithm>
#include <climits>
#include <string>

namespace quorvel {
namespace {

// Forward-only and semisynchronous: the enumerator hands out instances as
// WMI produces them and keeps none it has passed.
constexpr LONG QueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;
static_assert(QueryFlags == 0x30);

constexpr HRESULT FromWin32(DWORD error) noexcept {
    return static_cast<HRESULT>((error & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The failures that say only that this call could not be completed. Any
// other failure is taken as what WMI reports for this machine, and gives
// empty text every time, which identifiers already stored rely on.
constexpr HRESULT TransientResults[] = {
    // Memory ran out, in the client or in the service.
    E_OUTOFMEMORY,
    static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY),
    FromWin32(ERROR_NOT_ENOUGH_MEMORY),
    // The service or the connection to it went away: a restart, a broken
    // RPC connection, a service on its way down.
    RPC_E_DISCONNECTED,
    CO_E_SERVER_STOPPING,
    static_cast<HRESULT>(WBEM_E_TRANSPORT_FAILURE),
    static_cast<HRESULT>(WBEM_E_SHUTTING_DOWN),
    FromWin32(RPC_S_SERVER_UNAVAILABLE),
    FromWin32(RPC_S_SERVER_TOO_BUSY),
    FromWin32(RPC_S_CALL_FAILED),
    FromWin32(RPC_S_CALL_FAILED_DNE),
    // The service asks to be called again later.
    RPC_E_CALL_REJECTED,
    RPC_E_SERVERCALL_RETRYLATER,
    static_cast<HRESULT>(WBEM_E_SERVER_TOO_BUSY),
    static_cast<HRESULT>(WBEM_E_QUOTA_VIOLATION),
};
static_assert(FromWin32(ERROR_NOT_ENOUGH_MEMORY) == static_cast<HRESULT>(0x80070008));
static_assert(FromWin32(RPC_S_SERVER_UNAVAILABLE) == static_cast<HRESULT>(0x800706BA));
static_assert(FromWin32(RPC_S_CALL_FAILED_DNE) == static_cast<HRESULT>(0x800706BF));

// Gives up the read when a failed step only failed for now.
void ThrowIfTransient(HRESULT result) {
    if (FAILED(result) && IsTransientWmiResult(result)) {
        throw TransientWmiFailure(result);
    }
}

ComponentText ReadStringProperty(IWbemClassObject* instance, const wchar_t* property) {
    UniqueVariant value;
    const HRESULT result = instance->Get(property, 0, value.Put(), nullptr, nullptr);
    ThrowIfTransient(result);
    if (SUCCEEDED(result) && V_VT(&value.Get()) == VT_BSTR) {
        return BstrToText(V_BSTR(&value.Get()));
    }
    return {};
}

// Waits for the enumeration's next instance: true when one arrived (an
// instance counts when it arrives, whatever Next returns with it), false
// when the enumeration is over. WBEM_S_TIMEDOUT with nothing means only
// "not yet": taken for the end, it would make the component empty text and
// the identifier another machine's. So Next is asked again, a slice at a
// time, until the wait runs out.
bool NextInstance(IEnumWbemClassObject* enumerator, const WmiWait& wait,
                  ComPtr<IWbemClassObject>& instance) {
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        const ULONGLONG waited = ::GetTickCount64() - start;
        if (waited >= wait.totalMilliseconds) {
            throw TransientWmiFailure(WBEM_S_TIMEDOUT);
        }
        // Never WBEM_INFINITE (-1), nor past what is left of the wait.
        const LONG slice = static_cast<LONG>(
            std::min<ULONGLONG>({wait.totalMilliseconds - waited, wait.sliceMilliseconds, LONG_MAX}));
        ULONG returned = 0;
        const HRESULT next = enumerator->Next(slice, 1, instance.ReleaseAndGetAddressOf(), &returned);
        if (returned != 0) {
            return true;
        }
        if (next != WBEM_S_TIMEDOUT) {
            // Over, unless Next says that it only failed for now.
            ThrowIfTransient(next);
            return false;
        }
    }
}

}  // namespace

bool IsTransientWmiResult(HRESULT result) noexcept {
    for (const HRESULT transient : TransientResults) {
        if (result == transient) {
            return true;
        }
    }
    return false;
}

ComponentText QueryWmiProperty(IWbemServices* services, const wchar_t* query,
                               const wchar_t* property, std::int32_t index, const WmiWait& wait) {
    ComPtr<IEnumWbemClassObject> enumerator;
    HRESULT result;
    {
        const UniqueBstr queryText = CopyToBstr(query);
        const UniqueBstr language = TextToBstr("WQL");
        result = services->ExecQuery(language.Get(), queryText.Get(), QueryFlags, nullptr,
                                     &enumerator);
    }
    ThrowIfTransient(result);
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
            return instance ? ReadStringProperty(instance.Get(), property) : ComponentText();
        }
    }
}

ComponentText BstrToText(BSTR value) {
    const UINT length = ::SysStringLen(value);
    // WideCharToMultiByte rejects an empty input; a length past INT_MAX
    // cannot be passed to it at all.
    if (length == 0 || length > INT_MAX) {
        return {};
    }
    const int wideLength = static_cast<int>(length);
    const int size = ::WideCharToMultiByte(CP_ACP, 0, value, wideLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    ComponentText text(static_cast<std::size_t>(size), '\0');
    const int written =
        ::WideCharToMultiByte(CP_ACP, 0, value, wideLength, text.data(), size, nullptr, nullptr);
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

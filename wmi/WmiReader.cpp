#include "wmi/WmiReader.h"

#include "wmi/WmiFailureTable.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <string>

namespace quorvel {
namespace {

// Forward-only and semisynchronous: the enumerator hands out instances as
// WMI produces them and keeps none it has passed.
constexpr LONG QueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;

// The transient codes of the table, taken from it when the library is
// compiled: a read asks only this, and the names and reasons in words, which
// hwid and support read, stay out of the DLL.
constexpr std::size_t CountTransient() {
    std::size_t count = 0;
    for (const WmiFailure& failure : WmiFailures) {
        count += failure.kind == WmiFailureKind::Transient ? 1 : 0;
    }
    return count;
}

constexpr std::array<HRESULT, CountTransient()> ListTransient() {
    std::array<HRESULT, CountTransient()> results{};
    std::size_t next = 0;
    for (const WmiFailure& failure : WmiFailures) {
        if (failure.kind == WmiFailureKind::Transient) {
            results[next++] = failure.result;
        }
    }
    return results;
}

constexpr std::array<HRESULT, CountTransient()> TransientResults = ListTransient();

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

bool IsTransientWmiResult(HRESULT result) noexcept {
    for (const HRESULT transient : TransientResults) {
        if (transient == result) {
            return true;
        }
    }
    return false;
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

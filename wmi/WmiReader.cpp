#include "wmi/WmiReader.h"

#include <climits>
#include <string>

namespace quorvel {
namespace {

// Forward-only and semisynchronous: the enumerator hands out instances as
// WMI produces them and keeps none it has passed.
constexpr LONG QueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;
static_assert(QueryFlags == 0x30);

ComponentText ReadStringProperty(IWbemClassObject* instance, const wchar_t* property) {
    UniqueVariant value;
    const HRESULT result = instance->Get(property, 0, value.Put(), nullptr, nullptr);
    if (SUCCEEDED(result) && V_VT(&value.Get()) == VT_BSTR) {
        return BstrToText(V_BSTR(&value.Get()));
    }
    return {};
}

}  // namespace

ComponentText QueryWmiProperty(IWbemServices* services, const wchar_t* query,
                               const wchar_t* property, std::int32_t index) {
    ComPtr<IEnumWbemClassObject> enumerator;
    HRESULT result;
    {
        const UniqueBstr queryText = UniqueBstr::Copy(query);
        const UniqueBstr language = TextToBstr("WQL");
        result = services->ExecQuery(language.Get(), queryText.Get(), QueryFlags, nullptr,
                                     enumerator.Put());
    }
    if (FAILED(result) || !enumerator) {
        return {};
    }

    // Wider than the index, so a negative one walks any enumeration to its end.
    for (std::int64_t position = 0;; ++position) {
        ComPtr<IWbemClassObject> instance;
        ULONG returned = 0;
        // Next's result is not looked at: an instance counts when it arrives,
        // and the enumeration ends when none does, whatever the reason.
        enumerator->Next(WBEM_INFINITE, 1, instance.Put(), &returned);
        if (returned == 0) {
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
        return UniqueBstr::Copy(L"");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    return UniqueBstr::Copy(wide.c_str());
}

}  // namespace quorvel

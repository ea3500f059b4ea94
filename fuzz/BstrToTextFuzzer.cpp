// BstrToText with any UTF-16 text and any code page: the first two bytes are
// the code page (little-endian), the rest the BSTR's code units, embedded
// NULs and unpaired surrogates included. The text never holds a "|", is
// never longer than the conversion can make it, and is the same on every
// call.
#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wmi/WmiReader.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const UINT codePage = static_cast<UINT>(data[0] | (data[1] << 8));
    std::vector<wchar_t> units((size - 2) / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<wchar_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    }
    const BSTR value = ::SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
    if (value == nullptr) {
        return 0;
    }
    const quorvel::ComponentText text = quorvel::BstrToText(value, codePage);
    Require(text.find('|') == quorvel::ComponentText::npos);
    // No code page takes more than four bytes for one UTF-16 code unit.
    Require(text.size() <= 4 * units.size());
    Require(quorvel::BstrToText(value, codePage) == text);
    ::SysFreeString(value);
    return 0;
}

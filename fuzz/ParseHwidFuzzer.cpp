// libFuzzer target for ParseHwid: any bytes in, and whatever comes out must
// be consistent: a well-formed identifier composes back to the very input,
// and an error names an offset inside what was checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "identifier/HwidParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const quorvel::ParsedHwid parsed = quorvel::ParseHwid(input);
    if (const auto* fields = std::get_if<quorvel::ComponentFields>(&parsed)) {
        const quorvel::Hwid hwid = quorvel::ComposeHwid(*fields);
        if (size != hwid.size() || std::memcmp(hwid.data(), data, size) != 0) {
            std::abort();
        }
        return 0;
    }
    const auto& error = std::get<quorvel::HwidFormatError>(parsed);
    const std::size_t checked = size < quorvel::HwidLength ? size : quorvel::HwidLength;
    if (error.offset > checked || error.field > quorvel::ComponentCount || error.length != size) {
        std::abort();
    }
    const bool wrongLength = error.reason == quorvel::HwidFormatError::Reason::WrongLength;
    if (wrongLength ? (error.offset != checked || size == quorvel::HwidLength) : error.offset >= checked) {
        std::abort();
    }
    if (quorvel::DescribeHwidFormatError(error).empty()) {
        std::abort();
    }
    return 0;
}

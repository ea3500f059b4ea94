// ParseHwid with any bytes: a well-formed identifier composes back to the
// very input, and an error names an offset inside what was checked, which
// its message names too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "identifier/HwidParser.h"

namespace quorvel {
namespace {

bool ParseHwidIsConsistent(std::string_view input) {
    const std::size_t size = input.size();
    const ParsedHwid parsed = ParseHwid(input);
    if (const auto* fields = std::get_if<ComponentFields>(&parsed)) {
        const Hwid hwid = ComposeHwid(*fields);
        return size == hwid.size() && std::memcmp(hwid.data(), input.data(), size) == 0;
    }
    const auto& error = std::get<HwidFormatError>(parsed);
    const std::size_t checked = size < HwidLength ? size : HwidLength;
    if (error.offset > checked || error.field > ComponentCount || error.length != size) {
        return false;
    }
    const bool wrongLength = error.reason == HwidFormatError::Reason::WrongLength;
    if (wrongLength ? (error.offset != checked || size == HwidLength) : error.offset >= checked) {
        return false;
    }
    return DescribeHwidFormatError(error).find(" at offset " + std::to_string(error.offset)) != std::string::npos;
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!quorvel::ParseHwidIsConsistent(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::abort();
    }
    return 0;
}

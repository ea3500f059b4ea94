// What must hold for any bytes given to ParseHwid: a well-formed identifier
// composes back to the very input, and an error names an offset inside what
// was checked. The fuzz target aborts when it does not; the tests replay the
// seed corpus through it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "identifier/HwidParser.h"

namespace quorvel {

inline bool ParseHwidIsConsistent(std::string_view input) {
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
    return !DescribeHwidFormatError(error).empty();
}

}  // namespace quorvel

// Checking bytes that claim to be a hardware identifier, for servers that
// receive them: the six fields of a well-formed identifier, or where and why
// it is not one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "identifier/Identifier.h"

namespace quorvel {

struct HwidFormatError {
    enum class Reason { WrongLength, WrongTag, MissingSeparator, NonDigit };
    Reason reason;
    // The first offending byte. For WrongLength, where the identifier's
    // 128 bytes end early or where the extra bytes begin.
    std::size_t offset;
    // The field (1 to 6) the offset falls in or is the separator before;
    // 0 for the tag and for WrongLength.
    std::size_t field;
    std::size_t length;  // the input's length
};

std::string DescribeHwidFormatError(const HwidFormatError& error);

using ParsedHwid = std::variant<ComponentFields, HwidFormatError>;

// Reads any bytes, of any length, and never reads past them.
ParsedHwid ParseHwid(std::string_view bytes) noexcept;

}  // namespace quorvel

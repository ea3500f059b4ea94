/*
 * Splits an identifier's bytes into its six digit fields, or reports the first byte that breaks
 * the format. One pass checks and a second copies, so the copy runs only once the length is known
 * to be exactly HwidLength and the whole layout holds. The text for an error is built separately,
 * from the numbers stored in the error, so the input need not be kept for it.
 */
#include "identifier/HwidParser.h"

#include "identifier/ComponentTable.h"

namespace quorvel {
namespace {

constexpr std::size_t FieldStride = FieldWidth + 1;  // a field and the "-" after it

}  // namespace

ParsedHwid ParseHwid(std::string_view bytes) noexcept {
    const std::size_t length = bytes.size();
    const std::size_t checked = length < HwidLength ? length : HwidLength;

    // Byte by byte, so that the first offending offset is named whatever the
    // length; a wrong length is only reported when what is there is sound.
    for (std::size_t offset = 0; offset < checked; ++offset) {
        const char byte = bytes[offset];
        if (offset < HwidTag.size()) {
            if (byte != HwidTag[offset]) {
                return HwidFormatError{HwidFormatError::Reason::WrongTag, offset, 0, length};
            }
            continue;
        }
        // Each stride is 20 digits and the separator after them. Offset 23 gives position 20:
        // field 1 with remainder 20, so a separator is due and its absence is charged to field 2.
        // No separator is looked for after field 6, because checking ends at offset 127.
        const std::size_t position = offset - HwidTag.size();
        const std::size_t field = position / FieldStride + 1;
        if (position % FieldStride == FieldWidth) {
            if (byte != FieldSeparator) {
                return HwidFormatError{HwidFormatError::Reason::MissingSeparator, offset, field + 1, length};
            }
        } else if (byte < '0' || byte > '9') {
            return HwidFormatError{HwidFormatError::Reason::NonDigit, offset, field, length};
        }
    }
    // Empty input skips the loop and ends here with offset 0; 130 bytes, the first 128 sound, give
    // offset 128.
    if (length != HwidLength) {
        return HwidFormatError{HwidFormatError::Reason::WrongLength, checked, 0, length};
    }

    ComponentFields fields;
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        const std::size_t start = HwidTag.size() + i * FieldStride;
        for (std::size_t j = 0; j < FieldWidth; ++j) {
            fields[i][j] = bytes[start + j];
        }
    }
    return fields;
}

std::string DescribeHwidFormatError(const HwidFormatError& error) {
    const std::string at = " at offset " + std::to_string(error.offset);
    switch (error.reason) {
    case HwidFormatError::Reason::WrongLength:
        return "wrong length: " + std::to_string(error.length) + " bytes, not " + std::to_string(HwidLength) +
               (error.length < HwidLength ? " (it ends" : " (extra bytes begin") + at + ")";
    case HwidFormatError::Reason::WrongTag:
        return "the tag is not \"" + std::string(HwidTag) + "\"" + at;
    case HwidFormatError::Reason::MissingSeparator:
        return "missing \"" + std::string(1, FieldSeparator) + "\" before field " + std::to_string(error.field) + at;
    case HwidFormatError::Reason::NonDigit:
        // A NonDigit's field counts from 1, ComponentName's index from 0.
        return "a non-digit in field " + std::to_string(error.field) + " (" +
               std::string(ComponentName(error.field - 1)) + ")" + at;
    }
    return "malformed" + at;
}

}  // namespace quorvel

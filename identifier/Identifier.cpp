/*
 * Turns component texts into the identifier: each is hashed to 64 bits, written in decimal into a
 * fixed-width field, and joined behind the tag. Matching compares these fields with stored ones,
 * so changing any step makes earlier identifiers stop matching.
 */
#include "identifier/Identifier.h"

#include <charconv>
#include <cstring>

namespace quorvel {
namespace {

constexpr std::uint64_t FnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr std::uint64_t FnvPrime = 0x100000001B3ull;

constexpr std::string_view HwidTag = "WIN";
constexpr char FieldSeparator = '-';

// 3 + 6 * 20 + 5 = 128. ComposeHwid copies without bounds checks and leaves its array
// uninitialised, so this equality keeps it in range and every byte set.
static_assert(HwidTag.size() + ComponentCount * FieldWidth + (ComponentCount - 1) == HwidLength,
              "six fields behind the tag fill the identifier exactly");
static_assert(EmptyTextField.size() == FieldWidth);

}  // namespace

std::uint64_t DigestComponentText(std::string_view text) noexcept {
    std::uint64_t digest = FnvOffsetBasis;
    for (const char byte : text) {
        // Where char is signed, 0xFF would otherwise widen to -1 and flip the upper 56 bits too.
        digest ^= static_cast<unsigned char>(byte);
        digest *= FnvPrime;
    }
    return digest;
}

ComponentField MakeFieldFromDigest(std::uint64_t digest) noexcept {
    ComponentField field;
    field.fill('0');
    // A 64-bit value has at most 20 decimal digits, so this cannot run out
    // of room; the digits stay on the left and the "0"s fill the rest.
    std::to_chars(field.data(), field.data() + field.size(), digest);
    return field;
}

ComponentField MakeComponentField(std::string_view text) noexcept {
    return MakeFieldFromDigest(DigestComponentText(text));
}

Hwid ComposeHwid(const ComponentFields& fields) noexcept {
    Hwid hwid;
    char* out = hwid.data();
    std::memcpy(out, HwidTag.data(), HwidTag.size());
    out += HwidTag.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            *out++ = FieldSeparator;
        }
        std::memcpy(out, fields[i].data(), FieldWidth);
        out += FieldWidth;
    }
    return hwid;
}

}  // namespace quorvel

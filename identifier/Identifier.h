// The hardware identifier's format: one 20-digit field per component, six
// fields behind the tag "WIN", 128 bytes in all. Pure computation, no
// platform calls, so it builds and runs anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t HwidLength = 128;
inline constexpr std::size_t FieldWidth = 20;
inline constexpr std::size_t ComponentCount = 6;
// What an identifier begins with, and what stands between its fields.
inline constexpr std::string_view HwidTag = "WIN";
inline constexpr char FieldSeparator = '-';

// The narrow text of one hardware property: bytes in the system's ANSI code
// page, any length, NUL and every other byte value allowed, no terminator.
using ComponentText = std::string;

// Exactly FieldWidth ASCII decimal digits. No terminator.
using ComponentField = std::array<char, FieldWidth>;

// Exactly HwidLength bytes: "WIN" and the six fields joined by "-".
// No terminator.
using Hwid = std::array<char, HwidLength>;

using ComponentFields = std::array<ComponentField, ComponentCount>;

inline constexpr std::uint64_t FnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t FnvPrime = 0x100000001B3ull;

// 64-bit FNV-1a of the text's bytes, each taken as 0 to 255.
constexpr std::uint64_t DigestComponentText(std::string_view text) noexcept {
    std::uint64_t digest = FnvOffsetBasis;
    for (const char byte : text) {
        digest ^= static_cast<unsigned char>(byte);
        digest *= FnvPrime;
    }
    return digest;
}

// The digest in decimal, extended on the right with "0" to FieldWidth
// characters (not left-padded): 255 becomes "255" and seventeen "0".
constexpr ComponentField MakeFieldFromDigest(std::uint64_t digest) noexcept {
    // A 64-bit value has at most 20 decimal digits, so the field always has
    // room: the digits are written from its end, then moved to its start,
    // and the "0"s fill the rest.
    ComponentField field{};
    std::size_t start = FieldWidth;
    do {
        field[--start] = static_cast<char>('0' + digest % 10);
        digest /= 10;
    } while (digest != 0 && start > 0);
    const std::size_t digits = FieldWidth - start;
    for (std::size_t i = 0; i < digits; ++i) {
        field[i] = field[start + i];
    }
    for (std::size_t i = digits; i < FieldWidth; ++i) {
        field[i] = '0';
    }
    return field;
}

// MakeFieldFromDigest(DigestComponentText(text)); a constant where text is.
constexpr ComponentField MakeComponentField(std::string_view text) noexcept {
    return MakeFieldFromDigest(DigestComponentText(text));
}

// "WIN", then the fields in order with "-" between them.
Hwid ComposeHwid(const ComponentFields& fields) noexcept;

// The field of empty text: the FNV-1a offset basis, which has exactly
// twenty digits.
inline constexpr std::string_view EmptyTextField = "14695981039346656037";

}  // namespace quorvel

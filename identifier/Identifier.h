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

// The narrow text of one hardware property: bytes in the system's ANSI code
// page, any length, NUL and every other byte value allowed, no terminator.
using ComponentText = std::string;

// Exactly FieldWidth ASCII decimal digits. No terminator.
using ComponentField = std::array<char, FieldWidth>;

// Exactly HwidLength bytes: "WIN" and the six fields joined by "-".
// No terminator.
using Hwid = std::array<char, HwidLength>;

using ComponentFields = std::array<ComponentField, ComponentCount>;

// 64-bit FNV-1a of the text's bytes, each taken as 0 to 255.
std::uint64_t DigestComponentText(std::string_view text) noexcept;

// The digest in decimal, extended on the right with "0" to FieldWidth
// characters (not left-padded): 255 becomes "255" and seventeen "0".
ComponentField MakeFieldFromDigest(std::uint64_t digest) noexcept;

// MakeFieldFromDigest(DigestComponentText(text)).
ComponentField MakeComponentField(std::string_view text) noexcept;

// "WIN", then the fields in order with "-" between them.
Hwid ComposeHwid(const ComponentFields& fields) noexcept;

// The field of empty text: the FNV-1a offset basis, which has exactly
// twenty digits.
inline constexpr std::string_view EmptyTextField = "14695981039346656037";

}  // namespace quorvel

// The common values as text: what "hwid common" prints, what
// "hwid compare --common FILE" and the WebAssembly module read. One value a
// line, "COMPONENT FIELD LICENCES":
//
//   # values stored for at least 20 licences
//   disk 11457950149731824137 412
//   baseboard 36270926716446474370 57
//
// COMPONENT is a component's key but the processor's (baseboard, disk, os,
// memory, network), FIELD its 20 digits, LICENCES a whole number from 1 on.
// Spaces or tabs between them; blank lines, lines that begin with "#", a
// UTF-8 byte-order mark and CR before LF are allowed. Anything else, or a
// value listed twice, refuses the whole text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "rules/HwidMatch.h"

namespace quorvel::rules {

// More text than this is refused unread: a list that long is not a list
// of stock values.
inline constexpr std::size_t CommonValuesTextLimit = 16 * 1024 * 1024;

// The values, or nullopt and why in error ("line 3: ...").
std::optional<CommonValues> ParseCommonValues(std::string_view text, std::string& error);

// The row of a component's key, or ComponentCount for none.
std::size_t FindComponentRow(std::string_view key);

// One line a value, in the values' order, after the comment line (none
// when empty).
std::string CommonValuesText(const CommonValues& values, std::string_view comment);

}  // namespace quorvel::rules

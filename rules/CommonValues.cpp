/*
 * Reads and writes the line-based list of common values. The reader cuts the text into lines,
 * skips blank and comment lines, and hands the rest to ParseLine, which splits a line into words,
 * checks them from left to right and adds the value to the shared CommonValues. The first refusal
 * ends the whole read, and the line number is put before its message on the way out, so no partial
 * list is returned.
 */
#include "rules/CommonValues.h"

#include "identifier/ComponentTable.h"

namespace quorvel::rules {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next word of line from at, or empty text at its end.
std::string_view NextWord(std::string_view line, std::size_t& at) {
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) {
        ++at;
    }
    return line.substr(start, at - start);
}

// Empty text fails as well, so a word missing from the line is refused like a malformed one.
bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

// Keeps a message short and on one line whatever the input holds: at most 40 characters, with
// "..." when more were cut. Bytes from 0x80 up become "?" whether char is signed or not, since as
// negative values they fail the first comparison.
std::string Quoted(std::string_view text) {
    constexpr std::size_t Shown = 40;
    std::string quoted = "\"";
    for (const char c : text.substr(0, Shown)) {
        if (c >= 0x20 && c <= 0x7E) {
            quoted += c;
        } else {
            quoted += '?';
        }
    }
    return quoted + (text.size() > Shown ? "...\"" : "\"");
}

// The keys a line may begin with, for the error message; the processor is left out because
// ParseLine refuses it.
std::string ComponentKeys() {
    std::string keys;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        if (row != ProcessorRow()) {
            keys += (keys.empty() ? "" : ", ") + std::string(ComponentTable[row].key);
        }
    }
    return keys;
}

// One value's line, into values; false and why in error.
bool ParseLine(std::string_view line, CommonValues& values, std::string& error) {
    std::size_t at = 0;
    const std::string_view key = NextWord(line, at);
    const std::string_view field = NextWord(line, at);
    const std::string_view licences = NextWord(line, at);
    const std::string_view more = NextWord(line, at);
    const std::size_t row = FindComponentRow(key);
    // Tested before the unknown key, so that a processor line gets its own reason.
    if (row == ProcessorRow()) {
        error = "the processor name is never a common value: it is shared by design and never decides alone";
        return false;
    }
    if (row == ComponentCount) {
        error = Quoted(key) + " is not a component (" + ComponentKeys() + ")";
        return false;
    }
    if (field.size() != FieldWidth || !AllDigits(field)) {
        error = Quoted(field) + " is not a field: " + std::to_string(FieldWidth) + " digits";
        return false;
    }
    // At most 9 digits: the count fits a std::size_t of 32 bits.
    std::size_t count = 0;
    // A word over 9 characters is replaced by empty text and leaves count at 0. A non-digit counts
    // as 0 here, so "12x" gives 120, and AllDigits below is what refuses it.
    for (const char c : licences.size() <= 9 ? licences : std::string_view()) {
        count = count * 10 + static_cast<std::size_t>(c >= '0' && c <= '9' ? c - '0' : 0);
    }
    if (!AllDigits(licences) || licences.size() > 9 || count == 0) {
        error = Quoted(licences) + " is not a number of licences: a whole number from 1 to 999999999";
        return false;
    }
    if (!more.empty()) {
        error = "more than COMPONENT FIELD LICENCES: " + Quoted(more);
        return false;
    }
    ComponentField digits{};
    for (std::size_t i = 0; i < FieldWidth; ++i) {
        digits[i] = field[i];
    }
    // The row, the digits and a count above 0 are already checked, so a refusal by Add is reported
    // as a duplicate.
    if (!values.Add(row, digits, count)) {
        error = std::string(key) + " " + std::string(field) + " is listed twice";
        return false;
    }
    return true;
}

}  // namespace

std::size_t FindComponentRow(std::string_view key) {
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        if (ComponentTable[row].key == key) {
            return row;
        }
    }
    return ComponentCount;
}

std::optional<CommonValues> ParseCommonValues(std::string_view text, std::string& error) {
    if (text.size() > CommonValuesTextLimit) {
        error = "more than " + std::to_string(CommonValuesTextLimit) + " bytes";
        return std::nullopt;
    }
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
        text.remove_prefix(ByteOrderMark.size());
    }
    CommonValues values;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final LF, end is npos and end + 1 would wrap to 0: nothing would be removed
        // and the loop would not finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t at = 0;
        while (at < line.size() && IsBlank(line[at])) {
            ++at;
        }
        if (at == line.size() || line[at] == '#') {
            continue;
        }
        // Only lines that hold a value get this far, so a comment may contain these bytes. One CR
        // before the LF is already gone; a second one is refused.
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
            error = "line " + std::to_string(number) + ": a NUL or CR inside the line";
            return std::nullopt;
        }
        if (!ParseLine(line, values, error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return std::nullopt;
        }
    }
    return values;
}

// The output can be read back by ParseCommonValues. The comment must be a single line, since "# "
// is put only before its start.
std::string CommonValuesText(const CommonValues& values, std::string_view comment) {
    std::string text;
    if (!comment.empty()) {
        text += "# " + std::string(comment) + "\n";
    }
    for (const CommonValue& value : values.Values()) {
        text += std::string(ComponentTable[value.row].key) + " " + std::string(value.field.data(), value.field.size()) + " " +
                std::to_string(value.licences) + "\n";
    }
    return text;
}

}  // namespace quorvel::rules

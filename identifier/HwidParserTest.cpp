/*
 * Tests the parser on identifiers made by ComposeHwid, so the two are held to one layout.
 * Malformed inputs are short literals or the valid sample with bytes changed, cut off or added.
 * Each is checked for reason, offset, field and length, and a last test fixes the wording of the
 * descriptions.
 */
#include "identifier/HwidParser.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using Reason = HwidFormatError::Reason;

// Six different texts, so that fields returned in the wrong order would not compare equal.
ComponentFields SampleFields() {
    const char* const texts[ComponentCount] = {"board", "disk", "cpu", "os", "memory", "mac"};
    ComponentFields fields;
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        fields[i] = MakeComponentField(texts[i]);
    }
    return fields;
}

std::string SampleHwid() {
    const Hwid hwid = ComposeHwid(SampleFields());
    return {hwid.begin(), hwid.end()};
}

// Overwrites one byte and keeps the length at 128, so the changed byte is the only fault. The
// offset must be below 128.
std::string With(std::size_t offset, char byte) {
    std::string hwid = SampleHwid();
    hwid[offset] = byte;
    return hwid;
}

TEST(ParseHwid, GivesTheSixFieldsOfAWellFormedIdentifier) {
    const ParsedHwid parsed = ParseHwid(SampleHwid());
    ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsed));
    EXPECT_EQ(std::get<ComponentFields>(parsed), SampleFields());

    // Empty texts are not an error to the parser: their digest is twenty digits like other fields.
    ComponentFields empty;
    empty.fill(MakeComponentField(""));
    const Hwid hwid = ComposeHwid(empty);
    EXPECT_TRUE(std::holds_alternative<ComponentFields>(ParseHwid({hwid.data(), hwid.size()})));
}

TEST(ParseHwid, NamesTheFirstOffendingOffset) {
    struct Case {
        const char* name;
        std::string input;
        Reason reason;
        std::size_t offset;
        std::size_t field;
    };
    const std::string valid = SampleHwid();
    std::string moved = valid;
    // Offset 22 is the last digit of field 1 and 23 its separator. After the swap the "-" stands
    // where a digit is due, so the scan stops at 22 and never reaches the digit at 23.
    std::swap(moved[22], moved[23]);  // "-" one place early
    const Case cases[] = {
        {"0 bytes", "", Reason::WrongLength, 0, 0},
        {"127 bytes", valid.substr(0, 127), Reason::WrongLength, 127, 0},
        {"129 bytes", valid + "0", Reason::WrongLength, 128, 0},
        {"the tag alone", "WIN", Reason::WrongLength, 3, 0},
        {"a short input's bad tag comes first", "WIX", Reason::WrongTag, 2, 0},
        {"lower-case tag", "win" + valid.substr(3), Reason::WrongTag, 0, 0},
        {"tag WIM", With(2, 'M'), Reason::WrongTag, 2, 0},
        {"separator moved", moved, Reason::NonDigit, 22, 1},
        {"separator replaced by a digit", With(44, '7'), Reason::MissingSeparator, 44, 3},
        {"last separator missing", With(107, ' '), Reason::MissingSeparator, 107, 6},
        {"letter at the start of field 1", With(3, 'A'), Reason::NonDigit, 3, 1},
        {"letter at the end of field 2", With(43, 'z'), Reason::NonDigit, 43, 2},
        {"letter in field 3", With(50, 'x'), Reason::NonDigit, 50, 3},
        {"letter in field 4", With(66, 'F'), Reason::NonDigit, 66, 4},
        {"letter in field 5", With(100, 'e'), Reason::NonDigit, 100, 5},
        {"letter at the very end", With(127, 'Z'), Reason::NonDigit, 127, 6},
        {"NUL in a field", With(30, '\0'), Reason::NonDigit, 30, 2},
        {"byte 0xFF in a field", With(60, '\xFF'), Reason::NonDigit, 60, 3},
        {"a bad byte comes before a wrong length", With(5, '-') + "extra", Reason::NonDigit, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedHwid parsed = ParseHwid(c.input);
        // The std::get below would throw on a parsed identifier, so this has to be an ASSERT; it
        // ends the whole test, and later cases do not run.
        ASSERT_TRUE(std::holds_alternative<HwidFormatError>(parsed));
        const HwidFormatError& error = std::get<HwidFormatError>(parsed);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(error.field, c.field);
        EXPECT_EQ(error.length, c.input.size());
    }
}

TEST(ParseHwid, DescribesTheFault) {
    // Only for malformed input: std::get throws if the text parses.
    const auto describe = [](const std::string& input) {
        return DescribeHwidFormatError(std::get<HwidFormatError>(ParseHwid(input)));
    };
    EXPECT_EQ(describe(SampleHwid().substr(0, 127)), "wrong length: 127 bytes, not 128 (it ends at offset 127)");
    EXPECT_EQ(describe(SampleHwid() + "\n"), "wrong length: 129 bytes, not 128 (extra bytes begin at offset 128)");
    EXPECT_EQ(describe("WIM"), "the tag is not \"WIN\" at offset 2");
    // 65 - 3 = 62 and 62 % 21 = 20, a separator; 62 / 21 + 1 = 3 is the field before it, so field
    // 4 is named.
    EXPECT_EQ(describe(With(65, '0')), "missing \"-\" before field 4 at offset 65");
    EXPECT_EQ(describe(With(120, 'q')), "a non-digit in field 6 (network adapter MAC address) at offset 120");
}

}  // namespace
}  // namespace quorvel

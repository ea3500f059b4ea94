/*
 * Tests the text form of the common values in both directions, then how the values they hold
 * affect the classing of a field. The writer's output is fed back to the reader, and the reader's
 * tolerance and its refusals are each driven by a table of texts. The refusals are compared with
 * the whole message, so a change of wording in the parser has to be made here too. The last tests
 * bypass the text and fill CommonValues directly.
 */
#include "rules/CommonValues.h"

#include <gtest/gtest.h>

#include <string>

#include "identifier/ComponentTable.h"

namespace quorvel::rules {
namespace {

// Needs at least FieldWidth characters, since it reads that many without looking at the size.
ComponentField FieldOf(std::string_view digits) {
    ComponentField field{};
    for (std::size_t i = 0; i < FieldWidth; ++i) {
        field[i] = digits[i];
    }
    return field;
}

constexpr std::string_view Disk = "28940364685745568260";
constexpr std::string_view Board = "12927112716322526682";

TEST(CommonValues, ReadsWhatHwidCommonWrites) {
    CommonValues values;
    // Added in the order 4, 1, 0 but expected in row order, so the text does not depend on the
    // order of adding. The same digits under rows 0 and 4 are two values, not a duplicate.
    ASSERT_TRUE(values.Add(4, FieldOf(Board), 7));
    ASSERT_TRUE(values.Add(1, FieldOf(Disk), 412));
    ASSERT_TRUE(values.Add(0, FieldOf(Board), 57));
    const std::string text = CommonValuesText(values, "values stored for at least 20 licences");
    EXPECT_EQ(text, "# values stored for at least 20 licences\n"
                    "baseboard 12927112716322526682 57\n"
                    "disk 28940364685745568260 412\n"
                    "memory 12927112716322526682 7\n");
    std::string error;
    const std::optional<CommonValues> read = ParseCommonValues(text, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->Licences(1, FieldOf(Disk)), 412u);
    EXPECT_EQ(read->Licences(4, FieldOf(Board)), 7u);
    // These digits are listed for rows 0 and 4 only; a count belongs to a row and a field
    // together.
    EXPECT_EQ(read->Licences(1, FieldOf(Board)), 0u);
    // An empty comment writes no "#" line, so the rest of the text must match from its second line
    // on.
    EXPECT_EQ(CommonValuesText(*read, ""), text.substr(text.find('\n') + 1));
}

TEST(CommonValues, AcceptsWhatEditorsAndDatabasesWrite) {
    // In turn: no text at all, only blank and comment lines, a byte-order mark with CR LF, tabs
    // and surplus spaces, and a last line without LF.
    const std::string texts[] = {
        "",
        "\n\n# nothing\n",
        "\xEF\xBB\xBF" "disk 28940364685745568260 3\r\n",
        "  disk\t28940364685745568260   3  \n",
        "disk 28940364685745568260 3",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string error;
        const std::optional<CommonValues> values = ParseCommonValues(text, error);
        ASSERT_TRUE(values) << error;
        // The texts without "disk" hold no value, yet they are accepted as an empty list rather
        // than refused.
        EXPECT_EQ(values->Values().size(), text.find("disk") == std::string::npos ? 0u : 1u);
    }
}

TEST(CommonValues, RefusesMalformedTextNamingTheLine) {
    // The NUL case passes its length because a std::string made from the bare literal would end at
    // the NUL and be a valid line. The 29 bytes are the 27 visible ones, the written NUL and the
    // literal's own terminator. The "cpu" case shows that comment lines count towards the line
    // number.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"disk 28940364685745568260", "line 1: \"\" is not a number of licences: a whole number from 1 to 999999999"},
        {"# a comment\ncpu 28940364685745568260 3", "line 2: \"cpu\" is not a component (baseboard, disk, os, memory, network)"},
        {"processor 28940364685745568260 3",
         "line 1: the processor name is never a common value: it is shared by design and never decides alone"},
        {"disk 2894036468574556826 3", "line 1: \"2894036468574556826\" is not a field: 20 digits"},
        {"disk 2894036468574556826x 3", "line 1: \"2894036468574556826x\" is not a field: 20 digits"},
        {"disk 28940364685745568260 0", "line 1: \"0\" is not a number of licences: a whole number from 1 to 999999999"},
        {"disk 28940364685745568260 1000000000",
         "line 1: \"1000000000\" is not a number of licences: a whole number from 1 to 999999999"},
        {"disk 28940364685745568260 -3", "line 1: \"-3\" is not a number of licences: a whole number from 1 to 999999999"},
        {"disk 28940364685745568260 3 extra", "line 1: more than COMPONENT FIELD LICENCES: \"extra\""},
        {"disk 28940364685745568260 3\ndisk 28940364685745568260 4", "line 2: disk 28940364685745568260 is listed twice"},
        {std::string("disk 28940364685745568260 3\0", 29), "line 1: a NUL or CR inside the line"},
        {"{\"component\": \"disk\"}", "line 1: \"{\"component\":\" is not a component (baseboard, disk, os, memory, network)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseCommonValues(c.text, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(CommonValues, NeverHoldsTheProcessorOrANoughtCount) {
    CommonValues values;
    // Add is called without the parser here, so the refusals must come from Add itself.
    // ComponentCount is what FindComponentRow returns for an unknown key, so such a result is
    // refused as a row.
    EXPECT_FALSE(values.Add(FindComponentRow("processor"), FieldOf(Disk), 5));
    EXPECT_FALSE(values.Add(ComponentCount, FieldOf(Disk), 5));
    EXPECT_FALSE(values.Add(1, FieldOf(Disk), 0));
    EXPECT_TRUE(values.Empty());
}

// A common value counts no more than a placeholder; a placeholder stays
// one when a base lists it too.
TEST(ClassifyField, CommonValuesFromTheBase) {
    CommonValues values;
    const ComponentField wineDisk = MakeComponentField("WINEHDISK");
    ASSERT_TRUE(values.Add(1, FieldOf(Disk), 31));
    ASSERT_TRUE(values.Add(1, wineDisk, 900));
    EXPECT_EQ(ClassifyField(1, FieldOf(Disk), values.View()).status, FieldStatus::Common);
    EXPECT_EQ(ClassifyField(1, FieldOf(Disk), values.View()).licences, 31u);
    // Listed for the disk row only, so the same digits in row 0 still distinguish.
    EXPECT_EQ(ClassifyField(0, FieldOf(Disk), values.View()).status, FieldStatus::Distinguishing);
    // With an empty view the field is no longer common: that status comes from the list alone.
    EXPECT_EQ(ClassifyField(1, FieldOf(Disk), {}).status, FieldStatus::Distinguishing);
    EXPECT_EQ(ClassifyField(1, wineDisk, values.View()).status, FieldStatus::Placeholder);
    // The field of empty text is not in the list and has a status of its own, apart from
    // Placeholder.
    EXPECT_EQ(ClassifyField(1, FieldOf(EmptyTextField), values.View()).status, FieldStatus::NotReported);
}

}  // namespace
}  // namespace quorvel::rules

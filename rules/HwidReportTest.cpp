/*
 * Checks the report functions in two ways: against the shared test vectors, and against hand-built
 * cases for the fault data, the range of --min-matching and the printed text. A vector's command
 * picks the report function, and the resulting fault, message and JSON are compared with what the
 * vector expects. Faults are compared as data and as text, so a message that no longer agrees with
 * its IdentifierFault fails here. The tests share no state and can run in any order.
 */
#include "rules/HwidReport.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/HwidVectors.h"

namespace quorvel::rules {
namespace {

using testsupport::HwidVector;

// Turns a fault into the word the vectors use in errorType. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a fault is added.
const char* FaultType(Report::Fault fault) {
    switch (fault) {
    case Report::Fault::MalformedIdentifier:
        return "Error";
    case Report::Fault::MinMatchingOutOfRange:
        return "RangeError";
    case Report::Fault::CommonValuesMalformed:
        return "CommonValues";
    case Report::Fault::None:
        break;
    }
    return "none";
}

// Whatever is neither check nor compare is asked as explain, so the caller has to rule out unknown
// commands first.
Report Ask(const HwidVector& vector) {
    if (vector.command == "check") {
        return CheckReport(vector.identifier);
    }
    if (vector.command == "compare") {
        return CompareReport(vector.stored, vector.reported, vector.minMatching, vector.countPlaceholders,
                             vector.commonValues);
    }
    return ExplainReport(vector.identifier, vector.commonValues);
}

TEST(HwidReport, AnswersEverySharedVector) {
    std::string error;
    const std::vector<HwidVector> vectors = testsupport::LoadHwidVectors(error);
    // Without this stop an unreadable vector source would give zero rounds of the loop and a
    // passing test.
    ASSERT_FALSE(vectors.empty()) << error;
    for (const HwidVector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        // Keeps a misspelt command from reaching Ask, where it would be answered as explain.
        ASSERT_TRUE(vector.command == "check" || vector.command == "compare" || vector.command == "explain")
            << vector.command;
        const Report report = Ask(vector);
        if (vector.answers) {
            // The std::string makes this a comparison of text; two const char* would be compared
            // by address.
            EXPECT_EQ(FaultType(report.fault), std::string("none")) << report.error;
            // Ordered: the same keys in the same order as the tool prints.
            EXPECT_EQ(report.json, vector.expect) << DumpJson(report.json);
        } else {
            EXPECT_EQ(FaultType(report.fault), vector.errorType);
            EXPECT_EQ(report.error, vector.errorMessage);
            // The other faults concern no identifier, so there is no argument or offset to compare
            // for them.
            if (report.fault == Report::Fault::MalformedIdentifier) {
                EXPECT_EQ(std::string(report.identifier.argument), vector.errorArgument);
                EXPECT_EQ(report.identifier.offset, vector.errorOffset);
                // The message is the one written from the fault's data.
                EXPECT_EQ(DescribeIdentifierFault(report.identifier), vector.errorMessage);
            }
            // A fault must leave the report's JSON as it was default-constructed, which is null
            // and not an empty object.
            EXPECT_TRUE(report.json.is_null());
        }
    }
}

TEST(HwidReport, GivesTheMalformedIdentifiersFaultAsData) {
    // All six fields come from the same text, since these cases depend on the layout and not on
    // the digits.
    const Hwid hwid = ComposeHwid([] {
        ComponentFields fields;
        fields.fill(MakeComponentField("serial"));
        return fields;
    }());
    const std::string valid(hwid.begin(), hwid.end());
    using Reason = HwidFormatError::Reason;
    // The report is computed while the array is initialised, so all calls have been made before
    // the loop starts; fault holds the expected data in the member order of IdentifierFault.
    struct Case {
        const char* name;
        Report report;
        IdentifierFault fault;
    };
    // Offsets follow from the layout: the tag takes bytes 0 to 2, field 1 bytes 3 to 22, the
    // separator before field 2 is byte 23 and field 2 takes 24 to 43, so byte 30 lies in field 2.
    // Six fields of 20, five separators and the tag make 128. Replacing byte 3 by a three-byte
    // character gives 3 + 3 + 124 = 130. "WIX" is short as well, yet its wrong byte at 2 is
    // reported rather than its length.
    const Case cases[] = {
        {"stored too short: no character", CompareReport(valid.substr(0, 100), valid, "6", false),
         {StoredArgument, Reason::WrongLength, 100, 0, 100, NoCharacter}},
        {"reported with a letter", CompareReport(valid, valid.substr(0, 30) + "x" + valid.substr(31), "6", false),
         {ReportedArgument, Reason::NonDigit, 30, 2, 128, 'x'}},
        {"both malformed: the stored one is named", CompareReport("WIX", "", "6", false),
         {StoredArgument, Reason::WrongTag, 2, 0, 3, 'X'}},
        {"explain of a separator replaced by a space", ExplainReport(valid.substr(0, 23) + " " + valid.substr(24)),
         {IdArgument, Reason::MissingSeparator, 23, 2, 128, ' '}},
        {"a character outside ASCII, decoded from UTF-8", ExplainReport("WIN\xE2\x80\xAE" + valid.substr(4)),
         {IdArgument, Reason::NonDigit, 3, 1, 130, 0x202E}},
        {"a four-byte character", ExplainReport("WIN\xF0\x9F\x98\x80"), {IdArgument, Reason::NonDigit, 3, 1, 7, 0x1F600}},
        {"bytes that are not UTF-8", ExplainReport("WIN\xFF" + valid.substr(4)),
         {IdArgument, Reason::NonDigit, 3, 1, 128, 0xFFFD}},
        {"a sequence cut short", ExplainReport("WIN\xE2\x80"), {IdArgument, Reason::NonDigit, 3, 1, 5, 0xFFFD}},
        {"an encoded surrogate", ExplainReport("WIN\xED\xA0\x80"), {IdArgument, Reason::NonDigit, 3, 1, 6, 0xFFFD}},
        {"extra bytes", ExplainReport(valid + "\n"), {IdArgument, Reason::WrongLength, 128, 0, 129, '\n'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.report.fault, Report::Fault::MalformedIdentifier);
        const IdentifierFault& got = c.report.identifier;
        // Compared as views because argument is a plain pointer, and equal text need not share an
        // address.
        EXPECT_EQ(std::string_view(got.argument), std::string_view(c.fault.argument));
        EXPECT_EQ(got.kind, c.fault.kind);
        EXPECT_EQ(got.offset, c.fault.offset);
        EXPECT_EQ(got.field, c.fault.field);
        EXPECT_EQ(got.length, c.fault.length);
        EXPECT_EQ(got.character, c.fault.character);
        EXPECT_EQ(c.report.error, DescribeIdentifierFault(got));
        // rfind with position 0 can match at the very start alone, so a result of 0 means the
        // message begins with this prefix.
        EXPECT_EQ(c.report.error.rfind(std::string(c.fault.argument) + " is not a hardware identifier: ", 0), 0u)
            << c.report.error;
    }
    // check answers; the fault is beside its object.
    const Report checked = CheckReport(valid + "\n");
    EXPECT_EQ(checked.fault, Report::Fault::None);
    // The valid identifier fills bytes 0 to 127, so the added line end is the byte at 128.
    EXPECT_EQ(checked.identifier.offset, 128u);
    EXPECT_EQ(std::string_view(checked.identifier.argument), "ID");
    EXPECT_EQ(checked.json["valid"], false);
}

TEST(HwidReport, MinMatchingIsOneDigitFromOneToSix) {
    for (const char* text : {"1", "2", "3", "4", "5", "6"}) {
        EXPECT_TRUE(ParseMinMatching(text).has_value()) << text;
    }
    // Several of these would pass a lenient number parser, such as "+1", " 1", "06" and "1e0"; the
    // rule is a single digit and nothing around it.
    for (const char* text : {"", "0", "7", "06", "+1", "-1", " 1", "1 ", "1.0", "4.5", "NaN", "Infinity", "1e0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseMinMatching(text).has_value());
        // Both identifiers are malformed too, so getting the range fault shows that minMatching is
        // judged before them.
        const Report report = CompareReport("", "", text, false);
        EXPECT_EQ(report.fault, Report::Fault::MinMatchingOutOfRange);
        EXPECT_EQ(report.error, std::string("--min-matching must be a whole number from 1 to 6, not \"") + text + "\"");
    }
}

TEST(HwidReport, DumpsAsTheToolPrints) {
    // Compared byte for byte, which fixes the key order, the indent and the final line end; a
    // valid answer carries no error key.
    EXPECT_EQ(DumpJson(CheckJson(true, "")), "{\n  \"schema\": 1,\n  \"valid\": true\n}\n");
    EXPECT_EQ(DumpJson(MalformedIdentifierJson("ID is not a hardware identifier: x", "ID", 3)),
              "{\n  \"schema\": 1,\n  \"error\": \"ID is not a hardware identifier: x\",\n  \"argument\": \"ID\",\n"
              "  \"offset\": 3\n}\n");
    // Bytes that are not UTF-8 are replaced, never a fault.
    Json json = Json::object();
    // 0xFF can't occur in UTF-8. The library's default dump throws on it, whereas here it must
    // come out as EF BF BD, the encoding of U+FFFD.
    json["text"] = std::string("a\xFF");
    EXPECT_EQ(DumpJson(json), "{\n  \"text\": \"a\xEF\xBF\xBD\"\n}\n");
}

}  // namespace
}  // namespace quorvel::rules

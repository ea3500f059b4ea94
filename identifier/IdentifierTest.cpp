/*
 * Fixes the identifier's format by literal values, from the digest through the field to the
 * composed text. The digest is checked first against published vectors, then the decimal form on
 * its own, then both together. The layout tests build on those fields and look at tag, separators,
 * order and printable bytes. A failure here means that identifiers already stored would no longer
 * compare equal.
 */
#include "identifier/Identifier.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {
namespace {

using namespace std::string_literals;

// The arrays have no terminator, so the string is built from their range and not from a pointer.
std::string AsString(const ComponentField& field) { return {field.begin(), field.end()}; }
std::string AsString(const Hwid& hwid) { return {hwid.begin(), hwid.end()}; }

// Vectors from the FNV reference test suite (FNV-1a, 64 bits).
TEST(DigestComponentText, MatchesReferenceVectors) {
    struct Case {
        std::string text;
        std::uint64_t digest;
    };
    // The s suffix keeps NUL bytes: "a\0"s is two bytes long, while a plain literal would end at
    // the NUL and repeat the case "a".
    const Case cases[] = {
        {""s, 0xcbf29ce484222325ull},
        {"a"s, 0xaf63dc4c8601ec8cull},
        {"foobar"s, 0x85944171f73967e8ull},
        {"\0"s, 0xaf63bd4c8601b7dfull},
        {"a\0"s, 0x089be207b544f1e4ull},
        {"foobar\0"s, 0x34531ca7168b8f38ull},
        {"\xff\x00\x00\x01"s, 0x6961196491cc682dull},
        {"\x01\x00\x00\xff"s, 0xad2bb1774799dfe9ull},
        {"chongo was here!\n"s, 0x46810940eff5f915ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(DigestComponentText(c.text), c.digest);
    }
}

TEST(MakeFieldFromDigest, ExtendsOnTheRightToTwentyDigits) {
    struct Case {
        std::uint64_t digest;
        std::string_view field;
    };
    // Padding on the right cannot be undone: 10^18, with 19 digits, gains one "0" and gives the
    // same field as 10^19.
    const Case cases[] = {
        {0, "00000000000000000000"},
        {255, "25500000000000000000"},
        {1000000000000000000ull, "10000000000000000000"},  // 19 digits
        {999999999999999999ull, "99999999999999999900"},   // 18 digits
        {10000000000000000000ull, "10000000000000000000"}, // 20 digits, as is
        {18446744073709551615ull, "18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(AsString(MakeFieldFromDigest(c.digest)), c.field);
    }
}

TEST(MakeComponentField, DigestsTheTextsBytes) {
    struct Case {
        std::string text;
        std::string_view field;
    };
    // The texts also appear among the digest vectors; here the expected value is the digest in
    // decimal, with one "0" added for 19 digits and two for 18.
    const Case cases[] = {
        {""s, "14695981039346656037"},
        {"a"s, "12638187200555641996"},
        {"foobar"s, "96253902613324369680"},  // 9625390261332436968: 19 digits
        {"a\0"s, "62033789642741808400"},     // 620337896427418084: 18 digits
        {"\xff\x00\x00\x01"s, "75933783664568832450"},
        {"\x01\x00\x00\xff"s, "12478262318420582377"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(AsString(MakeComponentField(c.text)), c.field);
    }
    // Ties the constant in the header, which is written out by hand, to what the code computes.
    EXPECT_EQ(AsString(MakeComponentField("")), EmptyTextField);
}

TEST(MakeComponentField, EveryByteCounts) {
    // Spaces, case and bytes above 0x7F are part of the text; a signed char
    // mixed in sign-extended would give other digests for the high bytes.
    const std::string base = "WINEHDISK";
    // The last variant needs the s suffix: adding a plain "\0" would append nothing and leave the
    // text equal to base.
    const std::string variants[] = {base + " ", " " + base, "winehdisk", base + "\xE9",
                                    base + "\x80", base + "\0"s};
    for (const std::string& other : variants) {
        SCOPED_TRACE(testing::PrintToString(other));
        EXPECT_NE(MakeComponentField(other), MakeComponentField(base));
    }
    // Two high bytes against each other, in case both were folded into one value.
    EXPECT_NE(MakeComponentField("\x80"), MakeComponentField("\xFF"));
}

TEST(ComposeHwid, SixEmptyTexts) {
    ComponentFields fields;
    fields.fill(MakeComponentField(""));
    EXPECT_EQ(AsString(ComposeHwid(fields)),
              "WIN14695981039346656037-14695981039346656037-14695981039346656037-"
              "14695981039346656037-14695981039346656037-14695981039346656037");
}

TEST(ComposeHwid, LaysOutTagSeparatorsAndFieldsInOrder) {
    const std::string texts[ComponentCount] = {"board", "disk", "cpu", "os", "memory", "mac"};
    ComponentFields fields;
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        fields[i] = MakeComponentField(texts[i]);
    }
    const std::string hwid = AsString(ComposeHwid(fields));

    // Must be an ASSERT: the substr and index calls below rely on the full length.
    ASSERT_EQ(hwid.size(), HwidLength);
    EXPECT_EQ(hwid.substr(0, 3), "WIN");
    // Field i starts at 3 + 21 * i. The offsets are written out so that a change to the width or
    // the tag shows up here.
    const std::size_t fieldOffsets[ComponentCount] = {3, 24, 45, 66, 87, 108};
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hwid.substr(fieldOffsets[i], FieldWidth), AsString(fields[i]));
        if (i != 0) {
            EXPECT_EQ(hwid[fieldOffsets[i] - 1], '-');
        }
    }
    for (std::size_t offset = 0; offset < hwid.size(); ++offset) {
        const unsigned char byte = static_cast<unsigned char>(hwid[offset]);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte) << " at " << offset;
    }
}

}  // namespace
}  // namespace quorvel

#include "rules/HwidMatch.h"

#include <gtest/gtest.h>

#include <string>

#include "identifier/ComponentTable.h"

namespace quorvel::rules {
namespace {

using Texts = std::array<std::string, ComponentCount>;

ComponentFields FieldsOf(const Texts& texts) {
    ComponentFields fields;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        fields[row] = MakeComponentField(texts[row]);
    }
    return fields;
}

// Two machines under Wine: everything but the processor and the MAC
// address is a placeholder or empty.
const Texts WineA = {"None", "WINEHDISK", "AMD EPYC 7B13", "12345-oem-0000001-54321", "", "02:42:ac:11:00:02"};
const Texts WineB = {"None", "WINEHDISK", "Intel(R) Xeon(R) 8375C", "12345-oem-0000001-54321", "", "02:42:ac:11:00:03"};
// A machine with six real values, and the same with a new network card.
const Texts Real = {"MB-1", "DISK-1", "AMD EPYC 7B13", "00330-80000-00000-AA111", "MEM-1", "66:77:88:99:aa:bb"};
const Texts RealNewNic = {"MB-1", "DISK-1", "AMD EPYC 7B13", "00330-80000-00000-AA111", "MEM-1", "02:00:00:00:00:01"};
const Texts Other = {"MB-2", "DISK-2", "Intel(R) Xeon(R) 8375C", "00330-80000-00000-BB222", "MEM-2", "66:77:88:99:aa:cc"};
// Real values only for the processor: nothing here tells machines apart.
const Texts OnlyProcessor = {"None", "WINEHDISK", "AMD EPYC 7B13", "12345-oem-0000001-54321", "", ""};
const Texts OnlyProcessorOtherDisk = {"None", "DISK-9", "AMD EPYC 7B13", "12345-oem-0000001-54321", "", ""};

Texts With(Texts texts, std::size_t row, std::string text) {
    texts[row] = std::move(text);
    return texts;
}

TEST(DecideHwidMatch, FollowsTheRules) {
    struct Case {
        int line;
        Texts stored;
        Texts reported;
        std::size_t minMatching;
        bool countPlaceholders;
        bool match;
        std::size_t matching;
        std::size_t counted;
        std::size_t required;
        bool cannotTellApart;
    };
    const Case cases[] = {
        // Identical identifiers always match, whatever is asked.
        {__LINE__, Real, Real, 6, false, true, 6, 6, 6, false},
        {__LINE__, WineA, WineA, 6, false, true, 2, 2, 2, false},
        {__LINE__, OnlyProcessor, OnlyProcessor, 1, false, true, 1, 1, 1, true},
        {__LINE__, Texts{}, Texts{}, 6, false, true, 0, 0, 0, true},
        // Two machines that share only placeholders and unreported values.
        {__LINE__, WineA, WineB, 4, false, false, 0, 2, 2, false},
        {__LINE__, WineA, WineB, 1, false, false, 0, 2, 1, false},
        // ... which plain counting takes for one machine.
        {__LINE__, WineA, WineB, 4, true, true, 4, 6, 4, false},
        {__LINE__, WineA, WineB, 5, true, false, 4, 6, 5, false},
        // The processor name agrees but never alone.
        {__LINE__, WineA, With(WineA, 5, "02:42:ac:11:00:09"), 1, false, false, 1, 2, 1, false},
        {__LINE__, Real, With(Other, 2, Real[2]), 1, false, false, 1, 6, 1, false},
        {__LINE__, Real, With(With(Other, 2, Real[2]), 0, Real[0]), 2, false, true, 2, 6, 2, false},
        // With the processor it counts towards the number asked for.
        {__LINE__, Real, With(Other, 0, Real[0]), 2, false, false, 1, 6, 2, false},
        // A stored identifier with two real components: asking for more
        // asks for both.
        {__LINE__, WineA, With(WineA, 0, "MB-NEW"), 6, false, true, 2, 2, 2, false},
        {__LINE__, WineA, With(WineA, 5, "02:42:ac:11:00:09"), 6, false, false, 1, 2, 2, false},
        // Six real components, one changed.
        {__LINE__, Real, RealNewNic, 5, false, true, 5, 6, 5, false},
        {__LINE__, Real, RealNewNic, 6, false, false, 5, 6, 6, false},
        {__LINE__, Real, Other, 1, false, false, 0, 6, 1, false},
        // A placeholder in the report where the stored value is real
        // is a difference.
        {__LINE__, Real, With(Real, 0, "None"), 6, false, false, 5, 6, 6, false},
        // A placeholder stored where the machine now reports a real value
        // is not counted either way.
        {__LINE__, With(Real, 0, "None"), Real, 5, false, true, 5, 5, 5, false},
        // Nothing but the processor: only an identical identifier matches.
        {__LINE__, OnlyProcessor, OnlyProcessorOtherDisk, 1, false, false, 1, 1, 1, true},
        {__LINE__, OnlyProcessor, OnlyProcessorOtherDisk, 5, true, true, 5, 6, 5, false},
        {__LINE__, Texts{}, With(Texts{}, 0, "MB-1"), 1, false, false, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const MatchDecision decision =
            DecideHwidMatch(FieldsOf(c.stored), FieldsOf(c.reported), {c.minMatching, c.countPlaceholders});
        EXPECT_EQ(decision.match, c.match);
        EXPECT_EQ(decision.matching, c.matching);
        EXPECT_EQ(decision.countedTotal, c.counted);
        EXPECT_EQ(decision.required, c.required);
        EXPECT_EQ(decision.cannotTellApart, c.cannotTellApart);
        EXPECT_EQ(decision.identical, c.stored == c.reported);
    }
}

TEST(DecideHwidMatch, CountsOnlyTheStoredIdentifiersDistinguishingComponents) {
    const MatchDecision decision = DecideHwidMatch(FieldsOf(WineA), FieldsOf(Real), {});
    const bool expected[ComponentCount] = {false, false, true, false, false, true};
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        EXPECT_EQ(decision.counted[row], expected[row]) << ComponentTable[row].key;
    }
    const MatchDecision plain = DecideHwidMatch(FieldsOf(WineA), FieldsOf(Real), {6, true});
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        EXPECT_TRUE(plain.counted[row]) << ComponentTable[row].key;
    }
}

TEST(ClassifyField, NamesPlaceholdersAndUnreportedValues) {
    struct Case {
        std::string text;
        FieldStatus status;
        std::string_view placeholder;
        std::string_view key;
    };
    const Case cases[] = {
        {"", FieldStatus::NotReported, "", "not-reported"},
        {"None", FieldStatus::Placeholder, "None", "placeholder"},
        {"To be filled by O.E.M.", FieldStatus::Placeholder, "To be filled by O.E.M.", "placeholder"},
        {"WINEHDISK", FieldStatus::Placeholder, "WINEHDISK", "placeholder"},
        {"12345-oem-0000001-54321", FieldStatus::Placeholder, "12345-oem-0000001-54321", "placeholder"},
        // Placeholders are exact texts: case and spaces make another value.
        {"none", FieldStatus::Distinguishing, "", "distinguishing"},
        {"None ", FieldStatus::Distinguishing, "", "distinguishing"},
        {"MB-1", FieldStatus::Distinguishing, "", "distinguishing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        const FieldClass field = ClassifyField(MakeComponentField(c.text));
        EXPECT_EQ(field.status, c.status);
        EXPECT_EQ(field.placeholder, c.placeholder);
        EXPECT_EQ(FieldStatusKey(field.status), c.key);
    }
    // Every known placeholder, from the digests made at compile time, by its
    // own index: what the WebAssembly module hands the package.
    ASSERT_GT(KnownPlaceholderCount(), 0u);
    for (std::size_t i = 0; i < KnownPlaceholderCount(); ++i) {
        SCOPED_TRACE(KnownPlaceholder(i));
        const FieldClass field = ClassifyField(MakeComponentField(KnownPlaceholder(i)));
        EXPECT_EQ(field.status, FieldStatus::Placeholder);
        EXPECT_EQ(field.placeholderIndex, i);
        EXPECT_EQ(field.placeholder, KnownPlaceholder(i));
    }
    EXPECT_EQ(KnownPlaceholder(KnownPlaceholderCount()), "");
}

}  // namespace
}  // namespace quorvel::rules

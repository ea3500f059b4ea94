// What a field says about the machine, and whether two identifiers are the
// same machine's. Fields that firmware, virtual machines or Wine fill with a
// stock value, or that WMI left empty, are the same on many machines, so
// agreement on them proves nothing; the processor name is a model string
// shared by every machine with that processor, so it backs up other evidence
// but never stands alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "identifier/Identifier.h"

namespace quorvel::rules {

enum class FieldStatus { Distinguishing, Placeholder, NotReported };

struct FieldClass {
    FieldStatus status;
    // The value the field is the digest of, for Placeholder; empty otherwise.
    std::string_view placeholder;
    // Which of the known placeholders it is (KnownPlaceholder), for
    // Placeholder; 0 otherwise.
    std::size_t placeholderIndex;
};

FieldClass ClassifyField(const ComponentField& field);

// The stock values a placeholder field is the digest of, in a fixed order;
// empty text past the last.
std::size_t KnownPlaceholderCount() noexcept;
std::string_view KnownPlaceholder(std::size_t index) noexcept;

// The word for scripts: "distinguishing", "placeholder", "not-reported".
std::string_view FieldStatusKey(FieldStatus status);

// The policy's range: minMatching from LeastMinMatching to ComponentCount,
// which is also what it is when not given.
inline constexpr std::size_t LeastMinMatching = 1;

struct MatchRule {
    // LeastMinMatching to ComponentCount: how many counted components must
    // agree, asked of at most as many as the stored identifier has.
    std::size_t minMatching = ComponentCount;
    // Every component counts, placeholders and the processor alone included.
    bool countPlaceholders = false;
};

struct MatchDecision {
    bool match;
    bool identical;
    // Which of the stored identifier's components count.
    bool counted[ComponentCount];
    std::size_t countedTotal;  // M in "N of M"
    std::size_t matching;      // N: counted components that agree
    std::size_t required;      // minMatching, capped at countedTotal
    // The stored identifier has nothing but the processor name (or nothing
    // at all) to tell machines apart: only an identical one matches it.
    bool cannotTellApart;
};

// Whether reported is the machine that stored was taken from. Identical
// identifiers always match. Otherwise the counted components are the stored
// identifier's distinguishing ones; at least `required` of them must agree,
// one of those other than the processor name.
MatchDecision DecideHwidMatch(const ComponentFields& stored, const ComponentFields& reported, const MatchRule& rule);

}  // namespace quorvel::rules

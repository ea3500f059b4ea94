// What a field says about the machine, and whether two identifiers are the
// same machine's. Fields that firmware, virtual machines or Wine fill with a
// stock value, or that WMI left empty, are the same on many machines, so
// agreement on them proves nothing; the processor name is a model string
// shared by every machine with that processor, so it backs up other evidence
// but never stands alone. A licence base teaches more such values than any
// list foresees: a value stored for many licences (an OEM's batch serial, a
// hypervisor's default) is *common*, and counts no more than a placeholder.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "identifier/Identifier.h"

namespace quorvel::rules {

enum class FieldStatus { Distinguishing, Placeholder, NotReported, Common };

struct FieldClass {
    FieldStatus status;
    // The value the field is the digest of, for Placeholder; empty otherwise.
    std::string_view placeholder;
    // Which of the known placeholders it is (KnownPlaceholder), for
    // Placeholder; 0 otherwise.
    std::size_t placeholderIndex;
    // For Common: on how many licences the value was seen.
    std::size_t licences = 0;
};

// The row of the processor name, which is never a common value: it is
// shared by design, and already never decides alone.
std::size_t ProcessorRow();

struct CommonValue {
    std::size_t row;
    ComponentField field;
    std::size_t licences;
};

// Common values sorted by row and field, not owned: what the rules read,
// from a CommonValues or from an array of the caller's (the WebAssembly
// module's, which allocates nothing). Empty by default.
class CommonValuesView {
public:
    CommonValuesView() = default;
    CommonValuesView(const CommonValue* values, std::size_t count) : values_(values), count_(count) {}
    // The licence count, or 0 when the value is not common.
    std::size_t Licences(std::size_t row, const ComponentField& field) const;
    bool Empty() const { return count_ == 0; }

private:
    const CommonValue* values_ = nullptr;
    std::size_t count_ = 0;
};

// Whether values are sorted by row and field, each once: what a view needs.
bool AreSortedCommonValues(const CommonValue* values, std::size_t count);

// Component values learned from a licence base: each stored for at least
// some number of distinct licences. Kept sorted, so a lookup is a binary
// search.
class CommonValues {
public:
    // False, and nothing added, for the processor's row, a row past the
    // last, a value already there or a licence count of 0.
    bool Add(std::size_t row, const ComponentField& field, std::size_t licences);
    // The licence count, or 0 when the value is not common.
    std::size_t Licences(std::size_t row, const ComponentField& field) const;
    const std::vector<CommonValue>& Values() const { return values_; }
    bool Empty() const { return values_.empty(); }
    // Valid until the next Add.
    CommonValuesView View() const { return {values_.data(), values_.size()}; }

private:
    std::vector<CommonValue> values_;
};

FieldClass ClassifyField(const ComponentField& field);
// A placeholder or an unreported value stays one; otherwise a value in
// common is Common.
FieldClass ClassifyField(std::size_t row, const ComponentField& field, CommonValuesView common);

// The stock values a placeholder field is the digest of, in a fixed order;
// empty text past the last.
std::size_t KnownPlaceholderCount() noexcept;
std::string_view KnownPlaceholder(std::size_t index) noexcept;

// The word for scripts: "distinguishing", "placeholder", "not-reported",
// "common".
std::string_view FieldStatusKey(FieldStatus status);

// Whether the field is one a licence base indexes a machine by: one that
// can tell machines apart on its own (distinguishing, and not the
// processor name). Common values are indexed too, since whether a value is
// common depends on the whole base; lookups leave them out.
bool IsIndexedField(std::size_t row, const ComponentField& field);

// The policy's range: minMatching from LeastMinMatching to ComponentCount,
// which is also what it is when not given.
inline constexpr std::size_t LeastMinMatching = 1;

struct MatchRule {
    // LeastMinMatching to ComponentCount: how many counted components must
    // agree, asked of at most as many as the stored identifier has.
    std::size_t minMatching = ComponentCount;
    // Every component counts, placeholders and the processor alone included.
    bool countPlaceholders = false;
    // Values that count no more than placeholders; none by default.
    CommonValuesView common = {};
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

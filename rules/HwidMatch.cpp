#include "rules/HwidMatch.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "identifier/ComponentTable.h"

namespace quorvel::rules {
namespace {

// Values that firmware, virtual machines and Wine report in place of a real
// one: a field that is the digest of one says nothing about the machine.
constexpr std::string_view KnownPlaceholders[] = {
    "None",
    "To be filled by O.E.M.",
    "To Be Filled By O.E.M.",
    "Default string",
    "Default String",
    "Not Specified",
    "Not Applicable",
    "System Serial Number",
    "Base Board Serial Number",
    "Chassis Serial Number",
    "SerialNumber",
    "Serial Number",
    "Unknown",
    "N/A",
    "0",
    "00000000",
    "0000000000",
    "123456789",
    "0123456789",
    "1234567890",
    "WINEHDISK",
    "12345-oem-0000001-54321",
    "00:00:00:00:00:00",
};
constexpr std::size_t PlaceholderCount = std::size(KnownPlaceholders);

// Their fields, made by the compiler: a field is classified by comparing
// bytes, with nothing digested at run time.
constexpr std::array<ComponentField, PlaceholderCount> PlaceholderFields = [] {
    std::array<ComponentField, PlaceholderCount> fields{};
    for (std::size_t i = 0; i < PlaceholderCount; ++i) {
        fields[i] = MakeComponentField(KnownPlaceholders[i]);
    }
    return fields;
}();

constexpr std::size_t FindRow(std::string_view key) {
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        if (ComponentTable[row].key == key) {
            return row;
        }
    }
    return ComponentCount;
}

constexpr std::size_t TheProcessorRow = FindRow("processor");
static_assert(TheProcessorRow < ComponentCount);

bool Before(const CommonValue& value, std::size_t row, const ComponentField& field) {
    return value.row != row ? value.row < row : value.field < field;
}

}  // namespace

std::size_t ProcessorRow() { return TheProcessorRow; }

bool CommonValues::Add(std::size_t row, const ComponentField& field, std::size_t licences) {
    if (row >= ComponentCount || row == TheProcessorRow || licences == 0) {
        return false;
    }
    const auto at = std::lower_bound(values_.begin(), values_.end(), row,
                                     [&field](const CommonValue& value, std::size_t r) { return Before(value, r, field); });
    if (at != values_.end() && at->row == row && at->field == field) {
        return false;
    }
    values_.insert(at, CommonValue{row, field, licences});
    return true;
}

std::size_t CommonValues::Licences(std::size_t row, const ComponentField& field) const {
    return View().Licences(row, field);
}

std::size_t CommonValuesView::Licences(std::size_t row, const ComponentField& field) const {
    const CommonValue* end = values_ + count_;
    const CommonValue* at = std::lower_bound(
        values_, end, row, [&field](const CommonValue& value, std::size_t r) { return Before(value, r, field); });
    return at != end && at->row == row && at->field == field ? at->licences : 0;
}

bool AreSortedCommonValues(const CommonValue* values, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
        if (!Before(values[i - 1], values[i].row, values[i].field)) {
            return false;
        }
    }
    return true;
}

FieldClass ClassifyField(const ComponentField& field) {
    if (std::string_view(field.data(), field.size()) == EmptyTextField) {
        return {FieldStatus::NotReported, {}, 0};
    }
    for (std::size_t i = 0; i < PlaceholderCount; ++i) {
        if (PlaceholderFields[i] == field) {
            return {FieldStatus::Placeholder, KnownPlaceholders[i], i};
        }
    }
    return {FieldStatus::Distinguishing, {}, 0};
}

std::size_t KnownPlaceholderCount() noexcept { return PlaceholderCount; }

std::string_view KnownPlaceholder(std::size_t index) noexcept {
    return index < PlaceholderCount ? KnownPlaceholders[index] : std::string_view();
}

FieldClass ClassifyField(std::size_t row, const ComponentField& field, CommonValuesView common) {
    FieldClass found = ClassifyField(field);
    if (found.status == FieldStatus::Distinguishing && !common.Empty()) {
        if (const std::size_t licences = common.Licences(row, field); licences != 0) {
            found.status = FieldStatus::Common;
            found.licences = licences;
        }
    }
    return found;
}

bool IsIndexedField(std::size_t row, const ComponentField& field) {
    return row != TheProcessorRow && ClassifyField(field).status == FieldStatus::Distinguishing;
}

std::string_view FieldStatusKey(FieldStatus status) {
    switch (status) {
    case FieldStatus::Distinguishing:
        return "distinguishing";
    case FieldStatus::Placeholder:
        return "placeholder";
    case FieldStatus::NotReported:
        return "not-reported";
    case FieldStatus::Common:
        return "common";
    }
    return "";
}

MatchDecision DecideHwidMatch(const ComponentFields& stored, const ComponentFields& reported, const MatchRule& rule) {
    MatchDecision decision{};
    decision.identical = stored == reported;
    bool otherThanProcessorCounted = false;
    bool otherThanProcessorAgrees = false;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const bool counted =
            rule.countPlaceholders ||
            ClassifyField(row, stored[row], rule.common).status == FieldStatus::Distinguishing;
        const bool agrees = stored[row] == reported[row];
        decision.counted[row] = counted;
        if (!counted) {
            continue;
        }
        ++decision.countedTotal;
        decision.matching += agrees ? 1 : 0;
        if (row != TheProcessorRow) {
            otherThanProcessorCounted = true;
            otherThanProcessorAgrees = otherThanProcessorAgrees || agrees;
        }
    }
    const std::size_t asked = std::clamp<std::size_t>(rule.minMatching, 1, ComponentCount);
    if (rule.countPlaceholders) {
        decision.required = asked;
        decision.match = decision.matching >= decision.required;
        return decision;
    }
    decision.required = std::min(asked, decision.countedTotal);
    decision.cannotTellApart = !otherThanProcessorCounted;
    decision.match = decision.identical || (!decision.cannotTellApart && otherThanProcessorAgrees &&
                                            decision.matching >= decision.required);
    return decision;
}

}  // namespace quorvel::rules

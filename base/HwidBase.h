// The three questions a licence server asks of its whole base, answered by
// the rules of one comparison: which licences a reported machine matches,
// which licences share a machine, and which component values are so common
// in the base that they tell machines apart no better than a placeholder.
//
// A machine can only match a stored identifier that it is identical to, or
// with which it agrees on a counted component other than the processor
// name: one that is neither a placeholder, nor unreported, nor common. So
// the candidates are found by those values alone (an index, in a database;
// buckets here), and the exact rules decide among them: the answer is the
// same as comparing with every stored identifier.
//
// The base is read by a scan that may be called several times (a file read
// again): memory stays within a budget whatever the base's size, by taking
// one share of the values at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/HwidExport.h"
#include "rules/HwidMatch.h"

namespace quorvel::base {

using rules::CommonValues;
using rules::CommonValuesView;
using rules::MatchDecision;
using rules::MatchRule;

// A value seen on at least this many distinct licences is common, unless
// the caller says otherwise; docs/server.md says why.
inline constexpr std::size_t DefaultCommonThreshold = 20;

// Memory for the values of one pass, unless the caller says otherwise.
inline constexpr std::size_t DefaultMemoryBudget = std::size_t{64} * 1024 * 1024;

// One pass over the base: visit for every stored identifier, in order;
// false and why in error when the base cannot be read.
using BaseVisitor = std::function<void(const ExportRecord&)>;
using BaseScan = std::function<bool(const BaseVisitor& visit, std::string& error)>;

// The rows of reported to look candidates up by: indexed (distinguishing,
// not the processor) and not common.
std::vector<std::size_t> LookupRows(const ComponentFields& reported, rules::CommonValuesView common);

// Whether stored can match reported at all: identical, or agreeing on one
// of reported's lookup rows.
bool IsCandidate(const ComponentFields& stored, const ComponentFields& reported, rules::CommonValuesView common);

struct LookupMatch {
    std::string licence;
    std::size_t line;
    MatchDecision decision;
};

// Most agreeing counted components first, then by licence and line.
void RankMatches(std::vector<LookupMatch>& matches);

// The licences whose stored identifier reported matches under rule
// (countPlaceholders must be off: a base is never asked that way). One
// pass, memory for the matches only.
bool LookUp(const BaseScan& scan, const ComponentFields& reported, const MatchRule& rule,
            std::vector<LookupMatch>& matches, std::string& error);

struct BaseSummary {
    std::size_t identifiers = 0;  // stored identifiers read
};

// The values stored (as IsIndexedField says) for at least threshold
// distinct licences.
bool FindCommonValues(const BaseScan& scan, std::size_t threshold, std::size_t budget, CommonValues& common,
                      BaseSummary& summary, std::string& error);

struct CloneGroup {
    // Sorted, each once.
    std::vector<std::string> licences;
    // The rows on which every member's identifier (one of each, where a
    // licence has several) agrees.
    std::vector<std::size_t> shared;
    bool identical;
};

// The groups of licences whose identifiers match one another: two licences
// are joined when either's identifier matches the other's under rule, and
// a group is all the licences joined to one another through such pairs.
// Groups by their first licence.
bool FindClones(const BaseScan& scan, const MatchRule& rule, std::size_t budget, std::vector<CloneGroup>& groups,
                BaseSummary& summary, std::string& error);

// Either direction of the rules: what joins two licences into one group.
bool MatchEitherWay(const ComponentFields& a, const ComponentFields& b, const MatchRule& rule);

}  // namespace quorvel::base

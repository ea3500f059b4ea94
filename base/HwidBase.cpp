/*
 * Answers lookups, common values and clones by scanning the base as a stream instead of holding
 * it. A lookup is a single scan that decides each candidate as it goes by. The other two scan once
 * to add up what their entries would take, then once more per pass, keeping the entries whose key
 * hashes to that pass; sorting brings equal keys together as runs. For clones a run only proposes
 * pairs: the exact rules decide them, and union-find makes the groups after the last pass. The
 * base must therefore read the same on each scan.
 */
#include "base/HwidBase.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace quorvel::base {
namespace {

// Rows past the last stand for the whole identifier: identical ones are
// candidates however little they hold.
constexpr std::size_t WholeIdentifier = ComponentCount;

// The row goes into the starting value, so the same text in two rows is hashed as two different
// keys. The result only chooses a pass; keys themselves are compared in full after sorting.
std::uint64_t HashOf(std::size_t row, std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull ^ row;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // FNV-1a spreads its low bits poorly over short keys: mix them.
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 32);
}

// Gives a view into fields, not a copy, so fields must outlive it. For the whole identifier the
// view starts at the first field and runs on through all the others, which holds only because they
// are contiguous (asserted below).
std::string_view KeyText(const ComponentFields& fields, std::size_t row) {
    if (row == WholeIdentifier) {
        return {fields[0].data(), FieldWidth * ComponentCount};
    }
    return {fields[row].data(), FieldWidth};
}

// A count of 0 licences means the value is not in the common list.
bool IsCounted(std::size_t row, const ComponentField& field, rules::CommonValuesView common) {
    return rules::IsIndexedField(row, field) && common.Licences(row, field) == 0;
}

// The keys a stored identifier is bucketed by: its counted lookup rows and
// the whole identifier.
template <typename Visit>
void ForEachKey(const ComponentFields& fields, rules::CommonValuesView common, Visit visit) {
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        if (IsCounted(row, fields[row], common)) {
            visit(row);
        }
    }
    // Visited even when no row is counted, so that two identical identifiers made only of
    // placeholders or common values still land in one bucket.
    visit(WholeIdentifier);
}

// How many passes keep each within budget, from a first pass's total.
std::size_t PassesFor(std::size_t bytes, std::size_t budget) {
    budget = std::max<std::size_t>(budget, 1);
    // Rounds up: 100 bytes with a budget of 40 give (100 + 39) / 40 = 3 passes. An empty base
    // still gets one pass, and a budget of 0 was raised to 1 above to keep the division defined.
    return std::max<std::size_t>(1, (bytes + budget - 1) / budget);
}

// The first pass over the base: counts its identifiers, sums what their
// entries take (size(record) bytes each) and sets how many passes keep each
// pass's entries within budget.
template <typename Size>
bool CountPasses(const BaseScan& scan, std::size_t budget, Size size, std::size_t& passes, BaseSummary& summary,
                 std::string& error) {
    std::size_t bytes = 0;
    summary = {};
    if (!scan(
            [&](const ExportRecord& record) {
                ++summary.identifiers;
                bytes += size(record);
            },
            error)) {
        return false;
    }
    passes = PassesFor(bytes, budget);
    return true;
}

// Pass PASS of PASSES: entries gets what collect(record, inPass, entries)
// adds of each record, where inPass(row, key) tells whether the key falls
// to this pass.
template <typename Entry, typename Collect>
bool CollectPass(const BaseScan& scan, std::size_t passes, std::size_t pass, Collect collect,
                 std::vector<Entry>& entries, std::string& error) {
    entries.clear();
    // A key falls to exactly one pass, so all the entries that share it are collected together and
    // no run is split between passes. The budget holds on average only: a single value held by
    // very many licences stays in one pass whatever its size.
    const auto inPass = [passes, pass](std::size_t row, std::string_view key) {
        return HashOf(row, key) % passes == pass;
    };
    return scan([&](const ExportRecord& record) { collect(record, inPass, entries); }, error);
}

}  // namespace

// KeyText reads all the fields through a pointer to the first; padding between them would break
// that view.
static_assert(sizeof(ComponentFields) == FieldWidth * ComponentCount, "fields are contiguous");

std::vector<std::size_t> LookupRows(const ComponentFields& reported, rules::CommonValuesView common) {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        if (IsCounted(row, reported[row], common)) {
            rows.push_back(row);
        }
    }
    return rows;
}

bool IsCandidate(const ComponentFields& stored, const ComponentFields& reported, rules::CommonValuesView common) {
    // Identical identifiers are candidates even when reported has no lookup row at all, as when
    // each of its values is a placeholder or common.
    if (stored == reported) {
        return true;
    }
    for (const std::size_t row : LookupRows(reported, common)) {
        if (stored[row] == reported[row]) {
            return true;
        }
    }
    return false;
}

void RankMatches(std::vector<LookupMatch>& matches) {
    std::sort(matches.begin(), matches.end(), [](const LookupMatch& a, const LookupMatch& b) {
        if (a.decision.matching != b.decision.matching) {
            return a.decision.matching > b.decision.matching;
        }
        // Licence and line break ties, so the order does not depend on how the sort treats equal
        // elements.
        return a.licence != b.licence ? a.licence < b.licence : a.line < b.line;
    });
}

bool LookUp(const BaseScan& scan, const ComponentFields& reported, const MatchRule& rule,
            std::vector<LookupMatch>& matches, std::string& error) {
    matches.clear();
    // The rows depend on reported alone, so they are worked out once here instead of per record as
    // IsCandidate would; the test in the visitor below is otherwise the same.
    const std::vector<std::size_t> rows = LookupRows(reported, rule.common);
    const bool scanned = scan(
        [&](const ExportRecord& record) {
            bool candidate = record.fields == reported;
            for (std::size_t i = 0; i < rows.size() && !candidate; ++i) {
                candidate = record.fields[rows[i]] == reported[rows[i]];
            }
            if (!candidate) {
                return;
            }
            const MatchDecision decision = rules::DecideHwidMatch(record.fields, reported, rule);
            if (decision.match) {
                matches.push_back({record.licence, record.line, decision});
            }
        },
        error);
    // After a failed scan, matches holds what was found up to the failure; the caller must check
    // the result before using it.
    RankMatches(matches);
    return scanned;
}

bool FindCommonValues(const BaseScan& scan, std::size_t threshold, std::size_t budget, CommonValues& common,
                      BaseSummary& summary, std::string& error) {
    struct Entry {
        std::size_t row;
        ComponentField field;
        std::string licence;
    };
    // Has to count the same rows as collect below, or the number of passes would be worked out for
    // other entries than those kept.
    const auto size = [](const ExportRecord& record) {
        std::size_t bytes = 0;
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            if (rules::IsIndexedField(row, record.fields[row])) {
                bytes += sizeof(Entry) + record.licence.size();
            }
        }
        return bytes;
    };
    std::size_t passes = 0;
    if (!CountPasses(scan, budget, size, passes, summary, error)) {
        return false;
    }
    common = {};
    std::vector<Entry> entries;
    const auto collect = [](const ExportRecord& record, const auto& inPass, std::vector<Entry>& kept) {
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            const ComponentField& field = record.fields[row];
            // No check against common values here, unlike in ForEachKey: they are what is being
            // counted.
            if (rules::IsIndexedField(row, field) && inPass(row, {field.data(), FieldWidth})) {
                kept.push_back({row, field, record.licence});
            }
        }
    };
    for (std::size_t pass = 0; pass < passes; ++pass) {
        if (!CollectPass(scan, passes, pass, collect, entries, error)) {
            return false;
        }
        // Row and field first put the entries of one value side by side; licence last puts a
        // licence's repeats side by side, which the count below relies on.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.row != b.row) {
                return a.row < b.row;
            }
            return a.field != b.field ? a.field < b.field : a.licence < b.licence;
        });
        for (std::size_t start = 0; start < entries.size();) {
            std::size_t end = start;
            std::size_t licences = 0;
            while (end < entries.size() && entries[end].row == entries[start].row &&
                   entries[end].field == entries[start].field) {
                // Counts a licence only where it differs from the entry before it: a run with
                // licences A, A, B adds 1, 0, 1 and gives 2.
                licences += end == start || entries[end].licence != entries[end - 1].licence ? 1 : 0;
                ++end;
            }
            if (licences >= threshold) {
                common.Add(entries[start].row, entries[start].field, licences);
            }
            start = end;
        }
    }
    return true;
}

bool MatchEitherWay(const ComponentFields& a, const ComponentFields& b, const MatchRule& rule) {
    return rules::DecideHwidMatch(a, b, rule).match || rules::DecideHwidMatch(b, a, rule).match;
}

// Two licences can match only if they share a key, so comparing within each run finds the same
// pairs as comparing the whole base. Identifiers of one licence are never paired with each other,
// and a licence that matches no other appears in no group.
bool FindClones(const BaseScan& scan, const MatchRule& rule, std::size_t budget, std::vector<CloneGroup>& groups,
                BaseSummary& summary, std::string& error) {
    struct Entry {
        std::size_t row;
        std::string licence;
        ComponentFields fields;
    };
    const auto size = [&rule](const ExportRecord& record) {
        std::size_t bytes = 0;
        ForEachKey(record.fields, rule.common, [&](std::size_t) { bytes += sizeof(Entry) + record.licence.size(); });
        return bytes;
    };
    std::size_t passes = 0;
    if (!CountPasses(scan, budget, size, passes, summary, error)) {
        return false;
    }
    // The pairs joined, by licence, and each licence's first identifier.
    std::set<std::pair<std::string, std::string>> pairs;
    std::map<std::string, ComponentFields> first;
    std::vector<Entry> entries;
    const auto collect = [&rule](const ExportRecord& record, const auto& inPass, std::vector<Entry>& kept) {
        ForEachKey(record.fields, rule.common, [&](std::size_t row) {
            if (inPass(row, KeyText(record.fields, row))) {
                kept.push_back({row, record.licence, record.fields});
            }
        });
    };
    for (std::size_t pass = 0; pass < passes; ++pass) {
        if (!CollectPass(scan, passes, pass, collect, entries, error)) {
            return false;
        }
        const auto key = [](const Entry& e) { return KeyText(e.fields, e.row); };
        std::sort(entries.begin(), entries.end(), [&key](const Entry& a, const Entry& b) {
            return a.row != b.row ? a.row < b.row : key(a) < key(b);
        });
        for (std::size_t start = 0; start < entries.size();) {
            std::size_t end = start + 1;
            while (end < entries.size() && entries[end].row == entries[start].row && key(entries[end]) == key(entries[start])) {
                ++end;
            }
            // Identical identifiers all match one another: joining each to
            // the first makes the same group without deciding every pair.
            const bool identical = entries[start].row == WholeIdentifier;
            // For a run of three identical identifiers this decides the pairs (0, 1) and (0, 2)
            // and stops before (1, 2).
            for (std::size_t i = start; i < end && !(identical && i != start); ++i) {
                for (std::size_t j = i + 1; j < end; ++j) {
                    const Entry& a = entries[i];
                    const Entry& b = entries[j];
                    if (a.licence == b.licence) {
                        continue;
                    }
                    // The smaller licence goes first, so a pair met in either order is one element
                    // of the set.
                    auto pair = a.licence < b.licence ? std::make_pair(a.licence, b.licence)
                                                      : std::make_pair(b.licence, a.licence);
                    // Two licences can meet in several runs, once per value they share. A pair
                    // already joined is not decided again; one that failed is, because a licence
                    // may have several identifiers.
                    if (pairs.count(pair) == 0 && MatchEitherWay(a.fields, b.fields, rule)) {
                        pairs.insert(std::move(pair));
                        // emplace leaves an existing entry alone, so a licence keeps the
                        // identifier it was first joined by.
                        first.emplace(a.licence, a.fields);
                        first.emplace(b.licence, b.fields);
                    }
                }
            }
            start = end;
        }
    }
    // Union-find over the licences in a pair.
    std::map<std::string, std::string> parent;
    // Follows parents up to the licence that is its own parent, shortening the path on the way:
    // with a under b under c, a is hung directly under c. The licence must already be in parent,
    // since indexing would insert it.
    const auto find = [&parent](std::string licence) {
        while (parent[licence] != licence) {
            licence = parent[licence] = parent[parent[licence]];
        }
        return licence;
    };
    for (const auto& [a, b] : pairs) {
        parent.emplace(a, a);
        parent.emplace(b, b);
        const std::string ra = find(a);
        const std::string rb = find(b);
        if (ra != rb) {
            // The smaller root wins, so a group's root is its smallest licence whatever the order
            // of the pairs.
            parent[std::max(ra, rb)] = std::min(ra, rb);
        }
    }
    std::map<std::string, CloneGroup> byRoot;
    for (const auto& [licence, unused] : parent) {
        byRoot[find(licence)].licences.push_back(licence);
    }
    groups.clear();
    for (auto& [root, group] : byRoot) {
        std::sort(group.licences.begin(), group.licences.end());
        // at() finds every member: a licence is in parent only through a pair, and both sides of a
        // pair were put into first when it was joined.
        const ComponentFields& one = first.at(group.licences.front());
        group.identical = true;
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            bool all = true;
            for (const std::string& licence : group.licences) {
                all = all && first.at(licence)[row] == one[row];
            }
            if (all) {
                group.shared.push_back(row);
            }
            // Stays true only if the members agree on every row, so an identical group also lists
            // every row as shared.
            group.identical = group.identical && all;
        }
        groups.push_back(std::move(group));
    }
    std::sort(groups.begin(), groups.end(),
              [](const CloneGroup& a, const CloneGroup& b) { return a.licences.front() < b.licences.front(); });
    return true;
}

}  // namespace quorvel::base

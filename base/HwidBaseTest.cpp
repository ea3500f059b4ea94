// The tool's answers over a generated licence base (tests/base/GenerateBase.mjs)
// against computing them directly: every reported identifier compared with
// every stored one, every pair of stored ones compared both ways, every
// value's licences counted.
#include "base/HwidBase.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "identifier/ComponentTable.h"
#include "rules/CommonValues.h"
#include "rules/HwidMatch.h"
#include "tools/hwid/HwidTool.h"

namespace quorvel::base {
namespace {

using Json = nlohmann::ordered_json;

// The folder is set by the build; the tests below also write their files of common values into it.
const std::string Generated = QUORVEL_GENERATED_BASE;
const std::string Csv = Generated + "/base.csv";
const std::string JsonLines = Generated + "/base.jsonl";

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool inside the test process with string streams for its input and output. The name is
// inserted before the pointers are taken, because argv points into the strings of args and a later
// insertion would leave it dangling.
ToolRun RunHwid(std::vector<std::string> args) {
    args.insert(args.begin(), "hwid");
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::istringstream in;
    std::ostringstream out, err;
    const int code = tool::RunHwidTool(static_cast<int>(argv.size()), argv.data(), in, out, err, {});
    return {code, out.str(), err.str()};
}

Json HwidJson(std::vector<std::string> args) {
    args.push_back("--json");
    const ToolRun run = RunHwid(args);
    // Codes 0 and 1 are both answers, 1 being the one for no match or no clones; 2 is a failure
    // and is reported with the tool's own message.
    EXPECT_LE(run.code, 1) << run.err;
    // Parsing without exceptions gives a discarded value for text that is not JSON, so the
    // comparison in the test fails instead of the test being thrown out of.
    return Json::parse(run.out, nullptr, false);
}

// Reads with the library's own reader. A result that is neither a record, a failure nor the end is
// a malformed record and is passed over, so what is returned holds the readable records alone; a
// failure ends the reading with what came before it.
std::vector<ExportRecord> Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    ExportReader reader(file);
    std::vector<ExportRecord> records;
    ExportRecord record;
    std::string error;
    for (ExportReader::Result result; (result = reader.Next(record, error)) != ExportReader::Result::End;) {
        if (result == ExportReader::Result::Failed) {
            ADD_FAILURE() << error;
            break;
        }
        if (result == ExportReader::Result::Record) {
            records.push_back(record);
        }
    }
    return records;
}

// Each line of the file must hold a readable identifier, since the result is used without a test.
std::vector<ComponentFields> LoadReported() {
    std::ifstream file(Generated + "/reported.txt");
    std::vector<ComponentFields> reported;
    std::string line;
    while (std::getline(file, line)) {
        rules::IdentifierFault fault;
        reported.push_back(*rules::ReadIdentifier(line, "REPORTED", fault));
    }
    return reported;
}

// The inverse of reading: composes the fields back into the text form that the tool takes as an
// argument and that the database stores.
std::string HwidText(const ComponentFields& fields) {
    const quorvel::Hwid hwid = ComposeHwid(fields);
    return {hwid.begin(), hwid.end()};
}

// Holds a set of licences for each row and value, with no passes and no budget, so that it shares
// only IsIndexedField with the code it checks. A licence stored twice with one value counts once.
// The map runs through the values by row and then by field.
CommonValues CountDirectly(const std::vector<ExportRecord>& base, std::size_t threshold) {
    std::map<std::pair<std::size_t, ComponentField>, std::set<std::string>> licences;
    for (const ExportRecord& record : base) {
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            if (rules::IsIndexedField(row, record.fields[row])) {
                licences[{row, record.fields[row]}].insert(record.licence);
            }
        }
    }
    CommonValues common;
    for (const auto& [value, holders] : licences) {
        if (holders.size() >= threshold) {
            common.Add(value.first, value.second, holders.size());
        }
    }
    return common;
}

// Builds the same shape as the "common" list the tool prints, so that the two compare as whole
// values, order and counts included.
Json CommonJson(const CommonValues& common) {
    Json list = Json::array();
    for (const rules::CommonValue& value : common.Values()) {
        list.push_back(Json{{"component", ComponentTable[value.row].key},
                            {"field", std::string(value.field.data(), FieldWidth)},
                            {"licences", value.licences}});
    }
    return list;
}

// Whether a stored and a reported identifier can match at all: a match
// needs a component that agrees, and one other than the processor unless
// placeholders count (identical ones agree in all). The direct answers below
// compare every pair that can, about one pair in twenty-five of the
// generated base; the rest would cost most of the tests' time.
bool CanMatch(const ComponentFields& a, const ComponentFields& b, const MatchRule& rule) {
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        // With placeholders not counted, a pair that agrees on the processor alone is skipped,
        // while one that agrees on any other row goes on to the exact rules.
        if ((rule.countPlaceholders || row != rules::ProcessorRow()) && a[row] == b[row]) {
            return true;
        }
    }
    return false;
}

// "licence matching/counted" per match, ranked as lookup ranks them.
std::vector<std::string> LookUpDirectly(const std::vector<ExportRecord>& base, const ComponentFields& reported,
                                        const MatchRule& rule) {
    std::vector<LookupMatch> matches;
    for (const ExportRecord& stored : base) {
        if (!CanMatch(stored.fields, reported, rule)) {
            continue;
        }
        // The stored identifier goes first and the reported one second, as in LookUp; the rules
        // need not give the same answer the other way round.
        const MatchDecision decision = rules::DecideHwidMatch(stored.fields, reported, rule);
        if (decision.match) {
            matches.push_back({stored.licence, stored.line, decision});
        }
        // The candidates hold every match: the index may leave out only
        // what cannot match.
        EXPECT_TRUE(!decision.match || IsCandidate(stored.fields, reported, rule.common)) << stored.licence;
    }
    RankMatches(matches);
    std::vector<std::string> seen;
    for (const LookupMatch& match : matches) {
        // The text keeps both counts, so a match found with the wrong number of agreeing
        // components fails the comparison too: "A 4/5" is not "A 5/5".
        seen.push_back(match.licence + " " + std::to_string(match.decision.matching) + "/" +
                       std::to_string(match.decision.countedTotal));
    }
    return seen;
}

// Turns the tool's matches into the same text as LookUpDirectly, in the order printed, so that
// comparing the two vectors also checks the ranking.
std::vector<std::string> Seen(const Json& lookup) {
    std::vector<std::string> seen;
    for (const Json& match : lookup["matches"]) {
        seen.push_back(match["licence"].get<std::string>() + " " + std::to_string(match["matching"].get<int>()) + "/" +
                       std::to_string(match["counted"].get<int>()));
    }
    return seen;
}

// The groups that joined pairs of licences make.
class Grouping {
public:
    // Puts both licences in as their own roots if they are new, then hangs one root under the
    // other. Joining a with b and b with c gives one group of three, though a and c were never
    // joined directly.
    void Join(const std::string& a, const std::string& b) {
        parent_.emplace(a, a);
        parent_.emplace(b, b);
        const std::string ra = Find(a), rb = Find(b);
        if (ra != rb) {
            parent_[ra] = rb;
        }
    }
    // Gives a set of sorted vectors, so two groupings compare equal whatever the order of their
    // joins and whichever licence became the root.
    std::set<std::vector<std::string>> Groups() {
        std::map<std::string, std::vector<std::string>> groups;
        for (const auto& [licence, unused] : parent_) {
            groups[Find(licence)].push_back(licence);
        }
        std::set<std::vector<std::string>> set;
        for (auto& [root, group] : groups) {
            std::sort(group.begin(), group.end());
            set.insert(group);
        }
        return set;
    }

private:
    // Walks up to the root without shortening the path, unlike the search in FindClones. The
    // licence must have been joined before: indexing would otherwise insert it with an empty
    // parent.
    std::string Find(std::string licence) {
        while (parent_[licence] != licence) {
            licence = parent_[licence];
        }
        return licence;
    }
    std::map<std::string, std::string> parent_;
};

// Takes each pair of records once, i before j; MatchEitherWay tries both directions, so the
// reverse pair would add nothing. Two records of one licence are never joined.
std::set<std::vector<std::string>> GroupDirectly(const std::vector<ExportRecord>& base, const MatchRule& rule) {
    Grouping grouping;
    for (std::size_t i = 0; i < base.size(); ++i) {
        for (std::size_t j = i + 1; j < base.size(); ++j) {
            if (base[i].licence != base[j].licence && CanMatch(base[i].fields, base[j].fields, rule) &&
                MatchEitherWay(base[i].fields, base[j].fields, rule)) {
                grouping.Join(base[i].licence, base[j].licence);
            }
        }
    }
    return grouping.Groups();
}

// Reads the groups into the form Grouping gives. Each licence list is taken in the order printed,
// so a list the tool left unsorted would not compare equal.
std::set<std::vector<std::string>> Groups(const Json& clones) {
    std::set<std::vector<std::string>> set;
    for (const Json& group : clones["groups"]) {
        set.insert(group["licences"].get<std::vector<std::string>>());
    }
    return set;
}

// Loads the generated files once for the whole suite, since reading and comparing them is the
// costly part. The tests share both vectors and see them only through const references, so none
// can change what the next one reads.
class GeneratedBase : public testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new std::vector<ExportRecord>(Load(Csv));
        reported_ = new std::vector<ComponentFields>(LoadReported());
    }
    static void TearDownTestSuite() {
        delete base_;
        delete reported_;
    }
    static const std::vector<ExportRecord>& Base() { return *base_; }
    static const std::vector<ComponentFields>& Reported() { return *reported_; }
    // The generated base as the library reads it, record by record.
    static bool ScanBase(const BaseVisitor& visit, std::string&) {
        for (const ExportRecord& record : Base()) {
            visit(record);
        }
        return true;
    }

private:
    static std::vector<ExportRecord>* base_;
    static std::vector<ComponentFields>* reported_;
};
std::vector<ExportRecord>* GeneratedBase::base_ = nullptr;
std::vector<ComponentFields>* GeneratedBase::reported_ = nullptr;

TEST_F(GeneratedBase, CsvAndJsonLinesHoldTheSameRecords) {
    const std::vector<ExportRecord> lines = Load(JsonLines);
    ASSERT_EQ(lines.size(), Base().size());
    // A base that came out short or empty would let the comparisons below pass with little
    // checked.
    ASSERT_GE(Base().size(), 1000u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Licence and fields are compared, not line numbers.
        EXPECT_EQ(lines[i].licence, Base()[i].licence);
        EXPECT_EQ(lines[i].fields, Base()[i].fields);
    }
}

TEST_F(GeneratedBase, CommonValuesAreThoseCountedDirectly) {
    // 20 is the tool's default; the lower thresholds make more values common, down to those held
    // by just two licences.
    for (const std::size_t threshold : {std::size_t{20}, std::size_t{5}, std::size_t{2}}) {
        SCOPED_TRACE(threshold);
        const CommonValues direct = CountDirectly(Base(), threshold);
        // Without this, two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(direct.Empty());
        const Json printed = HwidJson({"common", Csv, "--threshold", std::to_string(threshold)});
        EXPECT_EQ(printed["common"], CommonJson(direct));
        EXPECT_EQ(printed["identifiers"], Base().size());
        // The three malformed records are counted apart from the identifiers, which are only those
        // Load could read.
        EXPECT_EQ(printed["skipped"], 3);
        // A budget far below the base's size: many passes, the same values.
        CommonValues found;
        BaseSummary summary;
        std::string error;
        ASSERT_TRUE(FindCommonValues(ScanBase, threshold, 16 * 1024, found, summary, error)) << error;
        EXPECT_EQ(CommonJson(found), CommonJson(direct));
    }
    // What hwid common prints is what --common reads.
    const ToolRun text = RunHwid({"common", Csv});
    std::string error;
    const std::optional<CommonValues> read = rules::ParseCommonValues(text.out, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(CommonJson(*read), CommonJson(CountDirectly(Base(), DefaultCommonThreshold)));
}

TEST_F(GeneratedBase, LookupsAreACompareWithEveryStoredIdentifier) {
    const CommonValues common = CountDirectly(Base(), DefaultCommonThreshold);
    const std::string commonFile = Generated + "/common-for-lookups.txt";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool opens it.
    std::ofstream(commonFile, std::ios::binary) << rules::CommonValuesText(common, "");
    std::size_t found = 0, several = 0;
    for (std::size_t i = 0; i < Reported().size(); ++i) {
        const ComponentFields& reported = Reported()[i];
        const std::string hwid = HwidText(reported);
        SCOPED_TRACE(hwid);
        for (const std::size_t min : {std::size_t{6}, std::size_t{4}, std::size_t{1}}) {
            // A minimum of 1 is tried for every fourth identifier only: 0, 4, 8 and so on.
            if (min == 1 && i % 4 != 0) {
                continue;
            }
            const std::vector<std::string> direct = LookUpDirectly(Base(), reported, {min, false, common.View()});
            // Odd i read the JSON lines and even i the CSV, so both readers are used; the runs
            // with a minimum of 1 have i divisible by four and so read the CSV.
            const Json printed =
                HwidJson({"lookup", i % 2 ? JsonLines : Csv, hwid, "--min-matching", std::to_string(min), "--common", commonFile});
            EXPECT_EQ(Seen(printed), direct);
            EXPECT_EQ(printed["moreThanOne"], direct.size() > 1);
            // Counted per identifier and minimum, so one identifier can add up to three.
            found += direct.empty() ? 0 : 1;
            several += direct.size() > 1 ? 1 : 0;
        }
    }
    // The reported identifiers ask every kind of question.
    EXPECT_GT(found, Reported().size() / 2);
    // The moreThanOne check above needs cases of both kinds to mean anything.
    EXPECT_GT(several, 10u);
    // Without --common, lookup learns the same values from the base.
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(Seen(HwidJson({"lookup", Csv, HwidText(Reported()[i]), "--min-matching", "4"})),
                  LookUpDirectly(Base(), Reported()[i], {4, false, common.View()}));
    }
    // And where nothing is common, more matches.
    for (std::size_t i = 0; i < 10; ++i) {
        // No value is held by that many licences, so the tool finds nothing common; the empty view
        // in the direct answer says the same.
        EXPECT_EQ(Seen(HwidJson({"lookup", Csv, HwidText(Reported()[i]), "--min-matching", "4", "--threshold", "999999999"})),
                  LookUpDirectly(Base(), Reported()[i], {4, false, {}}));
    }
}

TEST_F(GeneratedBase, ClonesAreTheGroupsOfEveryPairCompared) {
    const CommonValues common = CountDirectly(Base(), DefaultCommonThreshold);
    const std::string commonFile = Generated + "/common-for-clones.txt";
    std::ofstream(commonFile, std::ios::binary) << rules::CommonValuesText(common, "");
    for (const std::size_t min : {std::size_t{6}, std::size_t{4}}) {
        SCOPED_TRACE(min);
        const std::set<std::vector<std::string>> direct = GroupDirectly(Base(), {min, false, common.View()});
        // Guards against a base with hardly any clones, on which equal sets would show little.
        ASSERT_GT(direct.size(), 10u);
        // Here the tool works out the common values from the base itself; the next run is given
        // them in a file, reads the other format and gets a memory setting of 1. All must give the
        // same groups.
        EXPECT_EQ(Groups(HwidJson({"clones", Csv, "--min-matching", std::to_string(min)})), direct);
        EXPECT_EQ(Groups(HwidJson({"clones", JsonLines, "--min-matching", std::to_string(min), "--common", commonFile,
                                   "--memory", "1"})),
                  direct);
        // Many passes.
        std::vector<CloneGroup> groups;
        BaseSummary summary;
        std::string error;
        // 32 KiB is far less than the entries of the base take, so a group's pairs are found in
        // different passes and joined only at the end.
        ASSERT_TRUE(FindClones(ScanBase, {min, false, common.View()}, 32 * 1024, groups, summary, error)) << error;
        std::set<std::vector<std::string>> passes;
        for (const CloneGroup& group : groups) {
            passes.insert(group.licences);
        }
        EXPECT_EQ(passes, direct);
    }
    // With nothing common, a stock value joins machines that share little
    // else: more, larger groups.
    EXPECT_EQ(Groups(HwidJson({"clones", Csv, "--min-matching", "1", "--threshold", "999999999"})),
              GroupDirectly(Base(), {1, false, {}}));
}

TEST_F(GeneratedBase, NamesEveryMalformedRecordAndSkipsItOrRefuses) {
    const Json bad = Json::parse(std::ifstream(Generated + "/bad.json"));
    const ToolRun run = RunHwid({"common", Csv});
    // Malformed records are warnings by default and do not change the exit code.
    EXPECT_EQ(run.code, 0);
    std::string warnings;
    for (const Json& record : bad) {
        const std::string line = "line " + std::to_string(record["line"].get<int>()) + ", licence \"" +
                                 record["licence"].get<std::string>() + "\"";
        // The search text ends at the colon after the licence, so the wording of the reason is
        // left open here.
        EXPECT_NE(run.err.find("hwid: warning: " + Csv + " " + line + ": "), std::string::npos) << line;
    }
    // Three lines in all: the warnings, and nothing else on the error stream.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3);
    const ToolRun strict = RunHwid({"clones", Csv, "--strict"});
    EXPECT_EQ(strict.code, 2);
    EXPECT_EQ(strict.err.rfind("hwid: " + Csv + " line 13, licence \"BAD-SHORT\": the identifier is not a hardware "
                               "identifier: wrong length: 127 bytes, not 128",
                               0),
              0u)
        << strict.err;
}

// The file holds only a byte order mark and a header, so it is a valid base with 0 identifiers.
// Finding nothing is exit code 1 for lookup and clones, while common succeeds with 0 and prints
// just its heading. Failures give 2 and write to the error stream.
TEST(HwidBase, AnEmptyBaseHasNoMatchNoClonesAndNothingCommon) {
    const std::string empty = "empty-base.csv";
    std::ofstream(empty, std::ios::binary) << "\xEF\xBB\xBFlicence,hwid\r\n";
    const std::string id =
        "WIN12927112716322526682-28940364685745568260-55490499424468242300-68812425194277536950-14775879561423565239-"
        "58750647910456504070";
    const ToolRun lookup = RunHwid({"lookup", empty, id});
    EXPECT_EQ(lookup.code, 1);
    EXPECT_EQ(lookup.out, "no match\n");
    const ToolRun clones = RunHwid({"clones", empty});
    EXPECT_EQ(clones.code, 1);
    EXPECT_EQ(clones.out, "no clones\n");
    const ToolRun common = RunHwid({"common", empty});
    EXPECT_EQ(common.code, 0);
    EXPECT_EQ(common.out, "# values stored for at least 20 licences, of 0 identifiers\n");
    // A base that cannot be opened is an error, not an answer of no match, and --json does not
    // change how it is reported.
    const ToolRun missing = RunHwid({"lookup", "no-such-base.csv", id, "--json"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "hwid: no-such-base.csv: cannot be opened\n");
    // 1 is just below the lowest threshold accepted; the upper end of the range is the value the
    // tests above use to make nothing common.
    EXPECT_EQ(RunHwid({"common", empty, "--threshold", "1"}).err,
              "hwid: --threshold must be a whole number from 2 to 999999999, not \"1\"\n");
    EXPECT_EQ(RunHwid({"lookup", empty, "bad"}).err,
              "hwid: REPORTED is not a hardware identifier: the tag is not \"WIN\" at offset 0\n");
}

}  // namespace
}  // namespace quorvel::base

#ifdef QUORVEL_SQL_FOLDER
#include <sqlite3.h>

#include <variant>

namespace quorvel::base {
namespace {

std::string ReadSql(const std::string& name) {
    std::ifstream file(std::string(QUORVEL_SQL_FOLDER) + "/sqlite/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that cannot be opened also reads as empty text, so this catches a wrong folder or
    // name.
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// The shipped SQL on a real SQLite database: each file's statements in
// order, their parameters bound as the docs say.
class SqliteBase {
public:
    SqliteBase() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    ~SqliteBase() {
        // The statements go before the connection: sqlite3_close refuses to close one that still
        // has unfinalized statements and would leave it open.
        for (sqlite3_stmt* statement : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(db_);
    }
    void Exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // SQLite allocates the message and its own function must free it; without an error the
        // pointer is null, which sqlite3_free accepts.
        sqlite3_free(error);
    }
    // Compiles a text of several statements into one handle for each, in order. The handles belong
    // to this object, so callers keep them only as long as it lives and do not finalize them.
    std::vector<sqlite3_stmt*> Prepare(const std::string& sql) {
        std::vector<sqlite3_stmt*> prepared;
        const char* tail = sql.c_str();
        while (*tail != '\0') {
            sqlite3_stmt* statement = nullptr;
            // SQLite compiles the first statement of the text and moves tail past it, which is
            // what carries the loop forward. On an error the statement is null, so the loop ends
            // there as well.
            EXPECT_EQ(sqlite3_prepare_v2(db_, tail, -1, &statement, &tail), SQLITE_OK) << sqlite3_errmsg(db_);
            if (statement == nullptr) {
                break;  // comments or blanks after the last statement
            }
            prepared.push_back(statement);
            statements_.push_back(statement);
        }
        return prepared;
    }
    // A parameter: NULL, text, or a whole number (the threshold: in
    // SQLite a count compared with text is always smaller).
    using Value = std::variant<std::nullptr_t, std::string, long long>;

    // Binds the values and steps to the end, giving each row's columns as
    // text.
    std::vector<std::vector<std::string>> Run(sqlite3_stmt* statement, const std::vector<Value>& values) {
        // Statements are run many times with new values, and SQLite takes new bindings only after
        // a reset.
        sqlite3_reset(statement);
        // Parameters left unbound would silently count as NULL, so a wrong number of values is
        // caught here.
        EXPECT_EQ(static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers parameters from 1: values[0] is bound at 1.
            const int at = static_cast<int>(i + 1);
            if (const auto* text = std::get_if<std::string>(&values[i])) {
                // SQLITE_TRANSIENT makes SQLite copy the text: the binding stays with the
                // statement after this call, when the caller's strings may be gone.
                sqlite3_bind_text(statement, at, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else if (const auto* number = std::get_if<long long>(&values[i])) {
                sqlite3_bind_int64(statement, at, *number);
            } else {
                sqlite3_bind_null(statement, at);
            }
        }
        std::vector<std::vector<std::string>> rows;
        int step = 0;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const unsigned char* text = sqlite3_column_text(statement, column);
                // A NULL column comes back as a null pointer and is given as empty text, so
                // callers cannot tell the two apart.
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
        // The loop ends on anything that is not a row; only SQLITE_DONE means that all of them
        // were read.
        EXPECT_EQ(step, SQLITE_DONE) << sqlite3_errmsg(db_);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// Empty when the text is not a readable identifier, so that the caller can skip the row, as a
// server reading its own database would.
std::optional<ComponentFields> Parsed(const std::string& hwid) {
    rules::IdentifierFault fault;
    return rules::ReadIdentifier(hwid, "STORED", fault);
}

// Fills a database through the shipped statements, then lets each query propose and the library's
// rules decide. The common values come first because the lookups are built from them; the lookups
// and the clones are then compared with the direct answers. The base goes in as the three
// statements of the store file: the licence, its identifier, and one row per indexed component.
TEST_F(GeneratedBase, SqliteAnswersAsComparingWithEveryStoredIdentifier) {
    SqliteBase db;
    db.Exec(ReadSql("layout.sql"));
    const std::vector<sqlite3_stmt*> store = db.Prepare(ReadSql("store.sql"));
    ASSERT_EQ(store.size(), 3u);
    // One transaction around all the inserts; otherwise each statement would be a transaction of
    // its own.
    db.Exec("BEGIN");
    for (const ExportRecord& record : Base()) {
        const std::string hwid = HwidText(record.fields);
        db.Run(store[0], {record.licence});
        db.Run(store[1], {record.licence, hwid});
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            // Placeholders and the processor get no row, so a query by component can never find a
            // licence through them.
            if (rules::IsIndexedField(row, record.fields[row])) {
                const std::string component(ComponentTable[row].key);
                const std::string field(record.fields[row].data(), FieldWidth);
                db.Run(store[2], {record.licence, component, field});
            }
        }
    }
    // An identifier that went bad after its rows were stored: named, never
    // counted.
    const std::string bad = "BAD-STORED";
    // One character short of the full 128, so reading it back fails, while its disk row below is
    // sound and leads queries to it.
    const std::string badHwid = HwidText(Base()[1].fields).substr(0, 127);
    const std::string disk = "disk";
    const std::string badDisk(Base()[1].fields[1].data(), FieldWidth);
    db.Run(store[1], {bad, badHwid});
    db.Run(store[2], {bad, disk, badDisk});
    db.Exec("COMMIT");
    db.Exec(ReadSql("index.sql"));

    // Held as a number so that it is bound as one, not as text.
    const long long threshold = DefaultCommonThreshold;
    CommonValues common;
    for (const std::vector<std::string>& row : db.Run(db.Prepare(ReadSql("common.sql")).at(0), {threshold})) {
        // The columns are the component's key, the field and the number of licences. The field's
        // text is copied into an array of fixed size, so it must not be longer than one.
        ComponentField field{};
        std::copy(row[1].begin(), row[1].end(), field.begin());
        common.Add(rules::FindComponentRow(row[0]), field, std::stoul(row[2]));
    }
    EXPECT_EQ(CommonJson(common), CommonJson(CountDirectly(Base(), DefaultCommonThreshold)));

    sqlite3_stmt* candidates = db.Prepare(ReadSql("candidates.sql")).at(0);
    std::size_t skipped = 0;
    std::vector<ComponentFields> lookups = Reported();
    lookups.push_back(Base()[1].fields);  // finds the bad one by its disk
    for (const ComponentFields& reported : lookups) {
        const std::string hwid = HwidText(reported);
        SCOPED_TRACE(hwid);
        std::vector<SqliteBase::Value> values{hwid};
        const std::vector<std::size_t> rows = LookupRows(reported, common.View());
        // The query takes the identifier and five pairs of component and field, 11 values in all.
        // With three lookup rows that is 1 + 6 values and two pairs of NULLs.
        for (std::size_t pair = 0; pair < 5; ++pair) {
            if (pair < rows.size()) {
                values.emplace_back(std::string(ComponentTable[rows[pair]].key));
                values.emplace_back(std::string(reported[rows[pair]].data(), FieldWidth));
            } else {
                // The empty braces make a Value with its first alternative, so both halves of an
                // unused pair are bound as NULL.
                values.insert(values.end(), {nullptr, {}});
            }
        }
        const std::vector<std::vector<std::string>> found = db.Run(candidates, values);
        // The candidates do not depend on the minimum, so one query serves both rules.
        for (const std::size_t min : {std::size_t{6}, std::size_t{4}}) {
            const MatchRule rule{min, false, common.View()};
            std::vector<LookupMatch> matches;
            for (const std::vector<std::string>& row : found) {
                const std::optional<ComponentFields> stored = Parsed(row[1]);
                if (!stored) {
                    // Only the record spoiled on purpose may fail to read; any other licence here
                    // means that the storing changed an identifier.
                    EXPECT_EQ(row[0], bad);
                    skipped += 1;
                    continue;
                }
                const MatchDecision decision = rules::DecideHwidMatch(*stored, reported, rule);
                if (decision.match) {
                    // The query's rows bring no line number, so 0 stands in; the text compared
                    // leaves the line out.
                    matches.push_back({row[0], 0, decision});
                }
            }
            RankMatches(matches);
            std::vector<std::string> seen;
            for (const LookupMatch& match : matches) {
                seen.push_back(match.licence + " " + std::to_string(match.decision.matching) + "/" +
                               std::to_string(match.decision.countedTotal));
            }
            EXPECT_EQ(seen, LookUpDirectly(Base(), reported, rule));
        }
    }
    // Shows that the bad record really was among the candidates, so that skipping it was tested.
    EXPECT_GT(skipped, 0u);

    sqlite3_stmt* clones = db.Prepare(ReadSql("clones.sql")).at(0);
    // Each row is a pair: licence and identifier of one side, then of the other. The query is
    // given the threshold, not the list of common values.
    const std::vector<std::vector<std::string>> pairs = db.Run(clones, {threshold});
    for (const std::size_t min : {std::size_t{6}, std::size_t{4}}) {
        const MatchRule rule{min, false, common.View()};
        Grouping grouping;
        for (const std::vector<std::string>& pair : pairs) {
            const std::optional<ComponentFields> a = Parsed(pair[1]);
            const std::optional<ComponentFields> b = Parsed(pair[3]);
            if (!a || !b) {
                EXPECT_TRUE(pair[0] == bad || pair[2] == bad);
                continue;
            }
            // A pair from the query only shares something; the rules decide whether it joins, as
            // in FindClones.
            if (MatchEitherWay(*a, *b, rule)) {
                grouping.Join(pair[0], pair[2]);
            }
        }
        EXPECT_EQ(grouping.Groups(), GroupDirectly(Base(), rule)) << min;
    }
}

}  // namespace
}  // namespace quorvel::base
#endif

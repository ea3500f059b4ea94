#include "tools/hwid/HwidTool.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/HwidBase.h"
#include "identifier/ComponentTable.h"
#include "rules/CommonValues.h"
#include "rules/HwidMatch.h"
#include "rules/HwidReport.h"

namespace quorvel::tool {
using namespace quorvel::rules;
namespace {

// Exit codes: 0 yes / done, 1 no, 2 the question could not be asked or the
// answer could not be written.
constexpr int ExitYes = 0;
// Also the answer when a machine source exists but fails: RunMachine and RunInspect return 1 then,
// and 2 only where there is no source at all.
constexpr int ExitNo = 1;
constexpr int ExitUsage = 2;

// "-" reads one line of at most this many bytes before its line end:
// anything far longer than an identifier is not read into memory.
constexpr std::size_t StandardInputLimit = LongestIdentifierArgument;

// For -q: takes everything and never fails.
class DiscardingBuffer : public std::streambuf {
protected:
    // not_eof turns the end-of-file value into some other one, so even overflow(eof) does not look
    // like a failure to the stream.
    int overflow(int c) override { return traits_type::not_eof(c); }
    // Claiming the full count matters: an ostream sets its bad bit when fewer characters were
    // taken than it offered.
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void WriteJson(std::ostream& out, const Json& json) { out << DumpJson(json); }

// Whether the bytes at text[at] begin a UTF-8 character to print as it is,
// and how many bytes it has: not a control character (C0, DEL or C1), nor
// one that reorders or hides text (bidirectional controls, zero-width
// characters), nor bytes that are not UTF-8.
std::size_t PrintableCharacterLength(std::string_view text, std::size_t at) {
    const auto byte = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x20 && lead < 0x7F) {
        return 1;
    }
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t index = at + 1; index < at + length; ++index) {
        if ((byte(index) & 0xC0u) != 0x80u) {
            return 0;
        }
        code = (code << 6) | (byte(index) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool control = code >= 0x80 && code <= 0x9F;
    const bool hiding = code == 0x061C || (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
                        (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF || code > 0x10FFFF;
    return overlong || surrogate || control || hiding ? 0 : length;
}

// A message as standard error shows it: every byte of what the terminal
// would act on or could not show as it is (see PrintableCharacterLength),
// and the backslash, as \xNN, as inspect quotes component texts. A message
// can hold text from the command line or standard input.
std::string Shown(std::string_view message) {
    std::string shown;
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t length = message[at] == '\\' ? 0 : PrintableCharacterLength(message, at);
        if (length == 0) {
            shown += "\\x";
            AppendHexByte(shown, message[at]);
            ++at;
        } else {
            shown.append(message, at, length);
            at += length;
        }
    }
    return shown;
}

// "hwid: " and the message, escaped, on a line of its own.
void WriteError(std::ostream& err, std::string_view message) { err << "hwid: " << Shown(message) << "\n"; }

// explain's note: nothing for a distinguishing field.
std::string FieldNote(const FieldClass& field) {
    switch (field.status) {
    case FieldStatus::Placeholder:
        return "placeholder \"" + std::string(field.placeholder) + "\"";
    case FieldStatus::NotReported:
        return "not reported";
    case FieldStatus::Common:
        return "common on " + std::to_string(field.licences) + (field.licences == 1 ? " licence" : " licences");
    case FieldStatus::Distinguishing:
        break;
    }
    return "";
}

// A count as the help text writes it: a word up to nine.
std::string CountInWords(std::size_t count) {
    constexpr const char* Words[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    return count < std::size(Words) ? Words[count] : std::to_string(count);
}

// Nothing means the input ended before the first byte. A bare line end is Read with an empty line,
// which the parser then reports as 0 bytes long.
enum class LineRead { Read, Nothing, TooLong };

// Reads byte by byte and stops right after '\n', so a second "-" argument finds the next line
// still in the stream. The last line needs no line end.
LineRead ReadStandardInputLine(std::istream& in, std::string& line) {
    line.clear();
    char byte = 0;
    if (!in.get(byte)) {
        return LineRead::Nothing;
    }
    do {
        if (byte == '\n') {
            break;
        }
        // Tested after the line-end check and before the append: 4096 bytes and then '\n' are
        // accepted, while a 4097th byte of any other value returns TooLong with the first 4096
        // kept in line.
        if (line.size() == StandardInputLimit) {
            return LineRead::TooLong;
        }
        line.push_back(byte);
    } while (in.get(byte));
    // Takes off one '\r', for input with "\r\n" line ends. It was stored like any other byte, so
    // it counts toward the limit.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return LineRead::Read;
}

// A question that could not be asked (exit 2): the message without
// "hwid: ", and for a malformed identifier which one it is and its first
// offending offset.
struct Failure {
    std::string error;
    // Null when no identifier is to blame, which makes Fail write the plain error object. It is a
    // borrowed pointer to the name given to ReadIdentifier, so that name must outlive the Failure.
    const char* argument = nullptr;
    std::size_t offset = 0;
};

// The message goes to standard error, as every message does; with --json
// the same goes to standard output as one object, so that a caller that
// parses the output gets an object whatever went wrong.
int Fail(const Failure& failure, bool json, std::ostream& out, std::ostream& err) {
    WriteError(err, failure.error);
    if (json) {
        WriteJson(out, failure.argument ? MalformedIdentifierJson(failure.error, failure.argument, failure.offset)
                                        : ErrorJson(failure.error));
    }
    return ExitUsage;
}

// The fields of the identifier argument named name (read from standard
// input for "-"), or nullopt and why in failure.
std::optional<ComponentFields> ReadIdentifierArgument(const char* name, const std::string& argument,
                                                      std::istream& in, Failure& failure) {
    failure.argument = name;
    std::string identifier = argument;
    if (argument == "-") {
        switch (ReadStandardInputLine(in, identifier)) {
        case LineRead::Nothing:
            failure.error = std::string(name) + " is missing: no identifier on standard input";
            failure.offset = 0;
            return std::nullopt;
        case LineRead::TooLong: {
            // Where what was read goes wrong: no later byte can move it.
            IdentifierFault fault;
            ReadIdentifier(identifier, name, fault);
            failure.offset = fault.offset;
            failure.error = MalformedIdentifierError(name, "more than " + std::to_string(StandardInputLimit) +
                                                               " bytes on standard input before the line end");
            return std::nullopt;
        }
        case LineRead::Read:
            break;
        }
    }
    IdentifierFault fault;
    std::optional<ComponentFields> fields = ReadIdentifier(identifier, name, fault);
    if (!fields) {
        failure.error = DescribeIdentifierFault(fault);
        failure.offset = fault.offset;
    }
    return fields;
}

struct Options {
    bool json = false;
    std::string first;
    std::string second;
    std::string minMatching;
    bool countPlaceholders = false;
    // --common FILE; empty for none.
    std::string commonFile;
    // lookup, clones and common: the export, and how to read it.
    std::string exportFile;
    std::string threshold;
    std::string memory;
    bool strict = false;
};

// The common values of --common FILE (none without it), or nullopt and why
// in failure.
std::optional<CommonValues> ReadCommonFile(const std::string& path, Failure& failure) {
    if (path.empty()) {
        return CommonValues{};
    }
    const std::string where = "--common " + path;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        failure.error = where + ": cannot be opened";
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > CommonValuesTextLimit) {
            break;
        }
    }
    if (file.bad()) {
        failure.error = where + ": cannot be read";
        return std::nullopt;
    }
    std::string error;
    std::optional<CommonValues> values = ParseCommonValues(text, error);
    if (!values) {
        failure.error = CommonValuesError(where, error);
    }
    return values;
}


int RunMachine(std::ostream& out, std::ostream& err, const MachineHwidSource& machineHwid) {
    if (!machineHwid) {
        return Fail({"computing this machine's identifier needs Windows; "
                     "this build can check, compare and explain identifiers"},
                    false, out, err);
    }
    std::string error;
    const std::optional<std::string> hwid = machineHwid(error);
    if (!hwid) {
        WriteError(err, "no identifier: " + error);
        return ExitNo;
    }
    out << *hwid << "\n";
    return ExitYes;
}

int RunCheck(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
    Failure failure;
    const bool valid = ReadIdentifierArgument(IdArgument, options.first, in, failure).has_value();
    if (!valid) {
        WriteError(err, failure.error);
    }
    if (options.json) {
        WriteJson(out, CheckJson(valid, failure.error));
    } else if (valid) {
        out << "valid\n";
    }
    return valid ? ExitYes : ExitNo;
}

// The note describes the stored field only, because the stored identifier decides which components
// count. A matching "None" gives: same, placeholder "None".
std::string CompareNote(bool same, const FieldClass& stored) {
    const std::string note = FieldNote(stored);
    return std::string(same ? "same" : "differs") + (note.empty() ? "" : ", " + note);
}

int RunCompare(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
    const std::optional<std::size_t> minMatching = ParseMinMatching(options.minMatching);
    if (!minMatching) {
        return Fail({MinMatchingError(options.minMatching)}, options.json, out, err);
    }
    Failure failure;
    const std::optional<CommonValues> common = ReadCommonFile(options.commonFile, failure);
    if (!common) {
        return Fail(failure, options.json, out, err);
    }
    const std::optional<ComponentFields> stored = ReadIdentifierArgument(StoredArgument, options.first, in, failure);
    if (!stored) {
        return Fail(failure, options.json, out, err);
    }
    const std::optional<ComponentFields> reported = ReadIdentifierArgument(ReportedArgument, options.second, in, failure);
    if (!reported) {
        return Fail(failure, options.json, out, err);
    }
    const MatchRule rule{*minMatching, options.countPlaceholders, common->View()};
    const MatchDecision decision = DecideHwidMatch(*stored, *reported, rule);
    if (decision.cannotTellApart) {
        WriteError(err, "warning: the stored identifier has no distinguishing component besides the processor "
                        "name, so it cannot tell machines apart; only an identical identifier matches it");
    }

    if (options.json) {
        WriteJson(out, CompareJson(*stored, *reported, rule, decision));
    } else {
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            const bool same = (*stored)[row] == (*reported)[row];
            out << ComponentTable[row].name << ": " << CompareNote(same, ClassifyField(row, (*stored)[row], rule.common))
                << "\n";
        }
        out << decision.matching << " of " << decision.countedTotal
            << (options.countPlaceholders ? " components match\n" : " distinguishing components match\n");
    }
    return decision.match ? ExitYes : ExitNo;
}

// explain and inspect: one line or object per component, then the count.
struct FieldReport {
    const ComponentFields& fields;
    // inspect's texts; null for explain.
    const MachineInspection* inspection;
    rules::CommonValuesView common = {};
};

void WriteFieldReport(const FieldReport& report, bool json, std::ostream& out) {
    if (json) {
        WriteJson(out, report.inspection ? InspectJson(report.fields, *report.inspection)
                                         : ExplainJson(report.fields, report.common));
        return;
    }
    std::size_t distinguishing = 0;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const ComponentField& fieldBytes = report.fields[row];
        const FieldClass field = ClassifyField(row, fieldBytes, report.common);
        distinguishing += field.status == FieldStatus::Distinguishing ? 1 : 0;
        const std::string note = FieldNote(field);
        out << ComponentTable[row].name << ": " << FieldText(fieldBytes);
        if (report.inspection) {
            out << "  \"" << QuoteComponentText(report.inspection->components[row].text) << "\"";
        }
        out << (note.empty() ? "" : "  " + note) << "\n";
    }
    out << distinguishing << " of " << ComponentCount << " components distinguish the machine\n";
}

int RunExplain(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
    Failure failure;
    const std::optional<CommonValues> common = ReadCommonFile(options.commonFile, failure);
    if (!common) {
        return Fail(failure, options.json, out, err);
    }
    const std::optional<ComponentFields> fields = ReadIdentifierArgument(IdArgument, options.first, in, failure);
    if (!fields) {
        return Fail(failure, options.json, out, err);
    }
    WriteFieldReport({*fields, nullptr, common->View()}, options.json, out);
    return ExitYes;
}

// inspect's object when the reads failed: the message, and where the step
// is known, each part of it as a field.
Json InspectFailureJson(const std::string& error, const MachineFailure& failure) {
    Json json = ErrorJson(error);
    if (failure.step.empty()) {
        return json;
    }
    json["step"] = failure.step;
    json["component"] = failure.component.empty() ? Json() : Json(failure.component);
    json["code"] = failure.code;
    json["codeName"] = failure.codeName.empty() ? Json() : Json(failure.codeName);
    json["reason"] = failure.reason;
    json["kind"] = failure.lasting ? "lasting" : "transient";
    json["action"] = failure.action;
    return json;
}

int RunInspect(const Options& options, std::ostream& out, std::ostream& err, const MachineInspectionSource& source) {
    if (!source) {
        return Fail({"reading this machine's components needs Windows; "
                     "this build can check, compare and explain identifiers"},
                    options.json, out, err);
    }
    MachineFailure failure;
    const std::optional<MachineInspection> inspection = source(failure);
    if (!inspection) {
        const std::string error = "cannot read this machine's components: " + failure.error;
        WriteError(err, error);
        if (options.json) {
            WriteJson(out, InspectFailureJson(error, failure));
        }
        return ExitNo;
    }
    ComponentFields fields;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        fields[row] = MakeComponentField(inspection->components[row].text);
    }
    if (!options.json) {
        out << "texts in ANSI code page " << inspection->codePage << "\n";
    }
    WriteFieldReport({fields, &*inspection}, options.json, out);
    return ExitYes;
}

// "--threshold T": how many licences make a value common.
std::optional<std::size_t> ParseWholeNumber(const std::string& text, std::size_t least, std::size_t most) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const std::size_t number = std::stoul(text);
    return number >= least && number <= most ? std::optional<std::size_t>(number) : std::nullopt;
}

constexpr std::size_t MostLicences = 999999999;
constexpr std::size_t MostMemory = 65536;

// The scan of the export: every pass reads the file again. Records that
// are not a licence and an identifier are named on standard error on the
// first pass and skipped, or with --strict end the question.
struct ExportScan {
    const Options& options;
    std::ostream& err;
    std::size_t passes = 0;
    std::size_t skipped = 0;

    bool operator()(const base::BaseVisitor& visit, std::string& error) {
        const bool first = passes++ == 0;
        std::ifstream file(options.exportFile, std::ios::binary);
        if (!file) {
            error = options.exportFile + ": cannot be opened";
            return false;
        }
        base::ExportReader reader(file);
        base::ExportRecord record;
        std::string problem;
        for (;;) {
            switch (reader.Next(record, problem)) {
            case base::ExportReader::Result::Record:
                visit(record);
                continue;
            case base::ExportReader::Result::Bad:
                if (options.strict) {
                    error = options.exportFile + " " + problem;
                    return false;
                }
                if (first) {
                    ++skipped;
                    WriteError(err, "warning: " + options.exportFile + " " + problem + "; skipped");
                }
                continue;
            case base::ExportReader::Result::End:
                return true;
            case base::ExportReader::Result::Failed:
                error = options.exportFile + " " + problem;
                return false;
            }
        }
    }
};

// The common values of a question over the base: --common FILE's, or those
// of the base itself at --threshold.
struct BaseQuestion {
    CommonValues common;
    std::size_t memory = base::DefaultMemoryBudget;
};

std::optional<BaseQuestion> StartBaseQuestion(const Options& options, ExportScan& scan, Failure& failure,
                                              bool learnCommon) {
    BaseQuestion question;
    const std::optional<std::size_t> memory = ParseWholeNumber(options.memory, 1, MostMemory);
    if (!memory) {
        failure.error = "--memory must be a whole number of MiB from 1 to " + std::to_string(MostMemory) + ", not \"" +
                        options.memory + "\"";
        return std::nullopt;
    }
    question.memory = *memory * 1024 * 1024;
    const std::optional<std::size_t> threshold = ParseWholeNumber(options.threshold, 2, MostLicences);
    if (!threshold) {
        failure.error = "--threshold must be a whole number from 2 to " + std::to_string(MostLicences) + ", not \"" +
                        options.threshold + "\"";
        return std::nullopt;
    }
    if (!options.commonFile.empty()) {
        std::optional<CommonValues> common = ReadCommonFile(options.commonFile, failure);
        if (!common) {
            return std::nullopt;
        }
        question.common = std::move(*common);
        return question;
    }
    if (learnCommon) {
        base::BaseSummary summary;
        if (!base::FindCommonValues(std::ref(scan), *threshold, question.memory, question.common, summary,
                                    failure.error)) {
            return std::nullopt;
        }
    }
    return question;
}

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

int RunLookup(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
    const std::optional<std::size_t> minMatching = ParseMinMatching(options.minMatching);
    if (!minMatching) {
        return Fail({MinMatchingError(options.minMatching)}, options.json, out, err);
    }
    Failure failure;
    const std::optional<ComponentFields> reported = ReadIdentifierArgument(ReportedArgument, options.first, in, failure);
    if (!reported) {
        return Fail(failure, options.json, out, err);
    }
    failure.argument = nullptr;
    ExportScan scan{options, err};
    std::optional<BaseQuestion> question = StartBaseQuestion(options, scan, failure, true);
    if (!question) {
        return Fail(failure, options.json, out, err);
    }
    const MatchRule rule{*minMatching, false, question->common.View()};
    std::vector<base::LookupMatch> matches;
    if (!base::LookUp(std::ref(scan), *reported, rule, matches, failure.error)) {
        return Fail(failure, options.json, out, err);
    }
    if (matches.size() > 1) {
        WriteError(err, "warning: REPORTED matches " + std::to_string(matches.size()) +
                            " licences: they may share one machine (hwid clones lists such groups)");
    }
    if (options.json) {
        Json list = Json::array();
        for (const base::LookupMatch& match : matches) {
            list.push_back(Json{{"licence", match.licence},
                                {"line", match.line},
                                {"counted", match.decision.countedTotal},
                                {"matching", match.decision.matching},
                                {"required", match.decision.required},
                                {"identical", match.decision.identical}});
        }
        Json json{{"schema", JsonSchema}};
        json["matches"] = std::move(list);
        json["moreThanOne"] = matches.size() > 1;
        json["minMatching"] = *minMatching;
        json["commonValues"] = question->common.Values().size();
        json["skipped"] = scan.skipped;
        WriteJson(out, json);
    } else if (matches.empty()) {
        out << "no match\n";
    } else {
        for (const base::LookupMatch& match : matches) {
            out << match.licence << ": " << match.decision.matching << " of " << match.decision.countedTotal
                << " distinguishing components match" << (match.decision.identical ? ", identical" : "") << "\n";
        }
    }
    return matches.empty() ? ExitNo : ExitYes;
}

int RunClones(const Options& options, std::ostream& out, std::ostream& err) {
    const std::optional<std::size_t> minMatching = ParseMinMatching(options.minMatching);
    if (!minMatching) {
        return Fail({MinMatchingError(options.minMatching)}, options.json, out, err);
    }
    Failure failure;
    ExportScan scan{options, err};
    std::optional<BaseQuestion> question = StartBaseQuestion(options, scan, failure, true);
    if (!question) {
        return Fail(failure, options.json, out, err);
    }
    const MatchRule rule{*minMatching, false, question->common.View()};
    std::vector<base::CloneGroup> groups;
    base::BaseSummary summary;
    if (!base::FindClones(std::ref(scan), rule, question->memory, groups, summary, failure.error)) {
        return Fail(failure, options.json, out, err);
    }
    if (options.json) {
        Json list = Json::array();
        for (const base::CloneGroup& group : groups) {
            Json shared = Json::array();
            for (const std::size_t row : group.shared) {
                shared.push_back(ComponentTable[row].key);
            }
            list.push_back(Json{{"licences", group.licences}, {"shared", std::move(shared)}, {"identical", group.identical}});
        }
        Json json{{"schema", JsonSchema}};
        json["groups"] = std::move(list);
        json["identifiers"] = summary.identifiers;
        json["minMatching"] = *minMatching;
        json["commonValues"] = question->common.Values().size();
        json["skipped"] = scan.skipped;
        WriteJson(out, json);
    } else if (groups.empty()) {
        out << "no clones\n";
    } else {
        for (const base::CloneGroup& group : groups) {
            out << Plural(group.licences.size(), "licence", "licences") << " share a machine";
            if (group.identical) {
                out << ", identical identifiers";
            } else {
                out << ", agreeing on";
                for (std::size_t i = 0; i < group.shared.size(); ++i) {
                    out << (i == 0 ? " " : ", ") << ComponentTable[group.shared[i]].key;
                }
            }
            out << ":\n";
            for (const std::string& licence : group.licences) {
                out << "  " << licence << "\n";
            }
        }
    }
    return groups.empty() ? ExitNo : ExitYes;
}

int RunCommon(const Options& options, std::ostream& out, std::ostream& err) {
    Failure failure;
    Options own = options;
    own.commonFile.clear();
    ExportScan scan{own, err};
    std::optional<BaseQuestion> question = StartBaseQuestion(own, scan, failure, false);
    if (!question) {
        return Fail(failure, options.json, out, err);
    }
    const std::size_t threshold = std::stoul(options.threshold);
    base::BaseSummary summary;
    if (!base::FindCommonValues(std::ref(scan), threshold, question->memory, question->common, summary,
                                failure.error)) {
        return Fail(failure, options.json, out, err);
    }
    if (options.json) {
        Json list = Json::array();
        for (const rules::CommonValue& value : question->common.Values()) {
            list.push_back(Json{{"component", ComponentTable[value.row].key},
                                {"field", FieldText(value.field)},
                                {"licences", value.licences}});
        }
        Json json{{"schema", JsonSchema}};
        json["common"] = std::move(list);
        json["threshold"] = threshold;
        json["identifiers"] = summary.identifiers;
        json["skipped"] = scan.skipped;
        WriteJson(out, json);
    } else {
        out << CommonValuesText(question->common, "values stored for at least " + std::to_string(threshold) +
                                                      " licences, of " + Plural(summary.identifiers, "identifier", "identifiers"));
    }
    return ExitYes;
}

// Whether the command line asks for the flag named name (as "--json" or
// "--json=VALUE", any value CLI11 takes for a flag, the last one counting;
// a short alias on its own), for a command line that could not be parsed.
// A value CLI11 cannot read still asks for it: the caller meant the flag.
bool AsksFor(int argc, const char* const* argv, std::string_view name, std::string_view alias = {}) {
    bool asked = false;
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view argument = argv[i];
        if (argument == name || (!alias.empty() && argument == alias)) {
            asked = true;
        } else if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
                   argument[name.size()] == '=') {
            const std::string value(argument.substr(name.size() + 1));
            bool on = true;
            asked = value.empty() || !CLI::detail::lexical_cast(value, on) || on;
        }
    }
    return asked;
}

// An option given as "--name=" with nothing after the "=", before any "--":
// CLI11 would take the next argument as its value.
bool HasEmptyValue(int argc, const char* const* argv, std::string_view name) {
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view argument = argv[i];
        if (argument.size() == name.size() + 1 && argument.substr(0, name.size()) == name && argument.back() == '=') {
            return true;
        }
    }
    return false;
}

int RunParsed(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
              const MachineSources& machine) {
    CLI::App app{"Hardware identifiers: this machine's (with no arguments, on Windows), "
                 "and checks of identifiers for licence servers.",
                 "hwid"};
    app.set_version_flag("--version", std::string("hwid ") + QUORVEL_VERSION);
    app.require_subcommand(0, 1);
    // -q before or after the subcommand.
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "print nothing on standard output; the exit code tells");

    Options options;
    options.minMatching = std::to_string(ComponentCount);
    const auto addJson = [&options](CLI::App* command) {
        command->add_flag("--json", options.json, "one JSON object (\"schema\": 1), also where it exits 2");
    };

    CLI::App* check = app.add_subcommand("check", "Exit 0 if ID is a well-formed identifier, 1 if not");
    check->add_option("ID", options.first, "the identifier, or - to read one line from standard input")->required();
    addJson(check);

    CLI::App* compare = app.add_subcommand(
        "compare", "Whether REPORTED is the machine STORED was taken from; only distinguishing components count");
    compare->add_option("STORED", options.first, "the identifier on record, or -")->required();
    compare->add_option("REPORTED", options.second, "the identifier the machine sent now, or -")->required();
    const std::string count = std::to_string(ComponentCount);
    compare->add_option("--min-matching", options.minMatching,
                        "exit 0 when at least N (" + std::to_string(LeastMinMatching) + " to " + count +
                            ") of the stored identifier's distinguishing components agree, or all of them when it "
                            "has fewer (default: " + count + ")")
        ->type_name("N");
    compare->add_flag("--count-placeholders", options.countPlaceholders,
                      "count every component, placeholders and unreported ones too");
    const auto addCommon = [&options](CLI::App* command) {
        command->add_option("--common", options.commonFile,
                            "values that count no more than placeholders: a file of \"COMPONENT FIELD LICENCES\" "
                            "lines, as hwid common prints it")
            ->type_name("FILE");
    };
    addCommon(compare);
    addJson(compare);

    CLI::App* explain = app.add_subcommand("explain", "What each component's field says about the machine");
    explain->add_option("ID", options.first, "the identifier, or -")->required();
    addCommon(explain);
    addJson(explain);

    options.threshold = std::to_string(base::DefaultCommonThreshold);
    options.memory = std::to_string(base::DefaultMemoryBudget / (1024 * 1024));
    const auto addBase = [&options](CLI::App* command) {
        command->add_option("EXPORT", options.exportFile,
                            "the licence base: CSV with \"licence\" and \"hwid\" columns, or JSON lines")
            ->required();
    };
    const auto addBaseOptions = [&options](CLI::App* command, bool common) {
        if (common) {
            command->add_option("--common", options.commonFile,
                                "the common values from FILE (as hwid common prints them), not from EXPORT")
                ->type_name("FILE");
        }
        command->add_option("--threshold", options.threshold,
                            "a value stored for at least T distinct licences is common (default: " +
                                std::to_string(base::DefaultCommonThreshold) + ")")
            ->type_name("T");
        command->add_option("--memory", options.memory,
                            "MiB for one pass over EXPORT; more passes when it holds more (default: " +
                                options.memory + ")")
            ->type_name("MIB");
        command->add_flag("--strict", options.strict,
                          "exit 2 at a record that is not a licence and an identifier, instead of skipping it");
    };
    const auto addMinMatching = [&options, &count](CLI::App* command) {
        command->add_option("--min-matching", options.minMatching, "as compare's (default: " + count + ")")
            ->type_name("N");
    };

    CLI::App* lookup = app.add_subcommand(
        "lookup", "The licences in EXPORT whose identifier REPORTED matches, as compare decides (exit 1: no match)");
    addBase(lookup);
    lookup->add_option("REPORTED", options.first, "the identifier the machine sent now, or -")->required();
    addMinMatching(lookup);
    addBaseOptions(lookup, true);
    addJson(lookup);

    CLI::App* clones = app.add_subcommand(
        "clones", "The groups of licences in EXPORT whose identifiers match one another (exit 1: none)");
    addBase(clones);
    addMinMatching(clones);
    addBaseOptions(clones, true);
    addJson(clones);

    CLI::App* common = app.add_subcommand(
        "common", "The component values in EXPORT stored for at least T licences, as --common reads them");
    addBase(common);
    addBaseOptions(common, false);
    addJson(common);

    CLI::App* inspect = app.add_subcommand(
        "inspect", "This machine's " + CountInWords(ComponentCount) +
                       " component texts as they are digested (Windows); shows serial numbers");
    addJson(inspect);

    DiscardingBuffer discard;
    std::ostream discarded(&discard);
    if (HasEmptyValue(argc, argv, "--min-matching")) {
        return Fail({MinMatchingError("")}, AsksFor(argc, argv, "--json"),
                    AsksFor(argc, argv, "--quiet", "-q") ? discarded : out, err);
    }
    for (const char* option : {"--common", "--threshold", "--memory"}) {
        if (HasEmptyValue(argc, argv, option)) {
            return Fail({std::string(option) + "= has no value after the \"=\""}, AsksFor(argc, argv, "--json"),
                        AsksFor(argc, argv, "--quiet", "-q") ? discarded : out, err);
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The parse ended before -q or --json was stored, if it ever got to
        // them.
        std::ostream& answer = AsksFor(argc, argv, "--quiet", "-q") ? discarded : out;
        if (error.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
            return Fail({std::string(error.what()) + " (hwid --help shows the usage)"}, AsksFor(argc, argv, "--json"),
                        answer, err);
        }
        // --help or --version.
        app.exit(error, answer, err);
        return ExitYes;
    }
    std::ostream& answer = quiet ? discarded : out;
    if (check->parsed()) {
        return RunCheck(options, in, answer, err);
    }
    if (compare->parsed()) {
        return RunCompare(options, in, answer, err);
    }
    if (explain->parsed()) {
        return RunExplain(options, in, answer, err);
    }
    if (lookup->parsed()) {
        return RunLookup(options, in, answer, err);
    }
    if (clones->parsed()) {
        return RunClones(options, answer, err);
    }
    if (common->parsed()) {
        return RunCommon(options, answer, err);
    }
    if (inspect->parsed()) {
        return RunInspect(options, answer, err, machine.inspection);
    }
    return RunMachine(answer, err, machine.hwid);
}

}  // namespace

std::string QuoteComponentText(const ComponentText& text) {
    std::string quoted;
    for (const char c : text) {
        // Bytes from 0x80 up fail this test whether char is signed (negative) or not (above 0x7E).
        // The backslash has to be escaped as well, or the literal text \x41 could not be told from
        // an escaped byte; it becomes \x5Cx41.
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
            quoted += c;
        } else {
            quoted += "\\x";
            AppendHexByte(quoted, c);
        }
    }
    return quoted;
}

int RunHwidTool(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
                const MachineSources& machine) {
    int code = ExitUsage;
    try {
        code = RunParsed(argc, argv, in, out, err, machine);
    } catch (const std::exception& error) {
        DiscardingBuffer discard;
        std::ostream discarded(&discard);
        code = Fail({error.what()}, AsksFor(argc, argv, "--json"), AsksFor(argc, argv, "--quiet", "-q") ? discarded : out,
                    err);
    }
    // A licence check that printed nothing must not look like one that
    // succeeded.
    if (!out.flush()) {
        WriteError(err, "cannot write the output");
        return ExitUsage;
    }
    return code;
}

}  // namespace quorvel::tool

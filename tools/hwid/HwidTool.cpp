#include "tools/hwid/HwidTool.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <istream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>

#include "identifier/ComponentTable.h"
#include "rules/HwidMatch.h"
#include "rules/HwidReport.h"

namespace quorvel::tool {
using namespace quorvel::rules;
namespace {

// Exit codes: 0 yes / done, 1 no, 2 the question could not be asked or the
// answer could not be written.
constexpr int ExitYes = 0;
constexpr int ExitNo = 1;
constexpr int ExitUsage = 2;

// "-" reads one line of at most this many bytes before its line end:
// anything far longer than an identifier is not read into memory.
constexpr std::size_t StandardInputLimit = LongestIdentifierArgument;

// For -q: takes everything and never fails.
class DiscardingBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void WriteJson(std::ostream& out, const Json& json) { out << DumpJson(json); }

// explain's note: nothing for a distinguishing field.
std::string FieldNote(const FieldClass& field) {
    switch (field.status) {
    case FieldStatus::Placeholder:
        return "placeholder \"" + std::string(field.placeholder) + "\"";
    case FieldStatus::NotReported:
        return "not reported";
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

enum class LineRead { Read, Nothing, TooLong };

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
        if (line.size() == StandardInputLimit) {
            return LineRead::TooLong;
        }
        line.push_back(byte);
    } while (in.get(byte));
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
    const char* argument = nullptr;
    std::size_t offset = 0;
};

// The message goes to standard error, as every message does; with --json
// the same goes to standard output as one object, so that a caller that
// parses the output gets an object whatever went wrong.
int Fail(const Failure& failure, bool json, std::ostream& out, std::ostream& err) {
    err << "hwid: " << failure.error << "\n";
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
};

int RunMachine(std::ostream& out, std::ostream& err, const MachineHwidSource& machineHwid) {
    if (!machineHwid) {
        return Fail({"computing this machine's identifier needs Windows; "
                     "this build can check, compare and explain identifiers"},
                    false, out, err);
    }
    std::string error;
    const std::optional<std::string> hwid = machineHwid(error);
    if (!hwid) {
        err << "hwid: no identifier: " << error << "\n";
        return ExitNo;
    }
    out << *hwid << "\n";
    return ExitYes;
}

int RunCheck(const Options& options, std::istream& in, std::ostream& out, std::ostream& err) {
    Failure failure;
    const bool valid = ReadIdentifierArgument(IdArgument, options.first, in, failure).has_value();
    if (!valid) {
        err << "hwid: " << failure.error << "\n";
    }
    if (options.json) {
        WriteJson(out, CheckJson(valid, failure.error));
    } else if (valid) {
        out << "valid\n";
    }
    return valid ? ExitYes : ExitNo;
}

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
    const std::optional<ComponentFields> stored = ReadIdentifierArgument(StoredArgument, options.first, in, failure);
    if (!stored) {
        return Fail(failure, options.json, out, err);
    }
    const std::optional<ComponentFields> reported = ReadIdentifierArgument(ReportedArgument, options.second, in, failure);
    if (!reported) {
        return Fail(failure, options.json, out, err);
    }
    const MatchRule rule{*minMatching, options.countPlaceholders};
    const MatchDecision decision = DecideHwidMatch(*stored, *reported, rule);
    if (decision.cannotTellApart) {
        err << "hwid: warning: the stored identifier has no distinguishing component besides the processor "
               "name, so it cannot tell machines apart; only an identical identifier matches it\n";
    }

    if (options.json) {
        WriteJson(out, CompareJson(*stored, *reported, rule, decision));
    } else {
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            const bool same = (*stored)[row] == (*reported)[row];
            out << ComponentTable[row].name << ": " << CompareNote(same, ClassifyField((*stored)[row])) << "\n";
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
};

void WriteFieldReport(const FieldReport& report, bool json, std::ostream& out) {
    if (json) {
        WriteJson(out, report.inspection ? InspectJson(report.fields, *report.inspection) : ExplainJson(report.fields));
        return;
    }
    std::size_t distinguishing = 0;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const ComponentField& fieldBytes = report.fields[row];
        const FieldClass field = ClassifyField(fieldBytes);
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
    const std::optional<ComponentFields> fields = ReadIdentifierArgument(IdArgument, options.first, in, failure);
    if (!fields) {
        return Fail(failure, options.json, out, err);
    }
    WriteFieldReport({*fields, nullptr}, options.json, out);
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
        err << "hwid: " << error << "\n";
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

// Whether the command line holds one of the flags before any "--", for a
// command line that could not be parsed.
bool AsksFor(int argc, const char* const* argv, std::string_view flag, std::string_view alias = {}) {
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (argv[i] == flag || (!alias.empty() && argv[i] == alias)) {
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
    addJson(compare);

    CLI::App* explain = app.add_subcommand("explain", "What each component's field says about the machine");
    explain->add_option("ID", options.first, "the identifier, or -")->required();
    addJson(explain);

    CLI::App* inspect = app.add_subcommand(
        "inspect", "This machine's " + CountInWords(ComponentCount) +
                       " component texts as they are digested (Windows); shows serial numbers");
    addJson(inspect);

    DiscardingBuffer discard;
    std::ostream discarded(&discard);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The parse ended before -q or --json was stored, if it ever got to
        // them.
        std::ostream& answer = AsksFor(argc, argv, "-q", "--quiet") ? discarded : out;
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
    if (inspect->parsed()) {
        return RunInspect(options, answer, err, machine.inspection);
    }
    return RunMachine(answer, err, machine.hwid);
}

}  // namespace

std::string QuoteComponentText(const ComponentText& text) {
    std::string quoted;
    for (const char c : text) {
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
        code = Fail({error.what()}, AsksFor(argc, argv, "--json"), AsksFor(argc, argv, "-q", "--quiet") ? discarded : out,
                    err);
    }
    // A licence check that printed nothing must not look like one that
    // succeeded.
    if (!out.flush()) {
        err << "hwid: cannot write the output\n";
        return ExitUsage;
    }
    return code;
}

}  // namespace quorvel::tool

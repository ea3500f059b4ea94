#include "tools/hwid/HwidTool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <istream>
#include <ostream>
#include <streambuf>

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

// "-" reads one line of at most this many bytes before its line end. An
// identifier is 128 bytes; anything far longer is not read into memory.
constexpr std::size_t StandardInputLimit = 4096;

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

// The fields of an identifier argument, read from standard input for "-";
// otherwise nullopt and why in error.
std::optional<ComponentFields> ReadIdentifier(const std::string& argument, std::istream& in, std::string& error) {
    std::string identifier = argument;
    if (argument == "-") {
        switch (ReadStandardInputLine(in, identifier)) {
        case LineRead::Nothing:
            error = "no identifier on standard input";
            return std::nullopt;
        case LineRead::TooLong:
            error = "not a hardware identifier: more than " + std::to_string(StandardInputLimit) +
                    " bytes on standard input before the line end";
            return std::nullopt;
        case LineRead::Read:
            break;
        }
    }
    std::size_t offset = 0;
    return ParseIdentifier(identifier, error, offset);
}

std::optional<ComponentFields> ReadIdentifier(const std::string& argument, std::istream& in, std::ostream& err) {
    std::string error;
    std::optional<ComponentFields> fields = ReadIdentifier(argument, in, error);
    if (!fields) {
        err << "hwid: " << error << "\n";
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
        err << "hwid: computing this machine's identifier needs Windows; "
               "this build can check, compare and explain identifiers\n";
        return ExitUsage;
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
    std::string error;
    const bool valid = ReadIdentifier(options.first, in, error).has_value();
    if (!valid) {
        err << "hwid: " << error << "\n";
    }
    if (options.json) {
        WriteJson(out, CheckJson(valid, error));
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
        err << "hwid: " << MinMatchingError(options.minMatching) << "\n";
        return ExitUsage;
    }
    const std::optional<ComponentFields> stored = ReadIdentifier(options.first, in, err);
    if (!stored) {
        return ExitUsage;
    }
    const std::optional<ComponentFields> reported = ReadIdentifier(options.second, in, err);
    if (!reported) {
        return ExitUsage;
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
    const std::optional<ComponentFields> fields = ReadIdentifier(options.first, in, err);
    if (!fields) {
        return ExitUsage;
    }
    WriteFieldReport({*fields, nullptr}, options.json, out);
    return ExitYes;
}

int RunInspect(const Options& options, std::ostream& out, std::ostream& err, const MachineInspectionSource& source) {
    if (!source) {
        err << "hwid: reading this machine's components needs Windows; "
               "this build can check, compare and explain identifiers\n";
        return ExitUsage;
    }
    std::string error;
    const std::optional<MachineInspection> inspection = source(error);
    if (!inspection) {
        err << "hwid: cannot read this machine's components: " << error << "\n";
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
        command->add_flag("--json", options.json, "one JSON object (\"schema\": 1)");
    };

    CLI::App* check = app.add_subcommand("check", "Exit 0 if ID is a well-formed identifier, 1 if not");
    check->add_option("ID", options.first, "the identifier, or - to read one line from standard input")->required();
    addJson(check);

    CLI::App* compare = app.add_subcommand(
        "compare", "Whether REPORTED is the machine STORED was taken from; only distinguishing components count");
    compare->add_option("STORED", options.first, "the identifier on record, or -")->required();
    compare->add_option("REPORTED", options.second, "the identifier the machine sent now, or -")->required();
    compare->add_option("--min-matching", options.minMatching,
                        "exit 0 when at least N (1 to 6) of the stored identifier's distinguishing components "
                        "agree, or all of them when it has fewer (default: 6)")
        ->type_name("N");
    compare->add_flag("--count-placeholders", options.countPlaceholders,
                      "count every component, placeholders and unreported ones too");
    addJson(compare);

    CLI::App* explain = app.add_subcommand("explain", "What each component's field says about the machine");
    explain->add_option("ID", options.first, "the identifier, or -")->required();
    addJson(explain);

    CLI::App* inspect = app.add_subcommand(
        "inspect", "This machine's six component texts as they are digested (Windows); shows serial numbers");
    addJson(inspect);

    DiscardingBuffer discard;
    std::ostream discarded(&discard);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
            err << "hwid: " << error.what() << " (hwid --help shows the usage)\n";
            return ExitUsage;
        }
        // --help or --version, which end the parse before -q is stored.
        const bool quietAnswer = std::any_of(argv + 1, argv + argc, [](const char* argument) {
            return std::string_view(argument) == "-q" || std::string_view(argument) == "--quiet";
        });
        app.exit(error, quietAnswer ? discarded : out, err);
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
        err << "hwid: " << error.what() << "\n";
        return ExitUsage;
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

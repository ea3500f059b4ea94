#include "tools/hwid/HwidTool.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <istream>
#include <ostream>

#include "identifier/ComponentTable.h"
#include "identifier/HwidParser.h"
#include "identifier/Identifier.h"

namespace quorvel::tool {
namespace {

// Exit codes: 0 yes / done, 1 no, 2 the question could not be asked.
constexpr int ExitYes = 0;
constexpr int ExitNo = 1;
constexpr int ExitUsage = 2;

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

std::string_view FieldText(const ComponentField& field) { return {field.data(), field.size()}; }

// The placeholder a field is the digest of, if any.
std::optional<std::string_view> PlaceholderOf(const ComponentField& field) {
    for (const std::string_view placeholder : KnownPlaceholders) {
        if (MakeComponentField(placeholder) == field) {
            return placeholder;
        }
    }
    return std::nullopt;
}

bool IsEmptyTextField(const ComponentField& field) { return FieldText(field) == EmptyTextField; }

// An identifier from the command line, or from standard input for "-": one
// line, without its line end.
bool ReadIdentifierArgument(const std::string& argument, std::istream& in, std::string& identifier) {
    if (argument != "-") {
        identifier = argument;
        return true;
    }
    if (!std::getline(in, identifier) && identifier.empty()) {
        return false;
    }
    if (!identifier.empty() && identifier.back() == '\r') {
        identifier.pop_back();
    }
    return true;
}

// Parses an identifier argument; on failure writes why to err.
std::optional<ComponentFields> ParseArgument(const std::string& argument, std::istream& in, std::ostream& err) {
    std::string identifier;
    if (!ReadIdentifierArgument(argument, in, identifier)) {
        err << "hwid: no identifier on standard input\n";
        return std::nullopt;
    }
    const ParsedHwid parsed = ParseHwid(identifier);
    if (const auto* error = std::get_if<HwidFormatError>(&parsed)) {
        err << "hwid: not a hardware identifier: " << DescribeHwidFormatError(*error) << "\n";
        return std::nullopt;
    }
    return std::get<ComponentFields>(parsed);
}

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

int RunCheck(const std::string& argument, std::istream& in, std::ostream& out, std::ostream& err) {
    if (!ParseArgument(argument, in, err)) {
        return ExitNo;
    }
    out << "valid\n";
    return ExitYes;
}

int RunCompare(const std::string& first, const std::string& second, int minMatching, bool json, std::istream& in,
               std::ostream& out, std::ostream& err) {
    const std::optional<ComponentFields> fieldsA = ParseArgument(first, in, err);
    if (!fieldsA) {
        return ExitUsage;
    }
    const std::optional<ComponentFields> fieldsB = ParseArgument(second, in, err);
    if (!fieldsB) {
        return ExitUsage;
    }
    int matching = 0;
    nlohmann::json components = nlohmann::json::array();
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        const bool same = (*fieldsA)[i] == (*fieldsB)[i];
        matching += same ? 1 : 0;
        if (json) {
            components.push_back({{"name", ComponentName(i)},
                                  {"a", FieldText((*fieldsA)[i])},
                                  {"b", FieldText((*fieldsB)[i])},
                                  {"same", same}});
        } else {
            out << ComponentName(i) << ": " << (same ? "same" : "differs") << "\n";
        }
    }
    const bool enough = matching >= minMatching;
    if (json) {
        out << nlohmann::json{{"components", components},
                              {"matching", matching},
                              {"minMatching", minMatching},
                              {"match", enough}}
                   .dump(2)
            << "\n";
    } else {
        out << matching << " of " << ComponentCount << " components match\n";
    }
    return enough ? ExitYes : ExitNo;
}

int RunExplain(const std::string& argument, bool json, std::istream& in, std::ostream& out, std::ostream& err) {
    const std::optional<ComponentFields> fields = ParseArgument(argument, in, err);
    if (!fields) {
        return ExitUsage;
    }
    int distinguishing = 0;
    nlohmann::json components = nlohmann::json::array();
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        const ComponentField& field = (*fields)[i];
        const std::optional<std::string_view> placeholder = PlaceholderOf(field);
        std::string note;
        std::string status;
        if (IsEmptyTextField(field)) {
            status = "not reported";
            note = "not reported";
        } else if (placeholder) {
            status = "placeholder";
            note = "placeholder \"" + std::string(*placeholder) + "\"";
        } else {
            status = "distinguishing";
            ++distinguishing;
        }
        if (json) {
            nlohmann::json component = {{"name", ComponentName(i)}, {"field", FieldText(field)}, {"status", status}};
            if (placeholder) {
                component["placeholder"] = *placeholder;
            }
            components.push_back(component);
        } else {
            out << ComponentName(i) << ": " << FieldText(field) << (note.empty() ? "" : "  " + note) << "\n";
        }
    }
    if (json) {
        out << nlohmann::json{{"components", components}, {"distinguishing", distinguishing}}.dump(2) << "\n";
    } else {
        out << distinguishing << " of " << ComponentCount << " components distinguish the machine\n";
    }
    return ExitYes;
}

}  // namespace

int RunHwidTool(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
                const MachineHwidSource& machineHwid) {
    CLI::App app{"Hardware identifiers: this machine's (with no arguments, on Windows), "
                 "and checks of identifiers for licence servers.",
                 "hwid"};
    app.set_version_flag("--version", std::string("hwid ") + QUORVEL_VERSION);
    app.require_subcommand(0, 1);

    std::string checkId;
    CLI::App* check = app.add_subcommand("check", "Exit 0 if ID is a well-formed identifier, 1 if not");
    check->add_option("ID", checkId, "the identifier, or - to read it from standard input")->required();

    std::string compareA, compareB;
    int minMatching = static_cast<int>(ComponentCount);
    bool compareJson = false;
    CLI::App* compare = app.add_subcommand("compare", "Which components two identifiers share");
    compare->add_option("A", compareA, "the first identifier, or -")->required();
    compare->add_option("B", compareB, "the second identifier, or -")->required();
    compare->add_option("--min-matching", minMatching, "exit 0 when at least N components match (default 6)")
        ->check(CLI::Range(0, static_cast<int>(ComponentCount)));
    compare->add_flag("--json", compareJson, "one JSON object");

    std::string explainId;
    bool explainJson = false;
    CLI::App* explain = app.add_subcommand("explain", "What each component's field says about the machine");
    explain->add_option("ID", explainId, "the identifier, or -")->required();
    explain->add_flag("--json", explainJson, "one JSON object");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error, out, err);
        return code == 0 ? ExitYes : ExitUsage;
    }

    if (check->parsed()) {
        return RunCheck(checkId, in, out, err);
    }
    if (compare->parsed()) {
        return RunCompare(compareA, compareB, minMatching, compareJson, in, out, err);
    }
    if (explain->parsed()) {
        return RunExplain(explainId, explainJson, in, out, err);
    }
    return RunMachine(out, err, machineHwid);
}

}  // namespace quorvel::tool

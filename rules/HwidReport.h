// The answers of check, compare and explain as the JSON objects that
// "hwid ... --json" prints (schema 1), apart from the command line: the hwid
// program and the WebAssembly module both take their objects from here, so
// the two cannot differ. Nothing here throws or catches, so it builds and
// behaves the same where the C++ library has no exceptions.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "identifier/Identifier.h"
#include "rules/HwidMatch.h"

namespace quorvel::rules {

using Json = nlohmann::ordered_json;

// Raised only when a key or the meaning of a value changes; new keys may
// come without it.
inline constexpr int JsonSchema = 1;

// A field's 20 digits as text.
inline std::string_view FieldText(const ComponentField& field) { return {field.data(), field.size()}; }

// Two upper-case hex digits of one byte, appended to text.
void AppendHexByte(std::string& text, char c);

struct InspectedComponent {
    // Exactly the bytes that were digested into the field.
    ComponentText text;
    // The same text decoded from the code page, as UTF-8.
    std::string utf8;
};

// What inspect read on this machine.
struct MachineInspection {
    unsigned codePage;  // the ANSI code page the texts are in
    std::array<InspectedComponent, ComponentCount> components;
};

// The names the command line gives its identifiers, which every message
// about one of them begins with: check's and explain's, and compare's two.
inline constexpr const char* IdArgument = "ID";
inline constexpr const char* StoredArgument = "STORED";
inline constexpr const char* ReportedArgument = "REPORTED";

// "STORED is not a hardware identifier: DETAIL".
std::string MalformedIdentifierError(std::string_view argument, std::string_view detail);

// The fields of an identifier, or nullopt and why in error (a
// MalformedIdentifierError naming argument), with the first offending
// offset.
std::optional<ComponentFields> ParseIdentifier(std::string_view identifier, std::string_view argument,
                                               std::string& error, std::size_t& offset);

// "--min-matching N": N is one digit from 1 to the number of components.
std::optional<std::size_t> ParseMinMatching(std::string_view text);
std::string MinMatchingError(std::string_view text);

// The objects themselves, from identifiers already read.
Json CheckJson(bool valid, std::string_view error);
// A common value's component has "status": "common" and "licences": the
// number of licences it was seen on.
Json CompareJson(const ComponentFields& stored, const ComponentFields& reported, const MatchRule& rule,
                 const MatchDecision& decision);
Json ExplainJson(const ComponentFields& fields, const CommonValues* common = nullptr);
// explain's object for this machine's fields, with the texts read beside
// each field, the code page and the identifier.
Json InspectJson(const ComponentFields& fields, const MachineInspection& inspection);
// What "--json" prints where the question could not be asked (exit 2): the
// message without "hwid: ", and for a malformed identifier which one it is
// and its first offending offset.
Json ErrorJson(std::string_view error);
Json MalformedIdentifierJson(std::string_view error, std::string_view argument, std::size_t offset);

// A question as text, as a command line or a caller in another language
// asks it.
struct Report {
    enum class Fault {
        None,
        // An identifier is malformed: offset names its first offending byte
        // and argument which identifier it is.
        MalformedIdentifier,
        MinMatchingOutOfRange,
        // The common values' text is malformed.
        CommonValuesMalformed,
    };
    Fault fault = Fault::None;
    // For a fault, the tool's message without its "hwid: " prefix.
    std::string error;
    std::size_t offset = 0;
    const char* argument = "";  // IdArgument, StoredArgument or ReportedArgument
    // For no fault, the answer.
    Json json;
};

// Never a fault: a malformed identifier is {"valid": false, ...}.
Report CheckReport(std::string_view identifier);
// "WHERE is not a list of common values: DETAIL".
std::string CommonValuesError(std::string_view where, std::string_view detail);
// What the module's messages call the common values' text.
inline constexpr const char* CommonArgument = "common";

// minMatching is checked first, then the common values (text as
// CommonValues.h reads it; empty for none), then stored, then reported.
Report CompareReport(std::string_view stored, std::string_view reported, std::string_view minMatching,
                     bool countPlaceholders, std::string_view commonValues = {});
Report ExplainReport(std::string_view identifier, std::string_view commonValues = {});

// The text the tool prints for an object: two-space indent, a line end,
// bytes that are not UTF-8 replaced.
std::string DumpJson(const Json& json);

}  // namespace quorvel::rules

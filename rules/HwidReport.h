// The answers of check, compare and explain as the JSON objects that
// "hwid ... --json" prints (schema 1), apart from the command line: the hwid
// program and the WebAssembly module both take their objects from here, so
// the two cannot differ. Nothing here throws or catches, so it builds and
// behaves the same where the C++ library has no exceptions.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "identifier/HwidParser.h"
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

// No identifier argument longer than this is read: the tool reads at most
// this many bytes of a line from standard input, and the npm package passes
// only the start of a longer string into the module. An identifier is
// HwidLength bytes, so a longer argument is malformed whatever it holds.
inline constexpr std::size_t LongestIdentifierArgument = 4096;

// A malformed identifier as data, from which each front end (this tool, the
// npm package, the support page) writes its own message.
struct IdentifierFault {
    const char* argument = "";  // IdArgument, StoredArgument or ReportedArgument
    HwidFormatError::Reason kind = HwidFormatError::Reason::WrongLength;
    // The first offending byte; for WrongLength where the identifier's bytes
    // end early or where the extra bytes begin.
    std::size_t offset = 0;
    // The field (1 to ComponentCount) the offset falls in or is the
    // separator before; 0 for the tag and for WrongLength.
    std::size_t field = 0;
    std::size_t length = 0;  // the identifier's length in bytes
    // The character that begins at offset, decoded from UTF-8 (U+FFFD for a
    // byte that begins none), or NoCharacter where the identifier ends.
    std::uint32_t character = 0;
};
inline constexpr std::uint32_t NoCharacter = 0xFFFFFFFF;

// "STORED is not a hardware identifier: DETAIL".
std::string MalformedIdentifierError(std::string_view argument, std::string_view detail);
// The tool's message for the fault, without "hwid: ".
std::string DescribeIdentifierFault(const IdentifierFault& fault);

// The fields of an identifier, or nullopt and what is wrong with it in
// fault, which names it by argument.
std::optional<ComponentFields> ReadIdentifier(std::string_view identifier, const char* argument,
                                              IdentifierFault& fault);

// "--min-matching N": N is one digit from 1 to the number of components.
std::optional<std::size_t> ParseMinMatching(std::string_view text);
std::string MinMatchingError(std::string_view text);

// The objects themselves, from identifiers already read.
Json CheckJson(bool valid, std::string_view error);
// A common value's component has "status": "common" and "licences": the
// number of licences it was seen on.
Json CompareJson(const ComponentFields& stored, const ComponentFields& reported, const MatchRule& rule,
                 const MatchDecision& decision);
Json ExplainJson(const ComponentFields& fields, CommonValuesView common = {});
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
        // An identifier is malformed: identifier says which and how.
        MalformedIdentifier,
        MinMatchingOutOfRange,
        // The common values' text is malformed.
        CommonValuesMalformed,
    };
    Fault fault = Fault::None;
    // For a fault, the tool's message without its "hwid: " prefix.
    std::string error;
    // For a malformed identifier, and beside check's answer on one.
    IdentifierFault identifier;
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

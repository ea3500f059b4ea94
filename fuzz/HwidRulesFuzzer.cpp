// compare and explain with any identifiers and any policy, as the tool and
// the WebAssembly module ask them: the first byte's lowest bit is
// --count-placeholders, and the rest is "MIN\nSTORED\nREPORTED" (missing
// parts are empty). A fault names the argument and offset ParseHwid names,
// an answer is consistent with itself, and an identifier compared with
// itself always matches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "identifier/HwidParser.h"
#include "rules/HwidReport.h"

namespace quorvel::rules {
namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The part up to the next line end, and the rest after it.
std::string_view NextPart(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
}

void RequireDumps(const Json& json) {
    const Json back = Json::parse(DumpJson(json), nullptr, false);
    Require(!back.is_discarded() && back == json);
}

// The report of a malformed identifier names it and carries ParseHwid's
// fault, and its message is the one written from that fault.
void RequireMalformed(const Report& report, std::string_view identifier, const char* argument) {
    const ParsedHwid parsed = ParseHwid(identifier);
    Require(std::holds_alternative<HwidFormatError>(parsed));
    const HwidFormatError& format = std::get<HwidFormatError>(parsed);
    const IdentifierFault& fault = report.identifier;
    Require(report.fault == Report::Fault::MalformedIdentifier);
    Require(std::string_view(fault.argument) == argument);
    Require(fault.kind == format.reason && fault.offset == format.offset && fault.field == format.field &&
            fault.length == identifier.size());
    Require((fault.character == NoCharacter) == (fault.offset >= identifier.size()));
    Require(report.error.rfind(std::string(argument) + " is not a hardware identifier: ", 0) == 0);
    Require(report.error == DescribeIdentifierFault(fault));
    RequireDumps(MalformedIdentifierJson(report.error, fault.argument, fault.offset));
}

bool WellFormed(std::string_view identifier) {
    return std::holds_alternative<ComponentFields>(ParseHwid(identifier));
}

void Explain(std::string_view identifier) {
    const Report report = ExplainReport(identifier);
    if (!WellFormed(identifier)) {
        RequireMalformed(report, identifier, IdArgument);
        return;
    }
    Require(report.fault == Report::Fault::None);
    Require(report.json["components"].size() == ComponentCount);
    Require(report.json["distinguishing"].get<std::size_t>() <= ComponentCount);
    RequireDumps(report.json);
}

void Compare(std::string_view stored, std::string_view reported, std::string_view min, bool countPlaceholders) {
    const Report report = CompareReport(stored, reported, min, countPlaceholders);
    const std::optional<std::size_t> minMatching = ParseMinMatching(min);
    if (!minMatching) {
        Require(report.fault == Report::Fault::MinMatchingOutOfRange);
        Require(report.error == MinMatchingError(min));
        return;
    }
    if (!WellFormed(stored)) {
        RequireMalformed(report, stored, StoredArgument);
        return;
    }
    if (!WellFormed(reported)) {
        RequireMalformed(report, reported, ReportedArgument);
        return;
    }
    Require(report.fault == Report::Fault::None);
    const Json& json = report.json;
    Require(json["components"].size() == ComponentCount);
    const auto counted = json["counted"].get<std::size_t>();
    const auto matching = json["matching"].get<std::size_t>();
    const auto required = json["required"].get<std::size_t>();
    const bool identical = json["identical"].get<bool>();
    const bool match = json["match"].get<bool>();
    Require(json["minMatching"].get<std::size_t>() == *minMatching);
    Require(matching <= counted && counted <= ComponentCount && required <= *minMatching);
    Require(identical == (stored == reported));
    Require(!identical || match);
    Require(!match || identical || matching >= required);
    RequireDumps(json);
    const Report itself = CompareReport(stored, stored, min, countPlaceholders);
    Require(itself.fault == Report::Fault::None && itself.json["match"].get<bool>());
}

}  // namespace
}  // namespace quorvel::rules

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool countPlaceholders = (data[0] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view min = quorvel::rules::NextPart(rest);
    const std::string_view stored = quorvel::rules::NextPart(rest);
    const std::string_view reported = rest;
    quorvel::rules::Explain(stored);
    quorvel::rules::Compare(stored, reported, min, countPlaceholders);
    return 0;
}

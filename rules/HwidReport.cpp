#include "rules/HwidReport.h"

#include <utility>

#include "identifier/ComponentTable.h"
#include "rules/CommonValues.h"

namespace quorvel::rules {
namespace {

// The JSON type keeps insertion order, so the schema prints first only because builders start here
// and add their keys afterwards.
Json StartJson() { return Json{{"schema", JsonSchema}}; }

// ComponentTable is indexed without a check, so row must be below ComponentCount. Callers use the
// same row for the fields, which ties the table's order to the order of the fields.
Json DescribeComponent(std::size_t row) {
    return Json{{"key", ComponentTable[row].key}, {"name", ComponentTable[row].name}};
}

void AddFieldClass(Json& component, const FieldClass& field) {
    component["status"] = FieldStatusKey(field.status);
    if (field.status == FieldStatus::Placeholder) {
        component["placeholder"] = field.placeholder;
    }
    if (field.status == FieldStatus::Common) {
        component["licences"] = field.licences;
    }
}

// The common values of a question, or a fault.
std::optional<CommonValues> ReadCommonValues(std::string_view text, Report& fault) {
    std::string error;
    std::optional<CommonValues> values = ParseCommonValues(text, error);
    if (!values) {
        fault.fault = Report::Fault::CommonValuesMalformed;
        fault.error = CommonValuesError(CommonArgument, error);
    }
    return values;
}

Report Malformed(const IdentifierFault& fault) {
    Report report;
    report.fault = Report::Fault::MalformedIdentifier;
    report.error = DescribeIdentifierFault(fault);
    report.identifier = fault;
    return report;
}

// The UTF-8 sequence at offset as one code point: U+FFFD where the byte
// there begins no well-formed sequence.
std::uint32_t CharacterAt(std::string_view bytes, std::size_t offset) {
    constexpr std::uint32_t Replacement = 0xFFFD;
    if (offset >= bytes.size()) {
        return NoCharacter;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[offset + i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t more = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, point = lead & 0x07, least = 0x10000;
    } else {
        return Replacement;
    }
    if (bytes.size() - offset <= more) {
        return Replacement;
    }
    for (std::size_t i = 1; i <= more; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return Replacement;
        }
        point = (point << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    return point < least || point > 0x10FFFF || surrogate ? Replacement : point;
}

Report Answer(Json json) {
    Report report;
    report.json = std::move(json);
    return report;
}

std::string HexOf(const ComponentText& text) {
    std::string hex;
    for (const char c : text) {
        AppendHexByte(hex, c);
    }
    return hex;
}

}  // namespace

void AppendHexByte(std::string& text, char c) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // Where char is signed, a byte such as 0xE9 is negative and would shift to a negative index.
    // As unsigned char it gives 0xE9 >> 4 = 14 and 0xE9 & 0xF = 9, hence "E9".
    const auto byte = static_cast<unsigned char>(c);
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
}

std::string MalformedIdentifierError(std::string_view argument, std::string_view detail) {
    return std::string(argument) + " is not a hardware identifier: " + std::string(detail);
}

std::string DescribeIdentifierFault(const IdentifierFault& fault) {
    return MalformedIdentifierError(fault.argument,
                                    DescribeHwidFormatError({fault.kind, fault.offset, fault.field, fault.length}));
}

std::optional<ComponentFields> ReadIdentifier(std::string_view identifier, const char* argument,
                                              IdentifierFault& fault) {
    const ParsedHwid parsed = ParseHwid(identifier);
    if (const auto* format = std::get_if<HwidFormatError>(&parsed)) {
        fault = {argument, format->reason, format->offset, format->field, format->length,
                 CharacterAt(identifier, format->offset)};
        return std::nullopt;
    }
    return std::get<ComponentFields>(parsed);
}

std::optional<std::size_t> ParseMinMatching(std::string_view text) {
    if (text.size() == 1 && text[0] >= static_cast<char>('0' + LeastMinMatching) &&
        text[0] <= static_cast<char>('0' + ComponentCount)) {
        return static_cast<std::size_t>(text[0] - '0');
    }
    return std::nullopt;
}

std::string MinMatchingError(std::string_view text) {
    return "--min-matching must be a whole number from " + std::to_string(LeastMinMatching) + " to " +
           std::to_string(ComponentCount) + ", not \"" + std::string(text) + "\"";
}

Json CheckJson(bool valid, std::string_view error) {
    Json json = StartJson();
    json["valid"] = valid;
    if (!valid) {
        json["error"] = error;
    }
    return json;
}

Json CompareJson(const ComponentFields& stored, const ComponentFields& reported, const MatchRule& rule,
                 const MatchDecision& decision) {
    Json components = Json::array();
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        Json component = DescribeComponent(row);
        component["stored"] = FieldText(stored[row]);
        component["reported"] = FieldText(reported[row]);
        component["same"] = stored[row] == reported[row];
        AddFieldClass(component, ClassifyField(row, stored[row], rule.common));
        component["counted"] = decision.counted[row];
        components.push_back(std::move(component));
    }
    Json json = StartJson();
    json["components"] = std::move(components);
    json["counted"] = decision.countedTotal;
    json["matching"] = decision.matching;
    json["minMatching"] = rule.minMatching;
    json["required"] = decision.required;
    json["countPlaceholders"] = rule.countPlaceholders;
    json["identical"] = decision.identical;
    json["cannotTellApart"] = decision.cannotTellApart;
    json["match"] = decision.match;
    return json;
}

Json ExplainJson(const ComponentFields& fields, CommonValuesView common) {
    Json components = Json::array();
    std::size_t distinguishing = 0;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const FieldClass field = ClassifyField(row, fields[row], common);
        distinguishing += field.status == FieldStatus::Distinguishing ? 1 : 0;
        Json component = DescribeComponent(row);
        component["field"] = FieldText(fields[row]);
        AddFieldClass(component, field);
        components.push_back(std::move(component));
    }
    Json json = StartJson();
    json["components"] = std::move(components);
    json["distinguishing"] = distinguishing;
    return json;
}

// Explain's object is built first and then taken apart, because codePage and hwid have to print
// between the schema and the components.
Json InspectJson(const ComponentFields& fields, const MachineInspection& inspection) {
    Json explained = ExplainJson(fields);
    Json object = StartJson();
    object["codePage"] = inspection.codePage;
    const Hwid hwid = ComposeHwid(fields);
    object["hwid"] = std::string(hwid.begin(), hwid.end());
    // A reference into explained, so hex and text are added in place behind the keys each
    // component already has. This works because ExplainJson pushes the components in row order,
    // the order of inspection.components.
    Json& components = explained["components"];
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const InspectedComponent& inspected = inspection.components[row];
        components[row]["hex"] = HexOf(inspected.text);
        components[row]["text"] = inspected.utf8;
    }
    // Moving the array out empties only this entry of explained; distinguishing is a separate
    // entry and is still intact for the next line.
    object["components"] = std::move(components);
    object["distinguishing"] = std::move(explained["distinguishing"]);
    return object;
}

Json ErrorJson(std::string_view error) {
    Json json = StartJson();
    json["error"] = error;
    return json;
}

Json MalformedIdentifierJson(std::string_view error, std::string_view argument, std::size_t offset) {
    Json json = ErrorJson(error);
    json["argument"] = argument;
    json["offset"] = offset;
    return json;
}

Report CheckReport(std::string_view identifier) {
    IdentifierFault fault;
    const bool valid = ReadIdentifier(identifier, IdArgument, fault).has_value();
    Report report = Answer(CheckJson(valid, valid ? std::string() : DescribeIdentifierFault(fault)));
    // The object is the answer; the fault is there for a caller that points
    // at it.
    report.identifier = fault;
    report.identifier.argument = IdArgument;
    return report;
}

std::string CommonValuesError(std::string_view where, std::string_view detail) {
    return std::string(where) + " is not a list of common values: " + std::string(detail);
}

Report CompareReport(std::string_view stored, std::string_view reported, std::string_view minMatching,
                     bool countPlaceholders, std::string_view commonValues) {
    const std::optional<std::size_t> min = ParseMinMatching(minMatching);
    if (!min) {
        Report report;
        report.fault = Report::Fault::MinMatchingOutOfRange;
        report.error = MinMatchingError(minMatching);
        return report;
    }
    Report commonFault;
    const std::optional<CommonValues> common = ReadCommonValues(commonValues, commonFault);
    if (!common) {
        return commonFault;
    }
    IdentifierFault fault;
    const std::optional<ComponentFields> storedFields = ReadIdentifier(stored, StoredArgument, fault);
    if (!storedFields) {
        return Malformed(fault);
    }
    const std::optional<ComponentFields> reportedFields = ReadIdentifier(reported, ReportedArgument, fault);
    if (!reportedFields) {
        return Malformed(fault);
    }
    const MatchRule rule{*min, countPlaceholders, common->View()};
    return Answer(CompareJson(*storedFields, *reportedFields, rule, DecideHwidMatch(*storedFields, *reportedFields, rule)));
}

Report ExplainReport(std::string_view identifier, std::string_view commonValues) {
    Report commonFault;
    const std::optional<CommonValues> common = ReadCommonValues(commonValues, commonFault);
    if (!common) {
        return commonFault;
    }
    IdentifierFault fault;
    const std::optional<ComponentFields> fields = ReadIdentifier(identifier, IdArgument, fault);
    if (!fields) {
        return Malformed(fault);
    }
    return Answer(ExplainJson(*fields, common->View()));
}

// By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead, so the
// printed text may differ from the bytes held in the object.
std::string DumpJson(const Json& json) {
    // Component texts (inspect's) can hold bytes that are not UTF-8; the
    // hex beside them stays exact.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quorvel::rules

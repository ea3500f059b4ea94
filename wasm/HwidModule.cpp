// The WebAssembly module behind the npm package and the support page: the
// hwid tool's rules, from the same library, behind a few C functions. A
// reactor: the host calls _initialize once, then these. The answers are
// numbers, from which the host builds the objects that "hwid ... --json"
// prints; no text is made or parsed here.
//
// Inputs. The host asks quorvel_hwid_input(size) for an area of at least size
// bytes, writes each text into it as UTF-8, and passes each text to a call as
// (offset, length) into that area; numbers and switches are plain arguments.
// An input added later is one more (offset, length) pair into the same area
// (a list of records laid out there, little-endian), or one more number: a
// host and its module are always shipped together.
//
// Answers. A call returns its Status and writes 32-bit words at
// quorvel_hwid_result(): for Malformed the fault (Word::Argument ...
// Word::Character); for an answer the totals (Word::Flags ...) and, from
// Word::Components on, ComponentWords words per component (flags, status,
// detail). A kind of answer added later takes new words or new values of a
// component's status and detail, so that the layout of the others stays.
//
// Facts. quorvel_hwid_facts() is JSON text of the format's facts (component
// count, length, keys and names, placeholders, the policy's range), which the
// package's build stamps into its JavaScript: nothing reads it per call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "identifier/ComponentTable.h"
#include "rules/HwidMatch.h"
#include "rules/HwidReport.h"

namespace {

using namespace quorvel;
using namespace quorvel::rules;

enum class Status : int { Answer = 0, Malformed = 1, MinMatchingOutOfRange = 2 };

namespace Word {
enum : std::size_t {
    // A malformed identifier.
    Argument = 0,  // 0 ID, 1 STORED, 2 REPORTED
    Kind = 1,      // HwidFormatError::Reason: 0 wrong length, 1 tag, 2 separator, 3 non-digit
    Offset = 2,
    Field = 3,
    Length = 4,
    Character = 5,  // a code point, or NoCharacter
    // An answer.
    Flags = 0,  // compare: Identical, CannotTellApart, Match
    Counted = 1,
    Matching = 2,
    Required = 3,
    Distinguishing = 4,  // explain
    Components = 8,
};
}  // namespace Word
constexpr std::size_t ComponentWords = 3;  // flags (Same, Counted), status, detail
enum : std::uint32_t { Identical = 1, CannotTellApart = 2, Match = 4 };
enum : std::uint32_t { Same = 1, Counted = 2 };
// A component's status word; detail is a placeholder's index among the
// facts' placeholders.
enum : std::uint32_t { Distinguishing = 0, Placeholder = 1, NotReported = 2 };

std::uint32_t result[Word::Components + ComponentCount * ComponentWords];

static_assert(static_cast<int>(HwidFormatError::Reason::WrongLength) == 0 &&
                  static_cast<int>(HwidFormatError::Reason::WrongTag) == 1 &&
                  static_cast<int>(HwidFormatError::Reason::MissingSeparator) == 2 &&
                  static_cast<int>(HwidFormatError::Reason::NonDigit) == 3,
              "the kinds' numbers are the host's");

// Kept from call to call: the host asks for an area once and reuses it.
char* input = nullptr;
std::size_t inputSize = 0;

std::string_view InputText(std::size_t offset, std::size_t length) {
    if (input == nullptr || offset > inputSize || length > inputSize - offset) {
        return {};
    }
    return {input + offset, length};
}

std::uint32_t Word32(std::size_t value) { return static_cast<std::uint32_t>(value); }

std::uint32_t ArgumentNumber(std::string_view argument) {
    return argument == StoredArgument ? 1 : argument == ReportedArgument ? 2 : 0;
}

int Malformed(const IdentifierFault& fault) {
    result[Word::Argument] = ArgumentNumber(fault.argument);
    result[Word::Kind] = static_cast<std::uint32_t>(fault.kind);
    result[Word::Offset] = Word32(fault.offset);
    result[Word::Field] = Word32(fault.field);
    result[Word::Length] = Word32(fault.length);
    result[Word::Character] = fault.character;
    return static_cast<int>(Status::Malformed);
}

void WriteComponent(std::size_t row, std::uint32_t flags, const FieldClass& field) {
    std::uint32_t* words = result + Word::Components + row * ComponentWords;
    words[0] = flags;
    switch (field.status) {
    case FieldStatus::Distinguishing:
        words[1] = Distinguishing;
        break;
    case FieldStatus::Placeholder:
        words[1] = Placeholder;
        break;
    case FieldStatus::NotReported:
        words[1] = NotReported;
        break;
    }
    words[2] = Word32(field.placeholderIndex);
}

// JSON text, for the facts: the texts are the library's own constants.
void AppendJsonText(std::string& json, std::string_view text) {
    json += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            json += "\\u00";
            AppendHexByte(json, c);
        } else {
            json += c;
        }
    }
    json += '"';
}

std::string MakeFacts() {
    std::string json = "{\"schema\":" + std::to_string(JsonSchema);
    json += ",\"componentCount\":" + std::to_string(ComponentCount);
    json += ",\"hwidLength\":" + std::to_string(HwidLength);
    json += ",\"fieldWidth\":" + std::to_string(FieldWidth);
    json += ",\"tag\":";
    AppendJsonText(json, HwidTag);
    json += ",\"separator\":";
    AppendJsonText(json, std::string_view(&FieldSeparator, 1));
    json += ",\"longestArgument\":" + std::to_string(LongestIdentifierArgument);
    json += ",\"minMatching\":{\"least\":1,\"most\":" + std::to_string(ComponentCount) +
            ",\"default\":" + std::to_string(MatchRule{}.minMatching) + "}";
    json += ",\"components\":[";
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        json += row == 0 ? "{\"key\":" : ",{\"key\":";
        AppendJsonText(json, ComponentTable[row].key);
        json += ",\"name\":";
        AppendJsonText(json, ComponentTable[row].name);
        json += "}";
    }
    json += "],\"placeholders\":[";
    for (std::size_t i = 0; i < KnownPlaceholderCount(); ++i) {
        if (i != 0) {
            json += ',';
        }
        AppendJsonText(json, KnownPlaceholder(i));
    }
    json += "]}";
    return json;
}

}  // namespace

extern "C" {

// An input area of at least size bytes, or null when memory ran out (the
// earlier area is then kept).
char* quorvel_hwid_input(std::size_t size) {
    if (size <= inputSize && input != nullptr) {
        return input;
    }
    char* grown = static_cast<char*>(std::realloc(input, size == 0 ? 1 : size));
    if (grown == nullptr) {
        return nullptr;
    }
    input = grown;
    inputSize = size == 0 ? 1 : size;
    return input;
}

const std::uint32_t* quorvel_hwid_result() { return result; }

int quorvel_hwid_check(std::size_t offset, std::size_t length) {
    IdentifierFault fault;
    if (!ReadIdentifier(InputText(offset, length), IdArgument, fault)) {
        return Malformed(fault);
    }
    return static_cast<int>(Status::Answer);
}

// flags: 1 counts placeholders. minMatching is a number from 1 to
// ComponentCount; the host refuses any other with its own message, and the
// module answers MinMatchingOutOfRange for one all the same.
int quorvel_hwid_compare(std::size_t storedOffset, std::size_t storedLength, std::size_t reportedOffset,
                         std::size_t reportedLength, std::uint32_t minMatching, std::uint32_t flags) {
    if (minMatching < 1 || minMatching > ComponentCount) {
        return static_cast<int>(Status::MinMatchingOutOfRange);
    }
    IdentifierFault fault;
    const std::optional<ComponentFields> stored =
        ReadIdentifier(InputText(storedOffset, storedLength), StoredArgument, fault);
    if (!stored) {
        return Malformed(fault);
    }
    const std::optional<ComponentFields> reported =
        ReadIdentifier(InputText(reportedOffset, reportedLength), ReportedArgument, fault);
    if (!reported) {
        return Malformed(fault);
    }
    const MatchRule rule{minMatching, (flags & 1) != 0};
    const MatchDecision decision = DecideHwidMatch(*stored, *reported, rule);
    result[Word::Flags] = (decision.identical ? Identical : 0) | (decision.cannotTellApart ? CannotTellApart : 0) |
                          (decision.match ? Match : 0);
    result[Word::Counted] = Word32(decision.countedTotal);
    result[Word::Matching] = Word32(decision.matching);
    result[Word::Required] = Word32(decision.required);
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const std::uint32_t same = (*stored)[row] == (*reported)[row] ? Same : 0;
        WriteComponent(row, same | (decision.counted[row] ? Counted : 0), ClassifyField((*stored)[row]));
    }
    return static_cast<int>(Status::Answer);
}

int quorvel_hwid_explain(std::size_t offset, std::size_t length) {
    IdentifierFault fault;
    const std::optional<ComponentFields> fields = ReadIdentifier(InputText(offset, length), IdArgument, fault);
    if (!fields) {
        return Malformed(fault);
    }
    std::size_t distinguishing = 0;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const FieldClass field = ClassifyField((*fields)[row]);
        distinguishing += field.status == FieldStatus::Distinguishing ? 1 : 0;
        WriteComponent(row, 0, field);
    }
    result[Word::Distinguishing] = Word32(distinguishing);
    return static_cast<int>(Status::Answer);
}

// NUL-terminated; made on the first call and kept.
const char* quorvel_hwid_facts() {
    static const std::string facts = MakeFacts();
    return facts.c_str();
}

}  // extern "C"

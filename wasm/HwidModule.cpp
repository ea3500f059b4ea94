// The WebAssembly module behind the npm package and the support page: the
// hwid tool's rules, from the same library, behind a few C functions. A
// reactor: the host calls _initialize once, then these. The answers are
// numbers, from which the host builds the objects that "hwid ... --json"
// prints; no text is made or parsed here.
//
// Inputs. The host asks quorvel_hwid_input(size) for an area of at least size
// bytes (null where there is no such room), writes each text into it as UTF-8, and passes each text to a call as
// (offset, length) into that area; numbers and switches are plain arguments.
// An input added later is one more (offset, length) pair into the same area
// (a list of records laid out there, little-endian, such as values with
// their counts), or one more number, and the area grows to hold it: a host
// and its module are always shipped together, so the functions' parameters
// can change with them.
//
// Answers. A call returns its Status and writes 32-bit words at
// quorvel_hwid_result(): for Malformed the fault (Word::Argument ...
// Word::Character); for an answer the totals (Word::Flags ...) and, from
// Word::Components on, ComponentWords words per component (flags, status,
// detail). A kind of answer added later takes new words or new values of a
// component's status and detail, so that the layout of the others stays.
//
// Common values. compare and explain take a list of records after the
// identifiers: CommonRecordSize bytes each, a little-endian 32-bit row, the
// field's 20 digits and a little-endian 32-bit licence count, sorted by row
// and field, at most MaxCommonValues of them. A list that breaks any of
// that is CommonMalformed, with the record's index and what is wrong.
//
// Facts. quorvel_hwid_facts() is JSON text of the format's facts (component
// count, length, keys and names, placeholders, the policy's range), which the
// package's build stamps into its JavaScript: nothing reads it per call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "identifier/ComponentTable.h"
#include "rules/HwidMatch.h"
#include "rules/HwidReport.h"

namespace {

using namespace quorvel;
using namespace quorvel::rules;

enum class Status : int { Answer = 0, Malformed = 1, MinMatchingOutOfRange = 2, CommonMalformed = 3 };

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
    // Malformed common values.
    CommonIndex = 0,
    CommonReason = 1,  // CommonReason
    Components = 8,
};
}  // namespace Word
constexpr std::size_t ComponentWords = 3;  // flags (Same, Counted), status, detail
enum : std::uint32_t { Identical = 1, CannotTellApart = 2, Match = 4 };
enum : std::uint32_t { Same = 1, Counted = 2 };
// A component's status word; detail is a placeholder's index among the
// facts' placeholders, or a common value's licence count.
enum : std::uint32_t { Distinguishing = 0, Placeholder = 1, NotReported = 2, Common = 3 };
enum CommonReason : std::uint32_t { NoSuchRow = 0, ProcessorRowGiven = 1, NotDigits = 2, NoLicences = 3, OutOfOrder = 4 };

std::uint32_t result[Word::Components + ComponentCount * ComponentWords];

static_assert(static_cast<int>(HwidFormatError::Reason::WrongLength) == 0 &&
                  static_cast<int>(HwidFormatError::Reason::WrongTag) == 1 &&
                  static_cast<int>(HwidFormatError::Reason::MissingSeparator) == 2 &&
                  static_cast<int>(HwidFormatError::Reason::NonDigit) == 3,
              "the kinds' numbers are the host's");

// The input area: a fixed one, as no call needs more than two arguments of
// the longest length the host passes (three bytes a UTF-16 unit at most).
// Nothing in the module allocates, so no allocator is linked in and there
// is less code to compile on a first call.
constexpr std::size_t CommonRecordSize = 4 + FieldWidth + 4;
constexpr std::size_t MaxCommonValues = 1024;
constexpr std::size_t InputCapacity = 2 * 3 * (LongestIdentifierArgument + 2) + MaxCommonValues * CommonRecordSize;
char input[InputCapacity];

// The common values of the call, read from the input area.
CommonValue commonValues[MaxCommonValues];

std::string_view InputText(std::size_t offset, std::size_t length) {
    if (offset > InputCapacity || length > InputCapacity - offset) {
        return {};
    }
    return {input + offset, length};
}

std::uint32_t Word32(std::size_t value) { return static_cast<std::uint32_t>(value); }

std::uint32_t ArgumentNumber(std::string_view argument) {
    return argument == StoredArgument ? 1 : argument == ReportedArgument ? 2 : 0;
}

std::uint32_t ReadWord(const char* at) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return word;
}

int CommonMalformed(std::size_t index, CommonReason reason) {
    result[Word::CommonIndex] = static_cast<std::uint32_t>(index);
    result[Word::CommonReason] = reason;
    return static_cast<int>(Status::CommonMalformed);
}

// The records at offset as a view, or CommonMalformed's status in status.
std::optional<CommonValuesView> ReadCommonValues(std::size_t offset, std::size_t count, int& status) {
    const std::string_view records = InputText(offset, count * CommonRecordSize);
    if (count > MaxCommonValues || records.size() != count * CommonRecordSize) {
        status = CommonMalformed(count, OutOfOrder);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char* record = records.data() + i * CommonRecordSize;
        CommonValue& value = commonValues[i];
        value.row = ReadWord(record);
        value.licences = ReadWord(record + 4 + FieldWidth);
        std::copy(record + 4, record + 4 + FieldWidth, value.field.begin());
        const bool digits = std::all_of(value.field.begin(), value.field.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (value.row >= ComponentCount || !digits || value.licences == 0 || value.row == ProcessorRow()) {
            status = CommonMalformed(i, value.row >= ComponentCount ? NoSuchRow
                                        : value.row == ProcessorRow() ? ProcessorRowGiven
                                        : !digits                     ? NotDigits
                                                                      : NoLicences);
            return std::nullopt;
        }
        if (i > 0 && !AreSortedCommonValues(commonValues + i - 1, 2)) {
            status = CommonMalformed(i, OutOfOrder);
            return std::nullopt;
        }
    }
    return CommonValuesView(commonValues, count);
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
    case FieldStatus::Common:
        words[1] = Common;
        break;
    }
    words[2] = Word32(field.status == FieldStatus::Common ? field.licences : field.placeholderIndex);
}

// The facts as JSON text, written once into a buffer of their own. Should
// they ever outgrow it, the text is cut short and the package's build,
// which parses it, fails.
class FactsWriter {
public:
    void Text(std::string_view text) {
        Raw("\"");
        for (const char c : text) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                static constexpr char Digits[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', Digits[(c >> 4) & 0xF], Digits[c & 0xF]};
                Raw({escaped, sizeof escaped});
            } else {
                Raw({&c, 1});
            }
        }
        Raw("\"");
    }
    void Number(std::size_t value) {
        char digits[24];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            Raw({&digits[--count], 1});
        }
    }
    void Raw(std::string_view text) {
        for (const char c : text) {
            if (length_ + 1 < sizeof text_) {
                text_[length_++] = c;
            }
        }
    }
    const char* Finish() {
        text_[length_] = '\0';
        return text_;
    }

private:
    char text_[4096] = {};
    std::size_t length_ = 0;
};

FactsWriter factsText;

const char* MakeFacts() {
    FactsWriter& json = factsText;
    json.Raw("{\"schema\":");
    json.Number(JsonSchema);
    json.Raw(",\"componentCount\":");
    json.Number(ComponentCount);
    json.Raw(",\"hwidLength\":");
    json.Number(HwidLength);
    json.Raw(",\"fieldWidth\":");
    json.Number(FieldWidth);
    json.Raw(",\"tag\":");
    json.Text(HwidTag);
    json.Raw(",\"separator\":");
    json.Text({&FieldSeparator, 1});
    json.Raw(",\"longestArgument\":");
    json.Number(LongestIdentifierArgument);
    json.Raw(",\"minMatching\":{\"least\":");
    json.Number(LeastMinMatching);
    json.Raw(",\"most\":");
    json.Number(ComponentCount);
    json.Raw(",\"default\":");
    json.Number(MatchRule{}.minMatching);
    json.Raw("},\"components\":[");
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        json.Raw(row == 0 ? "{\"key\":" : ",{\"key\":");
        json.Text(ComponentTable[row].key);
        json.Raw(",\"name\":");
        json.Text(ComponentTable[row].name);
        json.Raw("}");
    }
    json.Raw("],\"placeholders\":[");
    for (std::size_t i = 0; i < KnownPlaceholderCount(); ++i) {
        if (i != 0) {
            json.Raw(",");
        }
        json.Text(KnownPlaceholder(i));
    }
    json.Raw("]}");
    return json.Finish();
}

}  // namespace

extern "C" {

// The input area, for texts of size bytes in all; null where they would
// not fit.
char* quorvel_hwid_input(std::size_t size) { return size <= InputCapacity ? input : nullptr; }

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
                         std::size_t reportedLength, std::uint32_t minMatching, std::uint32_t flags,
                         std::size_t commonOffset, std::size_t commonCount) {
    if (minMatching < 1 || minMatching > ComponentCount) {
        return static_cast<int>(Status::MinMatchingOutOfRange);
    }
    int status = 0;
    const std::optional<CommonValuesView> common = ReadCommonValues(commonOffset, commonCount, status);
    if (!common) {
        return status;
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
    const MatchRule rule{minMatching, (flags & 1) != 0, *common};
    const MatchDecision decision = DecideHwidMatch(*stored, *reported, rule);
    result[Word::Flags] = (decision.identical ? Identical : 0) | (decision.cannotTellApart ? CannotTellApart : 0) |
                          (decision.match ? Match : 0);
    result[Word::Counted] = Word32(decision.countedTotal);
    result[Word::Matching] = Word32(decision.matching);
    result[Word::Required] = Word32(decision.required);
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const std::uint32_t same = (*stored)[row] == (*reported)[row] ? Same : 0;
        WriteComponent(row, same | (decision.counted[row] ? Counted : 0), ClassifyField(row, (*stored)[row], *common));
    }
    return static_cast<int>(Status::Answer);
}

int quorvel_hwid_explain(std::size_t offset, std::size_t length, std::size_t commonOffset, std::size_t commonCount) {
    int status = 0;
    const std::optional<CommonValuesView> common = ReadCommonValues(commonOffset, commonCount, status);
    if (!common) {
        return status;
    }
    IdentifierFault fault;
    const std::optional<ComponentFields> fields = ReadIdentifier(InputText(offset, length), IdArgument, fault);
    if (!fields) {
        return Malformed(fault);
    }
    std::size_t distinguishing = 0;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const FieldClass field = ClassifyField(row, (*fields)[row], *common);
        distinguishing += field.status == FieldStatus::Distinguishing ? 1 : 0;
        WriteComponent(row, 0, field);
    }
    result[Word::Distinguishing] = Word32(distinguishing);
    return static_cast<int>(Status::Answer);
}

// NUL-terminated; made on the first call and kept.
const char* quorvel_hwid_facts() {
    static const char* const facts = MakeFacts();
    return facts;
}

}  // extern "C"

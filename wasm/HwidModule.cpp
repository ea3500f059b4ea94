// The WebAssembly module behind the npm package and the support page: the
// rules and their JSON, from the same library as the hwid program, behind a
// few C functions. A reactor: the host calls _initialize once, then these.
//
// The host writes its text into the input area (quorvel_hwid_input), calls
// check, compare or explain with offsets into it, and reads the answer:
// the JSON text that "hwid ... --json" prints, or the tool's message for a
// question that could not be asked.
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rules/HwidReport.h"

namespace {

using quorvel::rules::Report;

// Kept from call to call, so that calls of the usual size allocate nothing
// new once the first has run.
char* input = nullptr;
std::size_t inputSize = 0;
std::string answer;
std::size_t answerOffset = 0;
const char* answerArgument = "";

// A larger input than this is given back after its call, so that one long
// string does not hold its memory for the module's lifetime.
constexpr std::size_t KeptInput = 64 * 1024;

std::string_view InputText(std::size_t offset, std::size_t length) {
    if (offset > inputSize || length > inputSize - offset) {
        return {};
    }
    return {input + offset, length};
}

void ReleaseLargeInput() {
    if (inputSize > KeptInput) {
        std::free(input);
        input = nullptr;
        inputSize = 0;
    }
}

// 0: answer is the JSON; 1: a malformed identifier, 2: minMatching out of
// range, 4: malformed common values; answer is then the message.
int Answer(const Report& report) {
    ReleaseLargeInput();
    answerOffset = report.offset;
    answerArgument = report.argument;
    switch (report.fault) {
    case Report::Fault::None:
        answer = quorvel::rules::DumpJson(report.json);
        return 0;
    case Report::Fault::MalformedIdentifier:
        answer = report.error;
        return 1;
    case Report::Fault::MinMatchingOutOfRange:
        answer = report.error;
        return 2;
    case Report::Fault::CommonValuesMalformed:
        answer = report.error;
        return 4;
    }
    return 3;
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

int quorvel_hwid_check(std::size_t offset, std::size_t length) {
    return Answer(quorvel::rules::CheckReport(InputText(offset, length)));
}

// The common values are text as "hwid --common FILE" reads it; empty for
// none.
int quorvel_hwid_compare(std::size_t storedOffset, std::size_t storedLength, std::size_t reportedOffset,
                         std::size_t reportedLength, std::size_t minMatchingOffset, std::size_t minMatchingLength,
                         int countPlaceholders, std::size_t commonOffset, std::size_t commonLength) {
    return Answer(quorvel::rules::CompareReport(
        InputText(storedOffset, storedLength), InputText(reportedOffset, reportedLength),
        InputText(minMatchingOffset, minMatchingLength), countPlaceholders != 0, InputText(commonOffset, commonLength)));
}

int quorvel_hwid_explain(std::size_t offset, std::size_t length, std::size_t commonOffset, std::size_t commonLength) {
    return Answer(quorvel::rules::ExplainReport(InputText(offset, length), InputText(commonOffset, commonLength)));
}

const char* quorvel_hwid_answer() { return answer.data(); }
std::size_t quorvel_hwid_answer_length() { return answer.size(); }
// For a malformed identifier: its first offending byte, and which one it is,
// by the command line's name ("ID", "STORED", "REPORTED"; NUL-terminated).
std::size_t quorvel_hwid_error_offset() { return answerOffset; }
const char* quorvel_hwid_error_argument() { return answerArgument; }

}  // extern "C"

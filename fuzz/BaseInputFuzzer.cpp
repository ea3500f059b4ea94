// libFuzzer target: the readers of what a licence server feeds the hwid tool
// from outside, an export of the base (CSV or JSON lines) and a common
// values' file. Any bytes: no crash, no sanitizer report, and what they
// accept holds together: every record a licence and six fields of digits on
// a line that never goes back; common values that read back the same from
// the text they print.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/HwidExport.h"
#include "rules/CommonValues.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void ReadExport(const std::string& text) {
    std::istringstream in(text);
    quorvel::base::ExportReader reader(in);
    quorvel::base::ExportRecord record;
    std::string error;
    std::size_t line = 0;
    for (std::size_t records = 0; records <= text.size() + 1; ++records) {
        const auto result = reader.Next(record, error);
        if (result == quorvel::base::ExportReader::Result::End ||
            result == quorvel::base::ExportReader::Result::Failed) {
            Check(result == quorvel::base::ExportReader::Result::End || !error.empty());
            return;
        }
        Check(record.line >= line);
        line = record.line;
        if (result == quorvel::base::ExportReader::Result::Bad) {
            Check(!error.empty());
            continue;
        }
        Check(!record.licence.empty());
        for (const auto& field : record.fields) {
            for (const char c : field) {
                Check(c >= '0' && c <= '9');
            }
        }
    }
    // More records than bytes: the reader went round in circles.
    Check(false);
}

void ReadCommonValues(const std::string& text) {
    std::string error;
    const auto values = quorvel::rules::ParseCommonValues(text, error);
    if (!values) {
        Check(!error.empty());
        return;
    }
    const std::string printed = quorvel::rules::CommonValuesText(*values, "");
    const auto again = quorvel::rules::ParseCommonValues(printed, error);
    Check(again && quorvel::rules::CommonValuesText(*again, "") == printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte says which reader; the rest is its input.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        ReadExport(text);
    } else {
        ReadCommonValues(text);
    }
    return 0;
}

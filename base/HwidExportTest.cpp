#include "base/HwidExport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::base {
namespace {

const std::string A =
    "WIN12927112716322526682-28940364685745568260-55490499424468242300-68812425194277536950-14775879561423565239-"
    "58750647910456504070";
const std::string B =
    "WIN73935304554788806030-11457950149731824137-15318094164951537758-84238257812874460740-14695981039346656037-"
    "18307935601497716689";

// What a reader gives for a whole text: "licence@line" per record, "!error"
// per bad record, and "FAILED error" where it stops.
std::vector<std::string> ReadAll(const std::string& text) {
    std::istringstream in(text);
    ExportReader reader(in);
    ExportRecord record;
    std::string error;
    std::vector<std::string> seen;
    for (;;) {
        switch (reader.Next(record, error)) {
        case ExportReader::Result::Record:
            seen.push_back(record.licence + "@" + std::to_string(record.line) +
                           (std::string(record.fields[0].data(), 20) == A.substr(3, 20) ? "" : " B"));
            continue;
        case ExportReader::Result::Bad:
            seen.push_back("!" + error);
            continue;
        case ExportReader::Result::End:
            return seen;
        case ExportReader::Result::Failed:
            seen.push_back("FAILED " + error);
            return seen;
        }
    }
}

TEST(ExportReader, ReadsCsvAndJsonLinesAsTheyAreWritten) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> seen;
    } cases[] = {
        {"empty: an empty base", "", {}},
        {"a header alone", "licence,hwid\n", {}},
        {"LF, columns in any order among others", "hwid,issued,license\n" + A + ",2026,L1\n" + B + ",2026,L2\n",
         {"L1@2", "L2@3 B"}},
        {"a byte-order mark and CRLF", "\xEF\xBB\xBFlicence,hwid\r\nL1," + A + "\r\nL2," + B + "\r\n",
         {"L1@2", "L2@3 B"}},
        {"no line end at the end", "licence,hwid\nL1," + A, {"L1@2"}},
        {"quotes, a comma, a doubled quote and line ends inside a field",
         "licence,hwid\r\n\"ACME, \"\"site\"\"\r\n3\",\"" + A + "\"\r\nL2," + B + "\r\n",
         {"ACME, \"site\"\r\n3@2", "L2@4 B"}},
        {"blank lines between records", "licence,hwid\n\nL1," + A + "\n\n", {"L1@3"}},
        {"a malformed identifier is named and skipped",
         "licence,hwid\nL1," + A.substr(0, 127) + "\nL2," + B + "\n",
         {"!line 2, licence \"L1\": the identifier is not a hardware identifier: wrong length: 127 bytes, not 128 (it "
          "ends at offset 127)",
          "L2@3 B"}},
        {"fields missing or too many", "licence,hwid\nL1\nL2," + B + ",x\nL3," + A + "\n",
         {"!line 2: 1 fields, not the header's 2", "!line 3: 3 fields, not the header's 2", "L3@4"}},
        {"no licence", "licence,hwid\n," + A + "\n", {"!line 2: no licence"}},
        {"a header without the columns", "id,identifier\n1," + A + "\n",
         {"FAILED line 1: the CSV header names no \"licence\" and \"hwid\" columns, and the line is no JSON object"}},
        {"a quote left open", "licence,hwid\n\"L1," + A + "\n",
         {"FAILED line 2: a quoted field is not closed before the end of the file"}},
        {"text after a closing quote", "licence,hwid\n\"L1\"x," + A + "\n",
         {"FAILED line 2: text after a quoted field's closing quote"}},
        {"JSON lines", "{\"licence\": \"L1\", \"hwid\": \"" + A + "\"}\n\n{\"license\": 42, \"hwid\": \"" + B + "\"}\n",
         {"L1@1", "42@3 B"}},
        {"JSON lines with a byte-order mark and CRLF", "\xEF\xBB\xBF{\"licence\": \"L1\", \"hwid\": \"" + A + "\"}\r\n",
         {"L1@1"}},
        {"JSON lines that are no record",
         "{\"licence\": \"L1\", \"hwid\": \"" + A + "\"}\n[1]\n{\"licence\": \"L3\"}\n{\"hwid\": \"" + A +
             "\"}\n{\"licence\": \"L5\", \"hwid\": \"" + A + "\"\n",
         {"L1@1", "!line 2: not a JSON object", "!line 3, licence \"L3\": no \"hwid\" string",
          "!line 4: no \"licence\" string or whole number", "!line 5: not a JSON object"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadAll(c.text), c.seen);
    }
}

TEST(ExportReader, RefusesARecordLongerThanItsLimit) {
    const std::string longCsv = "licence,hwid\n\"" + std::string(RecordLimit + 1, 'x') + "\"," + A + "\n";
    EXPECT_EQ(ReadAll(longCsv),
              std::vector<std::string>{"FAILED line 2: a record longer than " + std::to_string(RecordLimit) + " bytes"});
    const std::string longJson = "{\"licence\": \"" + std::string(RecordLimit, 'x') + "\"}\n{\"licence\": \"L2\", \"hwid\": \"" +
                                 A + "\"}\n";
    EXPECT_EQ(ReadAll(longJson), (std::vector<std::string>{
                                     "!line 1: a line longer than " + std::to_string(RecordLimit) + " bytes", "L2@2"}));
}

}  // namespace
}  // namespace quorvel::base

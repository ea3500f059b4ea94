// An export of a licence base, read one record at a time: a CSV file with a
// header that names the columns "licence" (or "license") and "hwid", in any
// order among others, or JSON lines, one object a line with the same two
// keys. Quotes, commas and line ends inside quoted CSV fields, CRLF, and a
// UTF-8 byte-order mark are read as a spreadsheet or a database writes
// them. Memory is bounded: a record longer than RecordLimit is refused.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "identifier/Identifier.h"

namespace quorvel::base {

inline constexpr std::size_t RecordLimit = 64 * 1024;

struct ExportRecord {
    std::string licence;
    ComponentFields fields;
    // Where the record begins, from 1.
    std::size_t line = 0;
};

class ExportReader {
public:
    enum class Result {
        Record,
        // A record that is not a licence and an identifier: error names its
        // line (and licence where it has one); the next call reads on.
        Bad,
        End,
        // The file cannot be read on: error says why.
        Failed,
    };

    explicit ExportReader(std::istream& in) : in_(in) {}
    Result Next(ExportRecord& record, std::string& error);

private:
    enum class Format { Unknown, Csv, JsonLines };
    bool Start(std::string& error);
    Result NextCsv(ExportRecord& record, std::string& error);
    Result NextJson(ExportRecord& record, std::string& error);
    // One CSV record's fields; false at the end of the file, or with error.
    bool ReadCsvRecord(std::vector<std::string>& fields, std::string& error);
    Result Finish(ExportRecord& record, std::string licence, const std::string& hwid, std::string& error);

    std::istream& in_;
    Format format_ = Format::Unknown;
    std::size_t line_ = 1;
    std::size_t licenceColumn_ = 0;
    std::size_t hwidColumn_ = 0;
    std::size_t columns_ = 0;
};

}  // namespace quorvel::base

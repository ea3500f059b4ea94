/*
 * Reads a licence export from a stream, one record per call, and turns it into a licence and its
 * identifier fields. The first call to Next settles the format from the opening bytes and, for
 * CSV, the column positions; once that succeeds, later calls go straight to the reader for that
 * format. Both readers hand their two values to Finish, which checks them and fills the record.
 * They share the stream position and line_, which moves on with the line ends consumed, so that an
 * error can name the line where a record began.
 */
#include "base/HwidExport.h"

#include <nlohmann/json.hpp>

#include "rules/HwidReport.h"

namespace quorvel::base {
namespace {

std::string At(std::size_t line) { return "line " + std::to_string(line); }

std::string Named(std::size_t line, const std::string& licence) {
    return At(line) + ", licence \"" + licence + "\"";
}

}  // namespace

// Peeks at the first character that is not a blank, so the brace of a JSON object stays in the
// stream for NextJson to parse. A CSV header is consumed here, which leaves the stream at the
// first data record.
bool ExportReader::Start(std::string& error) {
    // A UTF-8 byte-order mark, as spreadsheets write it.
    if (in_.peek() == 0xEF) {
        char mark[3] = {};
        in_.read(mark, 3);
        if (in_.gcount() != 3 || mark[1] != '\xBB' || mark[2] != '\xBF') {
            error = "line 1: neither a CSV header nor a JSON object";
            return false;
        }
    }
    int first = in_.peek();
    while (first == ' ' || first == '\t') {
        in_.get();
        first = in_.peek();
    }
    if (first == '{') {
        format_ = Format::JsonLines;
        return true;
    }
    format_ = Format::Csv;
    std::vector<std::string> header;
    if (!ReadCsvRecord(header, error)) {
        if (error.empty()) {
            format_ = Format::JsonLines;  // an empty file: an empty base
        }
        return error.empty();
    }
    bool licence = false;
    bool hwid = false;
    for (std::size_t column = 0; column < header.size(); ++column) {
        const std::string& name = header[column];
        // The first column of each name wins. The header id,license,hwid,licence gives
        // licenceColumn_ 1 and hwidColumn_ 2; the last column is ignored but still counts towards
        // columns_, which becomes 4.
        if ((name == "licence" || name == "license") && !licence) {
            licence = true;
            licenceColumn_ = column;
        } else if (name == "hwid" && !hwid) {
            hwid = true;
            hwidColumn_ = column;
        }
    }
    columns_ = header.size();
    if (!licence || !hwid) {
        error = "line 1: the CSV header names no \"licence\" and \"hwid\" columns, and the line is no JSON object";
        return false;
    }
    return true;
}

// Splits a record byte by byte, with quoted telling whether the current byte is inside quotes and
// wasQuoted whether the current field had them. The input a,"x ""y""",b yields the three fields a,
// x "y" and b.
bool ExportReader::ReadCsvRecord(std::vector<std::string>& fields, std::string& error) {
    fields.clear();
    std::string field;
    std::size_t size = 0;
    // Kept apart from line_, which moves on when a quoted field spans lines; errors name the
    // record's first line.
    const std::size_t start = line_;
    bool quoted = false;
    bool wasQuoted = false;
    bool any = false;
    int c = 0;
    while ((c = in_.get()) != std::char_traits<char>::eof()) {
        any = true;
        if (++size > RecordLimit) {
            error = At(start) + ": a record longer than " + std::to_string(RecordLimit) + " bytes";
            return false;
        }
        const char byte = static_cast<char>(c);
        if (quoted) {
            if (byte == '"') {
                if (in_.peek() == '"') {
                    in_.get();
                    field += '"';
                } else {
                    quoted = false;
                }
            } else {
                line_ += byte == '\n' ? 1 : 0;
                field += byte;
            }
            continue;
        }
        // A quote opens a quoted field only at its very start. In 5" the quote follows a
        // character, so it is kept as plain text.
        if (byte == '"' && field.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (byte == ',') {
            fields.push_back(std::move(field));
            // A moved-from string has no specified content, so it is cleared before the next field
            // is collected.
            field.clear();
            wasQuoted = false;
        } else if (byte == '\n') {
            ++line_;
            // An unquoted last field has taken in the CR of a CRLF as an ordinary byte, so it is
            // dropped here.
            if (!field.empty() && field.back() == '\r' && !wasQuoted) {
                field.pop_back();
            }
            fields.push_back(std::move(field));
            return true;
        } else if (byte == '\r' && wasQuoted) {
            // CRLF after a closing quote.
        } else if (wasQuoted) {
            error = At(start) + ": text after a quoted field's closing quote";
            return false;
        } else {
            field += byte;
        }
    }
    if (quoted) {
        error = At(start) + ": a quoted field is not closed before the end of the file";
        return false;
    }
    if (in_.bad()) {
        error = "the file cannot be read";
        return false;
    }
    // Nothing was read, so this is the end: false with error left empty. A last record without a
    // line end has set any and is returned below.
    if (!any) {
        return false;
    }
    if (!field.empty() && field.back() == '\r' && !wasQuoted) {
        field.pop_back();
    }
    fields.push_back(std::move(field));
    return true;
}

// The licence is moved into the record only after the identifier has been read, because the error
// text still needs it. On Bad, the record's licence and fields keep their earlier values.
ExportReader::Result ExportReader::Finish(ExportRecord& record, std::string licence, const std::string& hwid,
                                          std::string& error) {
    if (licence.empty()) {
        error = At(record.line) + ": no licence";
        return Result::Bad;
    }
    rules::IdentifierFault fault;
    const std::optional<ComponentFields> fields = rules::ReadIdentifier(hwid, "the identifier", fault);
    if (!fields) {
        error = Named(record.line, licence) + ": " + rules::DescribeIdentifierFault(fault);
        return Result::Bad;
    }
    record.licence = std::move(licence);
    record.fields = *fields;
    return Result::Record;
}

ExportReader::Result ExportReader::NextCsv(ExportRecord& record, std::string& error) {
    std::vector<std::string> fields;
    for (;;) {
        record.line = line_;
        if (!ReadCsvRecord(fields, error)) {
            // A CSV error ends the reading instead of giving Bad, since after a broken quote or an
            // overlong record the stream may stand in the middle of a record.
            return error.empty() ? Result::End : Result::Failed;
        }
        // A blank line between records is no record.
        if (!(fields.size() == 1 && fields[0].empty())) {
            break;
        }
    }
    // Must come before the indexing below: both column positions are less than columns_, so an
    // equal count keeps them in range.
    if (fields.size() != columns_) {
        error = At(record.line) + ": " + std::to_string(fields.size()) + " fields, not the header's " +
                std::to_string(columns_);
        return Result::Bad;
    }
    return Finish(record, std::move(fields[licenceColumn_]), fields[hwidColumn_], error);
}

ExportReader::Result ExportReader::NextJson(ExportRecord& record, std::string& error) {
    std::string text;
    for (;;) {
        record.line = line_;
        text.clear();
        bool tooLong = false;
        int c = 0;
        bool any = false;
        while ((c = in_.get()) != std::char_traits<char>::eof() && c != '\n') {
            any = true;
            if (text.size() == RecordLimit) {
                // The rest of an overlong line is still consumed but not stored, so memory stays
                // bounded and the next call starts on a fresh line. That is why this case is Bad
                // and not Failed.
                tooLong = true;
            } else {
                text += static_cast<char>(c);
            }
        }
        if (c == '\n') {
            ++line_;
        } else if (in_.bad()) {
            error = "the file cannot be read";
            return Result::Failed;
        } else if (!any) {
            return Result::End;
        }
        if (tooLong) {
            error = At(record.line) + ": a line longer than " + std::to_string(RecordLimit) + " bytes";
            return Result::Bad;
        }
        if (text.find_first_not_of(" \t\r") != std::string::npos) {
            break;
        }
    }
    // With exceptions switched off, malformed text gives a discarded value, so one bad line does
    // not stop the export.
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        error = At(record.line) + ": not a JSON object";
        return Result::Bad;
    }
    std::string licence;
    auto found = object.find("licence");
    if (found == object.end()) {
        found = object.find("license");
    }
    if (found != object.end() && found->is_string()) {
        licence = found->get<std::string>();
    } else if (found != object.end() && found->is_number_integer()) {
        // A whole number becomes its decimal text, so 1042 and "1042" give the same licence. A
        // fraction such as 10.5 is refused.
        licence = found->dump();
    } else {
        error = At(record.line) + ": no \"licence\" string or whole number";
        return Result::Bad;
    }
    const auto hwid = object.find("hwid");
    if (hwid == object.end() || !hwid->is_string()) {
        error = Named(record.line, licence) + ": no \"hwid\" string";
        return Result::Bad;
    }
    return Finish(record, std::move(licence), hwid->get<std::string>(), error);
}

ExportReader::Result ExportReader::Next(ExportRecord& record, std::string& error) {
    // The readers tell the end from a failure by whether error is empty, so text left from an
    // earlier Bad record must go first.
    error.clear();
    if (format_ == Format::Unknown && !Start(error)) {
        return Result::Failed;
    }
    return format_ == Format::Csv ? NextCsv(record, error) : NextJson(record, error);
}

}  // namespace quorvel::base

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "statement/DelimitedText.h"
#include "statement/PayRecord.h"

// A statement as CSV, the way spreadsheets and scripts write it: the rules that
// turn a line into a record (those of the window's Save, plus what a record
// cannot hold), the text encodings, and the mark that keeps a name from being
// taken for a formula. Used by the tool's import and export and by the window.

enum class CsvEncoding {
    Auto, // a UTF-16 or UTF-8 BOM says; else valid UTF-8 is UTF-8, anything else Windows-1251
    Utf8,
    Windows1251,
    Utf16, // little-endian unless a BOM says otherwise, as Excel's "Unicode text"
    Utf16Le,
    Utf16Be,
};

// Why a line was refused, for the hint of what probably went wrong.
enum class CsvRefusalKind {
    Quoting,
    MissingColumn,
    ExtraColumn,
    IndexColumn, // one column too many, the first holding a row index as pandas writes it
    NotAnInteger,
    NotAReal,
    OtherDecimalSeparator, // a real that would read with the other of '.' and ','
    BeyondDouble,
    MalformedUtf8,
    NotInWindows1251,
    NameTooLong,
    ControlCharacter,
};

struct CsvRefusal
{
    std::size_t line = 0;   // from 1
    std::size_t column = 0; // from 1, counted in the file, skipped columns included
    CsvRefusalKind kind = CsvRefusalKind::Quoting;
    std::string reason; // UTF-8, naming the text refused
    std::string place;  // UTF-8, in a spreadsheet: the sheet and the cell, shown in place of the line and column
};

struct CsvReadOptions
{
    CsvEncoding encoding = CsvEncoding::Auto;
    char delimiter = 0;          // 0: guessed from the first line
    std::size_t skipColumns = 0; // leading columns to pass over, such as an index
    bool truncateNames = false;  // cut a long name to 20 characters, with a warning, in place of refusing it
    bool raw = false;            // keep a name's protection mark
    bool computePay = false;     // the pay may be empty or missing: it is computed after reading
};

// A byte a name cannot hold: a control character, or 0x98, which Windows-1251
// leaves unassigned. What import refuses is what check reports.
constexpr bool IsBadNameByte(unsigned char b)
{
    return b < 0x20 || b == 0x7F || b == 0x98;
}
// The first such byte in `name`, or -1.
int FirstBadNameByte(std::string_view name);

// The protection mark export puts before a name a spreadsheet would take for
// a formula (one beginning with =, +, -, @, tab or CR), and before a name that
// already looks protected, so that removing one mark always gives the name back.
constexpr char ProtectionMark = '\'';
bool NeedsProtection(std::string_view field);
// The name without its mark, when it has one.
std::string_view WithoutProtection(std::string_view field);

// The cell bytes of a UTF-8 field, in `storage` unless the field is plain
// ASCII (then the field itself); false with the kind and reason in `refusal`.
[[nodiscard]] bool CsvFieldFromUtf8(std::string_view utf8, std::string &storage, std::string_view &bytes,
                                    CsvRefusal &refusal);

// The encoding Auto finds for a text, Utf8 or Windows1251. Valid UTF-8 is
// UTF-8, unless every sequence in it is of two bytes and one of them is a
// character Windows-1251 cannot hold: then the bytes are far likelier
// Windows-1251 capitals before a «, say, than that character.
CsvEncoding DetectEncoding(std::string_view text);

// A real's text with its digits grouped by three with a space, U+00A0 or U+202F
// (in `encoding`, Utf8 or Windows1251) as spreadsheets write it, without the
// grouping; false when the text is not so grouped, regularly, before the separator.
bool UngroupDigits(std::string_view text, CsvEncoding encoding, char separator, std::string &plain);

// Converts one line's fields into a record as Save converts a row. `encoding`
// is Utf8 or Windows1251. Returns false with `refusal` set (its line too).
// A name cut under truncateNames sets `warning` (kind NameTooLong) and `cut`.
bool CsvLineToRecord(const DelimitedRecord &line, const CsvReadOptions &options, CsvEncoding encoding,
                     TPayRecord &record, CsvRefusal &refusal, CsvRefusal &warning, bool &cut);

struct CsvStatement
{
    std::vector<std::vector<TPayRecord>> pieces; // the records, in order, one piece after another
    std::vector<CsvRefusal> refusals;            // in line order
    std::vector<CsvRefusal> warnings;            // names cut, in line order
    std::size_t linesRead = 0;                   // lines that were not blank and not the header
    std::size_t records = 0;
    CsvEncoding encoding = CsvEncoding::Utf8; // the one the text was read in
    char delimiter = ',';
    bool header = false;        // a first line was taken as the header
    std::size_t mixedLines = 0; // refused as UTF-8 lines in a file read as Windows-1251 (kind MalformedUtf8)
};

// Reads a whole CSV text: a UTF-8 BOM is passed over, blank lines are skipped,
// and a first line whose first field holds no digit is the header. Long texts
// without quotes are read in pieces at once; the result is that of one reader.
CsvStatement ReadCsvStatement(std::string_view text, const CsvReadOptions &options);

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "statement/CsvStatement.h"
#include "statement/sheets/SheetFormat.h"

// A statement's records in the files offices exchange, read and written by one
// call each, the same for the tool and the window.

enum class StatementFileKind {
    Text, // CSV or tab-separated text, UTF-16 included
    Xlsx,
    Ods,
    Xls,
};

struct TableReadOptions
{
    CsvReadOptions csv;         // the rules of a line; encoding and delimiter for a text only
    std::string sheet;          // UTF-8; empty: the first sheet
    std::optional<double> base; // when set, every pay is computed as processing computes it with this base
};

struct TableRead
{
    CsvStatement statement; // records and refusals; a refusal in a sheet has its place set
    StatementFileKind kind = StatementFileKind::Text;
    std::string sheet;        // the sheet read, UTF-8
    std::string encodingHint; // what NUL bytes of a text show of its encoding; empty when nothing
};

// What a file is by its content: a spreadsheet of one of the kinds read, or
// text. Throws SheetFileError, saying what the file is, for a file of another
// kind (a PDF, a word processor's document, a damaged archive).
StatementFileKind StatementFileKindOf(std::string_view bytes);
const SheetFormat *SheetFormatOf(StatementFileKind kind);

// Reads a statement from a file's bytes: CSV in any encoding the options give
// or Auto finds, UTF-16 text, .xlsx, .ods and .xls, told apart by content. A
// row of a sheet is read with the rules of a CSV line; numbers are taken as the
// double the sheet stores. Throws SheetFileError when the file is none of these
// or the sheet is missing; EOverflow when a computed pay is beyond a double.
TableRead ReadStatementTable(std::string_view bytes, const TableReadOptions &options);

// The pays of `records` as processing with `base` computes them and Save then
// stores the rows; EOverflow, naming nothing, when a pay is beyond a double.
std::vector<TPayRecord> ComputePays(const std::vector<std::vector<TPayRecord>> &pieces, std::size_t count, double base);

enum class TableFormat {
    Csv,
    Xlsx,
    Ods,
};

// The format an output name asks for by its extension (.csv, .xlsx, .ods, in
// any case); nullopt for another.
std::optional<TableFormat> TableFormatOfName(std::string_view name);
std::optional<TableFormat> TableFormatOfText(std::string_view name); // "csv", "xlsx", "ods"

struct CsvWriteOptions
{
    char delimiter = ',';
    CsvEncoding encoding = CsvEncoding::Utf8; // Utf8 or Windows1251
    bool bom = false;
    bool raw = false; // names without the protection mark
};

// The delimiter CSV export uses by default: ';' where the decimal separator is
// a comma, as spreadsheets under such settings read CSV; ',' otherwise.
char DefaultCsvDelimiter(char decimalSeparator);

// Writes `records` to the descriptor `fd` in `format`: CSV with `csv`, or one
// sheet. `problem` is told of a record the format cannot hold as it is. A
// sheet of more records than SheetRecordLimit is refused (SheetFileError)
// before anything is written; a failed write throws EInOutError.
void WriteStatementTable(const SheetRecords &records, TableFormat format, const CsvWriteOptions &csv, int fd,
                         const SheetProblem &problem);

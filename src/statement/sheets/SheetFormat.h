#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Exceptions.h"
#include "statement/PayRecord.h"

// Spreadsheet files, each format a reader and a writer behind one interface.
// Readers hand out a sheet row by row as the file is parsed, never as a tree.

enum class SheetCellKind : unsigned char {
    Empty,
    Number,  // `number` holds the double the file stores
    Text,    // `text` holds UTF-8
    Boolean, // a logical value
    Date,    // a date or a time, `number` its serial value
    Error,   // an error value such as #N/A, `text` as the file shows it
    NoValue, // a formula the file keeps no value of
    Formula, // a formula whose value the reader cannot see
};

struct SheetCell
{
    SheetCellKind kind = SheetCellKind::Empty;
    double number = 0;
    std::string text;
};

// One row: `row` from 1 as the sheet numbers it, cells[0] in column A, the
// first `count` cells belonging to the row.
using SheetRowSink = std::function<void(std::size_t row, const std::vector<SheetCell> &cells, std::size_t count)>;

// A file that is not what its reader takes, or a sheet it does not hold; the
// message says what the file is, in UTF-8.
class SheetFileError : public Exception
{
public:
    using Exception::Exception;
};

// The records a writer puts in a sheet, in order. `at` is called from several
// threads at once, each for records of its own.
struct SheetRecords
{
    std::size_t count = 0;
    std::function<TPayRecord(std::size_t index)> at;
};

// Told of a record whose value a sheet cannot hold as it is (a real that is not
// finite, a name with a control character), by index from 0, with the reason.
using SheetProblem = std::function<void(std::size_t record, const std::string &reason)>;

// Rows a sheet holds under its header row.
constexpr std::size_t SheetRecordLimit = 1048575;

class SheetFormat
{
public:
    virtual ~SheetFormat() = default;
    // "xlsx", "ods", "xls".
    virtual std::string_view Name() const = 0;
    // What a file is called in messages: "an .xlsx workbook".
    virtual std::string_view Description() const = 0;
    // Reads the sheet named `sheet` (the first when empty) of the file `bytes`
    // and returns its name. Throws SheetFileError.
    virtual std::string Read(std::string_view bytes, std::string_view sheet, const SheetRowSink &sink) const = 0;
    virtual bool CanWrite() const = 0;
    // Writes one sheet «Ведомость» holding the header and the records as the
    // file `path`, which is made new. Throws EInOutError.
    virtual void Write(const std::string &path, const SheetRecords &records, const SheetProblem &problem) const = 0;
};

const SheetFormat &XlsxFormat();
const SheetFormat &OdsFormat();
const SheetFormat &XlsFormat();

// Cell names as spreadsheets write them: column 1 is A, 27 is AA; "C7".
std::string ColumnName(std::size_t column);
std::string CellName(std::size_t column, std::size_t row);
// The column (from 1) of a cell name such as "C7"; 0 when it names none.
std::size_t ColumnOfCellName(std::string_view name);

// The shortest decimal text that reads back to `x` exactly, with '.' (17
// significant digits at most); x must be finite.
std::string ExactNumberText(double x);

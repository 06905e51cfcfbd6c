/*
 * Reads a statement table out of bytes that may be a workbook or delimited text, and writes
 * records as CSV or as a sheet. The kind is taken from the leading bytes and, in a ZIP archive,
 * from its entries. Sheet rows are recast as CSV fields and go through CsvLineToRecord, so both
 * sources meet the same rules, while text goes to ReadCsvStatement. When a base is given, the
 * records read are then computed anew by ComputePays. Writing sends CSV straight to the descriptor
 * in parts made in parallel; a sheet is first made whole in a scratch folder and then copied.
 */
#include "statement/sheets/StatementFiles.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "statement/GridModel.h"
#include "statement/Parallel.h"
#include "statement/PayRecordFile.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"
#include "statement/WholeFile.h"
#include "statement/Windows1251.h"
#include "statement/sheets/SheetArchive.h"
#include "statement/sheets/SheetText.h"

namespace {

bool hasDigit(std::string_view text)
{
    // Only ASCII digits count; Row uses this to tell a caption from data.
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string placeOf(const std::string &sheet, std::size_t column, std::size_t row)
{
    // Both numbers count from 1: column 3 and row 7 end the text with C7.
    return "лист «" + sheet + "», ячейка " + CellName(column, row);
}

// A number as the message shows it: exact, with the current separator.
std::string shownNumber(double x)
{
    std::string text = ExactNumberText(x);
    // The text is made with a point, so it is changed to a comma unless the current separator is a
    // point.
    std::replace(text.begin(), text.end(), '.', DecimalSeparator() == '.' ? '.' : ',');
    return "'" + text + "'";
}

// Why a cell of this kind cannot be a statement's field; empty when it may be.
std::string unusable(const SheetCell &cell, bool integer, std::int32_t &n)
{
    // Text and empty cells pass here: Row decides whether an empty one is allowed, and
    // CsvLineToRecord judges the text.
    switch (cell.kind) {
    case SheetCellKind::Date:
        return "the cell holds a date or a time, which a statement cannot hold";
    case SheetCellKind::Error:
        return "the cell holds the error value " + cell.text;
    case SheetCellKind::NoValue:
        return "the cell holds a formula whose value the file does not keep; recalculate and save it";
    case SheetCellKind::Formula:
        return "the cell holds a formula, whose value cannot be read from an .xls file; save it as .xlsx or .ods";
    case SheetCellKind::Boolean:
        return "the cell holds the logical value " + cell.text;
    case SheetCellKind::Number:
        if (integer) {
            // A NaN is refused too, since it differs from itself. The range is tested before the
            // cast below, because converting a double outside the int32 range is undefined.
            if (std::trunc(cell.number) != cell.number || cell.number < -2147483648.0 || cell.number > 2147483647.0)
                return shownNumber(cell.number) + " is not a valid integer value";
            n = static_cast<std::int32_t>(cell.number);
        }
        return {};
    default:
        return {};
    }
}

// Reads a sheet's rows with the rules of CSV lines.
class SheetStatement
{
public:
    // `formulasUnseen`: the reader shows a formula as an empty cell, as FreeXL does.
    SheetStatement(const TableReadOptions &options, CsvStatement &result, bool formulasUnseen)
        : m_options(options), m_result(result), m_formulasUnseen(formulasUnseen)
    {
        // The options are copied so that raw can be forced without touching the caller's. The
        // result must start with one piece, because Row appends to the last one. Both references
        // are kept, so options and result must outlive this object.
        m_csv = options.csv;
        m_csv.raw = true; // a text cell is never a formula: nothing was put before a name
        m_csv.computePay = options.base.has_value();
        m_result.encoding = CsvEncoding::Utf8;
        m_result.pieces.emplace_back();
    }

    void Row(std::size_t row, const std::vector<SheetCell> &cells, std::size_t count)
    {
        // A row may end before the last column, and the vector may be longer than the row, so
        // anything from count on reads as empty.
        const auto cellAt = [&](std::size_t k) -> const SheetCell & {
            static const SheetCell empty;
            return k < count ? cells[k] : empty;
        };
        // A row with no filled cell is neither counted nor refused, and it does not use up the
        // chance to be the header.
        bool blank = true;
        for (std::size_t k = 0; k < count && blank; ++k)
            blank = cells[k].kind == SheetCellKind::Empty;
        if (blank)
            return;
        // Only the first row that is not blank can be a header, judged by column A whatever
        // skipColumns says. A text such as № makes it one; the text 12 or a number cell makes it
        // data.
        if (m_first) {
            m_first = false;
            const SheetCell &first = cellAt(0);
            if ((first.kind == SheetCellKind::Text || first.kind == SheetCellKind::Empty) && !hasDigit(first.text)) {
                m_result.header = true;
                return;
            }
        }
        ++m_result.linesRead;
        const std::size_t skip = m_options.csv.skipColumns;
        CsvRefusal refusal;
        refusal.line = row;
        std::int32_t integers[Columns] = {};
        // The fields are number, name, grade, rate and accrued pay, in that order; 0 and 2 are the
        // integers.
        for (std::size_t c = 0; c < Columns; ++c) {
            const SheetCell &cell = cellAt(skip + c);
            std::string reason = unusable(cell, c == 0 || c == 2, integers[c]);
            // An empty name is allowed unless it might be a formula the reader could not show.
            // Empty accrued pay is allowed only when a base is given to compute it from.
            const bool mayBeEmpty = (c == 1 && !m_formulasUnseen) || (c == 4 && m_options.base);
            if (reason.empty() && cell.kind == SheetCellKind::Empty && !mayBeEmpty)
                reason = m_formulasUnseen ? "the cell is empty, or holds a formula, whose value cannot be read from "
                                            "an .xls file; save it as .xlsx or .ods"
                                          : "the cell is empty";
            // The first bad cell refuses the whole row, so a row yields one refusal at most. Its
            // column counts from 1, hence the added 1.
            if (!reason.empty()) {
                refuse(row, skip + c + 1, c == 0 || c == 2 ? CsvRefusalKind::NotAnInteger : CsvRefusalKind::NotAReal,
                       reason);
                return;
            }
        }
        // The fields as CSV text: numbers stand in as 0 and are set exactly afterwards.
        const std::size_t fields = std::max(count, skip + Columns - (m_options.base ? 1 : 0));
        // The texts and fields only grow and are reused from row to row; count marks how many
        // belong to this one.
        if (m_texts.size() < fields)
            m_texts.resize(fields);
        m_line.fields.resize(std::max(m_line.fields.size(), fields));
        m_line.count = fields;
        m_line.line = row;
        for (std::size_t k = 0; k < fields; ++k) {
            const SheetCell &cell = cellAt(k);
            std::string &text = m_texts[k];
            if (cell.kind == SheetCellKind::Number)
                text = k == skip + 1 ? ExactNumberText(cell.number) : "0";
            else if (cell.kind == SheetCellKind::Empty)
                text.clear();
            else
                text = cell.text.empty() && k >= skip + Columns ? std::string() : cell.text;
            // In the five statement columns these kinds were refused above, so this reaches only
            // cells outside them. Without a mark, a date with no text would pass for an empty
            // cell.
            if (cell.kind != SheetCellKind::Empty && cell.kind != SheetCellKind::Text &&
                cell.kind != SheetCellKind::Number && text.empty())
                text = "?"; // an extra cell holding something
            m_line.fields[k] = text;
        }
        TPayRecord record;
        CsvRefusal warning;
        bool cut = false;
        if (!CsvLineToRecord(m_line, m_csv, CsvEncoding::Utf8, record, refusal, warning, cut)) {
            refuse(row, refusal.column, refusal.kind, refusal.reason);
            return;
        }
        // Only number cells replace what was parsed. A number typed as text keeps the value
        // CsvLineToRecord read from it.
        const SheetCell *numbers[Columns];
        for (std::size_t c = 0; c < Columns; ++c)
            numbers[c] = &cellAt(skip + c);
        if (numbers[0]->kind == SheetCellKind::Number)
            record.Number = integers[0];
        if (numbers[2]->kind == SheetCellKind::Number)
            record.Grade = integers[2];
        if (numbers[3]->kind == SheetCellKind::Number)
            record.RateCoef = numbers[3]->number;
        if (numbers[4]->kind == SheetCellKind::Number)
            record.Accrued = numbers[4]->number;
        m_result.pieces.back().push_back(record);
        ++m_result.records;
        // A warning does not refuse the row: its record has already been added.
        if (cut)
            m_result.warnings.push_back(warning);
    }

private:
    static constexpr std::size_t Columns = 5;

    void refuse(std::size_t row, std::size_t column, CsvRefusalKind kind, std::string reason)
    {
        // The place stays unset here, since the sheet's name is not known while rows arrive;
        // ReadStatementTable fills it in afterwards.
        CsvRefusal refusal;
        refusal.line = row;
        refusal.column = column;
        refusal.kind = kind;
        refusal.reason = std::move(reason);
        m_result.refusals.push_back(std::move(refusal));
    }

    const TableReadOptions &m_options;
    CsvStatement &m_result;
    bool m_formulasUnseen;
    CsvReadOptions m_csv;
    bool m_first = true;
    DelimitedRecord m_line;
    std::vector<std::string> m_texts;
};

bool isZip(std::string_view bytes)
{
    // The second signature is the end record that an archive without entries starts with.
    return bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06");
}

// Appends the UTF-8 of one code point.
void appendUtf8(char32_t c, std::string &out)
{
    // Each branch puts the top bits in the lead byte and six bits in each byte after it: U+0416
    // becomes D0 96. The caller must not pass a surrogate.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-16 text as UTF-8; a lone surrogate or odd last byte is U+FFFD, which no
// name can hold, so that the line it is on is refused, not changed.
std::string utf16ToUtf8(std::string_view text, bool bigEndian)
{
    std::string out;
    // One and a half bytes for each unit is only a first guess; the string grows when more are
    // needed.
    out.reserve(text.size() / 2 * 3 / 2);
    // Reads two bytes, so k + 1 must lie inside the text.
    const auto unit = [&](std::size_t k) {
        const auto a = static_cast<unsigned char>(text[k]), b = static_cast<unsigned char>(text[k + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::size_t k = 0;
    for (; k + 1 < text.size(); k += 2) {
        const char32_t u = unit(k);
        // A pair needs four whole bytes. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and
        // the extra step of 2 passes over the low half.
        if (u >= 0xD800 && u < 0xDC00 && k + 3 < text.size()) {
            const char32_t low = unit(k + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                k += 2;
                continue;
            }
        }
        // Only the lone unit is replaced; the one after it is read in its own right.
        appendUtf8(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u, out);
    }
    if (k < text.size())
        appendUtf8(0xFFFD, out);
    return out;
}

// What NUL bytes in a text say of its encoding.
std::string nulHint(std::string_view text)
{
    // Only the first 65536 bytes are looked at, so a NUL further on gives no hint.
    const std::size_t sample = std::min<std::size_t>(text.size(), 1 << 16);
    std::size_t even = 0, odd = 0;
    for (std::size_t k = 0; k < sample; ++k)
        if (text[k] == '\0')
            ++(k % 2 == 0 ? even : odd);
    if (even + odd == 0)
        return {};
    // The limit is a quarter of all bytes, not half, because in UTF-16 Cyrillic letters have the
    // high byte 04 while digits, delimiters and Latin letters have 00. In little-endian order the
    // high byte is at the odd offset.
    if (odd * 4 > sample)
        return "the file holds a NUL after every other byte, as UTF-16LE does: give --encoding utf-16le";
    if (even * 4 > sample)
        return "the file holds a NUL before every other byte, as UTF-16BE does: give --encoding utf-16be";
    return "the file holds NUL bytes: it is no text, or in an encoding other than UTF-8, Windows-1251 or UTF-16";
}

} // namespace

StatementFileKind StatementFileKindOf(std::string_view bytes)
{
    if (isZip(bytes)) {
        // A damaged archive throws SheetFileError here, before any entry is asked for.
        const ZipReader archive(bytes);
        if (archive.Has("xl/workbook.xml"))
            return StatementFileKind::Xlsx;
        const std::string mimetype = archive.Has("mimetype") ? archive.Read("mimetype") : std::string();
        if (mimetype == "application/vnd.oasis.opendocument.spreadsheet")
            return StatementFileKind::Ods;
        // The prefix is 35 characters long, so the message keeps only what follows it, such as
        // text or presentation.
        if (mimetype.starts_with("application/vnd.oasis.opendocument."))
            throw SheetFileError("an OpenDocument file of another kind (" + mimetype.substr(35) +
                                 "), not a spreadsheet");
        if (archive.Has("word/document.xml"))
            throw SheetFileError("a word processor's document (.docx), not a spreadsheet");
        if (archive.Has("ppt/presentation.xml"))
            throw SheetFileError("a presentation (.pptx), not a spreadsheet");
        throw SheetFileError("a ZIP archive that holds no spreadsheet");
    }
    // This is the signature of the compound file container; what it holds is not looked at here.
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return StatementFileKind::Xls;
    if (bytes.starts_with("%PDF-"))
        throw SheetFileError("a PDF document, not a spreadsheet or a text");
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // escape.
    if (bytes.starts_with("\x7F"
                          "ELF"))
        throw SheetFileError("a program, not a spreadsheet or a text");
    // Whatever matches nothing above counts as text, empty input included.
    return StatementFileKind::Text;
}

const SheetFormat *SheetFormatOf(StatementFileKind kind)
{
    switch (kind) {
    case StatementFileKind::Xlsx:
        return &XlsxFormat();
    case StatementFileKind::Ods:
        return &OdsFormat();
    case StatementFileKind::Xls:
        return &XlsFormat();
    default:
        // Null means delimited text; ReadStatementTable branches on it.
        return nullptr;
    }
}

TableRead ReadStatementTable(std::string_view bytes, const TableReadOptions &options)
{
    TableRead read;
    read.kind = StatementFileKindOf(bytes);
    CsvStatement &statement = read.statement;
    if (const SheetFormat *format = SheetFormatOf(read.kind)) {
        // An .xls reader shows formulas as empty cells, so the third argument makes the message
        // about an empty cell mention them.
        SheetStatement rows(options, statement, read.kind == StatementFileKind::Xls);
        read.sheet = format->Read(bytes, options.sheet,
                                  [&](std::size_t row, const std::vector<SheetCell> &cells, std::size_t count) {
                                      rows.Row(row, cells, count);
                                  });
        // The sheet's name is known once it is read.
        for (CsvRefusal &refusal : statement.refusals)
            refusal.place = placeOf(read.sheet, refusal.column, refusal.line);
        for (CsvRefusal &warning : statement.warnings)
            warning.place = placeOf(read.sheet, warning.column, warning.line);
    } else {
        CsvReadOptions csv = options.csv;
        csv.computePay = options.base.has_value();
        const bool bomLe = bytes.starts_with("\xFF\xFE"), bomBe = bytes.starts_with("\xFE\xFF");
        // With Auto only a byte order mark selects UTF-16; without one the bytes go to
        // ReadCsvStatement as they are.
        const bool utf16 = csv.encoding == CsvEncoding::Utf16 || csv.encoding == CsvEncoding::Utf16Le ||
                           csv.encoding == CsvEncoding::Utf16Be ||
                           (csv.encoding == CsvEncoding::Auto && (bomLe || bomBe));
        if (utf16) {
            // An explicit byte order wins over the mark. Plain Utf16 and Auto follow the mark, and
            // without one Utf16 is read as little-endian.
            const bool big = csv.encoding == CsvEncoding::Utf16Be || (csv.encoding != CsvEncoding::Utf16Le && bomBe);
            // Only a mark that agrees with the chosen order is dropped; an opposite one stays in
            // the text.
            const bool bom = big ? bomBe : bomLe;
            const std::string utf8 = utf16ToUtf8(bytes.substr(bom ? 2 : 0), big);
            csv.encoding = CsvEncoding::Utf8;
            statement = ReadCsvStatement(utf8, csv);
            // The parse saw UTF-8, so the encoding of the file itself is put back for the caller.
            statement.encoding = big ? CsvEncoding::Utf16Be : CsvEncoding::Utf16Le;
        } else {
            statement = ReadCsvStatement(bytes, csv);
            // The hint goes beside the result and changes nothing in it.
            if (bytes.find('\0') != std::string_view::npos)
                read.encodingHint = nulHint(bytes);
        }
    }
    // Refused rows are not among the records, so only accepted ones are computed. The single
    // computed piece replaces all the pieces read.
    if (options.base && statement.records > 0) {
        std::vector<TPayRecord> computed = ComputePays(statement.pieces, statement.records, *options.base);
        statement.pieces.clear();
        statement.pieces.push_back(std::move(computed));
    }
    return read;
}

std::vector<TPayRecord> ComputePays(const std::vector<std::vector<TPayRecord>> &pieces, std::size_t count, double base)
{
    // The window's own rules, in its order: Open's fill, processing, Save's reading of the rows.
    GridModel table(2);
    StatementFill fill;
    std::size_t piece = 0, at = 0;
    FillStatement(
        table, static_cast<long long>(count),
        [&](TPayRecord &record) {
            // A loop, not a single test, so that empty pieces are passed over: sizes 2, 0, 1 give
            // three records. The position starts again at 0 with each new piece.
            while (piece < pieces.size() && at == pieces[piece].size())
                ++piece, at = 0;
            if (piece == pieces.size())
                return false;
            record = pieces[piece][at++];
            return true;
        },
        fill);
    GridModel selection(2);
    Processing done;
    ProcessRows(table, fill.RecordCount, base, std::numeric_limits<double>::infinity(), selection, done);
    std::vector<TPayRecord> saved;
    saved.reserve(count);
    TPayRecord record = fill.LastRecord;
    bool refused = false;
    SaveRows(
        table, fill.RecordCount, record, [&](const TPayRecord &row) { saved.push_back(row); },
        [&](int) { refused = true; });
    // One refused row fails the whole computation, so a partial list is never returned.
    if (refused)
        throw EOverflow();
    return saved;
}

std::optional<TableFormat> TableFormatOfText(std::string_view name)
{
    std::string lower(name);
    // Only A to Z are lowered, so the locale plays no part and CSV equals csv.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "csv")
        return TableFormat::Csv;
    if (lower == "xlsx")
        return TableFormat::Xlsx;
    if (lower == "ods")
        return TableFormat::Ods;
    // There is no xls here, because TableFormat is what can be written.
    return std::nullopt;
}

std::optional<TableFormat> TableFormatOfName(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // A dot before a slash belongs to a folder: a.b/file has no format, while out.XLSX has one.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
        return std::nullopt;
    return TableFormatOfText(name.substr(dot + 1));
}

char DefaultCsvDelimiter(char decimalSeparator)
{
    // Where numbers are written as 1,5 a comma between fields would force quotes around them.
    return decimalSeparator == ',' ? ';' : ',';
}

namespace {

// The shortest text that TextToReal reads back to the same double, with the
// current separator; false for an infinity or a NaN, which no text reads back to.
bool appendRoundTripText(double x, std::string &out, bool utf8)
{
    if (!std::isfinite(x)) {
        out.append(std::isnan(x) ? "NAN" : x < 0 ? "-INF" : "INF");
        return false;
    }
    const char separator = DecimalSeparator();
    char buffer[40];
    // The view points into the shared buffer, so each new conversion overwrites the text of the
    // one before; text must be assigned again each time.
    auto convert = [&](std::to_chars_result result) {
        std::replace(buffer, result.ptr, '.', separator);
        return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
    };
    // Plain digits where they stay short, as spreadsheets show them; the exponent form otherwise.
    const std::to_chars_result fixed = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    // 1e22 takes 23 characters and stays in plain digits; 1e30 would take 31 and is written 1e+30.
    std::string_view text = fixed.ec == std::errc() && fixed.ptr - buffer <= 24
                                ? convert(fixed)
                                : convert(std::to_chars(buffer, buffer + sizeof buffer, x));
    // The reading is done at extended precision and rounded again when stored;
    // 17 digits are always close enough for that double rounding to land right.
    // An integer below 2^53 needs no reading back: its text is its digits in
    // either form, which is also what is read back.
    bool same = std::fabs(x) < 0x1p53 && std::trunc(x) == x;
    // The bits are compared, so the text must give back this very double. If the reading throws,
    // same stays false and the 17-digit form is used.
    if (!same) {
        try {
            same = std::bit_cast<std::uint64_t>(TextToDouble(text)) == std::bit_cast<std::uint64_t>(x);
        } catch (const Exception &) {
        }
    }
    if (!same)
        text = convert(std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 17));
    // Digits, sign and exponent are the same bytes in both encodings; only a separator outside
    // ASCII needs converting.
    if (utf8 && static_cast<unsigned char>(separator) >= 0x80)
        Windows1251::AppendUtf8(text, out);
    else
        out.append(text);
    return true;
}

void appendCellBytes(std::string_view bytes, bool utf8, std::string &out)
{
    if (utf8)
        Windows1251::AppendUtf8(bytes, out);
    else
        out.append(bytes);
}

void writeCsv(const SheetRecords &records, const CsvWriteOptions &format, int fd, const SheetProblem &problem)
{
    const char delimiter = format.delimiter;
    // Every encoding but Windows-1251 is written as UTF-8.
    const bool utf8 = format.encoding != CsvEncoding::Windows1251;
    std::string head;
    if (format.bom)
        head.append("\xEF\xBB\xBF");
    for (std::size_t col = 0; col < SheetCaptions.size(); ++col) {
        if (col > 0)
            head.push_back(delimiter);
        std::string caption;
        Windows1251::Utf8Failure failure;
        // The captions are kept in UTF-8, so Windows-1251 output needs them converted first.
        if (!utf8 && Windows1251::AppendFromUtf8(SheetCaptions[col], caption, failure))
            AppendDelimitedField(head, caption, delimiter);
        else
            AppendDelimitedField(head, SheetCaptions[col], delimiter);
    }
    head.append("\r\n");
    // The header goes out before any record is made, so an empty statement still gets its line.
    WriteAll(fd, head);

    const char separator = DecimalSeparator();
    struct Part
    {
        std::string text;
        std::vector<std::size_t> nonFinite; // records, in order
    };
    // Runs on several threads at once, so it writes only to its own part and its own locals.
    // Clearing a part instead of making a new one lets the next batch reuse its memory.
    auto make = [&](std::size_t first, std::size_t last, Part &part) {
        part.text.clear();
        part.nonFinite.clear();
        std::string &text = part.text;
        std::string name, real;
        for (std::size_t i = first; i < last; ++i) {
            const TPayRecord record = records.at(i);
            AppendInteger(record.Number, text);
            text.push_back(delimiter);
            name.clear();
            // The mark goes in before the field is quoted, so it ends up inside the quotes. With
            // raw set, names are written without it.
            if (!format.raw && NeedsProtection(record.FullName()))
                name.push_back(ProtectionMark);
            appendCellBytes(record.FullName(), utf8, name);
            AppendDelimitedField(text, name, delimiter);
            text.push_back(delimiter);
            AppendInteger(record.Grade, text);
            bool finite = true;
            for (const double x : {record.RateCoef, record.Accrued}) {
                text.push_back(delimiter);
                // When both are commas, 1.5 is written as 1,5 and has to be quoted to stay one
                // field.
                if (separator != delimiter) { // then nothing in a number needs quoting
                    // The call stands before the && so that the second real is still written when
                    // the first was not finite.
                    finite = appendRoundTripText(x, text, utf8) && finite;
                    continue;
                }
                real.clear();
                finite = appendRoundTripText(x, real, utf8) && finite;
                AppendDelimitedField(text, real, delimiter);
            }
            text.append("\r\n");
            // The record is noted once even if both its reals are bad.
            if (!finite)
                part.nonFinite.push_back(i);
        }
    };
    // Parts made at once, then written in order; a failing write stops the
    // reports at the records written before it.
    constexpr std::size_t PartRecords = 1 << 15;
    std::vector<Part> parts(Workers());
    // With 4 parts and 100000 records, (100000 + 32767) / 32768 gives 4 parts in hand, the last
    // holding records 98304 to 99999.
    for (std::size_t start = 0; start < records.count; start += parts.size() * PartRecords) {
        const std::size_t inHand = std::min(parts.size(), (records.count - start + PartRecords - 1) / PartRecords);
        // All parts must be complete when this returns, because the loop below reads them without
        // any lock.
        RunParts(inHand, [&](std::size_t p) {
            const std::size_t first = start + p * PartRecords;
            make(first, std::min(records.count, first + PartRecords), parts[p]);
        });
        for (std::size_t p = 0; p < inHand; ++p) {
            WriteAll(fd, parts[p].text);
            for (const std::size_t record : parts[p].nonFinite)
                problem(record, "a real that is not a finite number is written as text that import refuses");
        }
    }
}

// A sheet is made as a file by the archive library, then copied to the
// descriptor, which may be a pipe or a file that must not be replaced.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        // An unset or empty TMPDIR falls back to /tmp.
        const char *dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/payroll-sheet-XXXXXX";
        // mkdtemp replaces the X characters in m_path itself, so the path is final only after this
        // call. If it fails, the constructor throws and the destructor does not run, which is
        // right since there is no folder to remove.
        if (::mkdtemp(m_path.data()) == nullptr)
            throw InOutErrorFromErrno(errno);
    }
    ~ScratchFolder()
    {
        // rmdir removes only an empty folder, so any further file a writer leaves there must be
        // added to this list. Errors are ignored, as a destructor has no one to tell.
        for (const char *name : {"/sheet", "/sheet.partial"})
            ::unlink((m_path + name).c_str());
        ::rmdir(m_path.c_str());
    }
    // A copy would delete the folder while the other object still used it.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    std::string File() const { return m_path + "/sheet"; }

private:
    std::string m_path;
};

void copyTo(const std::string &path, int fd)
{
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw InOutErrorFromErrno(errno);
    std::string buffer(1 << 20, '\0');
    // Both a failed read and a failed write must close the input before going on to the caller.
    // The errno value is taken when the exception is made, before close can change it. The output
    // descriptor stays open, being the caller's.
    try {
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            // A read broken off by a signal has failed without reaching the end, so it is tried
            // again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw InOutErrorFromErrno(errno);
            if (n == 0)
                break;
            WriteAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
}

} // namespace

void WriteStatementTable(const SheetRecords &records, TableFormat format, const CsvWriteOptions &csv, int fd,
                         const SheetProblem &problem)
{
    if (format == TableFormat::Csv)
        return writeCsv(records, csv, fd, problem);
    // Checked before anything is made, so a refusal leaves the descriptor untouched. CSV has
    // returned already and has no such limit.
    if (records.count > SheetRecordLimit)
        throw SheetFileError(std::to_string(records.count) + " records are more than a sheet holds (" +
                             std::to_string(SheetRecordLimit) + " rows under the header): export to CSV instead");
    const SheetFormat &sheet = format == TableFormat::Xlsx ? XlsxFormat() : OdsFormat();
    // Must live until the copy is done; its destructor also clears the folder when Write or copyTo
    // throws.
    const ScratchFolder scratch;
    // The sheet is finished before the first byte is copied, so a failure here sends nothing to
    // the descriptor.
    sheet.Write(scratch.File(), records, problem);
    copyTo(scratch.File(), fd);
}

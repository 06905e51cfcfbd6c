/*
 * Writes a loaded statement out as delimited text. Run settles the options and loads the statement
 * before writeCsv opens the output. writeCsv puts the header into the writer's buffer, then has
 * InOrder make parts of formatted lines and hand them back in record order. Making may happen on
 * several threads and fills only its own part, while the writer, the reports and the exit status
 * belong to the taking step on the calling thread. The decimal separator is shared state, so it is
 * set before any real is formatted.
 */
#include "tool/Command.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "statement/TextConversions.h"
#include "statement/Windows1251.h"
#include "tool/TextTable.h"

namespace {

constexpr CommandOption ExportCommandOptions[] = {
    {"output", "OUT.csv", "write to OUT.csv instead of standard output"},
    {"delimiter", "D", "field delimiter: ',' (default), ';' or 'tab'"},
    {"separator", "C", "decimal separator (default: the locale's)"},
    {"encoding", "E", "utf-8 (default) or cp1251"},
    {"bom", "", "begin with a UTF-8 byte order mark, for spreadsheets that need one"},
    {"raw", "", "write names as they are, without the protecting '"},
    {"force", "", "replace OUT.csv if it exists"},
};

class Export : public Command
{
public:
    std::string_view Name() const override { return "export"; }
    std::string_view Summary() const override { return "write the statement as CSV"; }
    std::string_view Arguments() const override { return "[OPTION]... FILE.dat"; }
    std::string_view Description() const override
    {
        return "Writes the statement as CSV (RFC 4180, a header line). Reals are written in\n"
               "the shortest text that reads back to the same value, so import gives back\n"
               "the same records. A name a spreadsheet would take for a formula (starting\n"
               "with =, +, -, @, tab or CR) is written after a ', which spreadsheets show as\n"
               "typed and import removes.\n";
    }
    std::span<const CommandOption> OptionList() const override { return ExportCommandOptions; }
    int Run(const Options &options, const ToolStreams &streams) const override;
};

// The shortest text that TextToReal reads back to the same double, with the
// current separator; false for an infinity or a NaN, which no text reads back to.
bool appendRoundTripText(double x, std::string &out, bool utf8)
{
    // The text is appended even when the result is false, so the record keeps all its columns; the
    // caller reports it.
    if (!std::isfinite(x)) {
        out.append(std::isnan(x) ? "NAN" : x < 0 ? "-INF" : "INF");
        return false;
    }
    const char separator = DecimalSeparator();
    char buffer[40];
    // Every conversion reuses the one buffer, so a view returned earlier is stale once the next
    // to_chars has run.
    auto convert = [&](std::to_chars_result result) {
        std::replace(buffer, result.ptr, '.', separator);
        return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
    };
    // Plain digits where they stay short, as spreadsheets show them; the exponent form otherwise.
    const std::to_chars_result fixed = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    // 1e22 takes 23 characters in fixed form and stays plain digits; 1e30 takes 31 and becomes
    // 1e+30. A fixed form too long for the buffer, such as that of 1e300, sets ec and also takes
    // the second way.
    std::string_view text = fixed.ec == std::errc() && fixed.ptr - buffer <= 24
                                ? convert(fixed)
                                : convert(std::to_chars(buffer, buffer + sizeof buffer, x));
    // The reading is done at extended precision and rounded again when stored;
    // 17 digits are always close enough for that double rounding to land right.
    // An integer below 2^53 needs no reading back: its text is its digits in
    // either form, which is also what is read back.
    bool same = std::fabs(x) < 0x1p53 && std::trunc(x) == x;
    if (!same) {
        try {
            // The bits are compared, not the values. A text that TextToDouble refuses leaves
            // `same` false, so it is replaced by the 17-digit form as well.
            same = std::bit_cast<std::uint64_t>(TextToDouble(text)) == std::bit_cast<std::uint64_t>(x);
        } catch (const Exception &) {
        }
    }
    if (!same)
        text = convert(std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 17));
    if (utf8)
        AppendCellBytes(text, out);
    else
        out.append(text);
    return true;
}

struct CsvOutput
{
    char delimiter = ',';
    CsvEncoding encoding = CsvEncoding::Utf8;
    bool bom = false;
    bool raw = false;
};

// Returns the exit status. `file` is the input's name as reports show it; `outputName` is where
// the text goes.
int writeCsv(const StatementBytes &statement, const std::string &file, const std::string &outputName,
             const CsvOutput &format, bool force, const ToolStreams &streams);

int Export::Run(const Options &options, const ToolStreams &streams) const
{
    const std::string &name = SingleFile(options);
    ApplySeparator(options);
    CsvOutput format;
    format.delimiter = options.delimiter ? ParseDelimiter(*options.delimiter) : ',';
    format.encoding = options.encoding ? *ParseEncoding(*options.encoding, false) : CsvEncoding::Utf8;
    format.bom = options.bom;
    format.raw = options.raw;
    // Refused before the statement is loaded or the output opened, so a wrong command line changes
    // no file.
    if (format.bom && format.encoding != CsvEncoding::Utf8)
        throw UsageError{"--bom goes with UTF-8 only"};
    const StatementBytes statement = LoadStatement(name, streams);
    const std::string outputName = options.output.value_or("-");
    // The statement is already loaded here, so a file error caught by this call is not a failed
    // read of the input put down to the output.
    return OnFile(outputName, true,
                  [&] { return writeCsv(statement, ShownFileName(name), outputName, format, options.force, streams); });
}

int writeCsv(const StatementBytes &statement, const std::string &file, const std::string &outputName,
             const CsvOutput &format, bool force, const ToolStreams &streams)
{
    const char delimiter = format.delimiter;
    const bool utf8 = format.encoding == CsvEncoding::Utf8;
    OutputFile output(outputName, force, streams.out);
    FdWriter out(output.Fd());
    std::string &line = out.Buffer();
    if (format.bom)
        line.append("\xEF\xBB\xBF");
    // The header only waits in the writer's buffer; for a statement without records the final
    // Flush still writes it.
    for (std::size_t col = 0; col < Columns; ++col) {
        if (col > 0)
            line.push_back(delimiter);
        std::string caption;
        Windows1251::Utf8Failure failure;
        if (!utf8 && Windows1251::AppendFromUtf8(Captions[col], caption, failure))
            AppendDelimitedField(line, caption, delimiter);
        else
            AppendDelimitedField(line, Captions[col], delimiter);
    }
    line.append("\r\n");

    const char separator = DecimalSeparator();
    // The lines of one range in one text. Line k runs from ends[k - 1], or 0 for the first, up to
    // ends[k]; `ends` and `nonFinite` grow together, one entry a record.
    struct Part
    {
        std::size_t first = 0; // record
        std::string text;
        std::vector<std::size_t> ends; // of each record's line in the text
        std::vector<bool> nonFinite;   // of each record
    };
    auto make = [&](std::size_t first, std::size_t last, Part &part) {
        part.first = first;
        part.text.clear();
        part.ends.clear();
        part.nonFinite.clear();
        std::string &text = part.text;
        std::string name, real;
        for (std::size_t i = first; i < last; ++i) {
            const TPayRecord record = statement.Record(i);
            AppendInt(record.Number, text);
            text.push_back(delimiter);
            name.clear();
            // The need is judged on the stored name, and the mark goes in before the field is
            // quoted, so it ends up inside any quotes: =A becomes '=A.
            if (!format.raw && NeedsProtection(record.FullName()))
                name.push_back(ProtectionMark);
            if (utf8)
                AppendCellBytes(record.FullName(), name);
            else
                name.append(record.FullName());
            AppendDelimitedField(text, name, delimiter);
            text.push_back(delimiter);
            AppendInt(record.Grade, text);
            bool finite = true;
            for (const double x : {record.RateCoef, record.Accrued}) {
                text.push_back(delimiter);
                if (separator != delimiter) { // then nothing in a number needs quoting
                    // The call stands left of && on purpose: after a non-finite coefficient the
                    // other order would skip the second real and lose its column.
                    finite = appendRoundTripText(x, text, utf8) && finite;
                    continue;
                }
                // With ',' as both separator and delimiter, 1.5 becomes 1,5 and would split into
                // two fields, so it is added as a field that may need quoting.
                real.clear();
                finite = appendRoundTripText(x, real, utf8) && finite;
                AppendDelimitedField(text, real, delimiter);
            }
            text.append("\r\n");
            part.ends.push_back(text.size());
            part.nonFinite.push_back(!finite);
        }
    };
    int status = ToolSuccess;
    // Line by line, so that a report comes out where it did when the lines
    // were made here, and a failing output stops the reports at the same one.
    auto take = [&](const Part &part) {
        // The step moves `begin` to the end of line k before k advances: with ends 40 and 75 the
        // lines are bytes 0 to 40 and 40 to 75.
        for (std::size_t k = 0, begin = 0; k < part.ends.size(); begin = part.ends[k++]) {
            out.Buffer().append(std::string_view(part.text).substr(begin, part.ends[k] - begin));
            if (part.nonFinite[k]) {
                // Records are numbered from 1 across parts: the first line of the part that starts
                // at 32768 is record 32769. The line itself is still written.
                Report(streams, file + ": record " + std::to_string(part.first + k + 1) +
                                    ": a real that is not a finite number is written as text that import refuses");
                status = ToolDataProblems;
            }
            out.Spill();
        }
    };
    InOrder<Part>(statement.RecordCount(), PartRecords, make, take);
    // Text may still wait in the writer's buffer, so it is flushed before the output is closed.
    out.Flush();
    output.Close();
    return status;
}

} // namespace

const Command &ExportCommand()
{
    static const Export command;
    return command;
}

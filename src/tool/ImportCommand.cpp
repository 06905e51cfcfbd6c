/*
 * Reads CSV text or a spreadsheet into records and writes them as a statement file, with an
 * account of what was left out. Run checks the options, reads the whole input, lets
 * ReadStatementTable convert it, and reports refusals, warnings, a hint and totals around the
 * write. The output is touched only after the conversion is over and at least one record came out
 * of it, so a failed import leaves an existing file alone. importHint looks at the refusals as a
 * whole and suggests an option when one cause stands out.
 */
#include "tool/Command.h"

#include <algorithm>

#include "statement/TextConversions.h"
#include "statement/sheets/StatementFiles.h"

namespace {

// ParseOptions accepts only what is listed here, besides help. --output is marked as required in
// its text alone; the check is in Run, since a dry run goes without it.
constexpr CommandOption ImportCommandOptions[] = {
    {"output", "FILE.dat", "the statement file to write (required unless --dry-run)"},
    {"delimiter", "D", "field delimiter: ',', ';' or 'tab' (default: guessed)"},
    {"separator", "C", "decimal separator (default: the locale's)"},
    {"encoding", "E",
     "auto (default), utf-8, cp1251, utf-16, utf-16le or\nutf-16be; auto takes a BOM or valid UTF-8 as it says\n"
     "and anything else as Windows-1251"},
    {"sheet", "NAME", "the sheet of a spreadsheet to read (default: the first)"},
    {"base", "X", "compute every pay as process does with base amount X;\nthe pay column may then be empty or missing"},
    {"skip-columns", "N", "pass over the first N columns (a row index: 1)"},
    {"truncate-names", "", "cut a name over 20 characters to 20, with a warning,\nin place of leaving its line out"},
    {"raw", "", "keep the ' export puts before a name starting with\n=, +, -, @, tab or CR"},
    {"dry-run", "", "report as an import would, and write nothing"},
    {"force", "", "replace FILE.dat if it exists"},
};

class Import : public Command
{
public:
    std::string_view Name() const override { return "import"; }
    std::string_view Summary() const override { return "make a statement from CSV or a spreadsheet"; }
    std::string_view Arguments() const override { return "[OPTION]... IN -o FILE.dat"; }
    std::string_view Description() const override
    {
        return "Makes a statement file from CSV, UTF-16 text, .xlsx, .ods or .xls, told apart\n"
               "by their content, with the rules of the window's Save. A sheet's numbers are\n"
               "taken as the doubles it stores; a date, an error value or a formula without\n"
               "its value is refused, with its sheet and cell. A first\n"
               "line whose first field holds no digit is a header. A line that cannot be\n"
               "converted is reported and left out (exit status 1): the first 10 in full,\n"
               "then how many more, then the totals. When no line converts, nothing is\n"
               "written and FILE.dat is left as it was, --force or not; a hint says what\n"
               "most likely went wrong. A name over 20 characters or holding a control\n"
               "character is refused; a whole number written as a real (5.0) is taken for\n"
               "the number and the grade.\n";
    }
    std::span<const CommandOption> OptionList() const override { return ImportCommandOptions; }
    int Run(const Options &options, const ToolStreams &streams) const override;
};

// What most likely went wrong when no line was read or nearly all failed
// alike; empty when nothing stands out.
std::string importHint(const TableRead &table, const CsvReadOptions &options)
{
    // The tests go from the broadest cause to the narrowest: no lines at all, then the encoding,
    // then the most frequent kind of refusal.
    const CsvStatement &read = table.statement;
    const bool sheet = table.kind != StatementFileKind::Text;
    if (read.linesRead == 0)
        return sheet         ? (read.header ? "the sheet holds a header and no row after it" : "the sheet holds no row")
               : read.header ? "the file holds a header and no line after it"
                             : "the file holds no line";
    // Used here only when nothing converted. If some records were read, the hint has to wait for
    // the column cases below.
    if (!table.encodingHint.empty() && read.records == 0)
        return table.encodingHint;
    // Indexed by the numeric value of the refusal's kind, so the enumerators have to stay below
    // 16.
    std::array<std::size_t, 16> counts{};
    for (const CsvRefusal &refusal : read.refusals)
        ++counts[static_cast<std::size_t>(refusal.kind)];
    // On a tie the first slot wins, that is, the kind with the lower value. With no refusals at
    // all this is a slot holding 0, and the next test returns.
    const auto most = std::max_element(counts.begin(), counts.end());
    // Once some records were read, a hint needs one kind to cover at least nine tenths of the
    // lines. Of 100 lines, 89 alike give 890 < 900 and no hint, while 90 give one. When no record
    // was read, the most frequent kind is enough.
    if (read.records > 0 && *most * 10 < read.linesRead * 9)
        return {};
    const auto kind = static_cast<CsvRefusalKind>(most - counts.begin());
    // The separator to suggest: a point where a comma is in force, and a comma otherwise.
    const char other = DecimalSeparator() == ',' ? '.' : ',';
    switch (kind) {
    case CsvRefusalKind::IndexColumn:
        return "the first column looks like a row index, as pandas writes one: give --skip-columns 1";
    case CsvRefusalKind::OtherDecimalSeparator:
        return std::string("the reals are written with '") + other + "' as the decimal separator: give --separator " +
               other;
    case CsvRefusalKind::MissingColumn:
    case CsvRefusalKind::ExtraColumn:
        // A sheet comes already split into cells, so advice about the delimiter would be of no
        // use.
        if (sheet)
            return options.skipColumns > 0 ? "the rows do not hold the 5 columns of a statement: check --skip-columns"
                                           : "the rows do not hold the 5 columns of a statement";
        // Reached only when some lines did convert, since the case without records returned above.
        if (!table.encodingHint.empty())
            return table.encodingHint;
        // A tab is written as the word, which --delimiter also accepts; printed as itself it would
        // look like blanks.
        return std::string("the lines do not split into the 5 columns of a statement at '") +
               (read.delimiter == '\t' ? std::string("tab") : std::string(1, read.delimiter)) +
               "': give the field delimiter with --delimiter" +
               (options.skipColumns > 0 ? ", or check --skip-columns" : "");
    case CsvRefusalKind::MalformedUtf8:
        // Lines in both encodings cannot be cured by --encoding, which names one for the whole
        // file.
        if (read.mixedLines > 0)
            return "the file mixes UTF-8 and Windows-1251 lines: save it again in one encoding";
        return "the file is not UTF-8; it may be Windows-1251: give --encoding cp1251";
    case CsvRefusalKind::NameTooLong:
        return "the names are longer than a statement holds: give --truncate-names to keep their first 20 characters";
    default:
        return {};
    }
}

int Import::Run(const Options &options, const ToolStreams &streams) const
{
    const std::string &name = SingleFile(options);
    // Has to come before AmountOption and the reading of the table, which go by the decimal
    // separator.
    ApplySeparator(options);
    if (!options.output && !options.dryRun)
        throw UsageError{"the statement file to write is missing: give it with -o"};
    TableReadOptions table;
    // A reference into `table`, so what is set through it reaches ReadStatementTable.
    CsvReadOptions &reading = table.csv;
    reading.encoding = options.encoding ? *ParseEncoding(*options.encoding, true, true) : CsvEncoding::Auto;
    // 0 stands for no delimiter given, in which case it is guessed, as the help says.
    reading.delimiter = options.delimiter ? ParseDelimiter(*options.delimiter) : 0;
    reading.skipColumns = options.skipColumns ? ParseCount(*options.skipColumns, "skip-columns") : 0;
    reading.truncateNames = options.truncateNames;
    reading.raw = options.raw;
    table.sheet = options.sheet.value_or("");
    // The fallback is never used, because the option is known to be present. Without --base,
    // table.base keeps its initial value.
    if (options.base)
        table.base = AmountOption(options.base, "", "base amount");
    const std::string text = OnFile(name, false, [&] { return ReadWholeFile(name, streams.in); });
    const std::string file = ShownFileName(name);
    // Added to the messages that end the import. It is empty for a dry run, where no one expects a
    // file to be written.
    const std::string notWritten =
        options.output && !options.dryRun ? "; " + ShownFileName(*options.output, true) + " is not written" : "";
    TableRead tableRead;
    // These failures end the whole import, unlike a refused line, which is only left out. Nothing
    // has been written yet, so the added "is not written" is true.
    try {
        tableRead = ReadStatementTable(text, table);
    } catch (const SheetFileError &error) {
        throw FileError{file, error.Message() + notWritten};
    } catch (const EOverflow &) {
        throw DataError{file + ": a computed pay is beyond the range of a double" + notWritten};
    } catch (const EConvertError &error) {
        throw DataError{file + ": a pay cannot be computed: " + error.Message() + notWritten};
    }
    // Whether the input is text or a spreadsheet is known only after reading its content, so
    // options of the other kind get a message here, not a UsageError. The exit status is not
    // affected.
    if (tableRead.kind != StatementFileKind::Text && (options.delimiter || options.encoding))
        Report(streams, file + ": --delimiter and --encoding are for text; the file is a spreadsheet");
    if (tableRead.kind == StatementFileKind::Text && options.sheet)
        Report(streams, file + ": --sheet is for spreadsheets; the file is read as text");
    const CsvStatement &read = tableRead.statement;
    const bool sheet = tableRead.kind != StatementFileKind::Text;
    const std::string_view one = sheet ? "row" : "line", many = sheet ? "rows" : "lines";

    ReportSummarised(streams, file, read.refusals, sheet ? "; the row is left out" : "; the line is left out",
                     "left out");
    ReportSummarised(streams, file, read.warnings, "", "with a name cut");
    if (const std::string hint = importHint(tableRead, reading); !hint.empty())
        Report(streams, file + ": hint: " + hint);
    const std::size_t leftOut = read.refusals.size();
    // With no record to write, the write is skipped altogether, so FILE.dat is not replaced even
    // with --force.
    if (read.records > 0 && !options.dryRun) {
        // The spans view the records without copying them, so `read` has to stay unchanged until
        // WriteStatement returns.
        std::vector<std::span<const TPayRecord>> records(read.pieces.begin(), read.pieces.end());
        // The output is known to be present: without it, only a dry run gets past the check at the
        // top.
        OnFile(*options.output, true, [&] { WriteStatement(*options.output, records, options.force, streams.out); });
    }
    // A full import without warnings prints no totals. Otherwise they read like "in.csv: 12 lines
    // read, 11 records written, 1 line left out".
    if (leftOut > 0 || read.records == 0 || !read.warnings.empty() || options.dryRun) {
        std::string totals = file + (sheet ? ", лист «" + tableRead.sheet + "»" : std::string()) + ": " +
                             Plural(read.linesRead, one, many) + " read, " + Plural(read.records, "record", "records") +
                             (options.dryRun ? " to write" : " written") + ", " + Plural(leftOut, one, many) +
                             " left out";
        if (!read.warnings.empty())
            totals += ", " + Plural(read.warnings.size(), "name", "names") + " cut";
        if (read.records == 0)
            totals += notWritten;
        if (options.dryRun)
            totals += " (a dry run: nothing is written)";
        Report(streams, totals);
    }
    // Cut names alone do not count as a failure. A dry run returns the status the conversion
    // earns, so a script can test a file with it first.
    return leftOut > 0 || read.records == 0 ? ToolDataProblems : ToolSuccess;
}

} // namespace

const Command &ImportCommand()
{
    // One object without state, made on the first call and kept until the program ends.
    static const Import command;
    return command;
}

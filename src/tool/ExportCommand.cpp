/*
 * Writes a statement out as CSV or as a spreadsheet, to a file or to standard output. Run settles
 * and checks the options, loads the whole statement into memory, and only then makes the output
 * and hands WriteStatementTable a way to fetch records and a callback for problems. Conflicting
 * options and too many records for a sheet are thus refused before an output exists. The separator
 * is applied before the CSV settings are chosen, because the default delimiter depends on it.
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
#include "statement/sheets/StatementFiles.h"
#include "tool/TextTable.h"

namespace {

// The order here is the order in the help. An empty second field marks an option that takes no
// value, which ParseOptions relies on, and a name missing from this table is refused as unknown.
constexpr CommandOption ExportCommandOptions[] = {
    {"output", "OUT", "write to OUT instead of standard output; OUT.xlsx and\nOUT.ods are sheets, anything else CSV"},
    {"format", "F", "csv, xlsx or ods (default: by the extension of OUT, else csv)"},
    {"delimiter", "D",
     "CSV field delimiter: ',', ';' or 'tab' (default: ';' where\nthe decimal separator is a comma, else ',')"},
    {"separator", "C", "decimal separator (default: the locale's)"},
    {"encoding", "E", "CSV: utf-8 (default) or cp1251"},
    {"bom", "", "CSV: begin with a UTF-8 byte order mark, for spreadsheets\nthat need one"},
    {"raw", "", "CSV: write names as they are, without the protecting '"},
    {"force", "", "replace OUT if it exists"},
};

class Export : public Command
{
public:
    std::string_view Name() const override { return "export"; }
    std::string_view Summary() const override { return "write the statement as CSV, .xlsx or .ods"; }
    std::string_view Arguments() const override { return "[OPTION]... FILE.dat"; }
    std::string_view Description() const override
    {
        return "Writes the statement as CSV (RFC 4180, a header line) or as one sheet\n"
               "«Ведомость» of an .xlsx or .ods file. In CSV, reals are written in the\n"
               "shortest text that reads back to the same value, so import gives back the\n"
               "same records, and a name a spreadsheet would take for a formula (starting\n"
               "with =, +, -, @, tab or CR) is written after a ', which spreadsheets show as\n"
               "typed and import removes. In a sheet, numbers are number cells holding the\n"
               "stored doubles exactly and names are text cells; a sheet holds at most\n"
               "1048575 records.\n";
    }
    // The span refers to a table that lasts as long as the program, so it stays valid after the
    // call.
    std::span<const CommandOption> OptionList() const override { return ExportCommandOptions; }
    int Run(const Options &options, const ToolStreams &streams) const override;
};

int Export::Run(const Options &options, const ToolStreams &streams) const
{
    const std::string &name = SingleFile(options);
    ApplySeparator(options);
    // --format wins over the extension: `-o pay.xlsx --format csv` writes CSV into pay.xlsx.
    std::optional<TableFormat> format;
    if (options.format) {
        format = TableFormatOfText(*options.format);
        if (!format)
            throw UsageError{"the format must be csv, xlsx or ods"};
    } else if (options.output) {
        format = TableFormatOfName(*options.output);
    }
    // With neither --format nor --output there is nothing to go by, and CSV goes to standard
    // output.
    const TableFormat chosen = format.value_or(TableFormat::Csv);
    CsvWriteOptions csv;
    csv.delimiter = options.delimiter ? ParseDelimiter(*options.delimiter) : DefaultCsvDelimiter(DecimalSeparator());
    // ParseEncoding is called without auto and UTF-16, so those names are refused. It throws
    // rather than return an empty optional, so the dereference has a value.
    csv.encoding = options.encoding ? *ParseEncoding(*options.encoding, false) : CsvEncoding::Utf8;
    csv.bom = options.bom;
    csv.raw = options.raw;
    if (csv.bom && csv.encoding != CsvEncoding::Utf8)
        throw UsageError{"--bom goes with UTF-8 only"};
    // CSV options given for a sheet are refused rather than silently dropped.
    if (chosen != TableFormat::Csv && (options.delimiter || options.encoding || options.bom || options.raw))
        throw UsageError{"--delimiter, --encoding, --bom and --raw are for CSV only"};
    // The bytes are all in memory before the output is opened, so the read is over even when OUT
    // names the same file.
    const StatementBytes statement = LoadStatement(name, streams);
    const std::string file = ShownFileName(name);
    const std::string outputName = options.output.value_or("-");
    // Refused before the output is made, so that nothing is written.
    if (chosen != TableFormat::Csv && statement.RecordCount() > SheetRecordLimit)
        throw DataError{file + ": " + std::to_string(statement.RecordCount()) +
                        " records are more than a sheet holds (" + std::to_string(SheetRecordLimit) +
                        " rows under the header): export to CSV instead; " + ShownFileName(outputName, true) +
                        " is not written"};
    // Changed by the callback below. A reported record does not throw, but it turns the exit
    // status into ToolDataProblems.
    int status = ToolSuccess;
    OnFile(outputName, true, [&] {
        // Made inside OnFile, so a failure to create or write the output names the output and not
        // the statement.
        OutputFile output(outputName, options.force, streams.out);
        WriteStatementTable({statement.RecordCount(), [&](std::size_t k) { return statement.Record(k); }}, chosen, csv,
                            output.Fd(), [&](std::size_t record, const std::string &reason) {
                                // Records are indexed from 0 and told from 1: index 0 is "record
                                // 1".
                                Report(streams, file + ": record " + std::to_string(record + 1) + ": " + reason);
                                status = ToolDataProblems;
                            });
        // Closed by hand while still inside OnFile, so an EInOutError at this last step becomes a
        // FileError; a destructor is no place to throw one.
        output.Close();
    });
    return status;
}

} // namespace

const Command &ExportCommand()
{
    // Built on the first call and kept until the program ends. The object has no state, so callers
    // can share the reference.
    static const Export command;
    return command;
}

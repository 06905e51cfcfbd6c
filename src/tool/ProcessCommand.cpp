/*
 * Computes the pays of a statement's rows, prints the rows whose pay reaches a threshold with
 * totals, and on request writes the statement back. Run works in stages that must keep their
 * order: option checks, loading, filling a grid, processing, collecting the rows to save,
 * printing, and last the write. Two grids carry the rows between the stages, the whole statement
 * in one and the selection in the other, both with records from row 1. Wrong options and rows that
 * cannot be processed end the run by an exception, which RunStatementTool turns into a message and
 * an exit status.
 */
#include "tool/Command.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "statement/CsvStatement.h"
#include "statement/GridModel.h"
#include "statement/PrintedAmount.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"
#include "statement/Windows1251.h"
#include "tool/TextTable.h"

namespace {

// The defaults told here are repeated as texts in Run's AmountOption calls, so a change must be
// made in both places.
constexpr CommandOption ProcessCommandOptions[] = {
    {"base", "X", "base amount (default 72000)"},
    {"threshold", "X", "selection threshold (default 1000000)"},
    {"write", "", "store what the window's Save would store after this"},
    {"output", "F", "with --write: write to F instead of FILE.dat"},
    {"force", "", "with -o: replace F if it exists"},
    {"separator", "C", "decimal separator (default: the locale's)"},
};

class Process : public Command
{
public:
    std::string_view Name() const override { return "process"; }
    std::string_view Summary() const override { return "compute the pay and select the rows that reach the threshold"; }
    std::string_view Arguments() const override { return "[OPTION]... FILE.dat"; }
    std::string_view Description() const override
    {
        return "Computes every row's pay as grade x base x coefficient, exactly as the window\n"
               "does after Open, and prints the rows whose pay reaches the threshold with the\n"
               "pays as the window shows them after Open, then their count. It ends with the\n"
               "totals the printout shows, for the statement and for the selection: the sum of\n"
               "the pays rounded to kopecks (rows whose pay is empty, no number or beyond\n"
               "10^15 left out, and counted) and the number of records.\n";
    }
    std::span<const CommandOption> OptionList() const override { return ProcessCommandOptions; }
    int Run(const Options &options, const ToolStreams &streams) const override;
};

int Process::Run(const Options &options, const ToolStreams &streams) const
{
    const std::string &name = SingleFile(options);
    ApplySeparator(options);
    // The combinations are checked before anything is loaded, so a wrong command line ends the run
    // with no file read or written.
    if (options.output && !options.write)
        throw UsageError{"-o goes with --write"};
    if (options.write && !options.output && name == "-")
        throw UsageError{"a statement read from standard input is written with --write -o FILE"};
    // An absent output compares unequal to "-", so this refuses only an explicit -o -. Record
    // bytes would otherwise be mixed with the printed table.
    if (options.write && options.output == "-")
        throw UsageError{"the selected rows go to standard output, so the statement cannot: give -o FILE"};
    // With the defaults, grade 10 and coefficient 1.5 give 10 x 72000 x 1.5 = 1080000, which
    // reaches the threshold; grade 9 gives 972000, which does not.
    const double BaseAmount = AmountOption(options.base, "72000", "base amount");
    const double Threshold = AmountOption(options.threshold, "1000000", "threshold");
    const StatementBytes statement = LoadStatement(name, streams);
    const std::string file = ShownFileName(name);
    const std::size_t count = statement.RecordCount();

    // The window's own rules, in its order: Open's fill, processing, Save's reading of the rows.
    GridModel table(2);
    StatementFill fill;
    // Index of the next record to hand over. The callback captures it by reference, so it keeps
    // its place between calls, and it answers false once all are given, at the first call for an
    // empty statement.
    std::size_t next = 0;
    try {
        FillStatement(
            table, static_cast<long long>(count),
            [&](TPayRecord &record) {
                if (next == count)
                    return false;
                record = statement.Record(next++);
                return true;
            },
            fill);
    } catch (const EInvalidOp &) {
        // fill is declared outside the try so that its count can still be read here. The count
        // serves as the number of the record at fault, counted from 1.
        throw DataError{SignallingNaNText(file, static_cast<std::size_t>(fill.RecordCount))};
    }
    GridModel selection(2);
    Processing done;
    try {
        ProcessRows(table, fill.RecordCount, BaseAmount, Threshold, selection, done);
    } catch (const Exception &) {
        // RowsDone counts the rows finished before the throw, so the failing one comes next: after
        // 4 finished rows it is record 5.
        const int r = done.RowsDone + 1;
        const std::string_view coefficient = table.Cells(3, r);
        try {
            // The conversion is repeated only to tell the two causes apart, and its result is
            // dropped. If it throws, the coefficient text is at fault; if it succeeds, the pay
            // went out of range.
            TextToDouble(coefficient);
        } catch (const Exception &) {
            throw DataError{file + ": record " + std::to_string(r) + ": the rate coefficient " +
                            Quoted(Windows1251::ToUtf8(coefficient)) +
                            " cannot be processed; the window stops processing here"};
        }
        throw DataError{file + ": record " + std::to_string(r) +
                        ": the pay is beyond the range of a double; the window stops processing here"};
    }
    const std::int32_t SelectedCount = done.SelectedCount;

    TextTable selected(Captions, 0);
    // One set of strings serves all rows. That works because Add copies the texts into the table's
    // own block before the next row clears them.
    std::string texts[Columns];
    for (int r = 1; r <= SelectedCount; ++r) {
        const GridModel::RowTexts row = selection.Row(r);
        for (std::string &text : texts)
            text.clear();
        Windows1251::AppendUtf8(row[0], texts[0]);
        appendShownName(row[1], texts[1]);
        for (std::size_t col = 2; col < Columns; ++col)
            Windows1251::AppendUtf8(row[col], texts[col]);
        selected.Add({texts[0], texts[1], texts[2], texts[3], texts[4]});
    }
    std::vector<TPayRecord> saved;
    std::size_t refused = 0;
    // Rows are collected here but written only after printing. A refused row is reported and left
    // out while the others are kept: 10 records with one refused give 9 saved rows and exit status
    // 1.
    if (options.write) {
        saved.reserve(count);
        // As the window's Save after this Open: its record starts as the last one read.
        TPayRecord record = fill.LastRecord;
        SaveRows(
            table, fill.RecordCount, record, [&](const TPayRecord &row) { saved.push_back(row); },
            [&](int r) {
                ++refused;
                Report(streams, file + ": record " + std::to_string(r) + ": the pay " +
                                    Quoted(Windows1251::ToUtf8(table.Cells(4, r))) +
                                    " is beyond the range of a double; Save leaves the row out");
            });
    }

    // Output that fails (a pipe closed early by head) does not decide whether
    // the statement is written: the write goes on, and the failure is told after it.
    std::optional<EInOutError> printing;
    try {
        FdWriter out(streams.out);
        selected.Write(out);
        out.Buffer().append("Количество записей в выборке: " + IntToText(SelectedCount) + "\n");
        // The printout's totals, by the same rule.
        const std::pair<const char *, std::array<std::string, 2>> totals[] = {
            {"Ведомость:", TotalLines(SumPays(table, 1, fill.RecordCount), fill.RecordCount, DecimalSeparator())},
            {"Выборка:", TotalLines(SumPays(selection, 1, SelectedCount), SelectedCount, DecimalSeparator())}};
        for (const auto &[heading, lines] : totals) {
            out.Buffer().append(std::string(heading) + "\n");
            for (const std::string &line : lines) {
                // The total lines are converted from Windows-1251, while the headings above are
                // appended as they stand.
                Windows1251::AppendUtf8(line, out.Buffer());
                out.Buffer().push_back('\n');
            }
        }
        // FdWriter has no destructor that flushes, so text still in the buffer would be lost
        // without this call.
        out.Flush();
    } catch (const EInOutError &error) {
        // Without --write the printing is the whole job, so its failure ends the run. With --write
        // it is only remembered until the statement is written.
        if (!options.write)
            throw;
        printing = error;
    }
    if (options.write) {
        const std::string target = options.output.value_or(name);
        const bool force = options.force || !options.output; // --write alone asks for FILE.dat itself
        // Another program's version of the file read is kept before this one replaces it.
        const std::string kept = OnFile(target, true, [&] {
            // The identity taken at loading describes the file read, so it is passed on only when
            // the target is that same file. For another target nullopt goes in, and WriteStatement
            // keeps no copy of what it replaces.
            const bool sameFile = name != "-" && target != "-" && SameTarget(target, name);
            return WriteStatement(target, saved, force, streams.out, sameFile ? statement.seen : std::nullopt);
        });
        if (!kept.empty())
            Report(streams, target + ": changed after it was read; that version is kept in " + kept);
        // Reached only when the write did not throw. Status 2 for the lost output takes precedence
        // over status 1 for refused rows.
        if (printing) {
            const std::string why = printing->ErrorCode == EPIPE ? "the reader closed the pipe" : printing->Message();
            Report(streams, "standard output: " + why + "; the selected rows are not all printed, and " + target +
                                " is written");
            return ToolUsageOrFileError;
        }
    }
    return refused > 0 ? ToolDataProblems : ToolSuccess;
}

} // namespace

const Command &ProcessCommand()
{
    // Built at the first call, so the table of commands in another source file can take its
    // address during static initialization, whichever file is initialized first.
    static const Process command;
    return command;
}

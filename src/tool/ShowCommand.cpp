/*
 * Prints a statement's records as stored, formatting them in parts and joining the parts in file
 * order. Each part fills its own table and its own list of problem records, so parts share only
 * the loaded statement, which they just read. Widths travel twice: every part first widens the
 * main table, and the main table then widens each part as its lines are made. Problem records are
 * reported between the two, before any row is written.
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

constexpr CommandOption ShowCommandOptions[] = {
    {"separator", "C", "decimal separator (default: the locale's)"},
};

class Show : public Command
{
public:
    std::string_view Name() const override { return "show"; }
    std::string_view Summary() const override { return "print the records as stored, as a table"; }
    std::string_view Arguments() const override { return "[OPTION]... FILE.dat"; }
    std::string_view Description() const override
    {
        return "Prints the records as the file stores them, as an aligned table in UTF-8,\n"
               "each real as the window writes a record's field: the coefficient with one\n"
               "decimal, the pay in whole roubles. The pay is the stored one: the window works\n"
               "it out again after Open, as process prints it.\n";
    }
    std::span<const CommandOption> OptionList() const override { return ShowCommandOptions; }
    int Run(const Options &options, const ToolStreams &streams) const override;
};

int Show::Run(const Options &options, const ToolStreams &streams) const
{
    const std::string &name = SingleFile(options);
    ApplySeparator(options);
    const StatementBytes statement = LoadStatement(name, streams);
    const std::string file = ShownFileName(name);
    // The rows are made in parts at once, then aligned to the widest cells of
    // all and written in parts at once, in order.
    TextTable table(Captions, 0);
    const std::size_t count = statement.RecordCount();
    std::vector<TextTable> parts;
    // Rounds up, so a last part may be short: were PartRecords 1000, 2500 records would make 3
    // parts, the last holding records 2000 to 2499. No records make no parts, and only the header
    // is printed.
    std::vector<std::vector<std::size_t>> signalling((count + PartRecords - 1) / PartRecords); // records, from 0
    // All parts exist before the work starts, so the vector does not grow and move them while they
    // are being filled.
    for (std::size_t p = 0; p < signalling.size(); ++p)
        parts.emplace_back(PartRecords);
    RunParts(parts.size(), [&](std::size_t p) {
        TextTable &rows = parts[p];
        std::string &text = rows.Text();
        for (std::size_t i = p * PartRecords; i < std::min(count, (p + 1) * PartRecords); ++i) {
            const TPayRecord record = statement.Record(i);
            bool nan = false;
            std::size_t start = text.size();
            AppendInt(record.Number, text);
            // EndCell finds the column from the number of cells so far, so each record must end
            // exactly five, in column order. One too few would shift every later cell of the part.
            rows.EndCell(start, text.size() - start);
            start = text.size();
            appendShownName(record.FullName(), text);
            // The width cannot come from the text's size here: six Cyrillic letters are 6 bytes in
            // the record but 12 in UTF-8.
            rows.EndCell(start, record.FullName().size()); // a character a byte
            start = text.size();
            AppendInt(record.Grade, text);
            rows.EndCell(start, text.size() - start);
            // One flag serves both reals, so a record is listed at most once.
            for (const auto &[x, digits] : {std::pair(record.RateCoef, 1), std::pair(record.Accrued, 0)}) {
                start = text.size();
                rows.EndCell(start, AppendCellText(x, digits, text, nan));
            }
            if (nan)
                signalling[p].push_back(i);
        }
    });
    int status = ToolSuccess;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // Reporting waits until all parts are done, which keeps the messages in record order. The
        // table is still printed, but the status becomes 1.
        for (const std::size_t i : signalling[p]) {
            Report(streams, SignallingNaNText(file, i + 1));
            status = ToolDataProblems;
        }
        table.Widen(parts[p]);
    }
    FdWriter out(streams.out);
    table.Write(out);
    // The rows go straight to the descriptor and not through this buffer, so the header must leave
    // first.
    out.Flush();
    auto make = [&](std::size_t first, std::size_t last, std::string &lines) {
        lines.clear();
        for (std::size_t p = first; p < last; ++p) {
            parts[p].Widen(table);
            parts[p].AppendLines(lines);
        }
    };
    InOrder<std::string>(parts.size(), 1, make, [&](const std::string &lines) { WriteAll(streams.out, lines); });
    return status;
}

} // namespace

const Command &ShowCommand()
{
    static const Show command;
    return command;
}

/*
 * Checks a statement file record by record and gathers each problem as a record number with its
 * text, beside a counter for its kind. Duplicate numbers come to light only after the walk, by
 * sorting all numbers with their positions. The findings are then put in record order and printed,
 * followed by a summary line. The exit status depends on the problem total, in which a trailing
 * piece counts as one.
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

constexpr CommandOption CheckCommandOptions[] = {
    {"separator", "C", "taken, so that scripts may pass it to every command"},
};

class Check : public Command
{
public:
    std::string_view Name() const override { return "check"; }
    std::string_view Summary() const override { return "report what in a statement file is not sound"; }
    std::string_view Arguments() const override { return "[OPTION]... FILE.dat"; }
    std::string_view Description() const override
    {
        return "Reports, per record and in sum: a trailing piece that is not a record, name\n"
               "lengths above 20, name bytes that are not Windows-1251 text (control\n"
               "characters and 0x98, as import refuses them), signalling NaNs and other\n"
               "non-finite reals, and duplicate numbers. Exit status 0 when clean.\n";
    }
    std::span<const CommandOption> OptionList() const override { return CheckCommandOptions; }
    int Run(const Options &options, const ToolStreams &streams) const override;
};

std::string hexByte(unsigned char b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// Expects a value that is not finite: anything but an infinity or a signalling NaN is called
// "NaN".
std::string nonFiniteKind(double x)
{
    if (std::isinf(x))
        return x < 0 ? "-INF" : "INF";
    return IsSignallingNaN(x) ? "a signalling NaN, which the window refuses to open" : "NaN";
}

int Check::Run(const Options &options, const ToolStreams &streams) const
{
    const std::string &name = SingleFile(options);
    const StatementBytes statement = LoadStatement(name, streams);
    const std::string file = ShownFileName(name);
    const std::size_t count = statement.RecordCount();

    std::size_t longNames = 0, badText = 0, nonFinite = 0, duplicates = 0;
    // Record numbers here start at 1, as they are shown; `numbers` and `repeats` hold positions
    // from 0, hence the + 1 wherever a position becomes a problem.
    std::vector<std::pair<std::size_t, std::string>> found; // (record, what is wrong)
    auto problem = [&](std::size_t record, std::string text) { found.emplace_back(record, std::move(text)); };

    std::vector<std::pair<std::int32_t, std::uint32_t>> numbers;
    numbers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TPayRecord record = statement.Record(i);
        numbers.emplace_back(record.Number, static_cast<std::uint32_t>(i));
        if (record.FullNameLength > TPayRecord::FullNameCapacity) {
            ++longNames;
            problem(i + 1, "the name length byte is " + std::to_string(record.FullNameLength) + ", above 20");
        }
        std::string bad;
        // Lists each refused byte value once per name, in order of first appearance: bytes 0x98
        // 0x01 0x98 read as "0x98, 0x01".
        std::array<bool, 256> seen{};
        for (const char c : record.FullName()) {
            const auto b = static_cast<unsigned char>(c);
            if (IsBadNameByte(b) && !seen[b]) {
                seen[b] = true;
                bad += (bad.empty() ? "" : ", ") + hexByte(b);
            }
        }
        if (!bad.empty()) {
            ++badText;
            problem(i + 1, "the name holds bytes that are not Windows-1251 text: " + bad);
        }
        const std::pair<const char *, double> reals[] = {{"rate coefficient", record.RateCoef},
                                                         {"accrued pay", record.Accrued}};
        for (const auto &[field, x] : reals)
            if (!std::isfinite(x)) {
                // Counted per field, so one record can add two.
                ++nonFinite;
                problem(i + 1, std::string("the ") + field + " is " + nonFiniteKind(x));
            }
    }
    // Sorted by number, then by position: the first of equal numbers is the one others repeat.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats; // (record, first record with its number)
    for (std::size_t k = 1; k < numbers.size(); ++k)
        if (numbers[k].first == numbers[k - 1].first) {
            // Equal numbers lie side by side after the sort, and the walk back finds the start of
            // their run. If positions 2, 5 and 9 share a number, the repeats are (5, 2) and (9,
            // 2), so every later record names the first one and not its neighbour.
            std::size_t first = k - 1;
            while (first > 0 && numbers[first - 1].first == numbers[k].first)
                --first;
            repeats.emplace_back(numbers[k].second, numbers[first].second);
        }
    std::sort(repeats.begin(), repeats.end());
    for (const auto &[record, first] : repeats) {
        ++duplicates;
        // Added after all the per-record findings; the stable sort below depends on that to keep a
        // record's duplicate message last.
        problem(record + 1, "the number " + IntToText(statement.Record(record).Number) + " is also that of record " +
                                std::to_string(first + 1));
    }

    // In record order; a record's own problems before those it shares with others.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    FdWriter out(streams.out);
    for (const auto &[record, text] : found) {
        out.Buffer().append(file + ": record " + std::to_string(record) + ": " + text + "\n");
        out.Spill();
    }
    // Counts findings, not records: a record with a long name and two non-finite reals adds three.
    // The trailing piece belongs to no record, so it has no entry in `found` and is added below.
    std::size_t problems = found.size();
    std::string summary = file + ": " + std::to_string(count) + (count == 1 ? " record" : " records");
    if (statement.TrailingBytes() > 0) {
        ++problems;
        summary +=
            ", and a trailing piece of " + std::to_string(statement.TrailingBytes()) + " bytes that is not a record";
    }
    if (problems == 0) {
        summary += "; no problems found";
    } else {
        summary += "; problems: " + std::to_string(problems);
        // Each counter grows together with one call of `problem`, so the kinds add up to
        // found.size(). A trailing piece is in the total but has no kind: two non-finite reals and
        // a trailing piece give "problems: 3 (real not finite: 2)". A new check needs its own
        // counter and a row here to keep the sum right.
        const std::pair<const char *, std::size_t> kinds[] = {{"name length above 20", longNames},
                                                              {"name not Windows-1251 text", badText},
                                                              {"real not finite", nonFinite},
                                                              {"duplicate number", duplicates}};
        for (const auto &[kind, n] : kinds)
            if (n > 0)
                summary += " (" + std::string(kind) + ": " + std::to_string(n) + ")";
    }
    out.Buffer().append(summary + "\n");
    out.Flush();
    return problems == 0 ? ToolSuccess : ToolDataProblems;
}

} // namespace

const Command &CheckCommand()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // It has no data members, so runs share nothing through it.
    static const Check command;
    return command;
}

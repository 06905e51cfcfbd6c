#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "statement/CsvStatement.h"
#include "statement/Exceptions.h"
#include "statement/Parallel.h"
#include "tool/StatementTool.h"
#include "tool/ToolFiles.h"

// What the commands of payroll-statement share: the command interface, the
// option parsing, the errors that end a command, and the reports on stderr.

constexpr std::string_view Program = "payroll-statement";
constexpr std::size_t Columns = 5;
// The window's column captions without their leading blanks.
constexpr std::array<std::string_view, Columns> Captions = {"№", "ФИО", "Разряд", "Коэф. ставки", "Начислено"};

// One option of a command, as its help lists it. "output" is also "-o".
struct CommandOption
{
    std::string_view name;  // without "--"
    std::string_view value; // the value's placeholder; empty for an option that takes none
    std::string_view help;  // lines after the first start with "\n"
};

// A command line as parsed against a command's options.
struct Options
{
    std::vector<std::string> files;
    std::optional<std::string> output, separator, delimiter, base, threshold, encoding, skipColumns, sheet, format;
    bool force = false;
    bool truncateNames = false;
    bool dryRun = false;
    bool raw = false;
    bool bom = false;
    bool write = false;
    bool help = false;
};

class Command
{
public:
    virtual ~Command() = default;
    virtual std::string_view Name() const = 0;
    // One line for the list of commands.
    virtual std::string_view Summary() const = 0;
    // What follows the command's name in its usage line.
    virtual std::string_view Arguments() const = 0;
    // What the command does, in lines that end in "\n".
    virtual std::string_view Description() const = 0;
    virtual std::span<const CommandOption> OptionList() const = 0;
    // Runs the command; throws the errors below, EInOutError for standard output.
    virtual int Run(const Options &options, const ToolStreams &streams) const = 0;
};

const Command &ShowCommand();
const Command &ExportCommand();
const Command &ImportCommand();
const Command &ProcessCommand();
const Command &CheckCommand();

// The command's help: usage, description and every option.
std::string HelpText(const Command &command);
// Parses the arguments after the command's name (args[0]).
Options ParseOptions(const std::vector<std::string> &args, const Command &command);

struct UsageError
{
    std::string text;
};

// A problem in the data that ends the command (exit status 1).
struct DataError
{
    std::string text;
};

// A failed file operation, with the file it concerns.
struct FileError
{
    std::string file;
    std::string message;
};

// Runs `work` on a file, naming the file in any failure of the file error table.
template <typename Work> auto OnFile(const std::string &name, bool output, Work work)
{
    try {
        return work();
    } catch (const EInOutError &error) {
        throw FileError{name == "-" ? (output ? "standard output" : "standard input") : name, error.Message()};
    }
}

std::string ShownFileName(const std::string &name, bool output = false);
// A text for a message, in quotes, with control characters made visible.
std::string Quoted(std::string_view utf8);
char ParseSeparator(const std::string &text);
char ParseDelimiter(const std::string &text);
// --encoding: auto (when `withAuto`), utf-8 or cp1251 (windows-1251); utf-16,
// utf-16le and utf-16be when `withUtf16`.
std::optional<CsvEncoding> ParseEncoding(const std::string &text, bool withAuto, bool withUtf16 = false);
// An amount option (--base, --threshold) with the decimal separator, or `fallback`.
double AmountOption(const std::optional<std::string> &text, std::string_view fallback, std::string_view what);
std::size_t ParseCount(const std::string &text, std::string_view option);
// One file name, exactly.
const std::string &SingleFile(const Options &options);
void WriteText(int fd, std::string_view text);
// Reports a problem on stderr; the tool goes on.
void Report(const ToolStreams &streams, std::string_view text);
StatementBytes LoadStatement(const std::string &name, const ToolStreams &streams);
void ApplySeparator(const Options &options);
void AppendInt(std::int32_t n, std::string &out);
// Appends Windows-1251 bytes as UTF-8; a character a byte.
void AppendCellBytes(std::string_view bytes, std::string &out);
// Appends the cell text Open writes for a real, in UTF-8, and returns its
// width; a signalling NaN, which makes Open fail, is shown as "NAN" and
// reported through `signalling`.
std::size_t AppendCellText(double x, int digits, std::string &out, bool &signalling);
std::string SignallingNaNText(const std::string &file, std::size_t record);
std::string Plural(std::size_t n, std::string_view one, std::string_view many);

// The error summary: at most ReportedLines refused lines in full, then one
// line "and N more lines <more>".
constexpr std::size_t ReportedLines = 10;
// A refusal with a place (a sheet's cell) is told by it, and counted as a row.
void ReportSummarised(const ToolStreams &streams, const std::string &file, const std::vector<CsvRefusal> &lines,
                      std::string_view tail, std::string_view more);

// Records a part of a command's work takes: enough to outweigh handing it to a
// thread, few enough that the parts in hand stay small.
constexpr std::size_t PartRecords = 1 << 15;

// Runs make(first, last, part) over consecutive ranges of `size` of `count`
// items, a few at once, and hands every finished part to take(part) in order.
// The next few ranges are made while this thread takes the last ones, mostly
// writing them out. A part is reused for later ranges: make starts by clearing it.
template <typename Part, typename Make, typename Take>
void InOrder(std::size_t count, std::size_t size, Make make, Take take)
{
    std::vector<Part> ready(Workers()), making(Workers());
    const std::size_t batch = ready.size() * size;
    auto makeBatch = [&](std::size_t start, std::vector<Part> &parts) {
        const std::size_t inHand = start < count ? std::min(parts.size(), (count - start + size - 1) / size) : 0;
        RunParts(inHand, [&](std::size_t p) {
            const std::size_t first = start + p * size;
            make(first, std::min(count, first + size), parts[p]);
        });
        return inHand;
    };
    std::size_t inHand = makeBatch(0, ready);
    for (std::size_t start = 0; start < count; start += batch) {
        std::size_t nextInHand = 0;
        std::exception_ptr failure;
        auto makeNext = [&] {
            try {
                nextInHand = makeBatch(start + batch, making);
            } catch (...) {
                failure = std::current_exception();
            }
        };
        std::thread maker;
        try {
            if (ready.size() > 1 && start + batch < count)
                maker = std::thread(makeNext);
        } catch (const std::system_error &) {
            // No thread to be had: the next ranges are made after these are taken.
        }
        try {
            for (std::size_t p = 0; p < inHand; ++p)
                take(ready[p]);
        } catch (...) {
            if (maker.joinable())
                maker.join();
            throw;
        }
        if (maker.joinable())
            maker.join();
        else
            makeNext();
        if (failure)
            std::rethrow_exception(failure);
        std::swap(ready, making);
        inHand = nextInHand;
    }
}

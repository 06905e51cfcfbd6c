#include "tool/StatementTool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <langinfo.h>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "statement/DelimitedText.h"
#include "statement/Exceptions.h"
#include "statement/GridModel.h"
#include "statement/Parallel.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"
#include "statement/Windows1251.h"
#include "tool/TextTable.h"
#include "tool/ToolFiles.h"

#ifndef PAYROLL_VERSION
#define PAYROLL_VERSION "unknown"
#endif

namespace {

constexpr std::string_view Program = "payroll-statement";
constexpr std::size_t Columns = TextTable::Columns;
// The window's column captions without their leading blanks.
constexpr std::array<std::string_view, Columns> Captions = {"№", "ФИО", "Разряд", "Коэф. ставки", "Начислено"};

constexpr std::string_view GeneralHelp =
    "Usage: payroll-statement COMMAND [OPTION]... FILE\n"
    "Shows, converts, processes and checks payroll statement files (.dat) with the\n"
    "conversions of the payroll window.\n"
    "\n"
    "Commands:\n"
    "  show FILE.dat                 print the statement as a table\n"
    "  export FILE.dat [-o OUT.csv]  write the statement as CSV\n"
    "  import IN.csv -o FILE.dat     make a statement from CSV\n"
    "  process FILE.dat [--write]    compute the pay and select the rows that reach the threshold\n"
    "  check FILE.dat                report what in a statement file is not sound\n"
    "\n"
    "  --help      show this help, or a command's with COMMAND --help\n"
    "  --version   show the version\n"
    "\n"
    "A FILE of \"-\" is standard input or output. Numbers use the decimal separator of\n"
    "the locale (LC_NUMERIC) unless --separator gives one.\n"
    "Exit status: 0 success, 1 problems found in the data, 2 usage or file errors.\n";

constexpr std::string_view ShowHelp = "Usage: payroll-statement show [--separator C] FILE.dat\n"
                                      "Prints the statement as an aligned table in UTF-8, with the texts the window\n"
                                      "shows after Open: the coefficient with one decimal, the pay in whole roubles.\n"
                                      "\n"
                                      "  --separator C   decimal separator (default: the locale's)\n";

constexpr std::string_view ExportHelp =
    "Usage: payroll-statement export [OPTION]... FILE.dat\n"
    "Writes the statement as CSV (RFC 4180, UTF-8, a header line). Reals are written\n"
    "in the shortest text that reads back to the same value, so import gives back\n"
    "the same records.\n"
    "\n"
    "  -o, --output OUT.csv   write to OUT.csv instead of standard output\n"
    "  --delimiter D          field delimiter: ',' (default), ';' or 'tab'\n"
    "  --separator C          decimal separator (default: the locale's)\n"
    "  --force                replace OUT.csv if it exists\n";

constexpr std::string_view ImportHelp =
    "Usage: payroll-statement import [OPTION]... IN.csv -o FILE.dat\n"
    "Makes a statement file from CSV with the rules of the window's Save. A first\n"
    "line whose first field holds no digit is a header. A line that cannot be\n"
    "converted is reported and left out (exit status 1).\n"
    "\n"
    "  -o, --output FILE.dat  the statement file to write (required)\n"
    "  --delimiter D          field delimiter: ',', ';' or 'tab' (default: guessed)\n"
    "  --separator C          decimal separator (default: the locale's)\n"
    "  --force                replace FILE.dat if it exists\n";

constexpr std::string_view ProcessHelp =
    "Usage: payroll-statement process [OPTION]... FILE.dat\n"
    "Computes every row's pay as grade x base x coefficient, exactly as the window\n"
    "does after Open, and prints the rows whose pay reaches the threshold.\n"
    "\n"
    "  --base X        base amount (default 72000)\n"
    "  --threshold X   selection threshold (default 1000000)\n"
    "  --write         store what the window's Save would store after this\n"
    "  -o, --output F  with --write: write to F instead of FILE.dat\n"
    "  --force         with -o: replace F if it exists\n"
    "  --separator C   decimal separator (default: the locale's)\n";

constexpr std::string_view CheckHelp = "Usage: payroll-statement check FILE.dat\n"
                                       "Reports, per record and in sum: a trailing piece that is not a record, name\n"
                                       "lengths above 20, name bytes that are not Windows-1251 text, signalling NaNs\n"
                                       "and other non-finite reals, and duplicate numbers. Exit status 0 when clean.\n";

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
template <typename Work> auto onFile(const std::string &name, bool output, Work work)
{
    try {
        return work();
    } catch (const EInOutError &error) {
        throw FileError{name == "-" ? (output ? "standard output" : "standard input") : name, error.Message()};
    }
}

struct Options
{
    std::vector<std::string> files;
    std::optional<std::string> output, separator, delimiter, base, threshold;
    bool force = false;
    bool write = false;
    bool help = false;
};

bool takesValue(std::string_view name)
{
    return name == "output" || name == "separator" || name == "delimiter" || name == "base" || name == "threshold";
}

Options parseOptions(const std::vector<std::string> &args, std::initializer_list<std::string_view> allowed)
{
    Options options;
    auto set = [&](std::string_view name, std::optional<std::string> value) {
        if (name != "help" && std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            throw UsageError{"unknown option '--" + std::string(name) + "'"};
        if (takesValue(name) && !value)
            throw UsageError{"option '--" + std::string(name) + "' needs a value"};
        if (!takesValue(name) && value)
            throw UsageError{"option '--" + std::string(name) + "' takes no value"};
        if (name == "output")
            options.output = value;
        else if (name == "separator")
            options.separator = value;
        else if (name == "delimiter")
            options.delimiter = value;
        else if (name == "base")
            options.base = value;
        else if (name == "threshold")
            options.threshold = value;
        else if (name == "force")
            options.force = true;
        else if (name == "write")
            options.write = true;
        else if (name == "help")
            options.help = true;
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") {
            options.files.insert(options.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            std::optional<std::string> value;
            if (equals != std::string::npos)
                value = arg.substr(equals + 1);
            else if (takesValue(name) && i + 1 < args.size())
                value = args[++i];
            set(name, value);
        } else if (arg == "-h") {
            set("help", std::nullopt);
        } else if (arg.starts_with("-o")) {
            std::optional<std::string> value;
            if (arg.size() > 2)
                value = arg.substr(2);
            else if (i + 1 < args.size())
                value = args[++i];
            set("output", value);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option '" + arg + "'"};
        } else {
            options.files.push_back(arg);
        }
    }
    return options;
}

std::string shownFileName(const std::string &name, bool output = false)
{
    if (name == "-")
        return output ? "standard output" : "standard input";
    return name;
}

std::string quoted(std::string_view utf8)
{
    std::string text = "'";
    appendVisible(utf8, text);
    text += "'";
    return text;
}

char parseSeparator(const std::string &text)
{
    std::string bytes;
    Windows1251::Utf8Failure failure;
    if (!Windows1251::AppendFromUtf8(text, bytes, failure) || bytes.size() != 1)
        throw UsageError{"the decimal separator must be one character that Windows-1251 can hold"};
    return bytes[0];
}

char parseDelimiter(const std::string &text)
{
    if (text == "tab" || text == "\\t" || text == "\t")
        return '\t';
    if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n' ||
        static_cast<unsigned char>(text[0]) >= 0x80)
        throw UsageError{"the delimiter must be one ASCII character other than a quote or a line break, or 'tab'"};
    return text[0];
}

// One file name, exactly.
const std::string &singleFile(const Options &options)
{
    if (options.files.empty())
        throw UsageError{"a file name is missing"};
    if (options.files.size() > 1)
        throw UsageError{"one file only: '" + options.files[1] + "' is one too many"};
    return options.files.front();
}

void writeText(int fd, std::string_view text)
{
    WriteAll(fd, text);
}

// Reports a problem on stderr; the tool goes on.
void report(const ToolStreams &streams, std::string_view text)
{
    std::string line(Program);
    line += ": ";
    line += text;
    line += '\n';
    try {
        writeText(streams.err, line);
    } catch (const EInOutError &) {
        // Nowhere left to report to.
    }
}

StatementBytes loadStatement(const std::string &name, const ToolStreams &streams)
{
    return onFile(name, false, [&] { return StatementBytes{ReadWholeFile(name, streams.in)}; });
}

void applySeparator(const Options &options)
{
    if (options.separator)
        SetDecimalSeparator(parseSeparator(*options.separator));
}

void appendInt(std::int32_t n, std::string &out)
{
    char buffer[12];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

// Appends Windows-1251 bytes as UTF-8; a character a byte.
void appendCellBytes(std::string_view bytes, std::string &out)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        out.append(bytes);
    else
        Windows1251::AppendUtf8(bytes, out);
}

// Appends the cell text Open writes for a real, in UTF-8, and returns its
// width; a signalling NaN, which makes Open fail, is shown as "NAN" and
// reported through `signalling`.
std::size_t appendCellText(double x, int digits, std::string &out, bool &signalling)
{
    char text[FixedTextCapacity(1)]; // the window shows 0 or 1 digits after the separator
    try {
        const std::size_t size = FormatFixed(text, x, digits);
        appendCellBytes(std::string_view(text, size), out);
        return size;
    } catch (const EInvalidOp &) {
        signalling = true;
        out.append("NAN");
        return 3;
    }
}

std::string signallingNaNText(const std::string &file, std::size_t record)
{
    return file + ": record " + std::to_string(record) +
           ": a signalling NaN, which the window refuses to open (Invalid floating point operation)";
}

// Records a part of a command's work takes: enough to outweigh handing it to a
// thread, few enough that the parts in hand stay small.
constexpr std::size_t PartRecords = 1 << 15;

// Runs make(first, last, part) over consecutive ranges of `size` of `count`
// items, a few at once, and hands every finished part to take(part) in order.
// The next few ranges are made while this thread takes the last ones, mostly
// writing them out. A part is reused for later ranges: make starts by clearing it.
template <typename Part, typename Make, typename Take>
void inOrder(std::size_t count, std::size_t size, Make make, Take take)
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

int show(const std::vector<std::string> &args, const ToolStreams &streams)
{
    const Options options = parseOptions(args, {"separator"});
    if (options.help) {
        writeText(streams.out, ShowHelp);
        return ToolSuccess;
    }
    const std::string &name = singleFile(options);
    applySeparator(options);
    const StatementBytes statement = loadStatement(name, streams);
    const std::string file = shownFileName(name);
    // The rows are made in parts at once, then aligned to the widest cells of
    // all and written in parts at once, in order.
    TextTable table(Captions, 0);
    const std::size_t count = statement.RecordCount();
    std::vector<TextTable> parts;
    std::vector<std::vector<std::size_t>> signalling((count + PartRecords - 1) / PartRecords); // records, from 0
    for (std::size_t p = 0; p < signalling.size(); ++p)
        parts.emplace_back(PartRecords);
    RunParts(parts.size(), [&](std::size_t p) {
        TextTable &rows = parts[p];
        std::string &text = rows.Text();
        for (std::size_t i = p * PartRecords; i < std::min(count, (p + 1) * PartRecords); ++i) {
            const TPayRecord record = statement.Record(i);
            bool nan = false;
            std::size_t start = text.size();
            appendInt(record.Number, text);
            rows.EndCell(start, text.size() - start);
            start = text.size();
            appendShownName(record.FullName(), text);
            rows.EndCell(start, record.FullName().size()); // a character a byte
            start = text.size();
            appendInt(record.Grade, text);
            rows.EndCell(start, text.size() - start);
            for (const auto &[x, digits] : {std::pair(record.RateCoef, 1), std::pair(record.Accrued, 0)}) {
                start = text.size();
                rows.EndCell(start, appendCellText(x, digits, text, nan));
            }
            if (nan)
                signalling[p].push_back(i);
        }
    });
    int status = ToolSuccess;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const std::size_t i : signalling[p]) {
            report(streams, signallingNaNText(file, i + 1));
            status = ToolDataProblems;
        }
        table.Widen(parts[p]);
    }
    FdWriter out(streams.out);
    table.Write(out);
    out.Flush();
    auto make = [&](std::size_t first, std::size_t last, std::string &lines) {
        lines.clear();
        for (std::size_t p = first; p < last; ++p) {
            parts[p].Widen(table);
            parts[p].AppendLines(lines);
        }
    };
    inOrder<std::string>(parts.size(), 1, make, [&](const std::string &lines) { WriteAll(streams.out, lines); });
    return status;
}

// The shortest text that TextToReal reads back to the same double, with the
// current separator; false for an infinity or a NaN, which no text reads back to.
bool appendRoundTripText(double x, std::string &out)
{
    if (!std::isfinite(x)) {
        out.append(std::isnan(x) ? "NAN" : x < 0 ? "-INF" : "INF");
        return false;
    }
    const char separator = DecimalSeparator();
    char buffer[40];
    auto convert = [&](std::to_chars_result result) {
        std::replace(buffer, result.ptr, '.', separator);
        return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
    };
    // Plain digits where they stay short, as spreadsheets show them; the exponent form otherwise.
    const std::to_chars_result fixed = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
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
            same = std::bit_cast<std::uint64_t>(TextToDouble(text)) == std::bit_cast<std::uint64_t>(x);
        } catch (const Exception &) {
        }
    }
    if (!same)
        text = convert(std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 17));
    appendCellBytes(text, out);
    return true;
}

int writeCsv(const StatementBytes &statement, const std::string &file, const std::string &outputName, char delimiter,
             bool force, const ToolStreams &streams);

int exportCsv(const std::vector<std::string> &args, const ToolStreams &streams)
{
    const Options options = parseOptions(args, {"output", "delimiter", "separator", "force"});
    if (options.help) {
        writeText(streams.out, ExportHelp);
        return ToolSuccess;
    }
    const std::string &name = singleFile(options);
    applySeparator(options);
    const char delimiter = options.delimiter ? parseDelimiter(*options.delimiter) : ',';
    const StatementBytes statement = loadStatement(name, streams);
    const std::string outputName = options.output.value_or("-");
    return onFile(outputName, true, [&] {
        return writeCsv(statement, shownFileName(name), outputName, delimiter, options.force, streams);
    });
}

int writeCsv(const StatementBytes &statement, const std::string &file, const std::string &outputName, char delimiter,
             bool force, const ToolStreams &streams)
{
    OutputFile output(outputName, force, streams.out);
    FdWriter out(output.Fd());
    std::string &line = out.Buffer();
    for (std::size_t col = 0; col < Columns; ++col) {
        if (col > 0)
            line.push_back(delimiter);
        AppendDelimitedField(line, Captions[col], delimiter);
    }
    line.append("\r\n");

    const char separator = DecimalSeparator();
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
        std::string utf8, real;
        for (std::size_t i = first; i < last; ++i) {
            const TPayRecord record = statement.Record(i);
            appendInt(record.Number, text);
            text.push_back(delimiter);
            utf8.clear();
            appendCellBytes(record.FullName(), utf8);
            AppendDelimitedField(text, utf8, delimiter);
            text.push_back(delimiter);
            appendInt(record.Grade, text);
            bool finite = true;
            for (const double x : {record.RateCoef, record.Accrued}) {
                text.push_back(delimiter);
                if (separator != delimiter) { // then nothing in a number needs quoting
                    finite = appendRoundTripText(x, text) && finite;
                    continue;
                }
                real.clear();
                finite = appendRoundTripText(x, real) && finite;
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
        for (std::size_t k = 0, begin = 0; k < part.ends.size(); begin = part.ends[k++]) {
            out.Buffer().append(std::string_view(part.text).substr(begin, part.ends[k] - begin));
            if (part.nonFinite[k]) {
                report(streams, file + ": record " + std::to_string(part.first + k + 1) +
                                    ": a real that is not a finite number is written as text that import refuses");
                status = ToolDataProblems;
            }
            out.Spill();
        }
    };
    inOrder<Part>(statement.RecordCount(), PartRecords, make, take);
    out.Flush();
    output.Close();
    return status;
}

// The cell text of a CSV field, in Windows-1251 (in `storage` unless the field
// is plain ASCII, which is its own text), or the reason it has none.
bool fieldBytes(std::string_view utf8, std::string &storage, std::string_view &bytes, std::string &reason)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        bytes = utf8;
        return true;
    }
    storage.clear();
    Windows1251::Utf8Failure failure;
    if (Windows1251::AppendFromUtf8(utf8, storage, failure)) {
        bytes = storage;
        return true;
    }
    if (failure.ch == 0) {
        reason = "malformed UTF-8 at byte " + std::to_string(failure.offset + 1) + " of the field";
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(failure.ch));
        reason = "the character " + std::string(code) + " cannot be stored in Windows-1251";
    }
    return false;
}

// Converts one CSV line as Save converts a row; false with `column` (from 1)
// and `reason` set when a field does not convert.
bool lineToRecord(const DelimitedRecord &line, TPayRecord &record, std::size_t &column, std::string &reason)
{
    static thread_local std::string storage;
    std::string_view bytes;
    if (line.count < Columns) {
        column = line.count + 1;
        reason = "the column " + std::string(Captions[column - 1]) + " is missing";
        return false;
    }
    for (std::size_t extra = Columns; extra < line.count; ++extra)
        if (!line.Field(extra).empty()) {
            column = extra + 1;
            reason = "there is no column " + std::to_string(column) + " in a statement";
            return false;
        }
    record = TPayRecord{};
    // With an ASCII separator a number's text is ASCII, where UTF-8 and
    // Windows-1251 agree: any other byte fails the conversion either way.
    const bool asciiNumbers = static_cast<unsigned char>(DecimalSeparator()) < 0x80;
    for (column = 1; column <= Columns; ++column) {
        const std::string_view field = line.Field(column - 1);
        if (column != 2 && asciiNumbers)
            bytes = field;
        else if (!fieldBytes(field, storage, bytes, reason))
            return false;
        try {
            switch (column) {
            case 1:
                record.Number = TextToInt(bytes);
                break;
            case 2:
                record.SetFullName(bytes);
                break;
            case 3:
                record.Grade = TextToInt(bytes);
                break;
            case 4:
                record.RateCoef = TextToDouble(bytes);
                break;
            case 5:
                record.Accrued = TextToDouble(bytes);
                break;
            }
        } catch (const EOverflow &) {
            reason = quoted(field) + " is beyond the range of a double";
            return false;
        } catch (const EConvertError &) {
            reason = quoted(field) + (column == 4 || column == 5 ? " is not a valid floating point value"
                                                                 : " is not a valid integer value");
            return false;
        }
    }
    return true;
}

// The line ends of a text without quotes: LF, CRLF or CR.
std::size_t lineEnds(std::string_view text)
{
    std::size_t ends = 0;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n')))
            ++ends;
    return ends;
}

// Converts the lines of a CSV text that starts at line `firstLine`, with the
// header skipped when `headerFirst` and the first line that is not blank is
// one; a line that does not convert gets its report in `reports`.
void readCsvLines(std::string_view csv, char delimiter, std::size_t firstLine, bool headerFirst,
                  const std::string &file, std::vector<TPayRecord> &records, std::vector<std::string> &reports)
{
    records.reserve(csv.size() / 32);
    DelimitedReader reader(csv, delimiter, firstLine);
    DelimitedRecord line;
    bool first = headerFirst;
    std::string reason;
    while (reader.Next(line)) {
        if (line.error.empty() && line.count == 1 && line.Field(0).empty())
            continue; // a blank line
        if (first) {
            first = false;
            const std::string_view head = line.Field(0);
            if (line.error.empty() &&
                std::none_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue; // the header
        }
        TPayRecord record;
        std::size_t column = line.errorField;
        if (!line.error.empty()) {
            reason = line.error;
        } else if (lineToRecord(line, record, column, reason)) {
            records.push_back(record);
            continue;
        }
        reports.push_back(file + ": line " + std::to_string(line.line) + ", column " + std::to_string(column) + ": " +
                          reason + "; the line is left out");
    }
}

int importCsv(const std::vector<std::string> &args, const ToolStreams &streams)
{
    const Options options = parseOptions(args, {"output", "delimiter", "separator", "force"});
    if (options.help) {
        writeText(streams.out, ImportHelp);
        return ToolSuccess;
    }
    const std::string &name = singleFile(options);
    applySeparator(options);
    if (!options.output)
        throw UsageError{"the statement file to write is missing: give it with -o"};
    const std::string text = onFile(name, false, [&] { return ReadWholeFile(name, streams.in); });
    std::string_view csv = text;
    if (csv.starts_with("\xEF\xBB\xBF"))
        csv.remove_prefix(3);
    const char delimiter = options.delimiter ? parseDelimiter(*options.delimiter) : GuessDelimiter(csv);
    const std::string file = shownFileName(name);

    // Pieces of the text that end at a line's end, read at once. Without quotes
    // every line is a record, so a piece may end at any line's end; with them a
    // line break may be inside a field, and the text is read as one piece.
    const std::size_t pieces = csv.find('"') == std::string_view::npos ? Workers() : 1;
    std::vector<std::size_t> ends(pieces, csv.size());
    for (std::size_t p = 0; p + 1 < pieces; ++p) {
        const std::size_t newline = csv.find('\n', std::max(csv.size() / pieces * (p + 1), p > 0 ? ends[p - 1] : 0));
        ends[p] = newline == std::string_view::npos ? csv.size() : newline + 1;
    }
    // Only the first line that is not blank may be the header.
    const std::size_t firstContent = std::min(csv.find_first_not_of("\r\n"), csv.size());
    struct Piece
    {
        std::size_t begin = 0; // in the text
        std::string_view text;
        std::size_t firstLine = 1;
        std::vector<TPayRecord> records;
        std::vector<std::string> reports;
    };
    std::vector<Piece> read(pieces);
    RunParts(pieces, [&](std::size_t p) {
        read[p].begin = p > 0 ? ends[p - 1] : 0;
        read[p].text = csv.substr(read[p].begin, ends[p] - read[p].begin);
        read[p].firstLine = lineEnds(read[p].text); // of the piece itself until summed below
    });
    for (std::size_t p = 0, line = 1; p < pieces; ++p)
        line += std::exchange(read[p].firstLine, line);
    RunParts(pieces, [&](std::size_t p) {
        Piece &piece = read[p];
        readCsvLines(piece.text, delimiter, piece.firstLine, piece.begin <= firstContent, file, piece.records,
                     piece.reports);
    });
    std::vector<std::span<const TPayRecord>> records;
    std::size_t written = 0, leftOut = 0;
    for (const Piece &piece : read) {
        records.emplace_back(piece.records);
        written += piece.records.size();
        leftOut += piece.reports.size();
        for (const std::string &text : piece.reports)
            report(streams, text);
    }
    onFile(*options.output, true, [&] { WriteStatement(*options.output, records, options.force, streams.out); });
    if (leftOut > 0) {
        report(streams, file + ": " + std::to_string(leftOut) + (leftOut == 1 ? " line" : " lines") + " left out, " +
                            std::to_string(written) + " written");
        return ToolDataProblems;
    }
    return ToolSuccess;
}

double amountOption(const std::optional<std::string> &text, std::string_view fallback, std::string_view what)
{
    std::string storage;
    std::string_view bytes;
    std::string reason;
    const std::string utf8 = text ? *text : std::string(fallback);
    try {
        if (fieldBytes(utf8, storage, bytes, reason))
            return TextToDouble(bytes);
    } catch (const Exception &) {
    }
    throw UsageError{"the " + std::string(what) + " " + quoted(utf8) + " is not a number" +
                     (DecimalSeparator() == '.' ? "" : " with the decimal separator of the locale")};
}

int process(const std::vector<std::string> &args, const ToolStreams &streams)
{
    const Options options = parseOptions(args, {"base", "threshold", "write", "output", "force", "separator"});
    if (options.help) {
        writeText(streams.out, ProcessHelp);
        return ToolSuccess;
    }
    const std::string &name = singleFile(options);
    applySeparator(options);
    if (options.output && !options.write)
        throw UsageError{"-o goes with --write"};
    if (options.write && !options.output && name == "-")
        throw UsageError{"a statement read from standard input is written with --write -o FILE"};
    if (options.write && options.output == "-")
        throw UsageError{"the selected rows go to standard output, so the statement cannot: give -o FILE"};
    const double BaseAmount = amountOption(options.base, "72000", "base amount");
    const double Threshold = amountOption(options.threshold, "1000000", "threshold");
    const StatementBytes statement = loadStatement(name, streams);
    const std::string file = shownFileName(name);
    const std::size_t count = statement.RecordCount();

    // The window's own rules, in its order: Open's fill, processing, Save's reading of the rows.
    GridModel table(2);
    StatementFill fill;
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
        throw DataError{signallingNaNText(file, static_cast<std::size_t>(fill.RecordCount))};
    }
    GridModel selection(2);
    Processing done;
    try {
        ProcessRows(table, fill.RecordCount, BaseAmount, Threshold, selection, done);
    } catch (const Exception &) {
        const int r = done.RowsDone + 1;
        const std::string_view coefficient = table.Cells(3, r);
        try {
            TextToDouble(coefficient);
        } catch (const Exception &) {
            throw DataError{file + ": record " + std::to_string(r) + ": the rate coefficient " +
                            quoted(Windows1251::ToUtf8(coefficient)) +
                            " cannot be processed; the window stops processing here"};
        }
        throw DataError{file + ": record " + std::to_string(r) +
                        ": the pay is beyond the range of a double; the window stops processing here"};
    }
    const std::int32_t SelectedCount = done.SelectedCount;

    TextTable selected(Captions, 0);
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
    if (options.write) {
        saved.reserve(count);
        // As the window's Save after this Open: its record starts as the last one read.
        TPayRecord record = fill.LastRecord;
        SaveRows(
            table, fill.RecordCount, record, [&](const TPayRecord &row) { saved.push_back(row); },
            [&](int r) {
                ++refused;
                report(streams, file + ": record " + std::to_string(r) + ": the pay " +
                                    quoted(Windows1251::ToUtf8(table.Cells(4, r))) +
                                    " is beyond the range of a double; Save leaves the row out");
            });
    }

    FdWriter out(streams.out);
    selected.Write(out);
    out.Buffer().append("Количество записей в выборке: " + IntToText(SelectedCount) + "\n");
    out.Flush();
    if (options.write) {
        const std::string target = options.output.value_or(name);
        const bool force = options.force || !options.output; // --write alone asks for FILE.dat itself
        onFile(target, true, [&] { WriteStatement(target, saved, force, streams.out); });
    }
    return refused > 0 ? ToolDataProblems : ToolSuccess;
}

std::string hexByte(unsigned char b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string nonFiniteKind(double x)
{
    if (std::isinf(x))
        return x < 0 ? "-INF" : "INF";
    return IsSignallingNaN(x) ? "a signalling NaN, which the window refuses to open" : "NaN";
}

int check(const std::vector<std::string> &args, const ToolStreams &streams)
{
    const Options options = parseOptions(args, {"separator"}); // taken, so scripts may pass it to every command
    if (options.help) {
        writeText(streams.out, CheckHelp);
        return ToolSuccess;
    }
    const std::string &name = singleFile(options);
    const StatementBytes statement = loadStatement(name, streams);
    const std::string file = shownFileName(name);
    const std::size_t count = statement.RecordCount();

    std::size_t longNames = 0, badText = 0, nonFinite = 0, duplicates = 0;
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
        std::array<bool, 256> seen{};
        for (const char c : record.FullName()) {
            const auto b = static_cast<unsigned char>(c);
            if ((b < 0x20 || b == 0x7F || b == 0x98) && !seen[b]) {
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
                ++nonFinite;
                problem(i + 1, std::string("the ") + field + " is " + nonFiniteKind(x));
            }
    }
    // Sorted by number, then by position: the first of equal numbers is the one others repeat.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats; // (record, first record with its number)
    for (std::size_t k = 1; k < numbers.size(); ++k)
        if (numbers[k].first == numbers[k - 1].first) {
            std::size_t first = k - 1;
            while (first > 0 && numbers[first - 1].first == numbers[k].first)
                --first;
            repeats.emplace_back(numbers[k].second, numbers[first].second);
        }
    std::sort(repeats.begin(), repeats.end());
    for (const auto &[record, first] : repeats) {
        ++duplicates;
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

// Puts the process-wide separator back when a run ends.
class SeparatorScope
{
public:
    SeparatorScope() : m_saved(DecimalSeparator()) {}
    ~SeparatorScope() { SetDecimalSeparator(m_saved); }
    SeparatorScope(const SeparatorScope &) = delete;
    SeparatorScope &operator=(const SeparatorScope &) = delete;

private:
    char m_saved;
};

} // namespace

char LocaleDecimalSeparator()
{
    const char *radix = nl_langinfo(RADIXCHAR);
    if (radix == nullptr || *radix == '\0')
        return '.';
    const std::size_t length = std::strlen(radix);
    std::mbstate_t state{};
    wchar_t ch;
    if (std::mbrtowc(&ch, radix, length, &state) != length)
        return '.';
    const int byte = Windows1251::FromUnicode(static_cast<char32_t>(ch));
    return byte >= 0 ? static_cast<char>(byte) : '.';
}

int RunStatementTool(const std::vector<std::string> &args, char separator, const ToolStreams &streams)
{
    SeparatorScope scope;
    const std::string command = args.empty() ? std::string() : args.front();
    try {
        if (args.empty())
            throw UsageError{"a command is missing"};
        if (command == "--help" || command == "-h") {
            writeText(streams.out, GeneralHelp);
            return ToolSuccess;
        }
        if (command == "--version") {
            writeText(streams.out, std::string(Program) + " " + PAYROLL_VERSION + "\n");
            return ToolSuccess;
        }
        SetDecimalSeparator(separator);
        if (command == "show")
            return show(args, streams);
        if (command == "export")
            return exportCsv(args, streams);
        if (command == "import")
            return importCsv(args, streams);
        if (command == "process")
            return process(args, streams);
        if (command == "check")
            return check(args, streams);
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError &error) {
        const bool known = command == "show" || command == "export" || command == "import" || command == "process" ||
                           command == "check";
        report(streams, (known ? command + ": " : std::string()) + error.text);
        report(streams, "try '" + std::string(Program) + (known ? " " + command : std::string()) + " --help'");
        return ToolUsageOrFileError;
    } catch (const DataError &error) {
        report(streams, error.text);
        return ToolDataProblems;
    } catch (const OutputExists &exists) {
        report(streams, exists.name + ": the file exists; give --force to replace it");
        return ToolUsageOrFileError;
    } catch (const FileError &error) {
        report(streams, error.file + ": " + error.message);
        return ToolUsageOrFileError;
    } catch (const EInOutError &error) {
        report(streams, "standard output: " + error.Message());
        return ToolUsageOrFileError;
    } catch (const std::bad_alloc &) {
        report(streams, "Out of memory");
        return ToolUsageOrFileError;
    }
}

/*
 * Turns a command's arguments into an Options value and gives the commands their common helpers
 * for help text, option values, loading, cell text and messages on stderr. HelpText and
 * ParseOptions both work from the command's own option table, so an entry there is listed and
 * accepted alike. Values stay text in Options until a command passes them to a parser such as
 * ParseDelimiter or AmountOption, which throws UsageError when the text does not fit.
 * ApplySeparator changes the decimal separator that AmountOption then reads, so it has to run
 * first.
 */
#include "tool/Command.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "statement/TextConversions.h"
#include "statement/Windows1251.h"
#include "tool/TextTable.h"

std::string HelpText(const Command &command)
{
    // Description ends in a newline of its own, so the one added here leaves a blank line before
    // the options.
    std::string text = "Usage: " + std::string(Program) + " " + std::string(command.Name()) + " " +
                       std::string(command.Arguments()) + "\n" + std::string(command.Description()) + "\n";
    constexpr std::size_t HelpColumn = 26;
    // Pads the left part to the help column, or by one blank when it is too long to fit. "
    // --delimiter D" is 15 characters, so 11 blanks follow it.
    auto add = [&](std::string left, std::string_view help) {
        text += left;
        text.append(left.size() + 1 < HelpColumn ? HelpColumn - left.size() : 1, ' ');
        for (char c : help) {
            text.push_back(c);
            // A line break inside a help text is followed by a full column of blanks, which keeps
            // the continuation lines under the first.
            if (c == '\n')
                text.append(HelpColumn, ' ');
        }
        text.push_back('\n');
    };
    for (const CommandOption &option : command.OptionList()) {
        std::string left = option.name == "output" ? "  -o, --output" : "  --";
        if (option.name != "output")
            left.append(option.name);
        if (!option.value.empty())
            left.append(" ").append(option.value);
        add(left, option.help);
    }
    // Help is in no command's table: it is listed by hand here and let through by name in
    // ParseOptions.
    add("  -h, --help", "show this help");
    return text;
}

// Options and file names may come in any order. An option given twice keeps its last value, since
// each one simply assigns its field.
Options ParseOptions(const std::vector<std::string> &args, const Command &command)
{
    const std::span<const CommandOption> allowed = command.OptionList();
    auto find = [&](std::string_view name) {
        return std::find_if(allowed.begin(), allowed.end(),
                            [&](const CommandOption &option) { return option.name == name; });
    };
    // False for an unknown name too, so the word after an unknown option is not consumed and `set`
    // gets to report the name.
    auto takesValue = [&](std::string_view name) { return find(name) != allowed.end() && !find(name)->value.empty(); };
    Options options;
    // The one place where a name is checked and stored, for the long and the short forms. An
    // unknown name is refused first, so the messages about values concern known options only.
    // `--output=` counts as having a value, an empty one.
    auto set = [&](std::string_view name, std::optional<std::string> value) {
        if (name != "help" && find(name) == allowed.end())
            throw UsageError{"unknown option '--" + std::string(name) + "'"};
        if (takesValue(name) && !value)
            throw UsageError{"option '--" + std::string(name) + "' needs a value"};
        if (!takesValue(name) && value)
            throw UsageError{"option '--" + std::string(name) + "' takes no value"};
        // An option added to a command's table needs a branch here as well, or it is accepted and
        // changes nothing.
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
        else if (name == "encoding")
            options.encoding = value;
        else if (name == "skip-columns")
            options.skipColumns = value;
        else if (name == "sheet")
            options.sheet = value;
        else if (name == "format")
            options.format = value;
        else if (name == "force")
            options.force = true;
        else if (name == "truncate-names")
            options.truncateNames = true;
        else if (name == "dry-run")
            options.dryRun = true;
        else if (name == "raw")
            options.raw = true;
        else if (name == "bom")
            options.bom = true;
        else if (name == "write")
            options.write = true;
        else if (name == "help")
            options.help = true;
    };
    // Starts at 1 because args[0] is the command's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // After a bare "--" the remaining words are files, even those that begin with '-'.
        if (arg == "--") {
            options.files.insert(options.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (arg.starts_with("--")) {
            // Splits at the first '=' only, so a value may hold another. In "--delimiter=;" the
            // '=' is at 11, which leaves 9 characters from position 2, "delimiter", and the value
            // ";".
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
            // Both "-oOUT" and "-o OUT" work. The option goes through `set` as "output", so a
            // command without it in its table refuses -o too.
            std::optional<std::string> value;
            if (arg.size() > 2)
                value = arg.substr(2);
            else if (i + 1 < args.size())
                value = args[++i];
            set("output", value);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is one character long and does not come here; it is kept as a file name
            // and stands for standard input or output.
            throw UsageError{"unknown option '" + arg + "'"};
        } else {
            options.files.push_back(arg);
        }
    }
    return options;
}

std::string ShownFileName(const std::string &name, bool output)
{
    if (name == "-")
        return output ? "standard output" : "standard input";
    return name;
}

std::string Quoted(std::string_view utf8)
{
    std::string text = "'";
    appendVisible(utf8, text);
    text += "'";
    return text;
}

char ParseSeparator(const std::string &text)
{
    // The text is counted in Windows-1251 bytes, not in UTF-8 ones: "·" is two bytes in UTF-8 but
    // one here, and passes. An empty text converts to no bytes and is refused.
    std::string bytes;
    Windows1251::Utf8Failure failure;
    if (!Windows1251::AppendFromUtf8(text, bytes, failure) || bytes.size() != 1)
        throw UsageError{"the decimal separator must be one character that Windows-1251 can hold"};
    return bytes[0];
}

char ParseDelimiter(const std::string &text)
{
    // Takes the word, a backslash followed by a t as a shell passes it on, or a real tab.
    if (text == "tab" || text == "\\t" || text == "\t")
        return '\t';
    // Quotes and line breaks already have a meaning in CSV. The cast matters where char is signed:
    // a byte above 0x7F would otherwise be negative and slip past the comparison.
    if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n' ||
        static_cast<unsigned char>(text[0]) >= 0x80)
        throw UsageError{"the delimiter must be one ASCII character other than a quote or a line break, or 'tab'"};
    return text[0];
}

// One file name, exactly.
const std::string &SingleFile(const Options &options)
{
    // The name returned is a reference into `options`, which has to outlive its use.
    if (options.files.empty())
        throw UsageError{"a file name is missing"};
    if (options.files.size() > 1)
        throw UsageError{"one file only: '" + options.files[1] + "' is one too many"};
    return options.files.front();
}

void WriteText(int fd, std::string_view text)
{
    WriteAll(fd, text);
}

// Reports a problem on stderr; the tool goes on.
void Report(const ToolStreams &streams, std::string_view text)
{
    std::string line(Program);
    line += ": ";
    line += text;
    line += '\n';
    // Export reports records from inside OnFile. An EInOutError let out here would be taken there
    // for a failure of the output file.
    try {
        WriteText(streams.err, line);
    } catch (const EInOutError &) {
        // Nowhere left to report to.
    }
}

// Mending comes before the identity and the read, so both see the file as it is after mending. All
// three run inside OnFile, which turns an EInOutError into a FileError naming the file. Standard
// input is only read, and its `seen` is left as constructed.
StatementBytes LoadStatement(const std::string &name, const ToolStreams &streams)
{
    return OnFile(name, false, [&] {
        StatementBytes statement;
        if (name != "-") {
            if (const std::optional<MendedWrite> mended = MendInterruptedWrite(name))
                Report(streams, name + ": a write into it was interrupted; its earlier bytes are back in " +
                                    mended->Statement + ", and what the interrupted write left is kept in " +
                                    mended->Interrupted);
            // Taken before the read: a change during it counts as a change.
            statement.seen = IdentityOf(name);
        }
        statement.bytes = ReadWholeFile(name, streams.in);
        return statement;
    });
}

// Without --separator the setting stays as it was. Call this before anything that asks for
// DecimalSeparator(), such as AmountOption or the choice of a default CSV delimiter.
void ApplySeparator(const Options &options)
{
    if (options.separator)
        SetDecimalSeparator(ParseSeparator(*options.separator));
}

void AppendInt(std::int32_t n, std::string &out)
{
    // The longest value, -2147483648, takes 11 characters, and to_chars writes no terminator, so
    // the conversion cannot run out of room.
    char buffer[12];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

// Appends Windows-1251 bytes as UTF-8; a character a byte.
void AppendCellBytes(std::string_view bytes, std::string &out)
{
    // ASCII bytes are the same in both encodings and are copied as they stand.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        out.append(bytes);
    else
        Windows1251::AppendUtf8(bytes, out);
}

// Appends the cell text Open writes for a real, in UTF-8, and returns its
// width; a signalling NaN, which makes Open fail, is shown as "NAN" and
// reported through `signalling`.
std::size_t AppendCellText(double x, int digits, std::string &out, bool &signalling)
{
    char text[FixedTextCapacity(1)]; // the window shows 0 or 1 digits after the separator
    try {
        // The text is formatted into the buffer first, so when FormatFixed throws, `out` holds no
        // half-written number before the "NAN".
        const std::size_t size = FormatFixed(text, x, digits);
        AppendCellBytes(std::string_view(text, size), out);
        // The width is the number of Windows-1251 bytes, one a character. The growth of `out`
        // would be too much where a character takes two bytes in UTF-8.
        return size;
    } catch (const EInvalidOp &) {
        // The flag is set here but never cleared, so a caller can pass one flag over many cells
        // and look at it once.
        signalling = true;
        out.append("NAN");
        return 3;
    }
}

// `record` is printed as passed; a caller that counts from 0 has to add the 1.
std::string SignallingNaNText(const std::string &file, std::size_t record)
{
    return file + ": record " + std::to_string(record) +
           ": a signalling NaN, which the window refuses to open (Invalid floating point operation)";
}

// Returns a value or throws, and never returns an empty optional, so callers may dereference the
// result at once.
std::optional<CsvEncoding> ParseEncoding(const std::string &text, bool withAuto, bool withUtf16)
{
    std::string name = text;
    // Lowers ASCII letters only, which keeps the match independent of the locale.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (name == "auto" && withAuto)
        return CsvEncoding::Auto;
    if (name == "utf-8" || name == "utf8")
        return CsvEncoding::Utf8;
    if (name == "cp1251" || name == "windows-1251" || name == "windows1251")
        return CsvEncoding::Windows1251;
    if (withUtf16 && (name == "utf-16" || name == "utf16"))
        return CsvEncoding::Utf16;
    if (withUtf16 && (name == "utf-16le" || name == "utf16le"))
        return CsvEncoding::Utf16Le;
    if (withUtf16 && (name == "utf-16be" || name == "utf16be"))
        return CsvEncoding::Utf16Be;
    throw UsageError{"the encoding must be " + std::string(withAuto ? "auto, " : "") + "utf-8" +
                     (withUtf16 ? ", cp1251, utf-16, utf-16le or utf-16be" : " or cp1251")};
}

// A given text and the fallback take the same path. A refused conversion and a thrown Exception
// both end in the one UsageError below, which mentions the separator when it is not a point, as
// for "1.5" where a comma is expected.
double AmountOption(const std::optional<std::string> &text, std::string_view fallback, std::string_view what)
{
    std::string storage;
    std::string_view bytes;
    CsvRefusal refusal;
    const std::string utf8 = text ? *text : std::string(fallback);
    try {
        if (CsvFieldFromUtf8(utf8, storage, bytes, refusal))
            return TextToDouble(bytes);
    } catch (const Exception &) {
    }
    throw UsageError{"the " + std::string(what) + " " + Quoted(utf8) + " is not a number" +
                     (DecimalSeparator() == '.' ? "" : " with the decimal separator of the locale")};
}

std::size_t ParseCount(const std::string &text, std::string_view option)
{
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars takes neither a sign nor leading blanks for an unsigned number, and fails on
    // empty or overflowing text. The check of `end` refuses trailing characters, as in "3x".
    if (ec != std::errc() || end != text.data() + text.size() || n > 1000)
        throw UsageError{"--" + std::string(option) + " takes a number of columns from 0 to 1000"};
    return n;
}

void ReportSummarised(const ToolStreams &streams, const std::string &file, const std::vector<CsvRefusal> &lines,
                      std::string_view tail, std::string_view more)
{
    // With 13 lines, the first 10 are told in full and the last message says "and 3 more lines".
    for (std::size_t k = 0; k < std::min(lines.size(), ReportedLines); ++k)
        Report(streams, file + ": " +
                            (lines[k].place.empty() ? "line " + std::to_string(lines[k].line) + ", column " +
                                                          std::to_string(lines[k].column)
                                                    : lines[k].place) +
                            ": " + lines[k].reason + std::string(tail));
    if (lines.size() > ReportedLines) {
        const std::size_t left = lines.size() - ReportedLines;
        // The first entry decides the wording for the whole list, so a list should come from a
        // sheet or from text, not from both.
        const bool rows = !lines.front().place.empty();
        Report(streams,
               file + ": and " + std::to_string(left) +
                   (rows ? (left == 1 ? " more row " : " more rows ") : (left == 1 ? " more line " : " more lines ")) +
                   std::string(more));
    }
}

std::string Plural(std::size_t n, std::string_view one, std::string_view many)
{
    // Zero takes the plural form: "0 lines", "1 line", "2 lines".
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

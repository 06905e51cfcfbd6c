/*
 * Runs one command line: it answers help and version requests itself, and otherwise finds the
 * command by name, parses its options and calls its Run. Commands report fatal problems by
 * throwing, and the handlers at the end turn each kind into a message on the error stream and an
 * exit status, 1 for bad data and 2 for the rest. The decimal separator is state of the whole
 * process, so it is saved before the run and put back after it.
 */
#include "tool/StatementTool.h"

#include <new>
#include <string>

#include "statement/Exceptions.h"
#include "statement/TextConversions.h"
#include "tool/Command.h"

#ifndef PAYROLL_VERSION
#define PAYROLL_VERSION "unknown"
#endif

namespace {

// The order here is the order in which the general help lists the commands.
const Command *const Commands[] = {&ShowCommand(), &ExportCommand(), &ImportCommand(), &ProcessCommand(),
                                   &CheckCommand()};

// The name must match exactly; an unknown one gives nullptr, which callers have to check. "help"
// is not in the table and is handled before the lookup.
const Command *findCommand(std::string_view name)
{
    for (const Command *command : Commands)
        if (command->Name() == name)
            return command;
    return nullptr;
}

std::string generalHelp()
{
    std::string text = "Usage: payroll-statement COMMAND [OPTION]... FILE\n"
                       "Shows, converts, processes and checks payroll statement files (.dat) with the\n"
                       "conversions of the payroll window.\n"
                       "\n"
                       "Commands:\n";
    for (const Command *command : Commands) {
        std::string name = "  " + std::string(command->Name());
        // Pads to the column used by the fixed help line below: "  show" gets 6 spaces. A command
        // name longer than 10 characters would be cut.
        name.resize(12, ' ');
        text += name + std::string(command->Summary()) + "\n";
    }
    text += "  help      show a command's help, as COMMAND --help does\n"
            "\n"
            "  --help      show this help\n"
            "  --version   show the version\n"
            "\n"
            "A FILE of \"-\" is standard input or output. Numbers use the decimal separator of\n"
            "the locale (LC_ALL, LC_NUMERIC or LANG) unless --separator gives one.\n"
            "Exit status: 0 success, 1 problems found in the data, 2 usage or file errors.\n";
    return text;
}

// Puts the process-wide separator back when a run ends.
class SeparatorScope
{
public:
    SeparatorScope() : m_saved(DecimalSeparator()) {}
    ~SeparatorScope() { SetDecimalSeparator(m_saved); }
    // A copy would put the old separator back a second time, at a moment of its own.
    SeparatorScope(const SeparatorScope &) = delete;
    SeparatorScope &operator=(const SeparatorScope &) = delete;

private:
    char m_saved;
};

} // namespace

int RunStatementTool(const std::vector<std::string> &args, char separator, const ToolStreams &streams)
{
    // Stands before SetDecimalSeparator so that it saves the caller's value, and outside the try
    // so that messages made in the handlers still use the run's separator.
    SeparatorScope scope;
    const std::string command = args.empty() ? std::string() : args.front();
    try {
        if (args.empty())
            throw UsageError{"a command is missing"};
        if (command == "--help" || command == "-h") {
            WriteText(streams.out, generalHelp());
            return ToolSuccess;
        }
        if (command == "--version") {
            WriteText(streams.out, std::string(Program) + " " + PAYROLL_VERSION + "\n");
            return ToolSuccess;
        }
        if (command == "help") {
            if (args.size() == 1) {
                WriteText(streams.out, generalHelp());
                return ToolSuccess;
            }
            const Command *asked = findCommand(args[1]);
            // The unknown name is told first: "help nosuch extra" complains of nosuch, "help show
            // extra" of the extra word.
            if (asked == nullptr || args.size() > 2)
                throw UsageError{asked == nullptr ? "unknown command '" + args[1] + "'" : "help takes one command"};
            WriteText(streams.out, HelpText(*asked));
            return ToolSuccess;
        }
        SetDecimalSeparator(separator);
        const Command *found = findCommand(command);
        if (found == nullptr)
            throw UsageError{"unknown command '" + command + "'"};
        const Options options = ParseOptions(args, *found);
        // Answered before Run, so asking for help touches no statement.
        if (options.help) {
            WriteText(streams.out, HelpText(*found));
            return ToolSuccess;
        }
        return found->Run(options, streams);
    } catch (const UsageError &error) {
        // Only a name from the table is put into the hint. A mistake after "process" points to
        // that command's help, while an unknown name or a misused "help" points to the general
        // one.
        const bool known = findCommand(command) != nullptr;
        Report(streams, (known ? command + ": " : std::string()) + error.text);
        Report(streams, "try '" + std::string(Program) + (known ? " " + command : std::string()) + " --help'");
        return ToolUsageOrFileError;
    } catch (const DataError &error) {
        Report(streams, error.text);
        return ToolDataProblems;
    } catch (const OutputExists &exists) {
        Report(streams, exists.name + ": the file exists; give --force to replace it");
        return ToolUsageOrFileError;
    } catch (const FileError &error) {
        Report(streams, error.file + ": " + error.message);
        return ToolUsageOrFileError;
    } catch (const EInOutError &error) {
        Report(streams, "standard output: " + error.Message());
        return ToolUsageOrFileError;
    } catch (const std::bad_alloc &) {
        Report(streams, "Out of memory");
        return ToolUsageOrFileError;
    } catch (const Exception &error) {
        Report(streams, error.Message());
        return ToolUsageOrFileError;
    }
}

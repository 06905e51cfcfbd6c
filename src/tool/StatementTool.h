#pragma once

#include <string>
#include <vector>

// payroll-statement: show, export, import, process and check statement files
// from a shell, with the window's conversions. Callable in-process, so tests
// and the benchmark run it without a child process.

struct ToolStreams
{
    int in = 0;
    int out = 1;
    int err = 2;
};

// Exit statuses.
constexpr int ToolSuccess = 0;
constexpr int ToolDataProblems = 1;
constexpr int ToolUsageOrFileError = 2;

// Runs one command line (without the program name). `separator` is the decimal
// separator to use unless --separator gives one. Sets the process-wide
// separator of the cell text conversions.
int RunStatementTool(const std::vector<std::string> &args, char separator, const ToolStreams &streams = {});

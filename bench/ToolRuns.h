#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "tool/StatementTool.h"

// One payroll-statement command run in this process: its time. A failed
// command ends the benchmark, as the time of a refusal would mislead.
inline double ToolSecondsInProcess(const std::vector<std::string> &args, int out, int err)
{
    ToolStreams streams;
    streams.out = out;
    streams.err = err;
    const auto start = BenchClock::now();
    const int status = RunStatementTool(args, '.', streams);
    const double seconds = SecondsSince(start);
    if (status != 0) {
        std::fprintf(stderr, "%s exited with %d\n", args.front().c_str(), status);
        std::exit(2);
    }
    return seconds;
}

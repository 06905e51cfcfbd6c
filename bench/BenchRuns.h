#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

// What the benchmark programs share: their clock, and their command line of
// `[--runs N] [records...]` and the path to run themselves again as a child.
using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

inline double MsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// This program's own file, to start a child of it; empty when it cannot be told.
inline std::string SelfPath()
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
}

struct BenchArguments
{
    int runs;
    std::vector<long> sizes;
    std::string self; // SelfPath()
};

// `--runs N` (at least 1) and the statement sizes, each defaulted where not given.
inline BenchArguments ParseBenchArguments(int argc, char *argv[], int runs, std::vector<long> sizes)
{
    BenchArguments arguments{runs, {}, SelfPath()};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            arguments.runs = std::max(1, std::atoi(argv[++i]));
        else
            arguments.sizes.push_back(std::atol(argv[i]));
    }
    if (arguments.sizes.empty())
        arguments.sizes = std::move(sizes);
    return arguments;
}

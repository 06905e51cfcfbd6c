#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// What the benchmark programs share: their clock, their command line of
// `[--runs N] [records...]`, the path to run themselves again as a child, and
// the running of children.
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

// Before a window child makes its QApplication: offscreen unless a display is
// asked for, and the window's recovery copies beside the statement, not among
// the user's own.
inline void PrepareWindowChild(const std::string &fileName)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string state = fileName.substr(0, fileName.rfind('/') + 1) + "state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
}

// Runs `line` (searched on PATH) with its output to /dev/null: its time. A
// failed child ends the benchmark, as a time of nothing would mislead.
inline double SpawnedSeconds(std::vector<std::string> line, const std::string &what)
{
    std::vector<char *> argv;
    for (std::string &arg : line)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = BenchClock::now();
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    const double seconds = SecondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        std::fprintf(stderr, "%s failed\n", what.c_str());
        std::exit(2);
    }
    return seconds;
}

// What `program arguments...` writes to its output; nothing when it cannot be
// started or does not exit with 0.
inline std::optional<std::string> ChildOutput(const std::string &program, const std::vector<std::string> &arguments)
{
    // Built before the fork: the child only execs.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int pipes[2];
    if (pipe(pipes) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[1], STDOUT_FILENO);
        close(pipes[0]);
        close(pipes[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipes[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipes[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// A million-row statement to PDF as a script makes it: `payroll --print-pdf`,
// Open included, in a fresh process held to one processor; its rows a second
// and peak memory, beside the peak of a process that only opens the same file
// into a window as --print-pdf does, and beside a plain loop in this process
// that writes the same rows as lines of text.
//
//   payroll_print_bench [--runs N] [records...]   default: 3 runs of 1000000
//   payroll_print_bench --open-child FILE         the Open alone (used by the above)
#include <QApplication>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "Median.h"
#include "StatementGenerator.h"
#include "statement/PayRecord.h"
#include "window/MessageBoxes.h"
#include "window/Unit1.h"

namespace {

// Opens the file into a form that is not shown, as --print-pdf does, and stops there.
int openChild(int argc, char *argv[], const QString &fileName)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QString failure;
    // A notice counts as a failure too: both sinks fill the same string, which is declared before
    // the form and so outlives it.
    MessageBoxes::SetNoticeSink([&](const QString &text) { failure = text; });
    MessageBoxes::SetErrorReportSink([&](const QString &text) { failure = text; });
    TForm1 form;
    form.OpenDroppedFile(fileName);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "the statement did not open: %s\n", qPrintable(failure));
        return 1;
    }
    return 0;
}

// The seconds are wall-clock time from before the fork to after the wait, so the program's start
// and exit are in them.
struct ChildRun
{
    double seconds = 0;
    double peakMiB = 0;
};

// Runs a program on one processor; its time and peak resident memory.
std::optional<ChildRun> runPinned(const std::vector<std::string> &arguments)
{
    const auto start = BenchClock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return ChildRun{SecondsSince(start), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The plain loop: read the records, format the five texts, write them as a line.
double plainLoop(const std::string &fileName, const std::string &output)
{
    const auto start = BenchClock::now();
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(fileName.c_str(), "rb"), &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::fopen(output.c_str(), "wb"), &std::fclose);
    if (!in || !out)
        return -1;
    std::vector<TPayRecord> block(1365);
    std::size_t n;
    char line[1024];
    while ((n = std::fread(block.data(), sizeof(TPayRecord), block.size(), in.get())) > 0)
        for (std::size_t i = 0; i < n; ++i) {
            const TPayRecord &record = block[i];
            const std::string_view name = record.FullName();
            char *p = std::to_chars(line, line + 16, record.Number).ptr;
            *p++ = '\t';
            p = std::copy(name.begin(), name.end(), p);
            *p++ = '\t';
            p = std::to_chars(p, p + 16, record.Grade).ptr;
            *p++ = '\t';
            p = std::to_chars(p, line + 600, record.RateCoef, std::chars_format::fixed, 1).ptr;
            *p++ = '\t';
            p = std::to_chars(p, line + 1000, record.Accrued, std::chars_format::fixed, 0).ptr;
            *p++ = '\n';
            std::fwrite(line, 1, static_cast<std::size_t>(p - line), out.get());
        }
    return SecondsSince(start);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--open-child") == 0)
        return openChild(1, argv, QString::fromLocal8Bit(argv[2]));

    const BenchArguments arguments = ParseBenchArguments(argc, argv, 3, {1000000});
    if (arguments.self.empty())
        return 2;
    QTemporaryDir dir;

    std::printf("medians of %d runs, each in a fresh process on one processor; x: against the plain loop\n",
                arguments.runs);
    std::printf("%10s | %22s | %10s | %12s | %14s | %14s\n", "records", "--print-pdf rows/s", "seconds", "peak MiB",
                "Open alone MiB", "plain loop s");
    for (const long records : arguments.sizes) {
        const std::string fileName = dir.filePath(QStringLiteral("statement-%1.dat").arg(records)).toStdString();
        const std::string pdf = dir.filePath(QStringLiteral("statement-%1.pdf").arg(records)).toStdString();
        const std::string text = dir.filePath(QStringLiteral("statement-%1.txt").arg(records)).toStdString();
        if (!StatementGenerator::WriteFile(fileName, static_cast<std::size_t>(records))) {
            std::fprintf(stderr, "cannot write %s\n", fileName.c_str());
            return 2;
        }
        std::vector<double> seconds, peak, openPeak, plain, ratio;
        for (int i = 0; i < arguments.runs; ++i) {
            const std::optional<ChildRun> print = runPinned({PAYROLL_EXECUTABLE, "--print-pdf", pdf, fileName});
            const std::optional<ChildRun> open = runPinned({arguments.self, "--open-child", fileName});
            const double loop = plainLoop(fileName, text);
            if (!print || !open || loop <= 0) {
                std::fprintf(stderr, "a run of %ld records failed\n", records);
                return 1;
            }
            seconds.push_back(print->seconds);
            peak.push_back(print->peakMiB);
            openPeak.push_back(open->peakMiB);
            plain.push_back(loop);
            ratio.push_back(print->seconds / loop);
        }
        std::printf("%10ld | %12.0f (x%.0f) | %10.2f | %12.1f | %14.1f | %14.3f\n", records,
                    static_cast<double>(records) / Median(seconds), Median(ratio), Median(seconds), Median(peak),
                    Median(openPeak), Median(plain));
        std::fflush(stdout);
        std::remove(fileName.c_str());
        std::remove(pdf.c_str());
        std::remove(text.c_str());
    }
    return 0;
}

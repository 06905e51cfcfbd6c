// payroll-statement on a generated statement of a million records: each
// command run in this process and as a child process, beside a plain read of
// the same file in this process.
//
//   tool_bench [records]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "BenchRuns.h"
#include "Median.h"
#include "StatementGenerator.h"
#include "ToolRuns.h"

namespace {

// Reads a file whole and touches every record: the least any command must do.
double plainRead(const std::string &name)
{
    const auto start = BenchClock::now();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // Blocks of 1 MiB keep the number of read calls low. The stride of 48 starts again at each
    // block, and 1048576 is 21845 * 48 + 16, so the bytes sampled shift against the file from
    // block to block.
    std::vector<char> bytes(1 << 20);
    long long sum = 0;
    for (ssize_t n; (n = ::read(fd, bytes.data(), bytes.size())) > 0;)
        for (ssize_t i = 0; i < n; i += 48)
            sum += bytes[static_cast<std::size_t>(i)];
    ::close(fd);
    const double seconds = SecondsSince(start);
    // Using the sum keeps the compiler from dropping the loop that touches the bytes. The clock
    // has already been read, so a print here is not timed.
    if (sum == 42)
        std::puts("");
    return seconds;
}

// `args` must not be empty: its first element, the command name, also labels the run.
double asProcess(const std::vector<std::string> &args)
{
    std::vector<std::string> line{PAYROLL_TOOL};
    line.insert(line.end(), args.begin(), args.end());
    return SpawnedSeconds(std::move(line), args.front() + " as a process");
}

} // namespace

int main(int argc, char *argv[])
{
    const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char folder[] = "/tmp/tool_bench.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    const std::string dir = folder;
    const std::string statement = dir + "/statement.dat";
    const std::string csv = dir + "/statement.csv";
    const std::string back = dir + "/back.dat";
    // The default seed applies, so runs with the same count measure the same records.
    if (!StatementGenerator::WriteFile(statement, records))
        return 2;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    // `input` is the file the command reads, timed by the plain read beside it. It points at the
    // strings above, which must outlive the table.
    struct Command
    {
        const char *name;
        std::vector<std::string> args;
        const std::string *input;
    };
    // Order matters: import reads the CSV that export leaves behind. Each command runs ten times
    // with the same arguments, so export and import meet their own earlier output, hence --force.
    const std::vector<Command> commands = {
        {"export", {"export", statement, "-o", csv, "--force"}, &statement},
        {"import", {"import", csv, "-o", back, "--force"}, &csv},
        {"show", {"show", statement}, &statement},
        {"check", {"check", statement}, &statement},
        {"process", {"process", statement}, &statement},
    };
    std::printf("payroll-statement on %zu records, 5 runs each: the first in this fresh process, the median and\n"
                "the best; a plain read of the input in this process, and the command run as a child process\n",
                records);
    std::printf("%-8s %8s %9s %7s %11s %13s %7s %13s\n", "command", "first s", "median s", "best s", "per record",
                "plain read s", "ratio", "as process s");
    for (const Command &command : commands) {
        std::vector<double> runs, reads, spawned;
        // The three measurements alternate, so a slow spell of the machine falls on all of them
        // and not on one column.
        for (int i = 0; i < 5; ++i) {
            reads.push_back(plainRead(*command.input));
            runs.push_back(ToolSecondsInProcess(command.args, devNull, 2));
            spawned.push_back(asProcess(command.args));
        }
        // `runs.front()` below is the first run only as long as Median leaves the caller's vector
        // in its order.
        const double time = Median(runs);
        const double read = Median(reads);
        // A median of 0.25 s over 1000000 records prints as 250 ns per record; beside a plain read
        // of 0.05 s the ratio is 5.0.
        std::printf("%-8s %8.3f %9.3f %7.3f %8.0f ns %13.4f %7.1f %13.3f\n", command.name, runs.front(), time,
                    *std::min_element(runs.begin(), runs.end()), time * 1e9 / static_cast<double>(records), read,
                    time / read, Median(spawned));
    }

    // Reading CSV is linear in its size whatever its line ends: 200,000 lines
    // imported (a dry run) with each kind of line end, beside a plain read.
    constexpr int CsvLines = 200000;
    const std::string lineCsv = dir + "/lines.csv";
    std::printf("\nimport --dry-run of %d CSV lines by their line ends, median of 5 runs, beside a plain read\n",
                CsvLines);
    std::printf("%-8s %9s %13s\n", "ends", "median s", "plain read s");
    // Mixed ends rotate by line: LF, CR, CRLF, then LF again. Each line has text before its end,
    // so a lone CR is never followed directly by LF and cannot pass for CRLF.
    const std::pair<const char *, std::vector<std::string>> endings[] = {
        {"LF", {"\n"}}, {"CRLF", {"\r\n"}}, {"CR", {"\r"}}, {"mixed", {"\n", "\r", "\r\n"}}};
    for (const auto &[label, ends] : endings) {
        std::string text;
        // The name is UTF-8 here, unlike the generator's Windows-1251. The amount fits the row:
        // 72000 * 5 * 1.5 = 540000.
        for (int i = 0; i < CsvLines; ++i)
            text += std::to_string(i + 1) + ",\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2,5,1.5,540000" +
                    ends[static_cast<std::size_t>(i) % ends.size()];
        // Each kind of line end replaces the previous file under the same name. A short write
        // counts as failure, since a cut file would distort the timing.
        const int fd = ::open(lineCsv.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return 2;
        ::close(fd);
        std::vector<double> runs, reads;
        for (int i = 0; i < 5; ++i) {
            reads.push_back(plainRead(lineCsv));
            runs.push_back(ToolSecondsInProcess({"import", lineCsv, "--dry-run"}, devNull, devNull));
        }
        std::printf("%-8s %9.3f %13.4f\n", label, Median(runs), Median(reads));
    }
    ::unlink(lineCsv.c_str());
    // rmdir removes only an empty folder, so the files go first.
    for (const std::string &name : {statement, csv, back})
        ::unlink(name.c_str());
    ::rmdir(folder);
    return 0;
}

// Spreadsheet export and import of a generated statement of a million
// records, each beside its floor measured in the same run: export beside
// deflating the sheet's own XML at the level the writer uses, import beside
// `unzip -p` of the sheet; peak memory of export beside that of CSV export.
//
//   sheet_bench [records]
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "Median.h"
#include "ToolRuns.h"
#include "StatementGenerator.h"
#include "statement/sheets/SheetArchive.h"

namespace {

std::string fileText(const std::string &name)
{
    std::string text;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Deflates `text` as the archive does (raw deflate, the same level), into nothing.
double deflateTime(const std::string &text, int level)
{
    const auto start = BenchClock::now();
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(1 << 20);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    int result;
    do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        result = deflate(&stream, Z_FINISH);
    } while (result == Z_OK);
    deflateEnd(&stream);
    return SecondsSince(start);
}

// The peak memory of a command. A child's peak counts what the process it was
// spawned from held (the exec records it), so the command is started by a fresh
// copy of this program, small, which tells its child's peak through a file.
long peakKiB(const std::string &dir, std::vector<std::string> line)
{
    const std::string told = dir + "/peak";
    line.insert(line.begin(), {"/proc/self/exe", "--peak", told});
    SpawnedSeconds(line, line.front());
    return std::strtol(fileText(told).c_str(), nullptr, 10);
}

int measurePeak(char *told, char **command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::execvp(command[0], command);
        _exit(127);
    }
    int status = -1;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    FILE *file = std::fopen(told, "w");
    std::fprintf(file, "%ld\n", usage.ru_maxrss);
    std::fclose(file);
    return status == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 3 && std::string(argv[1]) == "--peak")
        return measurePeak(argv[2], argv + 3);
    const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    constexpr int Runs = 5;
    char folder[] = "/tmp/sheet_bench.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    const std::string dir = folder;
    const std::string statement = dir + "/statement.dat";
    if (!StatementGenerator::WriteFile(statement, records))
        return 2;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string csv = dir + "/statement.csv";

    std::printf("sheets of %zu records, medians of %d runs; deflate level %d\n", records, Runs, SheetCompressionLevel);
    std::vector<double> csvRuns;
    for (int i = 0; i < Runs; ++i)
        csvRuns.push_back(ToolSecondsInProcess({"export", statement, "-o", csv, "--force"}, devNull, devNull));
    const long csvPeak = peakKiB(dir, {PAYROLL_TOOL, "export", statement, "-o", csv, "--force"});
    std::printf("%-12s %9.3f s  peak %7.1f MiB\n", "export csv", Median(csvRuns), csvPeak / 1024.0);

    struct Format
    {
        const char *name, *entry;
    };
    for (const Format format : {Format{"xlsx", "xl/worksheets/sheet1.xml"}, Format{"ods", "content.xml"}}) {
        const std::string sheet = dir + "/statement." + format.name;
        std::vector<double> exports, floors, imports, unzips;
        for (int i = 0; i < Runs; ++i)
            exports.push_back(ToolSecondsInProcess({"export", statement, "-o", sheet, "--force"}, devNull, devNull));
        const std::string archive = fileText(sheet);
        const std::string xml = ZipReader(archive).Read(format.entry);
        for (int i = 0; i < Runs; ++i)
            floors.push_back(deflateTime(xml, SheetCompressionLevel));
        const long exportPeak = peakKiB(dir, {PAYROLL_TOOL, "export", statement, "-o", sheet, "--force"});
        const std::string back = dir + "/back.dat";
        for (int i = 0; i < Runs; ++i) {
            imports.push_back(ToolSecondsInProcess({"import", sheet, "-o", back, "--force"}, devNull, devNull));
            unzips.push_back(SpawnedSeconds({"unzip", "-p", sheet, format.entry}, "unzip"));
        }
        const long importPeak = peakKiB(dir, {PAYROLL_TOOL, "import", sheet, "-o", back, "--force"});
        const double exportTime = Median(exports), floor = Median(floors);
        const double importTime = Median(imports), unzip = Median(unzips);
        std::printf("%-12s %9.3f s  floor (deflate of its %.0f MiB of XML) %7.3f s  ratio %4.2f  vs CSV %4.1fx  "
                    "peak %7.1f MiB (%.2fx CSV's)  file %.1f MiB\n",
                    (std::string("export ") + format.name).c_str(), exportTime, xml.size() / 1048576.0, floor,
                    exportTime / floor, exportTime / Median(csvRuns), exportPeak / 1024.0,
                    double(exportPeak) / double(csvPeak), archive.size() / 1048576.0);
        std::printf("%-12s %9.3f s  floor (unzip -p of the sheet) %7.3f s  ratio %4.2f  peak %7.1f MiB\n",
                    (std::string("import ") + format.name).c_str(), importTime, unzip, importTime / unzip,
                    importPeak / 1024.0);
        for (const std::string &name : {sheet, back})
            ::unlink(name.c_str());
    }
    // What other levels would cost, for the choice of the level.
    const std::string sheet = dir + "/statement.xlsx";
    ToolSecondsInProcess({"export", statement, "-o", sheet, "--force"}, devNull, devNull);
    const std::string xml = ZipReader(fileText(sheet)).Read("xl/worksheets/sheet1.xml");
    for (const int level : {1, 3, 6})
        std::printf("deflate of the .xlsx sheet at level %d: %.3f s\n", level, deflateTime(xml, level));
    for (const std::string &name : {statement, csv, sheet})
        ::unlink(name.c_str());
    ::rmdir(folder);
    return 0;
}

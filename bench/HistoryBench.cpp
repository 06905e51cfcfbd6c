// The memory the undo history of processing takes with a large statement: in
// a fresh process, Open (with its processing) and processing again, then undo,
// redo, processing with another base amount and its undo, the peak resident
// memory after each, beside the peak after the first Open and processing, and
// how long the first undo and the redo take until drawn.
//
//   payroll_history_bench [records...]   default: 1000000 10000000
//   payroll_history_bench --child FILE   one run in this process (used by the above)
#include <QApplication>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "StatementGenerator.h"
#include "window/MessageBoxes.h"
#include "window/TFileDialog.h"
#include "window/TableHistory.h"
#include "window/Unit1.h"

namespace {

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

// Prints the peak after each step of the sequence, and the history's bytes at the end.
int child(int argc, char *argv[], const std::string &fileName)
{
    PrepareWindowChild(fileName);
    QApplication application(argc, argv);
    const QString name = QString::fromStdString(fileName);
    TFileDialog::SetChooser([&](const TFileDialog &) -> std::optional<QString> { return name; });
    QString report;
    MessageBoxes::SetNoticeSink([&](const QString &text) { report += text; });
    MessageBoxes::SetErrorReportSink([&](const QString &text) { report += text; });

    auto form = std::make_unique<TForm1>();
    form->show();
    QApplication::processEvents();
    std::vector<double> peaks, ms;
    auto step = [&](void (TForm1::*command)()) {
        const auto start = std::chrono::steady_clock::now();
        form->Run(command);
        QApplication::processEvents();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        peaks.push_back(peakRssMiB());
    };
    step(&TForm1::Button4Click);
    step(&TForm1::Button6Click);
    step(&TForm1::UndoClick);
    step(&TForm1::RedoClick);
    form->Edit1->setText(QStringLiteral("81000"));
    step(&TForm1::Button6Click);
    step(&TForm1::UndoClick);
    if (!report.isEmpty() || form->History->Stack().count() != 3) {
        std::fprintf(stderr, "the sequence did not run as a user's would: %s\n", qPrintable(report));
        return 1;
    }
    for (const double peak : peaks)
        std::printf("%.1f ", peak);
    std::printf("%.1f %.1f %.1f\n", static_cast<double>(form->History->Bytes()) / (1 << 20), ms[2], ms[3]);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return child(1, argv, argv[2]);
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {1000000, 10000000};
    const std::string self = SelfPath();
    if (self.empty())
        return 2;
    QTemporaryDir dir;
    std::printf("peak resident MiB after each step, in a fresh process; last: over the peak after Open + F9\n");
    std::printf("%10s | %8s | %8s | %8s | %8s | %12s | %8s | %13s | %6s | %8s | %8s\n", "records", "Open", "F9", "undo",
                "redo", "F9 new base", "undo", "history MiB", "ratio", "undo ms", "redo ms");
    for (const long records : sizes) {
        const std::string fileName = dir.filePath(QStringLiteral("statement-%1.dat").arg(records)).toStdString();
        if (!StatementGenerator::WriteFile(fileName, static_cast<std::size_t>(records))) {
            std::fprintf(stderr, "cannot write %s\n", fileName.c_str());
            return 2;
        }
        const std::optional<std::string> output = ChildOutput(self, {"--child", fileName});
        double p[9];
        if (!output || std::sscanf(output->c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &p[0], &p[1], &p[2], &p[3],
                                   &p[4], &p[5], &p[6], &p[7], &p[8]) != 9) {
            std::fprintf(stderr, "a run of %ld records failed\n", records);
            return 1;
        }
        std::remove(fileName.c_str());
        std::printf("%10ld | %8.1f | %8.1f | %8.1f | %8.1f | %12.1f | %8.1f | %13.1f | %6.2f | %8.1f | %8.1f\n",
                    records, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[5] / p[1], p[7], p[8]);
        std::fflush(stdout);
    }
    return 0;
}

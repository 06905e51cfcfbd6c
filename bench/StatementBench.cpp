// What a user feels with a large statement: the first Open into a window just
// made, in a fresh process, then processing and Save in that window, and the
// peak memory of the process; then Clear tables and its undo, and an Open over
// the table and its undo, each of which puts a whole table back, with the peak
// memory once the history holds a table; and the recovery copy a close writes,
// and the one written after a while without changes, as the event loop runs.
// Each run also times a bare standard-library loop over the same file (read the
// records, format the five texts into plain std::string rows, parse back grade
// and coefficient, multiply, format, select), and the figures are printed as
// ratios to it, so that a loaded machine still shows where the program stands.
// The pauses are the longest the event loop stood still, from the command's
// start until the window has drawn its result, during Open (with its
// processing), Save and a Save in place (a file with a second name), the undo
// of Clear tables and the idle write of the recovery copy. A second table
// gives that longest gap for every command of the window, its undo and its
// redo, each run as a click would run it. Then 60 cells typed one at a time,
// each waited for until the copy holds it on the disk: the bytes written for
// them, beside the size of the copy. PAYROLL_WORKERS sets the threads the
// commands use.
//
//   payroll_statement_bench [--runs N] [records...]   default: 5 runs of 10000 100000 1000000 10000000
//   payroll_statement_bench --child FILE RECORDS      one run in this process (used by the above)
//   payroll_statement_bench --gaps FILE RECORDS       the gaps of every command, in this process
#include <QApplication>
#include <QGraphicsView>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "Median.h"
#include "StatementGenerator.h"
#include "statement/PayRecord.h"
#include "statement/PayRecordFile.h"
#include "statement/RecoveryCopy.h"
#include "window/CommandProgress.h"
#include "window/GridItemModel.h"
#include "window/MessageBoxes.h"
#include "window/RecoveryKeeper.h"
#include "window/StatementPrint.h"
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

// The figures of one run, in the order the child prints them.
struct Run
{
    double openMs = 0;
    double processingMs = 0;
    double saveMs = 0;
    double fsyncMs = 0;
    double bareMs = 0;
    double openPauseMs = 0; // the longest the event loop stood still once the progress dialog showed
    double savePauseMs = 0;
    double peakMiB = 0;
    double beforeMiB = 0;
    double clearMs = 0;
    double undoClearMs = 0;
    double undoPeakMiB = 0;
    double undoOpenMs = 0;
    double recoveryMs = 0;
    double undoClearPauseMs = 0;
    double idleCopyMs = 0;
    double idleCopyPauseMs = 0;
    double inPlaceSaveMs = 0;
    double inPlaceSavePauseMs = 0;
    double editsMiB = 0; // written for 60 typed cells
    double copyMiB = 0;  // the copy they went into
};

// Bytes this process has handed to write() so far.
double writtenMiB()
{
    std::FILE *io = std::fopen("/proc/self/io", "r");
    if (!io)
        return 0;
    char line[128];
    double bytes = 0;
    while (std::fgets(line, sizeof line, io))
        if (std::strncmp(line, "wchar:", 6) == 0)
            bytes = std::atof(line + 6);
    std::fclose(io);
    return bytes / (1024.0 * 1024.0);
}

using Row = std::array<std::string, 5>;

std::string intText(std::int32_t n)
{
    char buffer[16];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

std::string fixedText(double x, int digits)
{
    char buffer[400];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, digits).ptr);
}

// The bare loop; returns the rows selected, so that nothing is optimised away.
std::size_t bareLoop(const std::string &fileName)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
    if (!file)
        return 0;
    std::vector<Row> rows;
    std::vector<TPayRecord> block(1365);
    std::size_t n;
    while ((n = std::fread(block.data(), sizeof(TPayRecord), block.size(), file.get())) > 0)
        for (std::size_t i = 0; i < n; ++i) {
            const TPayRecord &record = block[i];
            rows.push_back({intText(record.Number), std::string(record.FullName()), intText(record.Grade),
                            fixedText(record.RateCoef, 1), fixedText(record.Accrued, 0)});
        }
    std::vector<Row> selection;
    for (Row &row : rows) {
        std::int32_t grade = 0;
        double coef = 0;
        std::from_chars(row[2].data(), row[2].data() + row[2].size(), grade);
        std::from_chars(row[3].data(), row[3].data() + row[3].size(), coef);
        const double accrued = static_cast<double>(static_cast<long double>(grade) * 72000.0 * coef);
        row[4] = fixedText(accrued, 0);
        if (accrued >= 1000000.0)
            selection.push_back(row);
    }
    return selection.size();
}

QString nextFileName;
QString lastErrorReport;
double fsyncMs = 0;

// The disk syncs of Save (the file, then its folder), timed apart.
int timedSync(int fd)
{
    const auto start = BenchClock::now();
    const int result = ::fsync(fd);
    fsyncMs += MsSince(start);
    return result;
}

// What a command costs the event loop. The command runs from the event loop,
// as a click would, while a precise 5 ms timer beats; it is measured from its
// start until the first beat after it returned, by which time the window has
// drawn its result. The longest gap between beats (its start counts as one)
// is the longest the window stood still.
struct Measured
{
    double ms = 0;
    double longestGapMs = 0;
};

Measured measure(const std::function<void()> &command)
{
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(5);
    bool started = false;
    bool ended = false;
    BenchClock::time_point start;
    BenchClock::time_point last;
    Measured measured;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (!started)
            return;
        const BenchClock::time_point now = BenchClock::now();
        measured.longestGapMs =
            std::max(measured.longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (ended) {
            measured.ms = std::chrono::duration<double, std::milli>(now - start).count();
            loop.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        started = true;
        start = last = BenchClock::now();
        command();
        ended = true;
    });
    beat.start();
    loop.exec();
    return measured;
}

// The file dialog answers nextFileName; notices go unseen; the last error
// report is kept to tell a failed command.
void answerDialogs()
{
    TFileDialog::SetChooser([](const TFileDialog &) -> std::optional<QString> { return nextFileName; });
    MessageBoxes::SetNoticeSink([](const QString &) {});
    MessageBoxes::SetErrorReportSink([](const QString &text) { lastErrorReport = text; });
}

int child(int argc, char *argv[], const std::string &fileName, long records)
{
    PrepareWindowChild(fileName);
    QApplication application(argc, argv);
    answerDialogs();
    PayRecordFile::SetSyncFunction(timedSync);

    Run run;
    auto form = std::make_unique<TForm1>();
    form->show();
    QApplication::processEvents();
    run.beforeMiB = peakRssMiB();

    // Until the window has drawn what the Open left: what the user waits for.
    nextFileName = QString::fromStdString(fileName);
    Measured measured = measure([&] { form->Run(&TForm1::Button4Click); });
    run.openMs = measured.ms;
    run.openPauseMs = measured.longestGapMs;
    run.peakMiB = peakRssMiB();
    if (!lastErrorReport.isEmpty() || form->RecordCount != records) {
        std::fprintf(stderr, "the statement did not open: %s\n", qPrintable(lastErrorReport));
        return 1;
    }

    run.processingMs = measure([&] { form->Run(&TForm1::Button6Click); }).ms;

    nextFileName = QString::fromStdString(fileName + ".saved");
    fsyncMs = 0;
    measured = measure([&] { form->Run(&TForm1::Button5Click); });
    run.saveMs = measured.ms - fsyncMs;
    run.savePauseMs = measured.longestGapMs;
    run.fsyncMs = fsyncMs;
    if (!lastErrorReport.isEmpty()) {
        std::fprintf(stderr, "the statement was not saved: %s\n", qPrintable(lastErrorReport));
        return 1;
    }
    // Saved again over the file, which a second name makes a Save in place,
    // after a synced copy of its old bytes.
    const std::string secondName = fileName + ".linked";
    if (::link((fileName + ".saved").c_str(), secondName.c_str()) != 0) {
        std::fprintf(stderr, "cannot link %s\n", secondName.c_str());
        return 1;
    }
    measured = measure([&] { form->Run(&TForm1::Button5Click); });
    run.inPlaceSaveMs = measured.ms;
    run.inPlaceSavePauseMs = measured.longestGapMs;
    std::remove((fileName + ".saved").c_str());
    std::remove(secondName.c_str());
    if (!lastErrorReport.isEmpty()) {
        std::fprintf(stderr, "the statement was not saved in place: %s\n", qPrintable(lastErrorReport));
        return 1;
    }
    // Clear tables keeps the table in the history; its undo trades it back.
    run.clearMs = measure([&] { form->Run(&TForm1::Button3Click); }).ms;
    measured = measure([&] { form->Run(&TForm1::UndoClick); });
    run.undoClearMs = measured.ms;
    run.undoClearPauseMs = measured.longestGapMs;
    run.undoPeakMiB = peakRssMiB();
    if (form->RecordCount != records) {
        std::fprintf(stderr, "the undo of Clear tables did not bring the rows back\n");
        return 1;
    }
    // The same file opened over the table, and undone: the table before it is back.
    nextFileName = QString::fromStdString(fileName);
    form->Run(&TForm1::Button4Click);
    form->StringGrid1->SetCells(1, 1, "changed");
    run.undoOpenMs = measure([&] { form->Run(&TForm1::UndoClick); }).ms;
    run.undoPeakMiB = std::max(run.undoPeakMiB, peakRssMiB());
    // The copy written once the tables have been still for a while (here a
    // millisecond after an added row), until it is in place.
    TForm1::SetRecoveryIdleInterval(1);
    form->Run(&TForm1::Button1Click);
    bool copyWritten = true;
    measured = measure([&] {
        const BenchClock::time_point waited = BenchClock::now();
        while (form->RecoveryCopyPath().empty() || form->WritingRecoveryCopy() ||
               ::access(form->RecoveryCopyPath().c_str(), F_OK) != 0) {
            QApplication::processEvents();
            if (MsSince(waited) > 600000) {
                copyWritten = false;
                return;
            }
        }
    });
    if (!copyWritten) {
        std::fprintf(stderr, "the idle recovery copy was not written\n");
        return 1;
    }
    run.idleCopyMs = measured.ms;
    run.idleCopyPauseMs = measured.longestGapMs;
    // Cells typed one at a time into the table with its copy in place.
    const double writtenBefore = writtenMiB();
    for (int edit = 0; edit < 60; ++edit) {
        const int row = 1 + static_cast<int>((static_cast<long long>(edit) * 7919) % records);
        {
            TableChange change(*form, QStringLiteral("Ввод"));
            change.Cells(form->StringGrid1, 1, 1, row, row);
            GridItemModel *items = form->StringGrid1->ItemModel();
            items->setData(items->IndexOf(1, row), QStringLiteral("Правка %1").arg(edit));
        }
        const auto start = BenchClock::now();
        while (!form->Recovery().UpToDate()) {
            QApplication::processEvents();
            if (MsSince(start) > 600000) {
                std::fprintf(stderr, "a typed cell did not reach the recovery copy\n");
                return 1;
            }
        }
    }
    run.editsMiB = writtenMiB() - writtenBefore;
    struct stat copyStatus
    {
    };
    ::stat(form->RecoveryCopyPath().c_str(), &copyStatus);
    run.copyMiB = static_cast<double>(copyStatus.st_size) / (1024.0 * 1024.0);
    TForm1::SetRecoveryIdleInterval(60 * 60 * 1000);
    std::remove(form->RecoveryCopyPath().c_str());
    // The recovery copy a close of the window writes, forced onto the disk.
    auto start = BenchClock::now();
    WriteRecoveryCopy(fileName + ".recovery", {{&form->StringGrid1->Model(), &form->StringGrid2->Model()},
                                               form->RecordCount,
                                               form->Label4->Caption(),
                                               form->Label7->Caption()});
    run.recoveryMs = MsSince(start);
    std::remove((fileName + ".recovery").c_str());
    form.reset();

    start = BenchClock::now();
    const std::size_t selected = bareLoop(fileName);
    run.bareMs = MsSince(start);
    if (selected == 0 && records > 100) {
        std::fprintf(stderr, "the bare loop selected nothing\n");
        return 1;
    }
    std::printf("%.3f %.3f %.3f %.3f %.3f %.1f %.1f %.3f %.3f %.1f %.3f %.3f %.1f %.1f %.1f %.3f %.1f %.3f %.1f %.4f "
                "%.3f\n",
                run.openMs, run.processingMs, run.saveMs, run.fsyncMs, run.bareMs, run.peakMiB, run.beforeMiB,
                run.clearMs, run.undoClearMs, run.undoPeakMiB, run.undoOpenMs, run.recoveryMs, run.openPauseMs,
                run.savePauseMs, run.undoClearPauseMs, run.idleCopyMs, run.idleCopyPauseMs, run.inPlaceSaveMs,
                run.inPlaceSavePauseMs, run.editsMiB, run.copyMiB);
    return 0;
}

std::optional<Run> runChild(const std::string &self, const std::string &fileName, long records)
{
    const std::optional<std::string> output = ChildOutput(self, {"--child", fileName, std::to_string(records)});
    Run run;
    if (!output ||
        std::sscanf(output->c_str(),
                    "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &run.openMs,
                    &run.processingMs, &run.saveMs, &run.fsyncMs, &run.bareMs, &run.peakMiB, &run.beforeMiB,
                    &run.clearMs, &run.undoClearMs, &run.undoPeakMiB, &run.undoOpenMs, &run.recoveryMs,
                    &run.openPauseMs, &run.savePauseMs, &run.undoClearPauseMs, &run.idleCopyMs, &run.idleCopyPauseMs,
                    &run.inPlaceSaveMs, &run.inPlaceSavePauseMs, &run.editsMiB, &run.copyMiB) != 21)
        return std::nullopt;
    return run;
}

// The commands of the gap table, in the order the child runs them.
const std::vector<std::string> &gapCommands()
{
    static const std::vector<std::string> names = {"Open",
                                                   "undo Open",
                                                   "redo Open",
                                                   "processing",
                                                   "undo processing",
                                                   "redo processing",
                                                   "Save",
                                                   "Save in place",
                                                   "Add row",
                                                   "undo Add row",
                                                   "redo Add row",
                                                   "Delete row 3",
                                                   "undo Delete",
                                                   "redo Delete",
                                                   "Delete last row",
                                                   "Clear tables",
                                                   "undo Clear",
                                                   "redo Clear",
                                                   "paste 100000 rows",
                                                   "undo paste",
                                                   "redo paste",
                                                   "print preview"};
    return names;
}

// Closes a preview dialog once it has painted its pages.
class PaintWatch : public QObject
{
public:
    QPrintPreviewDialog *dialog = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && dialog) {
            QTimer::singleShot(0, dialog, &QDialog::reject);
            dialog = nullptr;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Every command in one window, each measured on its own; prints each gap in
// the order of gapCommands().
int gapsChild(int argc, char *argv[], const std::string &fileName)
{
    PrepareWindowChild(fileName);
    QApplication application(argc, argv);
    answerDialogs();
    auto form = std::make_unique<TForm1>();
    form->show();
    QApplication::processEvents();
    TForm1 &f = *form;
    auto run = [&f](void (TForm1::*command)()) { return [&f, command] { f.Run(command); }; };
    QString pasted;
    for (int i = 1; i <= 100000; ++i)
        pasted += QStringLiteral("Иванов %1\t%2\t1,5\n").arg(i).arg(1 + i % 12);
    const std::string saved = fileName + ".gaps";
    const std::string linked = fileName + ".gaps-linked";
    const std::vector<std::function<void()>> commands = {
        [&] {
            nextFileName = QString::fromStdString(fileName);
            f.Run(&TForm1::Button4Click);
        },
        run(&TForm1::UndoClick),
        run(&TForm1::RedoClick),
        run(&TForm1::Button6Click),
        run(&TForm1::UndoClick),
        run(&TForm1::RedoClick),
        [&] {
            nextFileName = QString::fromStdString(saved);
            f.Run(&TForm1::Button5Click);
        },
        [&] {
            if (::link(saved.c_str(), linked.c_str()) != 0)
                lastErrorReport = QStringLiteral("cannot link");
            f.Run(&TForm1::Button5Click);
        },
        run(&TForm1::Button1Click),
        run(&TForm1::UndoClick),
        run(&TForm1::RedoClick),
        [&] {
            f.StringGrid1->Model().SetCursor(1, 3);
            f.Run(&TForm1::Button2Click);
        },
        run(&TForm1::UndoClick),
        run(&TForm1::RedoClick),
        [&] {
            f.StringGrid1->Model().SetCursor(1, f.StringGrid1->RowCount() - 1);
            f.Run(&TForm1::Button2Click);
        },
        run(&TForm1::Button3Click),
        run(&TForm1::UndoClick),
        run(&TForm1::RedoClick),
        [&] {
            f.Run(&TForm1::UndoClick); // the statement back, untimed
            f.StringGrid1->Model().SetCursor(1, 1);
            f.PasteIntoStatement(pasted);
        },
        run(&TForm1::UndoClick),
        run(&TForm1::RedoClick),
        [&] {
            // The preview dialog itself, closed once its pages have been painted.
            QTimer poll;
            PaintWatch painted;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                poll.stop();
                painted.dialog = dialog;
                dialog->findChild<QGraphicsView *>()->viewport()->installEventFilter(&painted);
            });
            poll.start(1);
            StatementPrint::Preview(f, StatementPrint::Table::Statement);
        },
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Measured measured = measure(commands[i]);
        if (!lastErrorReport.isEmpty()) {
            std::fprintf(stderr, "%s failed: %s\n", gapCommands()[i].c_str(), qPrintable(lastErrorReport));
            return 1;
        }
        std::printf("%.1f\n", measured.longestGapMs);
    }
    std::remove(saved.c_str());
    std::remove(linked.c_str());
    return 0;
}

std::optional<std::vector<double>> runGapsChild(const std::string &self, const std::string &fileName, long records)
{
    const std::string command = "'" + self + "' --gaps '" + fileName + "' " + std::to_string(records);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> output(::popen(command.c_str(), "r"), &::pclose);
    if (!output)
        return std::nullopt;
    std::vector<double> gaps;
    double gap = 0;
    while (std::fscanf(output.get(), "%lf", &gap) == 1)
        gaps.push_back(gap);
    if (::pclose(output.release()) != 0 || gaps.size() != gapCommands().size())
        return std::nullopt;
    return gaps;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(1, argv, argv[2], std::atol(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--gaps") == 0)
        return gapsChild(1, argv, argv[2]);

    const BenchArguments arguments = ParseBenchArguments(argc, argv, 5, {10000, 100000, 1000000, 10000000});
    if (arguments.self.empty())
        return 2;
    QTemporaryDir dir;

    std::printf("medians of %d runs, each in a fresh process; x: against the bare loop of the same run\n",
                arguments.runs);
    std::printf("%10s | %20s | %20s | %20s | %9s | %14s | %9s | %9s | %13s | %12s | %15s | %16s | %13s | %16s | %37s\n",
                "records", "first Open us/rec", "processing us/rec", "Save us/rec", "fsync ms", "bare loop us/rec",
                "peak MiB", "Clear ms", "undo Clear ms", "undo Open ms", "peak after MiB", "recovery copy ms",
                "idle copy ms", "in-place Save ms", "longest gap ms Open/Save/in place/undo/idle");
    double firstPerRecord = 0;
    double lastPerRecord = 0;
    for (const long records : arguments.sizes) {
        const std::string fileName = dir.filePath(QStringLiteral("statement-%1.dat").arg(records)).toStdString();
        if (!StatementGenerator::WriteFile(fileName, static_cast<std::size_t>(records))) {
            std::fprintf(stderr, "cannot write %s\n", fileName.c_str());
            return 2;
        }
        std::vector<double> open, processing, save, fsync, bare, peak, openRatio, processingRatio, saveRatio, clear,
            undoClear, undoPeak, undoOpen, recovery, openPause, savePause, undoClearPause, idleCopy, idleCopyPause,
            inPlaceSave, inPlaceSavePause, edits, copySize;
        for (int i = 0; i < arguments.runs; ++i) {
            const std::optional<Run> run = runChild(arguments.self, fileName, records);
            if (!run) {
                std::fprintf(stderr, "a run of %ld records failed\n", records);
                return 1;
            }
            open.push_back(run->openMs);
            processing.push_back(run->processingMs);
            save.push_back(run->saveMs);
            fsync.push_back(run->fsyncMs);
            bare.push_back(run->bareMs);
            peak.push_back(run->peakMiB);
            openPause.push_back(run->openPauseMs);
            savePause.push_back(run->savePauseMs);
            openRatio.push_back(run->openMs / run->bareMs);
            processingRatio.push_back(run->processingMs / run->bareMs);
            saveRatio.push_back(run->saveMs / run->bareMs);
            clear.push_back(run->clearMs);
            undoClear.push_back(run->undoClearMs);
            undoPeak.push_back(run->undoPeakMiB);
            undoOpen.push_back(run->undoOpenMs);
            recovery.push_back(run->recoveryMs);
            undoClearPause.push_back(run->undoClearPauseMs);
            idleCopy.push_back(run->idleCopyMs);
            idleCopyPause.push_back(run->idleCopyPauseMs);
            inPlaceSave.push_back(run->inPlaceSaveMs);
            inPlaceSavePause.push_back(run->inPlaceSavePauseMs);
            edits.push_back(run->editsMiB);
            copySize.push_back(run->copyMiB);
        }
        std::remove(fileName.c_str());
        const double perRecord = 1000.0 / static_cast<double>(records);
        std::printf("%10ld | %8.3f (x%.2f)     | %8.3f (x%.2f)     | %8.3f (x%.2f)     | %9.1f | %14.3f | %9.1f | "
                    "%9.1f | %13.1f | %12.1f | %15.1f | %16.1f | %13.1f | %16.1f | %6.0f/%-6.0f/%-6.0f/%-6.0f/%-6.0f\n",
                    records, Median(open) * perRecord, Median(openRatio), Median(processing) * perRecord,
                    Median(processingRatio), Median(save) * perRecord, Median(saveRatio), Median(fsync),
                    Median(bare) * perRecord, Median(peak), Median(clear), Median(undoClear), Median(undoOpen),
                    Median(undoPeak), Median(recovery), Median(idleCopy), Median(inPlaceSave), Median(openPause),
                    Median(savePause), Median(inPlaceSavePause), Median(undoClearPause), Median(idleCopyPause));
        std::printf("%10s   60 typed cells wrote %.3f MiB into a recovery copy of %.1f MiB\n", "", Median(edits),
                    Median(copySize));
        std::fflush(stdout);
        if (firstPerRecord == 0)
            firstPerRecord = Median(open) * perRecord;
        lastPerRecord = Median(open) * perRecord;
    }
    if (arguments.sizes.size() > 1)
        std::printf("first Open per record at %ld over that at %ld: %.2f\n", arguments.sizes.back(),
                    arguments.sizes.front(), lastPerRecord / firstPerRecord);

    std::printf("\nthe longest the event loop stood still (ms) from each command's start until its result was "
                "drawn, medians of %d runs\n%-18s",
                arguments.runs, "command");
    for (const long records : arguments.sizes)
        std::printf(" | %10ld", records);
    std::printf("\n");
    std::vector<std::vector<double>> medians; // [size][command]
    for (const long records : arguments.sizes) {
        const std::string fileName = dir.filePath(QStringLiteral("gaps-%1.dat").arg(records)).toStdString();
        if (!StatementGenerator::WriteFile(fileName, static_cast<std::size_t>(records)))
            return 2;
        std::vector<std::vector<double>> byCommand(gapCommands().size());
        for (int i = 0; i < arguments.runs; ++i) {
            const std::optional<std::vector<double>> gaps = runGapsChild(arguments.self, fileName, records);
            if (!gaps) {
                std::fprintf(stderr, "a gap run of %ld records failed\n", records);
                return 1;
            }
            for (std::size_t c = 0; c < gaps->size(); ++c)
                byCommand[c].push_back((*gaps)[c]);
        }
        std::remove(fileName.c_str());
        medians.emplace_back();
        for (std::vector<double> &gaps : byCommand)
            medians.back().push_back(Median(gaps));
    }
    for (std::size_t c = 0; c < gapCommands().size(); ++c) {
        std::printf("%-18s", gapCommands()[c].c_str());
        for (const std::vector<double> &size : medians)
            std::printf(" | %10.0f", size[c]);
        std::printf("\n");
    }
    return 0;
}

// Open, processing and save of large statements through the real window,
// offscreen; the four conversions; and the cost of drawing a big table.
//
//   payroll_bench [Google Benchmark options]
//   payroll_bench --peak-rss [records]   opens a statement in this fresh process
//                                        and prints the peak resident memory
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StatementGenerator.h"
#include "statement/TextConversions.h"
#include "window/MessageBoxes.h"
#include "window/TFileDialog.h"
#include "window/Unit1.h"

namespace {

constexpr std::size_t Million = 1000000;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// One generated statement file per size, made on first use.
QString statementFile(std::size_t records)
{
    static std::map<std::size_t, QString> files;
    auto found = files.find(records);
    if (found != files.end())
        return found->second;
    const QString name = workDir().filePath(QStringLiteral("statement-%1.dat").arg(records));
    if (!StatementGenerator::WriteFile(name.toStdString(), records)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        std::exit(2);
    }
    return files.emplace(records, name).first->second;
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

// What the scripted dialogs answer and what the message boxes would have shown.
QString nextFileName;
int notices = 0;
QString lastErrorReport;

void installSeams()
{
    TFileDialog::SetChooser([](const TFileDialog &) -> std::optional<QString> { return nextFileName; });
    MessageBoxes::SetNoticeSink([](const QString &) { ++notices; });
    MessageBoxes::SetErrorReportSink([](const QString &text) { lastErrorReport = text; });
}

// Runs a command as a button press does; false, with the benchmark stopped, on an error report.
bool press(benchmark::State &state, TForm1 &form, void (TForm1::*command)(), const QString &fileName = {})
{
    nextFileName = fileName;
    lastErrorReport.clear();
    form.Run(command);
    if (!lastErrorReport.isEmpty()) {
        state.SkipWithError(qPrintable(lastErrorReport));
        return false;
    }
    return true;
}

bool open(benchmark::State &state, TForm1 &form, std::size_t records)
{
    if (!press(state, form, &TForm1::Button4Click, statementFile(records)))
        return false;
    if (form.RecordCount != static_cast<std::int32_t>(records)) {
        state.SkipWithError("the statement did not open whole");
        return false;
    }
    return true;
}

void perRecord(benchmark::State &state, std::size_t records)
{
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Open of a file into a window that already shows one of the same size:
// clearing the old rows, reading, filling and processing.
void BM_Open(benchmark::State &state)
{
    const auto records = static_cast<std::size_t>(state.range(0));
    statementFile(records);
    TForm1 form;
    for (auto _ : state)
        if (!open(state, form, records))
            return;
    perRecord(state, records);
    state.counters["selected"] = std::atof(form.Label7->Caption().c_str());
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

// Open into a window just created, as after start-up.
void BM_OpenIntoNewWindow(benchmark::State &state)
{
    const auto records = static_cast<std::size_t>(state.range(0));
    statementFile(records);
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<TForm1>();
        state.ResumeTiming();
        if (!open(state, *form, records))
            return;
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
    perRecord(state, records);
}

void BM_Processing(benchmark::State &state)
{
    const auto records = static_cast<std::size_t>(state.range(0));
    TForm1 form;
    if (!open(state, form, records))
        return;
    for (auto _ : state)
        if (!press(state, form, &TForm1::Button6Click))
            return;
    perRecord(state, records);
}

void BM_Save(benchmark::State &state)
{
    const auto records = static_cast<std::size_t>(state.range(0));
    TForm1 form;
    if (!open(state, form, records))
        return;
    const QString saved = workDir().filePath(QStringLiteral("saved.dat"));
    const int noticesBefore = notices;
    for (auto _ : state)
        if (!press(state, form, &TForm1::Button5Click, saved))
            return;
    // One notice per Save, the closing one: no row was refused.
    if (notices - noticesBefore != static_cast<int>(state.iterations()))
        state.SkipWithError("Save refused rows");
    perRecord(state, records);
}

// Save with the two disk syncs (the file, then its folder) skipped: set beside
// BM_Save, what the syncs cost; the rest is to be compared with earlier figures.
void BM_SaveUnsynced(benchmark::State &state)
{
    PayRecordFile::SetSyncFunction([](int) { return 0; });
    BM_Save(state);
    PayRecordFile::SetSyncFunction(nullptr);
}

// The plain loop beside the Saves: the same bytes written in 64 KiB blocks to
// a new file, synced and renamed into place, with no table behind them.
void BM_SavePlainLoop(benchmark::State &state)
{
    const auto records = static_cast<std::size_t>(state.range(0));
    const QByteArray target = QFile::encodeName(workDir().filePath(QStringLiteral("plain.dat")));
    const QByteArray temporary = target + ".tmp";
    std::vector<char> block(1365 * 48, 'x');
    for (auto _ : state) {
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::size_t left = records * 48;
        bool written = fd >= 0;
        while (written && left > 0) {
            const std::size_t n = std::min(left, block.size());
            written = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
            left -= n;
        }
        written = written && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
            state.SkipWithError("the plain loop could not write its file");
            return;
        }
    }
    perRecord(state, records);
}

BENCHMARK(BM_Open)->Arg(10000)->Arg(100000)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenIntoNewWindow)->Arg(10000)->Arg(100000)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Processing)->Arg(10000)->Arg(100000)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(10000)->Arg(100000)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveUnsynced)->Arg(10000)->Arg(100000)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePlainLoop)->Arg(10000)->Arg(100000)->Arg(Million)->Unit(benchmark::kMillisecond);

// The conversions on the texts and values a statement holds, cycled so that
// neither the branch predictor nor the compiler sees one input only.
template <typename Input, std::size_t N, typename Convert>
void cycle(benchmark::State &state, const std::array<Input, N> &inputs, Convert convert)
{
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(inputs[i]));
        i = i + 1 == N ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_IntToText(benchmark::State &state)
{
    const std::array<std::int32_t, 8> values{1, 7, 12, 345, 9999, 123456, 999999, 1000000};
    cycle(state, values, IntToText);
}

void BM_TextToInt(benchmark::State &state)
{
    const std::array<std::string_view, 8> texts{"1", "7", "12", "345", "9999", "123456", "999999", "1000000"};
    cycle(state, texts, TextToInt);
}

void BM_TextToReal(benchmark::State &state)
{
    SetDecimalSeparator('.');
    const std::array<std::string_view, 8> texts{"0.5", "1.3", "1.6", "72000", "1000000", "345600", "1008000", "0.9"};
    cycle(state, texts, TextToDouble);
}

void BM_RealToFixedText_Coefficient(benchmark::State &state)
{
    const std::array<double, 8> values{0.5, 0.6, 0.7, 1.0, 1.2, 1.3, 1.5, 1.6};
    cycle(state, values, [](double x) { return RealToFixedText(x, 1); });
}

void BM_RealToFixedText_Accrued(benchmark::State &state)
{
    const std::array<double, 8> values{36000, 100800, 345600, 504000, 864000, 1008000, 1209600, 1382400};
    cycle(state, values, [](double x) { return RealToFixedText(x, 0); });
}

BENCHMARK(BM_IntToText);
BENCHMARK(BM_TextToInt);
BENCHMARK(BM_TextToReal);
BENCHMARK(BM_RealToFixedText_Coefficient);
BENCHMARK(BM_RealToFixedText_Accrued);

// The window shown, offscreen, with a million rows in the statement table.
struct ShownWindow
{
    TForm1 form;
    TStringGrid &grid() { return *form.StringGrid1; }
};

std::unique_ptr<ShownWindow> showMillion(benchmark::State &state)
{
    auto window = std::make_unique<ShownWindow>();
    window->form.show();
    QApplication::processEvents();
    if (!open(state, window->form, Million))
        return nullptr;
    QApplication::processEvents();
    return window;
}

void BM_View_PaintTable(benchmark::State &state)
{
    auto window = showMillion(state);
    if (!window)
        return;
    for (auto _ : state)
        window->grid().viewport()->repaint();
}

void BM_View_ScrollToEnd(benchmark::State &state)
{
    auto window = showMillion(state);
    if (!window)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        window->grid().scrollToTop();
        QApplication::processEvents();
        state.ResumeTiming();
        window->grid().scrollToBottom();
        QApplication::processEvents();
        window->grid().viewport()->repaint();
    }
    if (window->grid().verticalScrollBar()->value() != window->grid().verticalScrollBar()->maximum())
        state.SkipWithError("the table did not scroll to its end");
}

void BM_View_ResizeColumn(benchmark::State &state)
{
    auto window = showMillion(state);
    if (!window)
        return;
    QHeaderView *header = window->grid().horizontalHeader();
    int width = header->sectionSize(0);
    for (auto _ : state) {
        width = width == 103 ? 140 : 103;
        header->resizeSection(0, width);
        QApplication::processEvents();
        window->grid().viewport()->repaint();
    }
}

BENCHMARK(BM_View_PaintTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View_ScrollToEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View_ResizeColumn)->Unit(benchmark::kMillisecond);

// Peak resident memory of a process that opens one statement and does nothing else.
int reportPeakRss(std::size_t records)
{
    const QString file = statementFile(records);
    TForm1 form;
    QApplication::processEvents();
    const double before = peakRssMiB();
    nextFileName = file;
    form.Run(&TForm1::Button4Click);
    if (!lastErrorReport.isEmpty() || form.RecordCount != static_cast<std::int32_t>(records)) {
        std::fprintf(stderr, "the statement did not open: %s\n", qPrintable(lastErrorReport));
        return 1;
    }
    std::printf("peak RSS after opening %zu records: %.1f MiB (%.1f MiB before the Open)\n", records, peakRssMiB(),
                before);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    installSeams();

    if (argc >= 2 && std::strcmp(argv[1], "--peak-rss") == 0)
        return reportPeakRss(argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : Million);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

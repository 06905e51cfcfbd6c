// The four conversions, the cost of drawing a big table through the real
// window, offscreen, and what the window adds to an Open beside the same
// command on a form without a view. Open, processing and Save are measured in
// fresh processes by payroll_statement_bench.
//
//   payroll_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "StatementGenerator.h"
#include "commands/HeadlessForm.h"
#include "commands/OpenSave.h"
#include "commands/RowCommands.h"
#include "statement/TextConversions.h"
#include "window/MessageBoxes.h"
#include "window/TFileDialog.h"
#include "window/Unit1.h"

namespace {

constexpr std::size_t Million = 1000000;

// The directory is made on the first call and deleted, with the statements in it, when static
// objects are destroyed, which std::exit also does.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// One generated statement file per size, made on first use.
QString statementFile(std::size_t records)
{
    // Google Benchmark may call one function several times while it settles the iteration count,
    // and the three table benchmarks ask for the same size, so each size is written once and kept
    // here.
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

// What the scripted dialogs answer and what the message boxes would have shown.
QString nextFileName;
int notices = 0;
QString lastErrorReport;

void installSeams()
{
    // The chooser reads nextFileName when it is called, not when it is installed, so press can
    // name another file for each command.
    TFileDialog::SetChooser([](const TFileDialog &) -> std::optional<QString> { return nextFileName; });
    MessageBoxes::SetNoticeSink([](const QString &) { ++notices; });
    MessageBoxes::SetErrorReportSink([](const QString &text) { lastErrorReport = text; });
}

// Runs a command as a button press does; false, with the benchmark stopped, on an error report.
bool press(benchmark::State &state, TForm1 &form, void (TForm1::*command)(), const QString &fileName = {})
{
    nextFileName = fileName;
    // A report left from an earlier command would make this one look failed, since the sink's text
    // is the only sign of failure checked below.
    lastErrorReport.clear();
    form.Run(command);
    if (!lastErrorReport.isEmpty()) {
        // SkipWithError marks the benchmark but does not leave the function, so callers have to
        // return on false.
        state.SkipWithError(qPrintable(lastErrorReport));
        return false;
    }
    return true;
}

bool open(benchmark::State &state, TForm1 &form, std::size_t records)
{
    if (!press(state, form, &TForm1::Button4Click, statementFile(records)))
        return false;
    // Catches a short table that came with no error report: 999999 rows from a file of 1000000
    // stop the benchmark here.
    if (form.RecordCount != static_cast<std::int32_t>(records)) {
        state.SkipWithError("the statement did not open whole");
        return false;
    }
    return true;
}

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
    // One conversion per iteration, so the items per second reported are conversions per second.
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
    // Whole amounts of the form grade * 72000 * coefficient, such as 12 * 72000 * 1.6 = 1382400,
    // hence no digits after the point.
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

// Returns null when the statement did not open; open has by then marked the state, so callers just
// return.
std::unique_ptr<ShownWindow> showMillion(benchmark::State &state)
{
    auto window = std::make_unique<ShownWindow>();
    window->form.show();
    QApplication::processEvents();
    if (!open(state, window->form, Million))
        return nullptr;
    // Draws what the open left pending, so that it does not fall into the first timed iteration.
    QApplication::processEvents();
    return window;
}

void BM_View_PaintTable(benchmark::State &state)
{
    auto window = showMillion(state);
    if (!window)
        return;
    // repaint draws at once, where update would only queue a paint and leave the drawing out of
    // the time.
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
        // Finishes the jump back to the top while the clock is stopped; left queued, its work
        // would be timed with the scroll down.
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
        // Each pass must change the width, since Qt ignores a resize to the size a section already
        // has: 103 goes to 140 and back, and another starting width goes to 103 first.
        width = width == 103 ? 140 : 103;
        header->resizeSection(0, width);
        QApplication::processEvents();
        window->grid().viewport()->repaint();
    }
}

// Open and its processing of a million records: into the window (not shown),
// and the floor, the same command on a form without a view.
void BM_Open_Window(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<TForm1>();
        state.ResumeTiming();
        if (!open(state, *form, Million))
            return;
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Million));
}

void BM_Open_WithoutView(benchmark::State &state)
{
    const QString name = statementFile(Million);
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<HeadlessForm>();
        Commands::SetUpTables(*form);
        state.ResumeTiming();
        Commands::OpenNamedStatement(*form, name);
        if (form->Records != static_cast<std::int32_t>(Million)) {
            state.SkipWithError("the statement did not open whole");
            return;
        }
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Million));
}

BENCHMARK(BM_Open_Window)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_WithoutView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View_PaintTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View_ScrollToEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View_ResizeColumn)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    // QApplication picks its platform when constructed, so this comes first; a platform already
    // set in the environment is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    installSeams();

    // QApplication has taken its own options out of argv and Initialize takes out Google
    // Benchmark's, so whatever is left is unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "window/StatementPrint.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPaintEngine>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "statement/Exceptions.h"
#include "statement/PrintedAmount.h"
#include "statement/TextConversions.h"
#include "commands/Cp1251.h"
#include "window/MemoryReserve.h"
#include "window/MessageBoxes.h"
#include "window/PrintDetails.h"
#include "window/Unit1.h"

namespace StatementPrint {

namespace {
PreviewRunner previewRunner;
// What a preview shows of a long table: it keeps every page it shows in memory.
constexpr int PreviewPages = 500;
StepHook stepHook;

// The table's columns as the window sizes them.
std::array<double, GridModel::ColCount> widthsOf(const TStringGrid &grid)
{
    std::array<double, GridModel::ColCount> widths{};
    for (int col = 0; col < GridModel::ColCount; ++col)
        widths[static_cast<std::size_t>(col)] = std::max(grid.ColWidth(col), 1);
    return widths;
}

// The window's font at its size on paper: its pixels are those of a 96 dpi screen.
QFont paperFont(const QFont &windowFont)
{
    QFont font = windowFont;
    if (windowFont.pixelSize() > 0)
        font.setPointSizeF(windowFont.pixelSize() * 72.0 / 96.0);
    font.setKerning(false); // a text is as wide as its letters, as the layout counts it
    return font;
}

// A step runs the event loop this often (painting, timers; input waits until
// the progress dialog holds the form), so the window never stands still for a
// tenth of a second.
constexpr qint64 TurnInterval = 40;

// A progress dialog with Cancel once the printout has run past half a second.
class PrintProgressDialog
{
public:
    explicit PrintProgressDialog(QWidget *parent)
        : m_dialog(QStringLiteral("Подготовка страниц..."), QStringLiteral("Отмена"), 0, 1000, parent)
    {
        m_dialog.setWindowTitle(MessageBoxes::ApplicationTitle());
        m_dialog.setWindowModality(Qt::ApplicationModal);
        m_dialog.setMinimumDuration(500);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
        m_clock.start();
    }
    bool Step(long long done, long long total)
    {
        if ((stepHook && !stepHook(done, total)) || m_dialog.wasCanceled())
            return false;
        if (m_lastTurn >= 0 && m_clock.elapsed() - m_lastTurn < TurnInterval)
            return true;
        m_lastTurn = m_clock.elapsed();
        const MemoryReserve::ForQt room;
        const bool shown = m_dialog.isVisible();
        // May show the dialog; once shown, runs the event loop if the bar moved.
        m_dialog.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
        // The bar may stand still for long, and the event loop runs all the
        // same; until the modal dialog holds the form, input waits. This also
        // runs the timer that shows the dialog when it is due.
        QCoreApplication::processEvents(shown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        return !m_dialog.wasCanceled();
    }

private:
    QProgressDialog m_dialog;
    QElapsedTimer m_clock;
    qint64 m_lastTurn = -1;
};

QWidget *progressParent(TForm1 &form)
{
    return QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &form;
}

// Onto the printer the preview or the print dialog set up; a PDF "print to
// file" is written as --print-pdf writes it, so Cancel leaves no half file.
// `progress` may have counted `before` steps of work already.
void paintOn(QPrinter &printer, const PrintJob &job, PrintProgressDialog &progress, long long before = 0)
{
    const PrintProgress step = [&](long long done, long long total) {
        return progress.Step(before + done, before + total);
    };
    // Called by Qt's dialogs, out of reach of the form's own report: failures are reported here.
    const auto report = [](const QString &message) {
        MessageBoxes::ShowErrorReport(Exception(Cp1251::FromUnicode(message)));
    };
    // The pages the print dialog asked for; fromPage() is 0 when it asked for all.
    const bool range = printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0;
    const int firstPage = range ? printer.fromPage() : 1;
    const int lastPage = range ? printer.toPage() : std::numeric_limits<int>::max();
    try {
        // The preview paints on the printer too, but into pages it keeps.
        if (printer.paintEngine() && printer.paintEngine()->type() == QPaintEngine::Picture) {
            PrintTable(printer, job, step, 1, PreviewPages);
        } else if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
            QString error;
            if (WritePdf(printer.outputFileName(), job, printer.pageLayout(), step, error, firstPage, lastPage) ==
                PrintOutcome::Failed)
                report(printer.outputFileName() + QStringLiteral(": ") + error);
        } else if (PrintTable(printer, job, step, firstPage, lastPage) == PrintOutcome::Failed) {
            report(QStringLiteral("Печать на принтер «%1» не удалась").arg(printer.printerName()));
        }
    } catch (const std::bad_alloc &) {
        MessageBoxes::ShowErrorReport(EOutOfMemory());
    } catch (const std::exception &failure) {
        MessageBoxes::ShowErrorReport(failure);
    }
}

QString statementName(const TForm1 &form)
{
    if (form.StatementName.isEmpty())
        return QStringLiteral("без имени");
    return QFileInfo(form.StatementName).completeBaseName();
}
} // namespace

namespace {
// The rows whose pays a sum adds up between two steps: a few milliseconds.
constexpr int SumRowsPerStep = 1 << 16;

// JobFor with a step every so many rows of the sum, counted out of `total`;
// none when a step stopped it.
std::optional<PrintJob> jobFor(const TForm1 &form, Table table, const PrintDetails &details, const QDate &date,
                               const PrintProgress &progress, long long total)
{
    const TStringGrid &grid = table == Table::Statement ? *form.StringGrid1 : *form.StringGrid2;
    PrintJob job;
    job.grid = &grid.Model();
    job.font = paperFont(grid.font());
    job.relativeWidths = widthsOf(grid);
    job.title = QStringLiteral("Ведомость начисления заработной платы: %1, %2")
                    .arg(statementName(form), date.toString(QStringLiteral("dd.MM.yyyy")));
    // As on a paper form: a detail not given is a line to fill in by hand.
    const auto detail = [&](const QString &label, const QString &value) {
        job.openingLines << PaperLine{value.isEmpty() ? label : label + QLatin1Char(' ') + value, value.isEmpty()};
    };
    detail(QStringLiteral("Организация:"), details.organisation);
    detail(QStringLiteral("Подразделение:"), details.department);
    detail(QStringLiteral("Период:"), details.period);
    job.openingLines << PaperLine{job.title};
    if (table == Table::Selection)
        job.openingLines << PaperLine{
            QStringLiteral("Выборка записей с начислением >= %1 руб.")
                .arg(form.SelectionThreshold.isEmpty() ? QStringLiteral("...") : form.SelectionThreshold)};
    job.openingLines << PaperLine{QStringLiteral("Размер базовой величины: %1 руб.").arg(form.Edit1->text())};

    // The statement's total is that of every row it prints; the selection's,
    // of the rows it selected (a selection of none shows an empty row).
    const GridModel &model = grid.Model();
    const int printedRows = std::max(model.RowCount() - 1, 0);
    std::int32_t records = form.RecordCount;
    int summedRows = printedRows;
    if (table == Table::Selection) {
        records = 0;
        try {
            records = std::clamp(TextToInt(form.Label7->Caption()), 0, printedRows);
        } catch (const EConvertError &) {
            // «...»: no processing since the tables were cleared
        }
        summedRows = records;
    }
    AmountTotals totals;
    for (long long first = 1; first <= summedRows; first += SumRowsPerStep) {
        if (progress && first > 1 && !progress(first - 1, total))
            return std::nullopt;
        const int last = static_cast<int>(std::min<long long>(summedRows, first + SumRowsPerStep - 1));
        const AmountTotals part = SumPays(model, static_cast<int>(first), last);
        totals.sum += part.sum;
        totals.leftOut += part.leftOut;
    }
    for (const std::string &line : TotalLines(totals, records, DecimalSeparator()))
        job.closingLines << Cp1251::ToUnicode(line);
    job.signatures = {{QStringLiteral("Составил"), details.preparedBy},
                      {QStringLiteral("Проверил"), QString()},
                      {QStringLiteral("Главный бухгалтер"), details.chiefAccountant}};
    return job;
}

} // namespace

PrintJob JobFor(const TForm1 &form, Table table, const PrintDetails &details, const QDate &date)
{
    return *jobFor(form, table, details, date, {}, 0);
}

void SetPreviewRunner(PreviewRunner runner)
{
    previewRunner = std::move(runner);
}

void SetStepHook(StepHook hook)
{
    stepHook = std::move(hook);
}

void Preview(TForm1 &form, Table table)
{
    // The pages are made while the event loop runs: meanwhile nothing may change the table.
    form.RunAside([&form, table] {
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageLayout(DefaultPageLayout());
        // One progress from the key to the first pages: the totals' sum, then
        // the layout's count of all rows and the pages, each row twice.
        const TStringGrid &grid = table == Table::Statement ? *form.StringGrid1 : *form.StringGrid2;
        const long long rows = std::max(grid.Model().RowCount() - 1, 0);
        std::optional<PrintProgressDialog> firstProgress(std::in_place, &form);
        const std::optional<PrintJob> job = jobFor(
            form, table, StoredPrintDetails(), QDate::currentDate(),
            [&](long long done, long long) { return firstProgress->Step(done, 3 * rows); }, 3 * rows);
        if (!job)
            return;
        const auto paint = [&](QPrinter *target) {
            if (firstProgress) {
                paintOn(*target, *job, *firstProgress, rows);
                firstProgress.reset();
            } else {
                PrintProgressDialog progress(progressParent(form));
                paintOn(*target, *job, progress);
            }
        };
        if (previewRunner) {
            previewRunner(printer, paint);
            return;
        }
        QPrintPreviewDialog dialog(&printer, &form);
        dialog.setWindowTitle(table == Table::Statement ? QStringLiteral("Печать ведомости")
                                                        : QStringLiteral("Печать выборки"));
        auto *pages = dialog.findChild<QPrintPreviewWidget *>();
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&, pages](QPrinter *target) {
            // Pages made again (another paper or orientation) replace those on show,
            // which are gone once the first new one is begun: none is painted meanwhile.
            const bool shown = pages && pages->isVisible() && pages->updatesEnabled();
            if (shown)
                pages->setUpdatesEnabled(false);
            const auto restore = qScopeGuard([&] {
                if (shown)
                    pages->setUpdatesEnabled(true);
            });
            paint(target);
        });
        dialog.exec();
    });
}

namespace {
QAction *makeAction(TForm1 &form, Table table)
{
    auto *action = new QAction(
        table == Table::Statement ? QStringLiteral("Печать ведомости...") : QStringLiteral("Печать выборки..."), &form);
    action->setShortcut(table == Table::Statement ? QKeySequence(Qt::CTRL | Qt::Key_P)
                                                  : QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    action->setObjectName(table == Table::Statement ? QStringLiteral("printStatement")
                                                    : QStringLiteral("printSelection"));
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &form, [&form, table] { Preview(form, table); });
    return action;
}
} // namespace

void InstallPrintActions(TForm1 &form)
{
    auto *details = new QAction(QStringLiteral("Реквизиты для печати…"), &form);
    details->setObjectName(QStringLiteral("printDetails"));
    QObject::connect(details, &QAction::triggered, &form, [&form] {
        PrintDetailsDialog dialog(&form);
        dialog.exec();
    });
    for (const Table table : {Table::Statement, Table::Selection}) {
        QAction *action = makeAction(form, table);
        form.addAction(action);
        if (table == Table::Statement) {
            // The statement table has a menu of its own; printing goes at its end.
            form.StatementMenu->addSeparator();
            form.StatementMenu->addAction(action);
            form.StatementMenu->addAction(details);
        } else {
            form.StringGrid2->setContextMenuPolicy(Qt::ActionsContextMenu);
            form.StringGrid2->addAction(action);
            form.StringGrid2->addAction(details);
        }
    }
}

void AddPrintActions(QMenu &menu, TForm1 &form, Table table)
{
    const QString name =
        table == Table::Statement ? QStringLiteral("printStatement") : QStringLiteral("printSelection");
    for (QAction *action : form.actions())
        if (action->objectName() == name) {
            menu.addAction(action);
            return;
        }
}

bool IsPrintPdfCommand(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], "--print-pdf") == 0;
}

namespace {
int fail(const QString &message, int status = 1)
{
    std::fprintf(stderr, "payroll: %s\n", message.toLocal8Bit().constData());
    return status;
}

const char *const Usage = "usage: payroll --print-pdf [--organisation TEXT] [--department TEXT] [--period TEXT] "
                          "[--prepared-by NAME] [--chief-accountant NAME] OUT.pdf [--selection BASE THRESHOLD] "
                          "FILE.dat";

// The detail an option names, or null for no detail option.
QString *detailOption(PrintDetails &details, const QString &option)
{
    if (option == QStringLiteral("--organisation"))
        return &details.organisation;
    if (option == QStringLiteral("--department"))
        return &details.department;
    if (option == QStringLiteral("--period"))
        return &details.period;
    if (option == QStringLiteral("--prepared-by"))
        return &details.preparedBy;
    if (option == QStringLiteral("--chief-accountant"))
        return &details.chiefAccountant;
    return nullptr;
}
} // namespace

int RunPrintPdf(int argc, char **argv)
{
    // No window is shown: it needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(2);
    // Each detail given overrides the stored one for this run; options go anywhere before FILE.
    PrintDetails details = StoredPrintDetails();
    QStringList files;
    std::optional<std::pair<QString, QString>> selection;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        if (QString *value = detailOption(details, arg.left(equals))) {
            if (equals >= 0) {
                *value = arg.mid(equals + 1);
            } else {
                if (i + 1 >= args.size())
                    return fail(QString::fromLatin1(Usage), 2);
                *value = args[++i];
            }
        } else if (arg == QStringLiteral("--selection") && !selection) {
            if (i + 2 >= args.size())
                return fail(QString::fromLatin1(Usage), 2);
            selection = std::pair(args[i + 1], args[i + 2]);
            i += 2;
        } else if (arg.startsWith(QStringLiteral("--"))) {
            return fail(arg + QStringLiteral(": no such option; ") + QString::fromLatin1(Usage), 2);
        } else {
            files << arg;
        }
        // FILE ends the arguments.
        if (files.size() == 2 && i + 1 < args.size())
            return fail(QString::fromLatin1(Usage), 2);
    }
    if (files.size() != 2 || files.front().isEmpty())
        return fail(QString::fromLatin1(Usage), 2);
    const QString output = files.front();
    const QString input = files.back();
    // Arguments the wrong way round must not cost a statement: only a PDF is replaced.
    if (QFile existing(output); QFileInfo(output).isFile() && existing.open(QIODevice::ReadOnly) &&
                                existing.read(5) != QByteArrayLiteral("%PDF-"))
        return fail(output + QStringLiteral(": not a PDF, so it is not replaced"));

    // Open as the window runs it; whatever it would show in a box goes to stderr instead.
    QStringList messages;
    MessageBoxes::SetNoticeSink([&](const QString &text) { messages << text; });
    MessageBoxes::SetErrorReportSink([&](const QString &text) { messages << text; });
    TForm1 form;
    if (selection) {
        form.Edit1->setText(selection->first);
        form.Edit2->setText(selection->second);
        // Named as the window's labels name them, before anything is read.
        const std::pair<TEdit *, QString> fields[] = {{form.Edit1, QStringLiteral("Размер базовой величины")},
                                                      {form.Edit2, QStringLiteral("Выборка записей с начислением")}};
        for (const auto &[field, name] : fields)
            try {
                TextToDouble(field->Text());
            } catch (...) {
                MessageBoxes::SetNoticeSink({});
                MessageBoxes::SetErrorReportSink({});
                return fail(QStringLiteral("«%1»: «%2» is not a number").arg(name, field->text()));
            }
    }
    form.OpenDroppedFile(input);
    MessageBoxes::SetNoticeSink({});
    MessageBoxes::SetErrorReportSink({});
    if (!messages.isEmpty())
        return fail(input + QStringLiteral(": ") + messages.join(QStringLiteral(" ")));

    QString error;
    const PrintJob job = JobFor(form, selection ? Table::Selection : Table::Statement, details);
    if (WritePdf(output, job, DefaultPageLayout(), {}, error) != PrintOutcome::Printed)
        return fail(output + QStringLiteral(": ") + error);
    return 0;
}

} // namespace StatementPrint

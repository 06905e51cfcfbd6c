#include "window/StatementPrint.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPaintEngine>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "statement/Exceptions.h"
#include "commands/Cp1251.h"
#include "window/MessageBoxes.h"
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

// A progress dialog with Cancel once the printout has run past half a second.
class PrintProgressDialog
{
public:
    explicit PrintProgressDialog(QWidget *parent)
        : m_dialog(QStringLiteral("Подготовка страниц..."), QStringLiteral("Отмена"), 0, 1000, parent)
    {
        m_dialog.setWindowTitle(MessageBoxes::ApplicationTitle(QCoreApplication::applicationFilePath()));
        m_dialog.setWindowModality(Qt::ApplicationModal);
        m_dialog.setMinimumDuration(500);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
        m_clock.start();
    }
    bool Step(long long done, long long total)
    {
        if (stepHook && !stepHook(done, total))
            return false;
        // setValue runs the event loop: often enough to answer Cancel, no more.
        if (m_lastUpdate >= 0 && m_clock.elapsed() - m_lastUpdate < 50)
            return true;
        m_lastUpdate = m_clock.elapsed();
        m_dialog.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
        return !m_dialog.wasCanceled();
    }

private:
    QProgressDialog m_dialog;
    QElapsedTimer m_clock;
    qint64 m_lastUpdate = -1;
};

// Onto the printer the preview or the print dialog set up; a PDF "print to
// file" is written as --print-pdf writes it, so Cancel leaves no half file.
void paintOn(TForm1 &form, QPrinter &printer, const PrintJob &job)
{
    QWidget *parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &form;
    PrintProgressDialog progress(parent);
    const PrintProgress step = [&](long long done, long long total) { return progress.Step(done, total); };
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

PrintJob JobFor(const TForm1 &form, Table table, const QDate &date)
{
    const TStringGrid &grid = table == Table::Statement ? *form.StringGrid1 : *form.StringGrid2;
    PrintJob job;
    job.grid = &grid.Model();
    job.font = paperFont(grid.font());
    job.relativeWidths = widthsOf(grid);
    job.titleLines << QStringLiteral("Ведомость начисления заработной платы: %1, %2")
                          .arg(statementName(form), date.toString(QStringLiteral("dd.MM.yyyy")));
    if (table == Table::Selection)
        job.titleLines << QStringLiteral("Выборка записей с начислением >= %1 руб.")
                              .arg(form.SelectionThreshold.isEmpty() ? QStringLiteral("...") : form.SelectionThreshold);
    return job;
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
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(DefaultPageLayout());
    const PrintJob job = JobFor(form, table);
    const auto paint = [&](QPrinter *target) { paintOn(form, *target, job); };
    if (previewRunner) {
        previewRunner(printer, paint);
        return;
    }
    QPrintPreviewDialog dialog(&printer, &form);
    dialog.setWindowTitle(table == Table::Statement ? QStringLiteral("Печать ведомости")
                                                    : QStringLiteral("Печать выборки"));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, paint);
    dialog.exec();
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
    for (const Table table : {Table::Statement, Table::Selection}) {
        QAction *action = makeAction(form, table);
        form.addAction(action);
        if (table == Table::Statement) {
            // The statement table has a menu of its own; printing goes at its end.
            form.StatementMenu->addSeparator();
            form.StatementMenu->addAction(action);
        } else {
            form.StringGrid2->setContextMenuPolicy(Qt::ActionsContextMenu);
            form.StringGrid2->addAction(action);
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

const char *const Usage = "usage: payroll --print-pdf OUT.pdf [--selection BASE THRESHOLD] FILE.dat";
} // namespace

int RunPrintPdf(int argc, char **argv)
{
    // No window is shown: it needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(2);
    if (args.isEmpty())
        return fail(QString::fromLatin1(Usage), 2);
    const QString output = args.takeFirst();
    std::optional<std::pair<QString, QString>> selection;
    if (!args.isEmpty() && args.front() == QStringLiteral("--selection")) {
        if (args.size() < 3)
            return fail(QString::fromLatin1(Usage), 2);
        selection = std::pair(args[1], args[2]);
        args = args.mid(3);
    }
    if (args.size() != 1 || output.isEmpty())
        return fail(QString::fromLatin1(Usage), 2);
    const QString input = args.front();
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
    }
    form.OpenDroppedFile(input);
    MessageBoxes::SetNoticeSink({});
    MessageBoxes::SetErrorReportSink({});
    if (!messages.isEmpty())
        return fail(input + QStringLiteral(": ") + messages.join(QStringLiteral(" ")));

    QString error;
    const PrintJob job = JobFor(form, selection ? Table::Selection : Table::Statement);
    if (WritePdf(output, job, DefaultPageLayout(), {}, error) != PrintOutcome::Printed)
        return fail(output + QStringLiteral(": ") + error);
    return 0;
}

} // namespace StatementPrint

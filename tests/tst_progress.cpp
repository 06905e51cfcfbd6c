#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "support/FormFixture.h"
#include "statement/SystemDecimalSeparator.h"
#include "statement/TextConversions.h"
#include "window/CommandProgress.h"
#include "window/GridItemModel.h"
#include "window/TableHistory.h"

namespace {
constexpr int Records = 20000;

// Grades 1 to 12 and coefficients of one decimal, so that processing's pay is known exactly.
std::vector<TPayRecord> statementRecords()
{
    std::vector<TPayRecord> records;
    for (int i = 1; i <= Records; ++i)
        records.push_back(
            payRecord(i, QStringLiteral("Иванов %1").arg(i % 97), 1 + i % 12, (5 + i % 12) / 10.0, double(i)));
    return records;
}

double accruedOf(const TPayRecord &record)
{
    return StoreReal(static_cast<long double>(record.Grade) * 72000.0 * record.RateCoef);
}

// Every cell of both tables, and their row counts.
QStringList tables(TForm1 &form)
{
    QStringList texts;
    for (TStringGrid *grid : {form.StringGrid1, form.StringGrid2}) {
        texts << QString::number(grid->RowCount());
        for (int row = 0; row < grid->RowCount(); ++row)
            for (int col = 0; col < GridModel::ColCount; ++col)
                texts << cell(*grid, col, row);
    }
    return texts << QString::fromStdString(form.Label4->Caption()) << QString::fromStdString(form.Label7->Caption());
}

// The window shown, with the statement in long.dat beside it, opened where `open`.
bool showWithStatement(FormFixture &f, bool open)
{
    f.form().show();
    if (!QTest::qWaitForWindowExposed(&f.form()))
        return false;
    writeRecords(f.path(QStringLiteral("long.dat")), statementRecords());
    if (open) {
        f.chooseFile(QStringLiteral("long.dat"));
        f.form().Button4->click();
    }
    return true;
}

// Every command from here on shows its progress at once and at each step.
void progressAtEveryStep()
{
    CommandProgress::SetThreshold(0);
    CommandProgress::SetUpdateInterval(0);
}

// A press of a button as the window system brings it, which a modal dialog holds off.
void clickThroughWindow(TForm1 &form, QPushButton *button)
{
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, button->mapTo(&form, button->rect().center()));
}
} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void longOpenShowsProgressAndKeepsTableAndViewInStep();
    void longSaveShowsProgressAndWritesTheSameFile();
    void shortCommandShowsNothing();
    void saveKeepsPaintingWhileTheDiskSyncs();
    void inPlaceBackupIsCopiedOffTheWindowsThread();
    void windowGoesOnBeforeTheDialogIsDue();
    void deleteRowAndItsUndoShowProgress_data();
    void deleteRowAndItsUndoShowProgress();
    void localeChangeInsideACommandAppliesAfterIt();
};

void TestProgress::cleanup()
{
    PayRecordFile::SetSyncFunction(nullptr);
    CommandProgress::SetThreshold(500);
    CommandProgress::SetUpdateInterval(50);
    CommandProgress::SetStepHook({});
}

void TestProgress::longOpenShowsProgressAndKeepsTableAndViewInStep()
{
    const std::vector<TPayRecord> records = statementRecords();
    std::vector<int> selectedUpTo(records.size() + 1, 0); // rows selected among the first r
    std::vector<int> selectedRows;
    for (std::size_t r = 1; r <= records.size(); ++r) {
        const bool selected = accruedOf(records[r - 1]) >= 1000000.0;
        selectedUpTo[r] = selectedUpTo[r - 1] + (selected ? 1 : 0);
        if (selected)
            selectedRows.push_back(int(r));
    }

    // The same Open without the dialog, for the result to compare with.
    QStringList unprogressed;
    {
        FormFixture f;
        writeRecords(f.path(QStringLiteral("long.dat")), records);
        f.chooseFile(QStringLiteral("long.dat"));
        f.form().Button4->click();
        unprogressed = tables(f.form());
    }

    FormFixture f;
    TForm1 &form = f.form();
    QVERIFY(showWithStatement(f, false));
    progressAtEveryStep();
    int openSteps = 0;
    int processingSteps = 0;
    CommandProgress::SetStepHook([&](long long done) {
        QVERIFY(QApplication::activeModalWidget() != nullptr);
        QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
        const int r = int(done);
        GridItemModel *statementView = form.StringGrid1->ItemModel();
        if (r == 0 && openSteps == 0 && processingSteps == 0)
            return;                          // the look for an interrupted write, before the file is read
        if (form.Label4->Caption() == "1") { // still reading: the clear's caption
            ++openSteps;
            QCOMPARE(form.RecordCount, r);
            // The rows read so far are written; the table shows them once the Open ends.
            const TPayRecord &last = records[std::size_t(r - 1)];
            QCOMPARE(cell(f.statement(), 0, r), QString::number(last.Number));
            QCOMPARE(cell(f.statement(), 1, r), QStringLiteral("Иванов %1").arg(r % 97));
            QCOMPARE(cell(f.statement(), 3, r), QString::fromStdString(RealToFixedText(last.RateCoef, 1)));
            QCOMPARE(cell(f.statement(), 4, r), QString::number(last.Number));
            QVERIFY(cell(f.statement(), 0, r + 1).isEmpty());
            QCOMPARE(f.statement().RowCount(), 2);
            QCOMPARE(statementView->rowCount(), 1);
            QCOMPARE(statementView->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
            QCOMPARE(statementView->IndexOf(1, 1).data().toString(), QStringLiteral("Иванов 1"));
        } else {
            ++processingSteps;
            QCOMPARE(form.Label4->Caption(), IntToText(Records));
            QCOMPARE(statementView->rowCount(), Records);
            QCOMPARE(statementView->IndexOf(4, r).data().toString(),
                     QString::fromStdString(RealToFixedText(accruedOf(records[std::size_t(r - 1)]), 0)));
            if (r < Records)
                QCOMPARE(statementView->IndexOf(4, r + 1).data().toString(), QString::number(r + 1)); // not yet
            // The selected rows so far are written; the selection shows them at the end.
            const int selected = selectedUpTo[std::size_t(r)];
            if (selected > 0)
                QVERIFY(f.selection().Model().Row(selected) ==
                        f.statement().Model().Row(selectedRows[std::size_t(selected - 1)]));
            QVERIFY(f.selection().Cells(0, selected + 1).empty());
            QCOMPARE(f.selection().RowCount(), 2);
            QCOMPARE(form.StringGrid2->ItemModel()->rowCount(), 1);
        }
        // Held off by the dialog: a clear now would empty the table under the command.
        clickThroughWindow(form, form.Button3);
    });
    f.chooseFile(QStringLiteral("long.dat"));
    form.Button4->click();

    QVERIFY2(openSteps >= 50, qPrintable(QString::number(openSteps)));
    QVERIFY2(processingSteps >= 50, qPrintable(QString::number(processingSteps)));
    QCOMPARE(tables(form), unprogressed);
    QVERIFY(f.errorReports.isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!QApplication::overrideCursor());

    // The same click reaches the form once the command is over.
    CommandProgress::SetStepHook({});
    clickThroughWindow(form, form.Button3);
    QCOMPARE(form.RecordCount, 1);
    QCOMPARE(f.statement().RowCount(), 2);
}

void TestProgress::longSaveShowsProgressAndWritesTheSameFile()
{
    FormFixture f;
    TForm1 &form = f.form();
    QVERIFY(showWithStatement(f, true));
    f.chooseFile(QStringLiteral("plain.dat"));
    form.Button5->click();

    progressAtEveryStep();
    int steps = 0;
    CommandProgress::SetStepHook([&](long long) {
        ++steps;
        QVERIFY(QApplication::activeModalWidget() != nullptr);
        clickThroughWindow(form, form.Button3);
    });
    f.chooseFile(QStringLiteral("progressed.dat"));
    form.Button5->click();
    // The rows are written on a thread of their own: the dialog shows for as long as that takes.
    QVERIFY2(steps >= 1, qPrintable(QString::number(steps)));
    QCOMPARE(fileBytes(f.path(QStringLiteral("progressed.dat"))), fileBytes(f.path(QStringLiteral("plain.dat"))));
    QCOMPARE(fileBytes(f.path(QStringLiteral("plain.dat"))).size(), qsizetype(Records * sizeof(TPayRecord)));
    QCOMPARE(f.notices.size(), 2); // the closing notice of each Save, nothing refused
    QCOMPARE(form.RecordCount, Records);
    QVERIFY(!QApplication::overrideCursor());
}

namespace {
std::atomic<std::thread::id> backupThread{};
int recordingOpen(const char *name, int flags, mode_t mode)
{
    if (std::strstr(name, ".payroll-backup-"))
        backupThread = std::this_thread::get_id();
    return ::open(name, flags, mode);
}
} // namespace

// A Save into a hard-linked file copies its old bytes aside first: on the
// Save's own thread, like the rest of it, never on the window's.
void TestProgress::inPlaceBackupIsCopiedOffTheWindowsThread()
{
    FormFixture f;
    QVERIFY(showWithStatement(f, true));
    const QString name = f.path(QStringLiteral("long.dat"));
    const QByteArray old = fileBytes(name);
    QVERIFY(::link(QFile::encodeName(name).constData(), QFile::encodeName(f.path(QStringLiteral("link.dat")))) == 0);
    setCell(f.statement(), 1, 1, QStringLiteral("Петров"));
    backupThread = std::thread::id();
    PayRecordFile::SetOpenFunction(recordingOpen);
    auto restore = qScopeGuard([] { PayRecordFile::SetOpenFunction(nullptr); });
    f.chooseFile(name);
    f.form().Button5->click();
    QVERIFY(f.errorReports.isEmpty());
    QVERIFY(backupThread.load() != std::thread::id());
    QVERIFY(backupThread.load() != std::this_thread::get_id());
    QCOMPARE(fileBytes(f.path(QStringLiteral("link.dat"))), fileBytes(name));
    QVERIFY(fileBytes(name) != old);
    QCOMPARE(fileBytes(name).size(), old.size());
}

void TestProgress::shortCommandShowsNothing()
{
    FormFixture f;
    QVERIFY(showWithStatement(f, false));
    int steps = 0;
    CommandProgress::SetStepHook([&](long long) { ++steps; });
    CommandProgress::SetThreshold(60000);
    f.chooseFile(QStringLiteral("long.dat"));
    f.form().Button4->click();
    QCOMPARE(f.form().RecordCount, Records);
    QCOMPARE(steps, 0);
    QVERIFY(!QApplication::overrideCursor());
}

namespace {
std::atomic<int> stepsWhileSyncing{0};
std::atomic<bool> syncing{false};

// A disk that takes until the window has drawn three times.
int slowSync(int fd)
{
    syncing = true;
    for (int waited = 0; stepsWhileSyncing < 3 && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    syncing = false;
    return ::fsync(fd);
}
} // namespace

// The sync and the rename at the end of a Save run while the progress dialog
// goes on being drawn: a slow disk does not freeze the window.
void TestProgress::saveKeepsPaintingWhileTheDiskSyncs()
{
    FormFixture f;
    TForm1 &form = f.form();
    QVERIFY(showWithStatement(f, true));

    progressAtEveryStep();
    stepsWhileSyncing = 0;
    CommandProgress::SetStepHook([&](long long) {
        if (syncing) {
            ++stepsWhileSyncing;
            QVERIFY(QApplication::activeModalWidget() != nullptr);
        }
    });
    PayRecordFile::SetSyncFunction(slowSync);
    f.chooseFile(QStringLiteral("saved.dat"));
    form.Button5->click();
    QVERIFY2(stepsWhileSyncing >= 3, qPrintable(QString::number(stepsWhileSyncing)));
    QCOMPARE(fileBytes(f.path(QStringLiteral("saved.dat"))).size(), qsizetype(Records * sizeof(TPayRecord)));
    QCOMPARE(f.notices, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
    QVERIFY(!QApplication::activeModalWidget());
}

// Before the dialog is due the event loop still runs: timers fire and the
// window paints while the disk holds Save up, and no dialog shows. A close
// asked for meanwhile waits for the command's end; a drop or a paste is no
// second command.
void TestProgress::windowGoesOnBeforeTheDialogIsDue()
{
    FormFixture f;
    TForm1 &form = f.form();
    QVERIFY(showWithStatement(f, true));
    writeRecords(f.path(QStringLiteral("short.dat")), {payRecord(1, QStringLiteral("Иванов"), 1, 1.0, 0.0)});
    const QStringList opened = tables(form);

    CommandProgress::SetThreshold(60000);
    stepsWhileSyncing = 0;
    bool modalMeanwhile = false;
    bool closedMeanwhile = false;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (syncing) {
            if (++stepsWhileSyncing == 1) {
                form.close();
                form.OpenDroppedFile(f.path(QStringLiteral("short.dat")));
                form.PasteIntoStatement(QStringLiteral("Петров"));
            }
            modalMeanwhile = modalMeanwhile || QApplication::activeModalWidget() != nullptr;
            closedMeanwhile = closedMeanwhile || !form.isVisible();
        }
    });
    beat.start(5);
    PayRecordFile::SetSyncFunction(slowSync);
    f.chooseFile(QStringLiteral("saved.dat"));
    form.Button5->click();
    QVERIFY2(stepsWhileSyncing >= 3, qPrintable(QString::number(stepsWhileSyncing)));
    QVERIFY(!modalMeanwhile);
    QVERIFY(!closedMeanwhile);
    QCOMPARE(tables(form), opened); // neither the drop nor the paste was a second command
    QCOMPARE(fileBytes(f.path(QStringLiteral("saved.dat"))).size(), qsizetype(Records * sizeof(TPayRecord)));
    QTRY_VERIFY(!form.isVisible());
}

void TestProgress::deleteRowAndItsUndoShowProgress_data()
{
    QTest::addColumn<QString>("measured");
    QTest::newRow("Delete row") << QStringLiteral("delete");
    QTest::newRow("its undo") << QStringLiteral("undo");
    QTest::newRow("its redo") << QStringLiteral("redo");
}

// Delete row moves every row below up, and its undo and redo move them back
// and again: each shows the dialog once it runs long, and ends as without it.
void TestProgress::deleteRowAndItsUndoShowProgress()
{
    QFETCH(QString, measured);
    FormFixture f;
    TForm1 &form = f.form();
    QVERIFY(showWithStatement(f, true));
    const QStringList opened = tables(form);
    const auto deleteRow = [&] {
        f.statement().Model().SetCursor(1, 3);
        form.Button2->click();
    };
    // What each leaves, without the dialog.
    deleteRow();
    const QStringList deleted = tables(form);
    QCOMPARE(form.RecordCount, Records - 1);
    form.Run(&TForm1::UndoClick);
    if (measured == QLatin1String("undo") || measured == QLatin1String("redo")) {
        form.Run(&TForm1::RedoClick);
        if (measured == QLatin1String("redo"))
            form.Run(&TForm1::UndoClick);
    }

    CommandProgress::SetThreshold(0);
    CommandProgress::SetUpdateInterval(0);
    int shown = 0;
    CommandProgress::SetStepHook([&](long long) {
        if (QApplication::activeModalWidget())
            ++shown;
    });
    if (measured == QLatin1String("delete"))
        deleteRow();
    else if (measured == QLatin1String("undo"))
        form.Run(&TForm1::UndoClick);
    else
        form.Run(&TForm1::RedoClick);
    QCOMPARE(tables(form), measured == QLatin1String("undo") ? opened : deleted);
    QVERIFY(shown > 0);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!QApplication::overrideCursor());
}

// A change of the regional settings that arrives while a command runs the event
// loop takes effect once the command ends: Open and its processing read and
// write every number with the separator they started with.
void TestProgress::localeChangeInsideACommandAppliesAfterIt()
{
    const char system = SystemDecimalSeparator();
    const char other = system == ',' ? '.' : ',';
    FormFixture f;
    TForm1 &form = f.form();
    QVERIFY(showWithStatement(f, false));
    SetDecimalSeparator(other);
    progressAtEveryStep();
    int changes = 0;
    CommandProgress::SetStepHook([&](long long) {
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(&form, &change);
        ++changes;
        QCOMPARE(DecimalSeparator(), other);
    });
    f.chooseFile(QStringLiteral("long.dat"));
    form.Button4->click();
    QVERIFY(changes > 0);
    QCOMPARE(DecimalSeparator(), system);
    QVERIFY2(f.notices.isEmpty(), qPrintable(f.notices.join(QLatin1Char('\n'))));
    QCOMPARE(form.RecordCount, Records);
    for (int r = 1; r <= Records; r += 997)
        QVERIFY(cell(f.statement(), 3, r).contains(QLatin1Char(other)));
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"

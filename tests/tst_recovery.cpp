// The recovery copy of unsaved work, and what payroll is given to open at start.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <QKeyEvent>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/Cp1251.h"
#include "statement/RecoveryCopy.h"
#include "support/FormFixture.h"
#include "window/GridItemModel.h"
#include "window/MessageBoxes.h"
#include "window/RecoveryDialog.h"
#include "window/RecoveryKeeper.h"
#include "window/SessionEnd.h"
#include "window/StartArguments.h"
#include "window/TableHistory.h"

namespace {
// Joins a row's cells with '|' and keeps row 0, the header, so one QCOMPARE covers a whole table,
// its row count included. An empty row of the five columns reads as "||||".
QStringList rowTexts(const TStringGrid &grid)
{
    QStringList rows;
    for (int r = 0; r < grid.RowCount(); ++r) {
        QStringList cells;
        for (int col = 0; col < GridModel::ColCount; ++col)
            cells << cell(grid, col, r);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// The mask drops the file type bits but keeps setuid, setgid and sticky, so comparing with 0700 or
// 0600 also requires that none of those three is set.
mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// A copy as read back from the disk: what a recovery would show.
struct ReadCopy
{
    GridModel statement, selection;
    // Holds the addresses of the two models above, which therefore have to be declared first. A
    // copied ReadCopy would still point at the models of the one it was copied from.
    RecoveryTables tables{{&statement, &selection}};
    // Reading happens in the constructor, so a copy that ReadRecoveryCopy refuses throws from the
    // declaration, and no half-read object is left to look at.
    explicit ReadCopy(const std::string &path) { ReadRecoveryCopy(path, tables); }
    // Gives the same form as rowTexts() does for a grid, so what the disk holds can be compared
    // directly with what the window shows. The model keeps its cells as Cp1251 bytes, hence the
    // conversion.
    QStringList rows() const
    {
        QStringList texts;
        for (int r = 0; r < statement.RowCount(); ++r) {
            QStringList cells;
            for (int col = 0; col < GridModel::ColCount; ++col)
                cells << Cp1251::ToUnicode(statement.Cells(col, r));
            texts << cells.join(QLatin1Char('|'));
        }
        return texts;
    }
};

// A cell typed as the cell editor types it: one undo step.
void typeCell(TForm1 &form, int col, int row, const QString &text)
{
    // Lives until the function returns, so the setData() below falls inside this change and the
    // edit makes one undo step. The cell is given as a range whose first and last column, and
    // first and last row, are the same.
    TableChange change(form, QStringLiteral("Ввод"));
    change.Cells(form.StringGrid1, col, col, row, row);
    GridItemModel *items = form.StringGrid1->ItemModel();
    items->setData(items->IndexOf(col, row), text);
}

// Puts umask in place for a scope.
class Umask
{
public:
    // umask() returns the mask it replaces, which is kept for the destructor. The mask belongs to
    // the whole process, so it has to come back even when a failed QCOMPARE leaves the test early.
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }
    // A copy would restore the old mask a second time, at a moment of its own.
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t m_old;
};
} // namespace

// Drives real TForm1 windows in a folder of the fixture's own and looks at what they leave on the
// disk. QTest calls init() before each test function, or each data row of one, and cleanup() after
// it. The recovery interval, the rows per turn, the dialog's answerer and the sync function are
// static or global settings, so a test that wants another interval sets it first and then makes a
// new window, mostly through restart(). restart() stands for ending the program and starting it
// again over the same folders.
class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A minute is longer than these tests run, so a copy appears only through a close unless
        // the test asks for a shorter interval. It is set before the fixture makes its window.
        TForm1::SetRecoveryIdleInterval(60 * 1000);
        // Tests that need a snapshot spread over many turns of the event loop set 1 or 3. The
        // setting is static, so without this line it would carry over into the next test.
        TForm1::SetRecoveryRowsPerTurn(0);
        m_fixture = std::make_unique<FormFixture>();
    }
    void cleanup()
    {
        // The window goes first, while the test's own hooks are still in place; they are taken
        // away only when no form of the fixture can call them.
        m_fixture.reset();
        // The tests' answerers capture local variables by reference, and those are gone once the
        // test function has returned, so the lambda must not stay installed.
        RecoveryDialog::SetAnswerer({});
        // A null pointer brings back the ordinary sync, which writerClosesOnlyItsOwnDescriptors()
        // also relies on half way through.
        SetRecoverySync(nullptr);
    }

    void closeKeepsCopyAndRecoverBringsItBack_data();
    void closeKeepsCopyAndRecoverBringsItBack();
    void idleWriteKeepsCopyBeforeAnyClose();
    void idleWriteGivesTheBytesOfTheCloseCopy();
    void saveUnderIdleWriteLeavesNoCopy();
    void saveRemovesCopy();
    void backToWhatWasOpenedRemovesCopy();
    void startAndExitWithoutChangesLeavesOlderCopies();
    void recoverWithNoCopyStartsAsDesigned();
    void fileNamedAtStartOpensAsOpenDoes();

    void fieldsNameAndThresholdComeBack();
    void copyOfTheFirstFormatRecoversWithDefaults();
    void changesGoAfterTheSnapshotAsRecords();
    void recordCutShortIsLeftOut();
    void largeChangeTakesANewSnapshot();
    void changeUnderSnapshotReachesTheCopy();

    void dialogOffersCopiesAtStart_data();
    void dialogOffersCopiesAtStart();
    void damagedCopyIsListedAndNeverOpened();
    void copiesOfARunningWindowAreNotOffered();
    void noDialogWithAFileOrRecover();
    void dialogListsAndEscIsLater();

    void copyGoesToTheNextFolder();
    void foreignFolderIsRefused();
    void closeRefusedOnceWhenNoFolderTakesTheCopy();
    void failureWhileWorkingIsToldOnce_data();
    void failureWhileWorkingIsToldOnce();

    void leftoversOfEndedWritersGo();
    void linkAtACopysNameIsNotFollowed();
    void copyIsInPlaceOnlyOnceSynced();
    void failedSyncLeavesTheOldCopy();
    void writerClosesOnlyItsOwnDescriptors();
    void writerCallsNeverWaitOnTheDisk();
    void readingALargeCopyKeepsToItsSlice();

    void killedProgramLosesAtMostTwoSeconds();

private:
    FormFixture &f() { return *m_fixture; }
    TForm1 &form() { return m_fixture->form(); }
    QString stateFolder() const { return m_fixture->path(QStringLiteral("state/payroll")); }
    // Names of the finished copies in the first-choice folder. QDir gives an empty list for a
    // folder that does not exist, so this also works before anything has been written, and it
    // sorts by name, so two results can be compared.
    QStringList copies() const
    {
        return QDir(stateFolder()).entryList({QStringLiteral("*.recovery")}, QDir::Files | QDir::Hidden);
    }
    // The temporary files a copy is written to before it gets its final name. They begin with a
    // dot, so without QDir::Hidden the list would always be empty and the checks on it would prove
    // nothing.
    QStringList unfinishedCopies() const
    {
        return QDir(stateFolder()).entryList({QStringLiteral(".payroll-recovery-*")}, QDir::Files | QDir::Hidden);
    }
    // Each folder a copy may go in has its place taken by a file.
    void blockEveryFolder()
    {
        // Opening for writing creates plain files. With "state" and "home" being files, no folder
        // can be made below them; in the runtime folder, which stays, the file takes the name
        // "payroll" itself.
        for (const QString &path : {f().path(QStringLiteral("state")), f().path(QStringLiteral("home")),
                                    f().runtimeFolder() + QStringLiteral("/payroll")}) {
            QFile blocker(path);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
    }
    // Waits until every change is in the copy on the disk.
    bool upToDate()
    {
        // qWait() runs the event loop, which the idle timer and the snapshot's turns need to get
        // anywhere. After ten seconds the result is false, so the caller's QVERIFY fails where the
        // test would otherwise hang.
        QElapsedTimer waited;
        waited.start();
        while (!form().Recovery().UpToDate() && waited.elapsed() < 10000)
            QTest::qWait(10);
        return form().Recovery().UpToDate();
    }
    // A copy another window left: written by a form of its own, then closed.
    QString leaveCopy(const QStringList &names)
    {
        // The first name goes into the row the form starts with, each further name into a row
        // added by Button1, and the last click adds an empty one. One name therefore leaves 2 rows
        // below the header and two names leave 3, the counts dialogOffersCopiesAtStart() expects.
        auto other = std::make_unique<TForm1>();
        fillStatement(*other, {});
        for (int i = 0; i < names.size(); ++i) {
            if (i > 0)
                other->Button1->click();
            setCell(*other->StringGrid1, 1, i + 1, names[i]);
        }
        other->Button1->click();
        other->close();
        // Asked for after close(), which writes the copy, and before the form is destroyed.
        const QString path = QString::fromStdString(other->RecoveryCopyPath());
        // A copy is held by its window for as long as the window exists and is not offered to
        // others, so the form has to be gone before the caller starts looking for the copy.
        other.reset();
        return path;
    }
    // A statement of `rows` records, opened, and changed: an idle write is due.
    void changedStatement(int rows)
    {
        std::vector<TPayRecord> records;
        // Row i holds the name "Иванов-Петров i", which recordCutShortIsLeftOut() later expects to
        // find again. i % 12 + 1 runs from 1 to 12.
        for (int i = 1; i <= rows; ++i)
            records.push_back(payRecord(i, QStringLiteral("Иванов-Петров %1").arg(i), i % 12 + 1, 1.5, 0));
        writeRecords(f().path(QStringLiteral("rows.dat")), records);
        f().chooseFile(QStringLiteral("rows.dat"));
        form().Button4->click();
        form().Button1->click();
        // Past a one-byte length, in a row of its own.
        setCell(f().statement(), 1, rows + 1, QString(300, QChar(0x0416)));
    }
    // Runs the event loop until the idle write has started, a turn at a time:
    // it has read a row or two at most.
    bool idleWriteStarted()
    {
        QElapsedTimer waited;
        waited.start();
        // processEvents() hands control back after the events at hand, so the state is looked at
        // between turns. A qWait() here could run many turns at once, and the snapshot might be
        // finished before the test gets to act in the middle of it.
        while (!form().WritingRecoveryCopy() && waited.elapsed() < 5000)
            QCoreApplication::processEvents();
        return form().WritingRecoveryCopy();
    }
    // The reference for a snapshot written in turns: the form's present state written in one go by
    // WriteRecoveryCopy(). The file lies outside the state folder, so copies() does not count it.
    // The values must follow the order of RecoveryTables' members.
    QByteArray closeCopyBytes()
    {
        const std::string path = f().path(QStringLiteral("close.recovery")).toStdString();
        WriteRecoveryCopy(path, {{&f().statement().Model(), &f().selection().Model()},
                                 form().RecordCount,
                                 form().Label4->Caption(),
                                 form().Label7->Caption(),
                                 form().Edit1->Text(),
                                 form().Edit2->Text(),
                                 QFile::encodeName(form().StatementName).toStdString(),
                                 ansi(form().SelectionThreshold)});
        return fileBytes(QString::fromStdString(path));
    }
    // Exists from init() to cleanup(); f() and form() may be used only between the two. restart()
    // puts a new window behind form(), so the tests ask for the form and its grids afresh after
    // it.
    std::unique_ptr<FormFixture> m_fixture;
};

// The masks tell a mode the program asks for from one the mask happens to produce. A folder made
// with 0777 and a file made with 0666 would end as 0755 and 0644 under 022, and unchanged under 0;
// only 077 would hide the mistake.
void TestRecovery::closeKeepsCopyAndRecoverBringsItBack_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 0, copies private still") << 0;
    QTest::newRow("umask 077") << 077;
}

void TestRecovery::closeKeepsCopyAndRecoverBringsItBack()
{
    QFETCH(int, umask);
    const Umask mask(static_cast<mode_t>(umask));
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")},
                           {QStringLiteral("Петров"), QStringLiteral("не число"), QStringLiteral("1")}});
    form().Run(&TForm1::Button6Click); // a notice for row 2, and part of the pay
    form().Button1->click();
    // Both tables are noted before the close, with a cell that is no number, a partly filled pay
    // column and an empty last row, so the copy has to carry text as typed and not just valid
    // records.
    const QStringList statement = rowTexts(f().statement());
    const QStringList selection = rowTexts(f().selection());
    const QString label7 = form().Label7->text();
    form().close();
    QCOMPARE(copies().size(), 1);
    QCOMPARE(modeOf(stateFolder()), mode_t{0700});
    QCOMPARE(modeOf(stateFolder() + QLatin1Char('/') + copies().front()), mode_t{0600});

    f().restart();
    // The new window shows its header and one row: nothing is recovered until it is asked for.
    QCOMPARE(f().statement().RowCount(), 2);
    QVERIFY(form().RecoverLatestCopy());
    QCOMPARE(rowTexts(f().statement()), statement);
    QCOMPARE(rowTexts(f().selection()), selection);
    // Two filled rows and the empty one added by Button1.
    QCOMPARE(form().RecordCount, 3);
    QCOMPARE(form().Label4->text(), QStringLiteral("3"));
    QCOMPARE(form().Label7->text(), label7);
    // An unsaved table: closed again, it is kept again, in place of the copy it came from.
    QVERIFY(form().History->Modified());
    form().close();
    QCOMPARE(copies().size(), 1);
    f().restart();
    QVERIFY(StartArguments::Parse({QStringLiteral("payroll"), QStringLiteral("--recover")}).recover);
    // The second recovery goes through the command line and reads the copy written by the
    // recovered window, so the tables have by now survived two rounds of writing and reading.
    StartArguments::Parse({QStringLiteral("payroll"), QStringLiteral("--recover")}).Apply(form());
    QCOMPARE(rowTexts(f().statement()), statement);
}

void TestRecovery::idleWriteKeepsCopyBeforeAnyClose()
{
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    form().Button1->click();
    setCell(f().statement(), 1, 2, QStringLiteral("Сидоров"));
    // No event has been processed since the edit, so a copy here would mean that the edit itself
    // wrote it and the user had to wait for the disk.
    QCOMPARE(copies(), QStringList());
    QTRY_COMPARE(copies().size(), 1);
    // What a kill now would leave: the whole copy.
    GridModel statement, selection;
    // The count and the labels start as zero and empty, so the values checked below can only have
    // come from the file.
    RecoveryTables read{{&statement, &selection}, 0, {}, {}};
    ReadRecoveryCopy(form().RecoveryCopyPath(), read);
    // The header, the row the form starts with and the added row.
    QCOMPARE(statement.RowCount(), 3);
    QCOMPARE(statement.Cells(0, 2), std::string_view("2"));
    QCOMPARE(read.recordCount, 2);
    QCOMPARE(read.label4, std::string("2"));
}

void TestRecovery::idleWriteGivesTheBytesOfTheCloseCopy()
{
    TForm1::SetRecoveryIdleInterval(50);
    // The statement has 42 rows here: the header, 40 records and the added one. At 3 a turn it
    // takes at least 14 turns.
    TForm1::SetRecoveryRowsPerTurn(3); // many turns, and both tables cut part way
    f().restart();
    changedStatement(40);
    QVERIFY(idleWriteStarted());
    QTRY_VERIFY(!form().WritingRecoveryCopy());
    QCOMPARE(copies().size(), 1);
    QCOMPARE(unfinishedCopies(), QStringList());
    QCOMPARE(modeOf(QString::fromStdString(form().RecoveryCopyPath())), mode_t{0600});
    // Nothing was edited after the write began, so both ways of writing saw the same state and
    // must agree byte for byte. A difference means that the reading in turns lost, repeated or
    // reordered something.
    QCOMPARE(fileBytes(QString::fromStdString(form().RecoveryCopyPath())), closeCopyBytes());
    QCOMPARE(f().notices, QStringList());
}

void TestRecovery::saveUnderIdleWriteLeavesNoCopy()
{
    TForm1::SetRecoveryIdleInterval(50);
    TForm1::SetRecoveryRowsPerTurn(1);
    f().restart();
    changedStatement(200);
    // Replaces the 300 letters that changedStatement() put into this row.
    setCell(f().statement(), 1, 201, QStringLiteral("Сидоров")); // a row Save can write
    setCell(f().statement(), 2, 201, QStringLiteral("1"));
    setCell(f().statement(), 3, 201, QStringLiteral("1"));
    form().Button6->click(); // the pay, which Save needs
    // At one row a turn, over 200 rows are still to be read when Save is clicked, so Save meets a
    // snapshot in progress and has to see that it never reaches its final name.
    QVERIFY(idleWriteStarted());
    f().chooseFile(QStringLiteral("saved.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
    QTRY_VERIFY(!form().WritingRecoveryCopy());
    QCOMPARE(copies(), QStringList());
    QCOMPARE(unfinishedCopies(), QStringList());
    // Twice the idle interval, long enough for a timer left running to fire.
    QTest::qWait(100); // nothing is written again: the tables are what the file holds
    QCOMPARE(copies(), QStringList());
}

void TestRecovery::saveRemovesCopy()
{
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1")},
                           {QStringLiteral("Б"), QStringLiteral("2"), QStringLiteral("2")}});
    form().Button6->click(); // the pay, which Save needs
    // The copy has to be there first; otherwise its absence after the save would show nothing.
    QTRY_COMPARE(copies().size(), 1);
    f().chooseFile(QStringLiteral("saved.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
    // Looked at right after the click, with no wait: the copy is gone by the time Save returns.
    QCOMPARE(copies(), QStringList());
    form().close();
    QCOMPARE(copies(), QStringList());
}

void TestRecovery::backToWhatWasOpenedRemovesCopy()
{
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    writeRecords(f().path(QStringLiteral("two.dat")),
                 {payRecord(1, QStringLiteral("А"), 1, 1, 0), payRecord(2, QStringLiteral("Б"), 2, 2, 0)});
    f().chooseFile(QStringLiteral("two.dat"));
    form().Button4->click();
    QVERIFY(!form().History->Modified());
    // The change only serves to bring a copy about. Undoing it makes the table equal to the opened
    // file again, and then there is nothing left to recover.
    form().Button2->click();
    QTRY_COMPARE(copies().size(), 1);
    form().Run(&TForm1::UndoClick);
    QVERIFY(!form().History->Modified());
    QCOMPARE(copies(), QStringList());
    form().close();
    QCOMPARE(copies(), QStringList());
}

void TestRecovery::startAndExitWithoutChangesLeavesOlderCopies()
{
    form().Button1->click();
    form().close();
    QCOMPARE(copies().size(), 1);
    // The second window changes nothing. Its close must neither write a copy nor tidy away the one
    // an earlier window left, which may be the user's only trace of that work.
    const QStringList older = copies();
    f().restart();
    form().close();
    QCOMPARE(copies(), older);
}

void TestRecovery::recoverWithNoCopyStartsAsDesigned()
{
    // False is the ordinary answer when there is nothing to recover: no notice is shown, and the
    // row numbered 1 that the form starts with stays.
    QVERIFY(!form().RecoverLatestCopy());
    QCOMPARE(rowTexts(f().statement()).size(), 2);
    QCOMPARE(cell(f().statement(), 0, 1), QStringLiteral("1"));
    QCOMPARE(form().Label4->text(), QStringLiteral("1"));
    QVERIFY(!form().History->Modified());
    QCOMPARE(f().notices, QStringList());
}

void TestRecovery::fileNamedAtStartOpensAsOpenDoes()
{
    const QString name = f().path(QStringLiteral("named.dat"));
    // Numbered 4, since the form starts with a row numbered 1; the check on column 0 can then tell
    // an opened file from an untouched window.
    writeRecords(name, {payRecord(4, QStringLiteral("Иванов"), 5, 2.5, 0)});
    const StartArguments start = StartArguments::Parse({QStringLiteral("payroll"), name});
    QCOMPARE(start.fileName, name);
    QVERIFY(!start.recover);
    start.Apply(form());
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(cell(f().statement(), 0, 1), QStringLiteral("4"));
    QCOMPARE(cell(f().statement(), 4, 1), QStringLiteral("900000"));
    QCOMPARE(f().dialogTitles, QStringList()); // no dialog was asked
    QVERIFY(!form().History->Modified());
    // With no argument the program starts as designed.
    const StartArguments none = StartArguments::Parse({QStringLiteral("payroll")});
    QVERIFY(none.fileName.isEmpty() && !none.recover);
}

void TestRecovery::fieldsNameAndThresholdComeBack()
{
    writeRecords(f().path(QStringLiteral("A.dat")), {payRecord(1, QStringLiteral("Иванов"), 5, 2.5, 0)});
    f().chooseFile(QStringLiteral("A.dat"));
    form().Button4->click();
    form().Edit1->setText(QStringLiteral("50000"));
    form().Edit2->setText(QStringLiteral("100000"));
    form().Button6->click();
    QCOMPARE(form().SelectionThreshold, QStringLiteral("100000"));
    // From here on the field says 7 while the selection was made with 100000. The copy has to keep
    // the two apart, or the recovered selection would be shown with a threshold it was never made
    // with.
    form().Edit2->setText(QStringLiteral("7")); // typed after the selection was made
    form().close();
    QCOMPARE(copies().size(), 1);

    // The first part needed only the copy of a close. The second watches a record being added, so
    // the window made next has to write while it works.
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    // The start value, seen before the recovery, proves that the 50000 below comes out of the
    // copy.
    QCOMPARE(form().Edit1->text(), QStringLiteral("72000"));
    QVERIFY(form().RecoverLatestCopy());
    QCOMPARE(form().Edit1->text(), QStringLiteral("50000"));
    QCOMPARE(form().Edit2->text(), QStringLiteral("7"));
    QCOMPARE(form().StatementName, f().path(QStringLiteral("A.dat")));
    QCOMPARE(form().SelectionThreshold, QStringLiteral("100000"));

    // A field typed into once the copy is in place reaches it as a record.
    QVERIFY(upToDate());
    form().Edit1->setText(QStringLiteral("60000"));
    QVERIFY(upToDate());
    const ReadCopy copy(form().RecoveryCopyPath());
    // Reading applies the records in the file on top of the snapshot, so the later 60000 wins over
    // the 50000 of the snapshot.
    QCOMPARE(copy.tables.edit1, std::string("60000"));
    QCOMPARE(copy.tables.selectionThreshold, std::string("100000"));
}

void TestRecovery::copyOfTheFirstFormatRecoversWithDefaults()
{
    // Written by the program before copies held the fields, the name and the threshold.
    QVERIFY(QDir().mkpath(stateFolder()));
    const QString old = stateFolder() + QStringLiteral("/20261201-101500-4242.recovery");
    // PAYROLL_TEST_DATA is a string literal given by the build, joined to the file name at compile
    // time.
    QVERIFY(QFile::copy(QStringLiteral(PAYROLL_TEST_DATA "/first-format.recovery"), old));
    // QFile::copy() takes the permissions of its source along, and those depend on how the source
    // tree was laid out. The copy gets the 0600 of the program's own copies.
    QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    form().Button6->click(); // a selection of the start's own: none of it may stay
    QVERIFY(form().RecoverLatestCopy());
    QCOMPARE(rowTexts(f().statement()),
             (QStringList{QStringLiteral("||||"), QStringLiteral("1|Иванов|5|2,5|1350000"),
                          QStringLiteral("2|Петров|not a number|1|"), QStringLiteral("3||||")}));
    QCOMPARE(cell(f().selection(), 1, 1), QStringLiteral("Иванов"));
    QCOMPARE(form().RecordCount, 3);
    QCOMPARE(form().Label7->text(), QStringLiteral("1"));
    // The old file says nothing about the two fields, so they keep their start values; the name
    // and the threshold, which have no such value, stay empty.
    QCOMPARE(form().Edit1->text(), QStringLiteral("72000"));
    QCOMPARE(form().Edit2->text(), QStringLiteral("1000000"));
    QCOMPARE(form().StatementName, QString());
    QCOMPARE(form().SelectionThreshold, QString());
    // Recovered work is in no file the user saved, so it counts as changed whatever the age of the
    // format.
    QVERIFY(form().History->Modified());
}

void TestRecovery::changesGoAfterTheSnapshotAsRecords()
{
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    changedStatement(3000);
    QVERIFY(upToDate());
    const QString path = QString::fromStdString(form().RecoveryCopyPath());
    qint64 size = QFileInfo(path).size();
    // At more than 20 bytes a row the snapshot is over 60000 bytes, so a table written again
    // cannot be mistaken for growth of less than 300 bytes.
    QVERIFY(size > 3000 * 20);
    // Rows 500, 1000 and so on to 2500, far apart, each waited for by itself so that every edit
    // makes a record of its own.
    for (int i = 1; i <= 5; ++i) {
        typeCell(form(), 1, i * 500, QStringLiteral("Правка %1").arg(i));
        QVERIFY(upToDate());
        // A record of the one row and the form's state: the table is not written again.
        const qint64 grown = QFileInfo(path).size() - size;
        QVERIFY2(grown > 0 && grown < 300, qPrintable(QString::number(grown)));
        // The next round measures from here; otherwise the growth would add up and pass the limit
        // through no fault of a single record.
        size += grown;
    }
    const ReadCopy copy(form().RecoveryCopyPath());
    QCOMPARE(copy.rows(), rowTexts(f().statement()));
}

void TestRecovery::recordCutShortIsLeftOut()
{
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    changedStatement(10);
    QVERIFY(upToDate());
    typeCell(form(), 1, 3, QStringLiteral("Первая"));
    QVERIFY(upToDate());
    const QString path = QString::fromStdString(form().RecoveryCopyPath());
    // Where the second record begins, which the longest cut below needs.
    const qint64 withFirst = QFileInfo(path).size();
    typeCell(form(), 1, 4, QStringLiteral("Вторая"));
    QVERIFY(upToDate());
    const QByteArray whole = fileBytes(path);
    // Takes away the last byte, then nine bytes, then all but the first byte of the second record.
    // If that record were 100 bytes long, the last cut would be 99. A program killed during an
    // append can leave the file in any of these states.
    for (const qint64 cut : {qint64{1}, qint64{9}, whole.size() - withFirst - 1}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole.left(whole.size() - cut));
        file.close();
        // Reading must not throw: an unfinished record at the end is a normal leftover of a kill,
        // unlike a snapshot that is cut short, which makes the whole copy damaged.
        const ReadCopy copy(path.toStdString());
        QCOMPARE(Cp1251::ToUnicode(copy.statement.Cells(1, 3)), QStringLiteral("Первая"));
        // The name as it was opened, so the cut record was left out as a whole and nothing of it
        // was applied.
        QCOMPARE(Cp1251::ToUnicode(copy.statement.Cells(1, 4)), QStringLiteral("Иванов-Петров 4"));
    }
    // A record whose bytes do not check out is no record either.
    QByteArray flipped = whole;
    // One bit changes and the length stays right, so a check of lengths alone would accept the
    // record; only a check over its bytes can refuse it.
    flipped[flipped.size() - 3] = char(flipped[flipped.size() - 3] ^ 0x20);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(flipped);
    file.close();
    const ReadCopy copy(path.toStdString());
    QCOMPARE(Cp1251::ToUnicode(copy.statement.Cells(1, 4)), QStringLiteral("Иванов-Петров 4"));
}

void TestRecovery::largeChangeTakesANewSnapshot()
{
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    changedStatement(20000);
    QVERIFY(upToDate());
    const QString path = QString::fromStdString(form().RecoveryCopyPath());
    const qint64 full = QFileInfo(path).size();
    form().Button3->click(); // every row goes: a record of them would outweigh the table
    QVERIFY(upToDate());
    // Records are only ever added to the end, so a file this much smaller shows that a new
    // snapshot took the old file's place.
    QVERIFY(QFileInfo(path).size() < full / 100);
    const ReadCopy copy(form().RecoveryCopyPath());
    QCOMPARE(copy.rows(), rowTexts(f().statement()));
    // The header and the one row that stays when the statement is emptied.
    QCOMPARE(copy.statement.RowCount(), 2);
}

void TestRecovery::changeUnderSnapshotReachesTheCopy()
{
    TForm1::SetRecoveryIdleInterval(50);
    TForm1::SetRecoveryRowsPerTurn(1);
    f().restart();
    changedStatement(200);
    // One row a turn over some 200 rows leaves the snapshot near its beginning, so row 1 has been
    // passed and row 150 has not when the edits below are made.
    QVERIFY(idleWriteStarted());
    // A row read already, a row not read yet, and a row more, while the snapshot is read.
    typeCell(form(), 1, 1, QStringLiteral("Прочитанная"));
    typeCell(form(), 1, 150, QStringLiteral("Непрочитанная"));
    form().Button1->click();
    // The slow pace was needed only until the edits were in.
    TForm1::SetRecoveryRowsPerTurn(0);
    QVERIFY(upToDate());
    QCOMPARE(unfinishedCopies(), QStringList());
    const ReadCopy copy(form().RecoveryCopyPath());
    QCOMPARE(copy.rows(), rowTexts(f().statement()));
    // The header, 200 opened records, the row of changedStatement() and the row added during the
    // snapshot.
    QCOMPARE(copy.statement.RowCount(), 203);
}

void TestRecovery::dialogOffersCopiesAtStart_data()
{
    // Carried as an int, which QTest can store without the enum being declared as a metatype.
    QTest::addColumn<int>("action");
    QTest::newRow("Восстановить") << int(RecoveryDialog::Action::Recover);
    QTest::newRow("Удалить") << int(RecoveryDialog::Action::Remove);
    QTest::newRow("Позже") << int(RecoveryDialog::Action::Later);
}

void TestRecovery::dialogOffersCopiesAtStart()
{
    QFETCH(int, action);
    const QString one = leaveCopy({QStringLiteral("Иванов")});
    const QString two = leaveCopy({QStringLiteral("Петров"), QStringLiteral("Сидоров")});
    QVERIFY(QFileInfo::exists(one) && QFileInfo::exists(two));
    std::vector<RecoveryDialog::Entry> offered;
    // Answers in place of the dialog and keeps the list it was given. The copy is picked by its
    // path, so the test does not depend on the order in which two copies written moments apart are
    // listed.
    RecoveryDialog::SetAnswerer([&](const std::vector<RecoveryDialog::Entry> &entries) {
        offered = entries;
        RecoveryDialog::Choice choice{RecoveryDialog::Action(action), {}};
        for (int i = 0; i < int(entries.size()); ++i)
            if (entries[std::size_t(i)].path == two)
                choice.entries.push_back(i);
        return choice;
    });
    f().restart();
    StartArguments::Parse({QStringLiteral("payroll")}).Apply(form());
    QCOMPARE(offered.size(), std::size_t{2});
    for (const RecoveryDialog::Entry &entry : offered) {
        QVERIFY(!entry.damaged);
        QCOMPARE(entry.statementName, QString());
        // Rows are counted without the header, and leaveCopy() ends with an empty row: two names
        // and that row make 3, one name makes 2.
        QCOMPARE(entry.rows, entry.path == two ? 3 : 2);
        QVERIFY(qAbs(entry.written.secsTo(QDateTime::currentDateTime())) < 60);
    }
    switch (RecoveryDialog::Action(action)) {
    case RecoveryDialog::Action::Recover:
        // Only the copy with two names has this name in row 2, so the chosen copy was opened and
        // not simply the first or the newest.
        QCOMPARE(cell(f().statement(), 1, 2), QStringLiteral("Сидоров"));
        QVERIFY(form().History->Modified());
        form().close(); // the window's own copy takes the place of the one it came from
        QVERIFY(!QFileInfo::exists(two));
        QVERIFY(QFileInfo::exists(one));
        break;
    case RecoveryDialog::Action::Remove:
        QVERIFY(!QFileInfo::exists(two));
        QVERIFY(QFileInfo::exists(one));
        QCOMPARE(f().statement().RowCount(), 2);
        break;
    case RecoveryDialog::Action::Later:
        QVERIFY(QFileInfo::exists(two) && QFileInfo::exists(one));
        // The start row is still empty: putting the question off changes neither the window nor
        // the disk.
        QCOMPARE(cell(f().statement(), 1, 1), QString());
        QVERIFY(!form().History->Modified());
        break;
    }
    QCOMPARE(f().notices, QStringList());
}

void TestRecovery::damagedCopyIsListedAndNeverOpened()
{
    QVERIFY(QDir().mkpath(stateFolder()));
    const QString whole = leaveCopy({QStringLiteral("Иванов")});
    const QString cut = stateFolder() + QStringLiteral("/cut.recovery");
    const QString foreign = stateFolder() + QStringLiteral("/foreign.recovery");
    QFile file(cut);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Begins like a whole copy and stops inside it.
    file.write(fileBytes(whole).left(60));
    file.close();
    QFile other(foreign);
    QVERIFY(other.open(QIODevice::WriteOnly));
    // The first line has the form of a real one but names a format 9, which the reader does not
    // know.
    other.write("payroll recovery copy 9\n and more");
    other.close();
    // Only the two bad files may be left, or the list would have a third entry that is not
    // damaged.
    QVERIFY(QFile::remove(whole));

    // One answer for each round, each of them about entry 0.
    std::deque<RecoveryDialog::Action> answers{RecoveryDialog::Action::Recover, RecoveryDialog::Action::Later,
                                               RecoveryDialog::Action::Remove};
    std::vector<RecoveryDialog::Entry> offered;
    RecoveryDialog::SetAnswerer([&](const std::vector<RecoveryDialog::Entry> &entries) {
        offered = entries;
        RecoveryDialog::Choice choice{answers.front(), {0}};
        answers.pop_front();
        return choice;
    });
    for (int round = 0; round < 3; ++round) {
        f().restart();
        form().OfferRecovery();
        QCOMPARE(offered.size(), std::size_t{2});
        for (const RecoveryDialog::Entry &entry : offered) {
            QVERIFY(entry.damaged);
            const QString text = RecoveryDialog::EntryText(entry);
            QVERIFY2(text.contains(QStringLiteral("повреждена")) && text.contains(entry.path), qPrintable(text));
        }
        // Never opened as a table, and still there until «Удалить».
        QCOMPARE(f().statement().RowCount(), 2);
        QVERIFY(!form().History->Modified());
        // The third round answers Remove, so the file is still there in rounds 0 and 1 and gone in
        // round 2. Entry 1 is never chosen and has to outlast all three.
        QCOMPARE(QFileInfo::exists(offered[0].path), round < 2);
        QVERIFY(QFileInfo::exists(offered[1].path));
    }
}

void TestRecovery::copiesOfARunningWindowAreNotOffered()
{
    TForm1::SetRecoveryIdleInterval(50);
    int asked = 0;
    RecoveryDialog::SetAnswerer([&](const std::vector<RecoveryDialog::Entry> &) {
        ++asked;
        return RecoveryDialog::Choice{};
    });
    // A window still running, its copy kept while it works.
    auto running = std::make_unique<TForm1>();
    running->Button1->click();
    QElapsedTimer waited;
    waited.start();
    while (!running->Recovery().UpToDate() && waited.elapsed() < 5000)
        QTest::qWait(10);
    QVERIFY(QFileInfo::exists(QString::fromStdString(running->RecoveryCopyPath())));
    form().OfferRecovery();
    // The file exists, as checked above, so it is the running window's hold on it that keeps the
    // question from being asked.
    QCOMPARE(asked, 0);
    QVERIFY(!form().RecoverLatestCopy());

    // Its copy is offered once it ends, and a window that takes it holds it in turn.
    running.reset();
    f().restart();
    // Taking the copy passes the hold on to this window. Without that, the second window below
    // would open the same work, and two windows would keep copies of one statement.
    QVERIFY(form().RecoverLatestCopy());
    auto second = std::make_unique<TForm1>();
    second->OfferRecovery();
    QCOMPARE(asked, 0);
    QVERIFY(!second->RecoverLatestCopy());
    QCOMPARE(second->StringGrid1->RowCount(), 2);
}

void TestRecovery::noDialogWithAFileOrRecover()
{
    leaveCopy({QStringLiteral("Иванов")});
    int asked = 0;
    RecoveryDialog::SetAnswerer([&](const std::vector<RecoveryDialog::Entry> &) {
        ++asked;
        return RecoveryDialog::Choice{};
    });
    const QString name = f().path(QStringLiteral("named.dat"));
    // The file says Петров and the waiting copy Иванов, so row 1 tells which of them a start has
    // opened.
    writeRecords(name, {payRecord(4, QStringLiteral("Петров"), 5, 2.5, 0)});
    f().restart();
    StartArguments::Parse({QStringLiteral("payroll"), name}).Apply(form());
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("Петров"));
    f().restart();
    StartArguments::Parse({QStringLiteral("payroll"), QStringLiteral("--recover")}).Apply(form());
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("Иванов"));
    QCOMPARE(asked, 0);
}

void TestRecovery::dialogListsAndEscIsLater()
{
    // A fixed time, so the list's text can be compared whole; the 31 seconds must not show in it.
    const QDateTime written(QDate(2027, 1, 3), QTime(7, 45, 31));
    const std::vector<RecoveryDialog::Entry> entries{
        {QStringLiteral("/s/a.recovery"), written, QStringLiteral("/home/u/Ведомость.dat"), 12, 3, false},
        {QStringLiteral("/s/b.recovery"), written, QString(), 1, 0, false},
        {QStringLiteral("/s/c.recovery"), written, QString(), 0, 0, true}};
    RecoveryDialog dialog(nullptr, entries);
    // Only the file's own name is shown, without its folder; a damaged copy below shows its full
    // path, since that is all there is to know it by.
    QCOMPARE(dialog.List()->item(0)->text(),
             QStringLiteral("03.01.2027 07:45 — Ведомость.dat, строк: 12, в выборке: 3"));
    QCOMPARE(dialog.List()->item(1)->text(), QStringLiteral("03.01.2027 07:45 — без имени, строк: 1, в выборке: 0"));
    QCOMPARE(dialog.List()->item(2)->text(), QStringLiteral("03.01.2027 07:45 — повреждена: /s/c.recovery"));
    QVERIFY(dialog.RecoverButton()->isEnabled());
    // The damaged entry: it can be removed but not recovered.
    dialog.List()->setCurrentRow(2);
    QVERIFY(!dialog.RecoverButton()->isEnabled()); // never opened
    QVERIFY(dialog.RemoveButton()->isEnabled());
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(int(dialog.Chosen().action), int(RecoveryDialog::Action::Later));

    RecoveryDialog removing(nullptr, entries);
    removing.List()->selectAll();
    removing.RemoveButton()->click();
    QCOMPARE(int(removing.Chosen().action), int(RecoveryDialog::Action::Remove));
    // Removing takes several entries at once, the damaged one among them.
    QCOMPARE(removing.Chosen().entries, (std::vector<int>{0, 1, 2}));
}

void TestRecovery::copyGoesToTheNextFolder()
{
    // The state folder's place is taken by a file.
    QFile blocker(f().path(QStringLiteral("state")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form().Button1->click();
    QVERIFY(form().close());
    // A folder that cannot be used is no news to the user as long as another one takes the copy.
    QCOMPARE(f().notices, QStringList());
    QVERIFY(QFileInfo(f().path(QStringLiteral("state"))).isFile());
    const QString home = f().path(QStringLiteral("home/.local/state/payroll"));
    QCOMPARE(QDir(home).entryList({QStringLiteral("*.recovery")}).size(), 1);
    // The second choice has to be as private as the first, although the folders above it are made
    // on the way.
    QCOMPARE(modeOf(home), mode_t{0700});
    f().restart();
    QVERIFY(form().RecoverLatestCopy()); // recovery looks in every folder
    QCOMPARE(f().statement().RowCount(), 3);
}

void TestRecovery::foreignFolderIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    QVERIFY(QDir().mkpath(stateFolder()));
    // Any owner other than the user running the test will do; what counts is that whoever owns the
    // folder could change or replace the files in it.
    QCOMPARE(::chown(QFile::encodeName(stateFolder()).constData(), 65534, 65534), 0);
    QVERIFY_THROWS_EXCEPTION(EInOutError, MakeRecoveryFolder(QFile::encodeName(stateFolder()).toStdString()));
    form().Button1->click();
    QVERIFY(form().close());
    QCOMPARE(copies(), QStringList());
    // Refusing one folder does not lose the copy: it goes to the next, just as when a folder
    // cannot be made.
    QCOMPARE(
        QDir(f().path(QStringLiteral("home/.local/state/payroll"))).entryList({QStringLiteral("*.recovery")}).size(),
        1);
}

void TestRecovery::closeRefusedOnceWhenNoFolderTakesTheCopy()
{
    // Every folder's place is taken by a file.
    blockEveryFolder();
    f().restart();
    form().Button1->click();
    // close() returns false when the window stays open. The work is in no file and in no copy, so
    // the user gets one chance to save it.
    QVERIFY(!form().close());
    QCOMPARE(f().notices.size(), 1);
    const QString text = f().notices.front();
    QVERIFY2(text.contains(QStringLiteral("Сохраните ведомость")), qPrintable(text));
    for (const QString &folder :
         {f().path(QStringLiteral("state/payroll")), f().path(QStringLiteral("home/.local/state/payroll")),
          f().runtimeFolder() + QStringLiteral("/payroll")})
        QVERIFY2(text.contains(folder + QStringLiteral(": Not a directory")), qPrintable(text));
    // The refusal comes once only; a user who cannot make room for a copy must still be able to
    // leave.
    QVERIFY(form().close()); // a second close closes as designed
    QCOMPARE(f().notices.size(), 1);
}

namespace {
// These are globals because the sync function is handed nothing but a descriptor.
std::string syncedTarget;
std::vector<ino_t> inodesAtSync;
// Notes which file stands at the target name at the moment of the sync, or 0 if there is none, and
// then does the real sync and passes its result on.
int recordingSync(int fd)
{
    struct stat status
    {
    };
    inodesAtSync.push_back(::stat(syncedTarget.c_str(), &status) == 0 ? status.st_ino : 0);
    return ::fdatasync(fd);
}
// Fails as fdatasync() does, with -1 and errno set. EIO is where the "Input/output error" expected
// in the failure text comes from.
int failingSync(int)
{
    errno = EIO;
    return -1;
}
// Holds whoever calls it for at least 300 ms, three times what writerCallsNeverWaitOnTheDisk()
// allows its calls together.
int slowSync(int fd)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ::fdatasync(fd);
}
// The inode tells the file from its name: writing into the old file keeps the number, while
// renaming a new file over it changes it.
ino_t inodeOf(const std::string &path)
{
    struct stat status
    {
    };
    ::stat(path.c_str(), &status);
    return status.st_ino;
}
} // namespace

void TestRecovery::failureWhileWorkingIsToldOnce_data()
{
    QTest::addColumn<bool>("recordsFail");
    QTest::newRow("no folder can be made") << false;
    QTest::newRow("records fail once the copy is in place") << true;
}

void TestRecovery::failureWhileWorkingIsToldOnce()
{
    QFETCH(bool, recordsFail);
    TForm1::SetRecoveryIdleInterval(20);
    if (!recordsFail)
        blockEveryFolder();
    f().restart();
    form().Button1->click();
    if (recordsFail) {
        // The copy has to be in place before the sync is made to fail, so that the failure strikes
        // a record and not the first snapshot.
        QVERIFY(upToDate());
        SetRecoverySync(failingSync);
        typeCell(form(), 1, 1, QStringLiteral("Иванов"));
    }
    QTRY_COMPARE(f().notices.size(), 1);
    QVERIFY(f().notices.front().contains(f().path(QStringLiteral("state/payroll"))));
    // The failing sync strikes in every folder, so the notice names the runtime folder too, as it
    // does when no folder can be made.
    QVERIFY(f().notices.front().contains(f().runtimeFolder()));
    form().Button1->click();
    // Ten idle intervals, enough for the new change to be tried and to fail again without a second
    // notice.
    QTest::qWait(200);
    QCOMPARE(f().notices.size(), 1);
}

void TestRecovery::leftoversOfEndedWritersGo()
{
    QVERIFY(QDir().mkpath(stateFolder()));
    // The child ends at once and is waited for, which gives a process number that was real and now
    // belongs to no running process. _exit() keeps the child from running the test program's exit
    // handlers or writing out its buffered output a second time.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(ended, &status, 0);
    const QString dead = QStringLiteral(".payroll-recovery-%1-a1b2c3").arg(ended);
    const QString live = QStringLiteral(".payroll-recovery-%1-d4e5f6").arg(::getpid());
    // Carries no process number, so its writer cannot be looked up; it is made an hour old below.
    const QString older = QStringLiteral(".payroll-recovery-Xa9Zq1");
    // A lock whose copy does not exist, so it guards nothing.
    const QString lock = QStringLiteral(".payroll-lock-20260101-000000-1-1.recovery.lock");
    for (const QString &name : {dead, live, older, lock}) {
        QFile file(stateFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("part of a copy");
    }
    const QString olderPath = stateFolder() + QLatin1Char('/') + older;
    // Access time first, then modification time.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(olderPath).constData(), hourAgo, 0), 0);
    f().restart();
    // Only the file naming this very process may stay, as its writer is still running and could be
    // in the middle of a copy.
    QCOMPARE(folderEntries(stateFolder()), QStringList{live});
}

void TestRecovery::linkAtACopysNameIsNotFollowed()
{
    const QString target = leaveCopy({QStringLiteral("Иванов")});
    const QString elsewhere = f().path(QStringLiteral("elsewhere.recovery"));
    // The copy itself stays whole and readable outside the folder, so the link is the only reason
    // there can be for refusing it.
    QVERIFY(QFile::rename(target, elsewhere));
    QVERIFY(QFile::link(elsewhere, stateFolder() + QStringLiteral("/link.recovery")));
    GridModel statement, selection;
    RecoveryTables tables{{&statement, &selection}};
    QVERIFY_THROWS_EXCEPTION(
        EInOutError, ReadRecoveryCopy((stateFolder() + QStringLiteral("/link.recovery")).toStdString(), tables));
    f().restart();
    // The window's own search passes over the link quietly, where a direct read throws.
    QVERIFY(!form().RecoverLatestCopy());
    QCOMPARE(f().statement().RowCount(), 2);
    if (::geteuid() != 0)
        return;
    // Nor is a copy another user owns.
    QVERIFY(QFile::remove(stateFolder() + QStringLiteral("/link.recovery")));
    const QString foreign = stateFolder() + QStringLiteral("/foreign.recovery");
    QVERIFY(QFile::rename(elsewhere, foreign));
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    QVERIFY_THROWS_EXCEPTION(EInOutError, ReadRecoveryCopy(foreign.toStdString(), tables));
    QVERIFY(!form().RecoverLatestCopy());
}

void TestRecovery::copyIsInPlaceOnlyOnceSynced()
{
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")}});
    syncedTarget = f().path(QStringLiteral("copy.recovery")).toStdString();
    closeCopyBytes(); // an older copy at the name
    // Puts an older copy at the target name, so there is something whose inode the sync function
    // can record.
    QVERIFY(QDir().rename(f().path(QStringLiteral("close.recovery")), QString::fromStdString(syncedTarget)));
    inodesAtSync.clear();
    SetRecoverySync(recordingSync);
    WriteRecoveryCopy(syncedTarget, {{&f().statement().Model(), &f().selection().Model()}});
    QCOMPARE(inodesAtSync.size(), std::size_t{1});
    // The inode noted during the sync was the old copy's, and another file has the name now. The
    // new copy was thus synced under a temporary name and renamed afterwards; the other order
    // could leave an incomplete file at the name after a power cut.
    QVERIFY(inodesAtSync.front() != inodeOf(syncedTarget)); // the old copy was there while the new one synced

    // The window's writer: the snapshot synced before it is in place, records synced after.
    inodesAtSync.clear();
    {
        RecoveryCopyWriter writer;
        writer.BeginCopy(syncedTarget);
        RecoverySnapshot snapshot(RecoveryTables{{&f().statement().Model(), &f().selection().Model()}});
        std::string bytes;
        // The tables hold a few rows only, so one call with 100 takes the whole snapshot.
        snapshot.Append(bytes, 100);
        writer.CopyBytes(bytes);
        writer.EndCopy();
        // The calls above only queue work for the writer's thread; the results may be looked at
        // once Wait() returns.
        writer.Wait();
        QCOMPARE(inodesAtSync.size(), std::size_t{1});
        QVERIFY(inodesAtSync.front() != inodeOf(syncedTarget));
        // The range names table 0, the statement, and its rows 1 to 1.
        writer.Append(RecoveryRecord({{&f().statement().Model(), &f().selection().Model()}}, {{0, 1, 1}}));
        writer.Wait();
        // One more sync for the record: an edit counts as kept only when it has reached the disk.
        QCOMPARE(inodesAtSync.size(), std::size_t{2});
        QCOMPARE(writer.TakeFailure(), std::string());
    }
    QCOMPARE(folderEntries(f().path(QString())).filter(QStringLiteral(".payroll-recovery-")), QStringList());
}

void TestRecovery::failedSyncLeavesTheOldCopy()
{
    const std::string target = f().path(QStringLiteral("copy.recovery")).toStdString();
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")}});
    WriteRecoveryCopy(target, {{&f().statement().Model(), &f().selection().Model()}});
    const QByteArray old = fileBytes(target);
    // Taken after the good copy was written, so any temporary file left by the failures shows up
    // as a difference.
    const QStringList entries = folderEntries(f().path(QString()));
    // The content must differ from the old copy, or the comparison of bytes below could not tell
    // the two apart.
    setCell(f().statement(), 1, 1, QStringLiteral("Петров"));
    SetRecoverySync(failingSync);
    QVERIFY_THROWS_EXCEPTION(EInOutError,
                             WriteRecoveryCopy(target, {{&f().statement().Model(), &f().selection().Model()}}));
    RecoveryCopyWriter writer;
    writer.BeginCopy(target);
    writer.CopyBytes("payroll recovery copy 2\n");
    writer.EndCopy();
    writer.Wait();
    // The writer works in a thread of its own, so a failure cannot reach the caller as an
    // exception; it is kept as text until TakeFailure() fetches it.
    QVERIFY(writer.TakeFailure().find("Input/output error") != std::string::npos);
    QCOMPARE(writer.Placed(), 0ull);
    QCOMPARE(fileBytes(target), old);
    QCOMPARE(folderEntries(f().path(QString())), entries);
}

void TestRecovery::writerClosesOnlyItsOwnDescriptors()
{
    // Descriptor 0 is the one a careless close of an unset descriptor hits.
    if (::fcntl(0, F_GETFD) < 0)
        QCOMPARE(::open("/dev/null", O_RDONLY), 0);
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")}});
    const RecoveryTables tables{{&f().statement().Model(), &f().selection().Model()}};
    const std::string target = f().path(QStringLiteral("copy.recovery")).toStdString();
    // The count to come back to after copies written, removed, failed and read.
    const int before = openDescriptorCount();
    WriteRecoveryCopy(target, tables);
    {
        RecoveryCopyWriter writer;
        writer.BeginCopy(target);
        RecoverySnapshot snapshot(tables);
        std::string bytes;
        snapshot.Append(bytes, 100);
        writer.CopyBytes(bytes);
        writer.EndCopy();
        writer.Append(RecoveryRecord(tables, {{0, 1, 1}}));
        writer.Remove(target);
        // The folders on this path do not exist, so the copy fails before there is a file. That
        // leaves a descriptor unset, the case in which a close could hit 0.
        writer.BeginCopy(f().path(QStringLiteral("missing/copy.recovery")).toStdString() + "/x");
        writer.CopyBytes(bytes);
        writer.EndCopy();
        writer.Wait();
    }
    SetRecoverySync(failingSync);
    QVERIFY_THROWS_EXCEPTION(EInOutError, WriteRecoveryCopy(target, tables));
    // A good write after the failed one shows that the failure left nothing behind that gets in
    // the way.
    SetRecoverySync(nullptr);
    WriteRecoveryCopy(target, tables);
    GridModel statement, selection;
    RecoveryTables read{{&statement, &selection}};
    ReadRecoveryCopy(target, read);
    // The claim is not kept, so the count below covers what it opened as well.
    QVERIFY(RecoveryClaim::Take(target) != nullptr);
    QVERIFY(::fcntl(0, F_GETFD) >= 0);
    QCOMPARE(openDescriptorCount(), before);
}

void TestRecovery::writerCallsNeverWaitOnTheDisk()
{
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")}});
    const RecoveryTables tables{{&f().statement().Model(), &f().selection().Model()}};
    const std::string target = f().path(QStringLiteral("copy.recovery")).toStdString();
    SetRecoverySync(slowSync);
    RecoveryCopyWriter writer;
    RecoverySnapshot snapshot(tables);
    std::string bytes;
    snapshot.Append(bytes, 100);
    writer.BeginCopy(target);
    writer.CopyBytes(bytes);
    writer.EndCopy();
    // Some 250 ms of the sync are still to come, so a call that waited for it would go well past
    // the 100 ms allowed for all the calls together.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the thread is in the sync now
    QElapsedTimer call;
    call.start();
    writer.Append(RecoveryRecord(tables, {{0, 1, 1}}));
    writer.QueuedBytes();
    writer.Settled();
    writer.Placed();
    writer.TakeFailure();
    // The copy was already ended, so there is nothing left to abandon; the count of 1 below shows
    // that it still got into place.
    writer.AbandonCopy();
    QVERIFY2(call.elapsed() < 100, qPrintable(QString::number(call.elapsed())));
    writer.Wait();
    QCOMPARE(writer.Placed(), 1ull);
}

void TestRecovery::readingALargeCopyKeepsToItsSlice()
{
    constexpr int Rows = 300000;
    // One row more than the data, for the header in row 0.
    GridModel statement(Rows + 1), selection;
    for (int row = 1; row <= Rows; ++row) {
        statement.SetCells(0, row, std::to_string(row));
        statement.SetCells(1, row, "Name of a row " + std::to_string(row));
    }
    const RecoveryTables tables{{&statement, &selection}};
    const std::string path = f().path(QStringLiteral("large.recovery")).toStdString();
    WriteRecoveryCopy(path, tables);
    // Changed after the copy was written: the file still has the old name, and only the record
    // appended below brings the new one.
    statement.SetCells(1, Rows, "changed");
    {
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::Append));
        const std::string record = RecoveryRecord(tables, {{0, Rows, Rows}});
        file.write(record.data(), qint64(record.size()));
    }
    GridModel readStatement, readSelection;
    RecoveryTables read{{&readStatement, &readSelection}};
    RecoveryCopyReader reader(path, read);
    constexpr auto Slice = std::chrono::milliseconds(5);
    qint64 longest = 0;
    int steps = 0;
    // Step() returns whether there is more to read, and steps counts the last call too.
    for (bool more = true; more; ++steps) {
        QElapsedTimer step;
        step.start();
        more = reader.Step(Slice);
        longest = std::max(longest, step.elapsed());
    }
    // The slice is 5 ms; the other 25 leave room for the scheduler and for the piece of work in
    // hand when the slice runs out.
    QVERIFY2(longest < 5 + 25, qPrintable(QString::number(longest)));
    // More than two steps show that the reading really was divided; a reader doing everything in
    // one call on a fast machine would not pass.
    QVERIFY(steps > 2);
    QCOMPARE(reader.BytesRead(), reader.Size());
    QCOMPARE(readStatement.RowCount(), Rows + 1);
    // The row before the changed one, so the record replaced its own row and no neighbour.
    QCOMPARE(readStatement.Cells(1, Rows - 1), std::string_view("Name of a row 299999"));
    QCOMPARE(readStatement.Cells(1, Rows), std::string_view("changed"));
}

namespace {
// About 20 edits a second, so a run of three seconds makes some 60.
constexpr int ChildEditMs = 50;
// The program as the user leaves it: a statement, edited a cell at a time,
// each edit told on stdout once made. Run in a process of its own.
int editChild(int argc, char **argv)
{
    QApplication application(argc, argv);
    // Notices go to stderr, as a message box would stop the edits until somebody closed it, and
    // stdout carries the lines the parent reads.
    MessageBoxes::SetNoticeSink([](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    MessageBoxes::SetErrorReportSink([](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    const int rows = std::atoi(argv[2]);
    const bool exits = std::strcmp(argv[4], "exit") == 0;
    // init() does not run in this process, so the window works with the program's own interval and
    // pace. The two seconds are measured against those, not against the short ones of the other
    // tests.
    auto form = std::make_unique<TForm1>();
    // Done before "ready" is told, since the parent counts the time to the signal from that line.
    SessionEnd::Install(*form);
    form->show();
    form->OpenFile(QString::fromLocal8Bit(argv[3]));
    std::printf("ready\n");
    // stdout is a pipe here and would be buffered in blocks, so without the flush the parent would
    // learn of edits late or, after a kill, not at all.
    std::fflush(stdout);
    int edit = 0;
    QTimer editing;
    QObject::connect(&editing, &QTimer::timeout, [&] {
        // Goes round the rows 1 to rows, leaving the header alone. The edit's number is in the
        // text, so the parent can tell which edit a row holds.
        typeCell(*form, 1, 1 + edit % rows, QStringLiteral("Правка %1").arg(edit));
        std::printf("edit %d\n", edit++);
        std::fflush(stdout);
        // The counter has just been raised, so this is after 40 edits, numbers 0 to 39, about two
        // seconds in and before the parent's time for the run is up.
        if (exits && edit == 40)
            std::exit(1); // as Qt ends the program when the display's connection breaks
    });
    editing.start(ChildEditMs);
    const int status = application.exec();
    form.reset();
    return status;
}
} // namespace

namespace {
// One program ended in one way after a timed series of edits, with a state folder of its own.
struct EndedRun
{
    QString name;
    int ending = 0; // a signal, 0 for an exit from under the event loop, -1 for the display server gone
    QString state;
    std::unique_ptr<QProcess> display;
    std::unique_ptr<QProcess> child;
    // Runs from the start of the process and starts over at "ready", so loading the statement does
    // not count towards the time of editing.
    QElapsedTimer clock;
    std::vector<std::pair<int, qint64>> edits; // each edit, and when it was told
    // Output received but not yet ended by a newline.
    QByteArray pending;
    qint64 runFor = 0;
    // Milliseconds on the clock when the run was ended, or was found to have ended by itself; -1
    // while it goes on.
    qint64 endedAt = -1;
    bool ready = false;

    // Lines read while the child runs are stamped by the clock, for which a negative value is
    // passed. Those still in the pipe after the end are stamped with the time of the end, because
    // the clock would by then place them later than the end itself.
    void read(qint64 at)
    {
        pending += child->readAllStandardOutput();
        // Takes whole lines only: of "edit 4\ned" it uses edit 4 and leaves "ed" for the next
        // call.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QByteArray line = pending.left(end);
            if (line == "ready") {
                ready = true;
                clock.restart();
            } else if (line.startsWith("edit ")) {
                edits.emplace_back(line.mid(5).toInt(), at < 0 ? clock.elapsed() : at);
            }
        }
    }
};
} // namespace

// Every way the program can end, all at once: each run edits for some three
// seconds and is then ended; its copy must hold every edit told more than 2 s
// before the end, and every edit at all for the ends that go through the close.
void TestRecovery::killedProgramLosesAtMostTwoSeconds()
{
    const int envRows = qEnvironmentVariableIntValue("PAYROLL_KILL_ROWS"); // a million by hand
    // An unset or unreadable variable gives 0 and so the usual 300 rows.
    const int rows = envRows > 0 ? envRows : 300;
    std::vector<TPayRecord> records;
    for (int i = 1; i <= rows; ++i)
        records.push_back(payRecord(i, QStringLiteral("Сотрудник %1").arg(i), i % 12 + 1, 1.5, 0));
    writeRecords(f().path(QStringLiteral("work.dat")), records);
    const std::pair<const char *, int> endings[] = {{"SIGKILL", SIGKILL},
                                                    {"SIGTERM", SIGTERM},
                                                    {"SIGHUP", SIGHUP},
                                                    {"SIGINT", SIGINT},
                                                    {"exit from under the event loop", 0},
                                                    {"display server gone", -1}};
    const bool haveXvfb = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    std::vector<EndedRun> runs;
    for (const auto &[name, ending] : endings) {
        if (ending < 0 && !haveXvfb) {
            qInfo("display server gone: skipped, needs Xvfb");
            continue;
        }
        // The reference is good for this round of the loop only, as the next emplace_back() may
        // move the elements.
        EndedRun &run = runs.emplace_back();
        run.name = QString::fromLatin1(name);
        run.ending = ending;
        // The new run is already counted, so the folders are numbered from 1. Each run has its
        // own, so the newest copy found there is sure to be that run's.
        run.state = f().path(QStringLiteral("ended-%1").arg(runs.size()));
        QVERIFY(QDir().mkpath(run.state));
        run.display = std::make_unique<QProcess>();
        run.child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), run.state);
        if (ending < 0) {
            // A display of the child's own on a virtual screen, ended under it as a crashed server is.
            run.display->start(QStringLiteral("Xvfb"),
                               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("800x600x24")});
            QVERIFY(run.display->waitForStarted());
            QByteArray number;
            // The number may arrive in pieces; the newline tells that it is complete.
            while (!number.contains('\n') && run.display->waitForReadyRead(10000))
                number += run.display->readAllStandardOutput();
            QVERIFY(number.contains('\n'));
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        run.child->setProcessEnvironment(environment);
        // The test starts its own executable again; main() sends these four arguments to
        // editChild().
        run.child->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--edit-child"), QString::number(rows), f().path(QStringLiteral("work.dat")),
                          ending == 0 ? QStringLiteral("exit") : QStringLiteral("run")});
        QVERIFY(run.child->waitForStarted());
        run.clock.start();
        // Between 3000 and 4499 ms, so the end falls at a different point between two writes each
        // time.
        run.runFor = 3000 + QRandomGenerator::global()->bounded(1500);
    }
    QElapsedTimer overall;
    overall.start();
    for (bool going = true; going && overall.elapsed() < 120000;) {
        going = false;
        for (EndedRun &run : runs) {
            if (run.endedAt >= 0)
                continue;
            run.child->waitForReadyRead(5);
            run.read(-1);
            // A run goes on while its process lives and is either not ready yet or still has time
            // left. The child that exits by itself drops out here as soon as it is seen to have
            // stopped.
            if (run.child->state() == QProcess::Running && (!run.ready || run.clock.elapsed() < run.runFor)) {
                going = true;
                continue;
            }
            // Noted before the signal is sent, so the two seconds are counted back from a moment
            // when the child was still working.
            run.endedAt = run.clock.elapsed();
            // Nothing is done for an ending of 0, as that child leaves by its own exit().
            if (run.ending > 0)
                ::kill(pid_t(run.child->processId()), run.ending);
            else if (run.ending < 0)
                run.display->kill();
        }
    }
    for (EndedRun &run : runs) {
        QVERIFY2(run.endedAt >= 0, qPrintable(run.name));
        QVERIFY2(run.child->state() == QProcess::NotRunning || run.child->waitForFinished(30000), qPrintable(run.name));
        // Fetches what the child told between the last read and its end.
        run.read(run.endedAt);
        // Guards against a run that passes because it hardly edited anything.
        QVERIFY2(run.edits.size() > 20, qPrintable(run.name));
        const std::optional<std::string> copy =
            LatestRecoveryCopy({QFile::encodeName(run.state + QStringLiteral("/payroll")).toStdString()});
        QVERIFY2(copy, qPrintable(run.name));
        const ReadCopy read(*copy);
        int kept = 0;
        for (const auto &[edit, toldAt] : run.edits) {
            // With 300 rows and about 90 edits at most, no row is edited twice, so a later edit
            // cannot hide an earlier one.
            const QString text = Cp1251::ToUnicode(read.statement.Cells(1, 1 + edit % rows));
            // For a SIGKILL at 3500 ms an edit told at 1400 must be in the copy, while one told at
            // 1600 may be lost. For the other endings every edit told has to be there.
            const bool older = toldAt < run.endedAt - 2000 || run.ending != SIGKILL; // the others end through the close
            if (text == QStringLiteral("Правка %1").arg(edit))
                ++kept;
            else
                QVERIFY2(!older, qPrintable(QStringLiteral("%1: edit %2 (%3 ms before the end) is lost: %4")
                                                .arg(run.name)
                                                .arg(edit)
                                                .arg(run.endedAt - toldAt)
                                                .arg(text)));
        }
        qInfo("%s: %d of %zu edits kept", qPrintable(run.name), kept, run.edits.size());
    }
}

int main(int argc, char **argv)
{
    // Checked before anything else, because editChild() makes its own QApplication and QTest would
    // not know the argument. The five are the program, the flag, the number of rows, the file and
    // the way to end.
    if (argc == 5 && std::strcmp(argv[1], "--edit-child") == 0)
        return editChild(argc, argv);
    QApplication application(argc, argv);
    TestRecovery test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_recovery.moc"

// The recovery copy of unsaved work, and what payroll is given to open at start.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

#include "statement/RecoveryCopy.h"
#include "support/FormFixture.h"
#include "window/StartArguments.h"
#include "window/TableHistory.h"

namespace {
// Each row, the heading row 0 included, becomes one string with '|' between cells. Two tables, or
// one table before and after a restart, then compare with a single QCOMPARE of lists.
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

// Cuts the file type bits off st_mode, so a folder and a file both compare with a plain octal mode
// such as 0700. The struct starts zeroed and the result of stat is not looked at, so a path that
// is missing shows up as a mode other than the one expected.
mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// Puts umask in place for a scope.
class Umask
{
public:
    // umask() sets the new mask and returns the one before it, which the destructor puts back even
    // when a failed check returns early. The mask belongs to the whole process, not to the object.
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }
    // A copy would put the old mask back a second time, perhaps in the middle of another scope.
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t m_old;
};
} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // These settings are static and outlive a form, so they are set again before each test.
        // With a minute of idle time no copy appears by itself during a short test; tests about
        // the idle write lower it and then restart the form.
        TForm1::SetRecoveryIdleInterval(60 * 1000);
        TForm1::SetRecoveryRowsPerTurn(0);
        m_fixture = std::make_unique<FormFixture>();
    }
    void cleanup() { m_fixture.reset(); }

    void closeKeepsCopyAndRecoverBringsItBack_data();
    void closeKeepsCopyAndRecoverBringsItBack();
    void idleWriteKeepsCopyBeforeAnyClose();
    void idleWriteGivesTheBytesOfTheCloseCopy();
    void changeUnderIdleWriteAbandonsIt();
    void saveUnderIdleWriteLeavesNoCopy();
    void saveRemovesCopy();
    void backToWhatWasOpenedRemovesCopy();
    void startAndExitWithoutChangesLeavesOlderCopies();
    void copyThatCannotBeWrittenAsksNothing();
    void recoverWithNoCopyStartsAsDesigned();
    void fileNamedAtStartOpensAsOpenDoes();

private:
    FormFixture &f() { return *m_fixture; }
    TForm1 &form() { return m_fixture->form(); }
    QString stateFolder() const { return m_fixture->path(QStringLiteral("state/payroll")); }
    // Lists finished copies by name. A state folder that does not exist gives an empty list too,
    // so "no copy" holds whether or not the folder was made.
    QStringList copies() const
    {
        return QDir(stateFolder()).entryList({QStringLiteral("*.recovery")}, QDir::Files | QDir::Hidden);
    }
    QStringList unfinishedCopies() const
    {
        // The names begin with a dot, so without QDir::Hidden the list would be empty even with a
        // partial copy left behind.
        return QDir(stateFolder()).entryList({QStringLiteral(".payroll-recovery-*")}, QDir::Files | QDir::Hidden);
    }
    // A statement of `rows` records, opened, and changed: an idle write is due.
    void changedStatement(int rows)
    {
        // The third value runs through 1 to 12: record 11 gets 12 and record 12 starts again at 1.
        // The added row has index rows + 1, as row 0 is the heading; its 300 letters take 600
        // bytes in UTF-8.
        std::vector<TPayRecord> records;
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
        // The flag is looked at between turns of the loop, so a write that began and ended within
        // one turn would go unseen. Callers therefore set a small number of rows per turn and a
        // table with many rows. After five seconds the result is false.
        QElapsedTimer waited;
        waited.start();
        while (!form().WritingRecoveryCopy() && waited.elapsed() < 5000)
            QCoreApplication::processEvents();
        return form().WritingRecoveryCopy();
    }
    QByteArray closeCopyBytes()
    {
        // The file lies outside the state folder, so copies() does not count it. It is made from
        // the tables as they stand at the call: compare it with an idle copy before anything else
        // changes.
        const std::string path = f().path(QStringLiteral("close.recovery")).toStdString();
        WriteRecoveryCopy(path, {{&f().statement().Model(), &f().selection().Model()},
                                 form().RecordCount,
                                 form().Label4->Caption(),
                                 form().Label7->Caption()});
        return fileBytes(QString::fromStdString(path));
    }
    std::unique_ptr<FormFixture> m_fixture;
};

void TestRecovery::closeKeepsCopyAndRecoverBringsItBack_data()
{
    QTest::addColumn<int>("umask");
    // The masks are octal. With 022 or 0 a file made with default modes would be readable by
    // others, so the modes checked later must come from the program itself; 077 shows that a
    // strict mask does no harm.
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 0, copies private still") << 0;
    QTest::newRow("umask 077") << 077;
}

void TestRecovery::closeKeepsCopyAndRecoverBringsItBack()
{
    QFETCH(int, umask);
    // The mask stays in force to the end of the test, so the second close writes its copy under it
    // as well.
    const Umask mask(static_cast<mode_t>(umask));
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")},
                           {QStringLiteral("Петров"), QStringLiteral("не число"), QStringLiteral("1")}});
    form().Run(&TForm1::Button6Click); // a notice for row 2, and part of the pay
    form().Button1->click();
    // Taken before the close, since restart() brings a new form and the old tables are gone by
    // then.
    const QStringList statement = rowTexts(f().statement());
    const QStringList selection = rowTexts(f().selection());
    const QString label7 = form().Label7->text();
    form().close();
    QCOMPARE(copies().size(), 1);
    QCOMPARE(modeOf(stateFolder()), mode_t{0700});
    QCOMPARE(modeOf(stateFolder() + QLatin1Char('/') + copies().front()), mode_t{0600});

    f().restart();
    // The heading and one row: the new form starts without the old data, so what is compared below
    // can come from the copy alone.
    QCOMPARE(f().statement().RowCount(), 2);
    QVERIFY(form().RecoverLatestCopy());
    QCOMPARE(rowTexts(f().statement()), statement);
    QCOMPARE(rowTexts(f().selection()), selection);
    QCOMPARE(form().RecordCount, 3);
    QCOMPARE(form().Label4->text(), QStringLiteral("3"));
    QCOMPARE(form().Label7->text(), label7);
    // An unsaved table: closed again, it is kept again, in place of the copy it came from.
    QVERIFY(form().History->Modified());
    form().close();
    QCOMPARE(copies().size(), 1);
    f().restart();
    // The same recovery once more, now by way of the command line. The first argument is the
    // program's name, as in argv.
    QVERIFY(StartArguments::Parse({QStringLiteral("payroll"), QStringLiteral("--recover")}).recover);
    StartArguments::Parse({QStringLiteral("payroll"), QStringLiteral("--recover")}).Apply(form());
    QCOMPARE(rowTexts(f().statement()), statement);
}

void TestRecovery::idleWriteKeepsCopyBeforeAnyClose()
{
    TForm1::SetRecoveryIdleInterval(50);
    f().restart();
    form().Button1->click();
    setCell(f().statement(), 1, 2, QStringLiteral("Сидоров"));
    // The event loop has not run since the change, so nothing can have been written yet.
    // QTRY_COMPARE then runs it until the copy appears.
    QCOMPARE(copies(), QStringList());
    QTRY_COMPARE(copies().size(), 1);
    // What a kill now would leave: the whole copy.
    GridModel statement, selection;
    // The copy is read into bare models without a form, so the checks see what the file holds and
    // not what the window makes of it. Three rows are the heading, the row present at start and
    // the one added.
    RecoveryTables read{{&statement, &selection}, 0, {}, {}};
    ReadRecoveryCopy(form().RecoveryCopyPath(), read);
    QCOMPARE(statement.RowCount(), 3);
    QCOMPARE(statement.Cells(0, 2), std::string_view("2"));
    QCOMPARE(read.recordCount, 2);
    QCOMPARE(read.label4, std::string("2"));
}

void TestRecovery::idleWriteGivesTheBytesOfTheCloseCopy()
{
    TForm1::SetRecoveryIdleInterval(50);
    TForm1::SetRecoveryRowsPerTurn(3); // many turns, and both tables cut part way
    f().restart();
    changedStatement(40);
    QVERIFY(idleWriteStarted());
    // The comparisons wait for the write to end. By then the temporary file must have gone and the
    // finished one must match, byte for byte, a copy written in one go.
    QTRY_VERIFY(!form().WritingRecoveryCopy());
    QCOMPARE(copies().size(), 1);
    QCOMPARE(unfinishedCopies(), QStringList());
    QCOMPARE(modeOf(QString::fromStdString(form().RecoveryCopyPath())), mode_t{0600});
    QCOMPARE(fileBytes(QString::fromStdString(form().RecoveryCopyPath())), closeCopyBytes());
    QCOMPARE(f().notices, QStringList());
}

void TestRecovery::changeUnderIdleWriteAbandonsIt()
{
    TForm1::SetRecoveryIdleInterval(50);
    TForm1::SetRecoveryRowsPerTurn(1);
    f().restart();
    changedStatement(200);
    QVERIFY(idleWriteStarted());
    // No new copy may start while the abandoned one is looked for, however slow the machine.
    TForm1::SetRecoveryIdleInterval(60 * 60 * 1000);
    form().Button1->click(); // a row more, while the rows before are being read
    QTRY_VERIFY(!form().WritingRecoveryCopy());
    // Not a copy of the tables part before and part after the change.
    QCOMPARE(copies(), QStringList());
    QCOMPARE(unfinishedCopies(), QStringList());
    // Still again after a further change, the tables are copied as they are now.
    TForm1::SetRecoveryRowsPerTurn(0);
    TForm1::SetRecoveryIdleInterval(50);
    // The flag is waited for as well as the file, so that the bytes are compared after the write
    // has fully ended.
    form().Button1->click();
    QTRY_COMPARE(copies().size(), 1);
    QTRY_VERIFY(!form().WritingRecoveryCopy());
    QCOMPARE(fileBytes(QString::fromStdString(form().RecoveryCopyPath())), closeCopyBytes());
    GridModel statement, selection;
    RecoveryTables read{{&statement, &selection}, 0, {}, {}};
    ReadRecoveryCopy(form().RecoveryCopyPath(), read);
    // 200 records, one row added by changedStatement, two more added in this test, and the
    // heading: 204.
    QCOMPARE(statement.RowCount(), 204);
}

void TestRecovery::saveUnderIdleWriteLeavesNoCopy()
{
    TForm1::SetRecoveryIdleInterval(50);
    TForm1::SetRecoveryRowsPerTurn(1);
    f().restart();
    changedStatement(200);
    setCell(f().statement(), 1, 201, QStringLiteral("Сидоров")); // a row Save can write
    setCell(f().statement(), 2, 201, QStringLiteral("1"));
    setCell(f().statement(), 3, 201, QStringLiteral("1"));
    form().Button6->click(); // the pay, which Save needs
    QVERIFY(idleWriteStarted());
    // The save comes while the write is part way through. The write must give up, and leave
    // neither a finished copy nor a temporary file.
    f().chooseFile(QStringLiteral("saved.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
    QTRY_VERIFY(!form().WritingRecoveryCopy());
    QCOMPARE(copies(), QStringList());
    QCOMPARE(unfinishedCopies(), QStringList());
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
    // The copy must exist first, or its absence after the save would prove nothing. After the save
    // it is looked for without running the event loop, so the save itself has to remove it.
    QTRY_COMPARE(copies().size(), 1);
    f().chooseFile(QStringLiteral("saved.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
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
    form().Button2->click();
    QTRY_COMPARE(copies().size(), 1);
    // Undo takes the table back to the opened file's content. The history then reports no change,
    // and the copy has to be gone at once, before the event loop runs again.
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
    const QStringList older = copies();
    f().restart();
    form().close();
    // The names are compared, not just their number: the unchanged form neither removed the older
    // copy nor put one of its own in its place.
    QCOMPARE(copies(), older);
}

void TestRecovery::copyThatCannotBeWrittenAsksNothing()
{
    // The state folder's place is taken by a file.
    QFile blocker(f().path(QStringLiteral("state")));
    // An empty file named state is enough: state/payroll cannot be made beneath it. Closing must
    // still go through with no notice and no error report, and must leave that file alone.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form().Button1->click();
    form().close();
    QCOMPARE(f().notices, QStringList());
    QCOMPARE(f().errorReports, QStringList());
    QVERIFY(QFileInfo(f().path(QStringLiteral("state"))).isFile());
}

void TestRecovery::recoverWithNoCopyStartsAsDesigned()
{
    // With nothing to recover the call returns false and leaves the form as it started: the
    // heading and one row numbered 1, not marked as changed.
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
    writeRecords(name, {payRecord(4, QStringLiteral("Иванов"), 5, 2.5, 0)});
    const StartArguments start = StartArguments::Parse({QStringLiteral("payroll"), name});
    QCOMPARE(start.fileName, name);
    QVERIFY(!start.recover);
    start.Apply(form());
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(cell(f().statement(), 0, 1), QStringLiteral("4"));
    // The record's last value is 0, so this figure is worked out on opening and not read from the
    // file: 72000 x 5 x 2.5 = 900000.
    QCOMPARE(cell(f().statement(), 4, 1), QStringLiteral("900000"));
    QCOMPARE(f().dialogTitles, QStringList()); // no dialog was asked
    QVERIFY(!form().History->Modified());
    // With no argument the program starts as designed.
    const StartArguments none = StartArguments::Parse({QStringLiteral("payroll")});
    QVERIFY(none.fileName.isEmpty() && !none.recover);
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"

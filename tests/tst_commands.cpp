// The form's commands against a form of the test's own: no widget, no window.
#include <QTemporaryDir>
#include <QTest>

#include <QDir>

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/Cp1251.h"
#include "commands/HeadlessForm.h"
#include "commands/OpenSave.h"
#include "commands/Processing.h"
#include "commands/RowCommands.h"
#include "commands/TableExport.h"
#include "statement/GridModel.h"
#include "statement/PayRecordFile.h"
#include "statement/TextConversions.h"
#include "statement/sheets/StatementFiles.h"
#include "support/Files.h"
#include "support/Records.h"

namespace {
// The form without a window, and what the commands record in the history and the file's state.
class FakeForm : public HeadlessForm
{
public:
    // One entry of the recorded history: its title and the parts noted while it was open, in call
    // order.
    struct Step
    {
        QString text;
        QStringList parts; // "cells 0 4 2 2", "replace statement", "shift 2 4", "pays 1 3"
    };
    // Holds outermost steps only. A nested step adds its parts to the entry already last, so the
    // size of this list is the number of undo entries a command made.
    QList<Step> steps;
    // MarkClean and StatementSaved in call order, as two different words, so a test can tell an
    // Open's effect on the file's state from a Save's.
    QStringList events;

    // The entry is appended when the step begins, not when it ends, and the returned object keeps
    // the depth raised for as long as it lives. A command that opens a step and calls another
    // command inside it therefore leaves one entry, under the outer title.
    std::unique_ptr<TableStep> BeginStep(const QString &text) override
    {
        // Must be tested before the RecordedStep below is built, since its constructor raises the
        // depth.
        if (m_depth == 0)
            steps.append({text, {}});
        return std::make_unique<RecordedStep>(*this);
    }
    void MarkClean() override { events << QStringLiteral("clean"); }
    void StatementSaved() override { events << QStringLiteral("saved"); }

    // Reads a whole grid row, row 0 being the header, as Unicode, so expectations can be written
    // as ordinary literals. The list has one entry per grid column, blank cells included.
    QStringList row(FormTable table, int r)
    {
        QStringList cells;
        for (int col = 0; col < GridModel::ColCount; ++col)
            cells << Cp1251::ToUnicode(Grid(table).Cells(col, r));
        return cells;
    }

private:
    // Counts itself into the form's depth while alive and turns each call of the TableStep
    // interface into one line of text. It keeps a reference to the form, so the form has to
    // outlive it.
    class RecordedStep : public TableStep
    {
    public:
        explicit RecordedStep(FakeForm &form) : m_form(form) { ++m_form.m_depth; }
        ~RecordedStep() override { --m_form.m_depth; }
        void Cells(FormTable, int firstCol, int lastCol, int firstRow, int lastRow) override
        {
            // Columns come before rows: "cells 0 4 2 2" is columns 0 to 4 of row 2 alone. The
            // table is not recorded here, nor for shifts and pays; only Replace names it.
            part(QStringLiteral("cells %1 %2 %3 %4").arg(firstCol).arg(lastCol).arg(firstRow).arg(lastRow));
        }
        void Replace(FormTable table) override
        {
            part(table == FormTable::Statement ? QStringLiteral("replace statement")
                                               : QStringLiteral("replace selection"));
        }
        void ShiftUp(FormTable, int row, int last) override { part(QStringLiteral("shift %1 %2").arg(row).arg(last)); }
        void Pays(FormTable, int firstRow, int lastRow) override
        {
            part(QStringLiteral("pays %1 %2").arg(firstRow).arg(lastRow));
        }

    private:
        // Needs an entry in steps, because last() may not be called on an empty list. A test may
        // clear steps between commands, but not while a step is open.
        void part(const QString &text) { m_form.steps.last().parts << text; }
        FakeForm &m_form;
    };
    int m_depth = 0; // a step made inside another joins it
};

// Rows of (name, grade, coefficient) typed into a form just set up.
void typeRows(FakeForm &form, const QList<QStringList> &rows)
{
    // Expects the single blank row that set-up leaves: the first list goes into it and AddRow is
    // called only for the following ones. Three lists thus call AddRow twice, and a test that
    // compares steps clears them afterwards.
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            Commands::AddRow(form);
        // Column 0 holds the row number and grid row 0 the header, hence both offsets by one. A
        // list may be shorter than the row, leaving the remaining cells as they were, or have a
        // fourth value, which lands in the pay column.
        for (int col = 1; col <= rows[i].size(); ++col)
            form.Tables[0].SetCells(col, i + 1, Cp1251::FromUnicode(rows[i][col - 1]));
    }
}
} // namespace

// Every test function and data row starts with a new form, but m_dir lives as long as the test
// object. Tests writing there use names of their own or compare listings before and after; those
// that check the exact contents of a directory make a separate one.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, and again before each of its data rows, so no
    // test sees the tables, notices or steps of the one before.
    void init()
    {
        // The texts typed and expected below, such as "0,5" and "1,0", are written with a comma.
        SetDecimalSeparator(',');
        m_form = std::make_unique<FakeForm>();
        Commands::SetUpTables(*m_form);
        // Drops whatever set-up itself recorded, so that steps[0] is the first step of the test.
        m_form->steps.clear();
    }

    void setUpAndRowCommands();
    void deleteRow_data();
    void deleteRow();
    void clearTablesForgetsTheName();
    void processing();
    void processingOfBadBaseTellsAndKeepsThreshold();
    void openFillsProcessesAndMarksClean();
    void cancelledDialogsDoNothing();
    void saveWritesRecordsAndTellsSuccess();
    void saveWithRefusedRowClaimsNoSuccess();
    void exportWritesWhatImportReadsBack_data();
    void exportWritesWhatImportReadsBack();
    void exportWritesNothingFromAFaultyTable_data();
    void exportWritesNothingFromAFaultyTable();
    void interruptedWriteIsMended_data();
    void interruptedWriteIsMended();
    void saveKeepsAnotherProgramsVersion_data();
    void saveKeepsAnotherProgramsVersion();

private:
    FakeForm &form() { return *m_form; }
    std::unique_ptr<FakeForm> m_form;
    QTemporaryDir m_dir;
};

void TestCommands::setUpAndRowCommands()
{
    // Row 0 is the header, and both tables carry the same one.
    QCOMPARE(form().row(FormTable::Selection, 0), form().row(FormTable::Statement, 0)); // both headers
    QCOMPARE(form().row(FormTable::Statement, 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    QCOMPARE(form().Records, 1);
    QCOMPARE(form().RecordCountCaption, "1");

    form().Tables[0].SetRowCount(4); // a row once deleted, shown again, must come back blank
    // Four rows are the header and rows 1 to 3. The text goes into row 2, which the next line puts
    // out of view by shrinking the grid to the header and row 1.
    form().Tables[0].SetCells(1, 2, "old");
    form().Tables[0].SetRowCount(2);
    Commands::AddRow(form());
    QCOMPARE(form().Records, 2);
    QCOMPARE(form().RecordCountCaption, "2");
    QCOMPARE(form().row(FormTable::Statement, 2), (QStringList{QStringLiteral("2"), {}, {}, {}, {}}));
    QCOMPARE(form().steps.size(), 1);
    QCOMPARE(form().steps[0].text, QStringLiteral("Добавить строку"));
    // The first part spans all five columns of row 2, the second only its number column. Both
    // belong to the one step, so a single undo takes the row away.
    QCOMPARE(form().steps[0].parts, (QStringList{QStringLiteral("cells 0 4 2 2"), QStringLiteral("cells 0 0 2 2")}));
}

void TestCommands::deleteRow_data()
{
    // The cursor is a grid row, so 1 is the first row under the header.
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("first row") << 1 << QStringList{QStringLiteral("B"), QStringLiteral("C")};
    QTest::newRow("middle row") << 2 << QStringList{QStringLiteral("A"), QStringLiteral("C")};
    QTest::newRow("last row") << 3 << QStringList{QStringLiteral("A"), QStringLiteral("B")};
}

void TestCommands::deleteRow()
{
    QFETCH(int, cursor);
    QFETCH(QStringList, names);
    typeRows(form(), {{QStringLiteral("A")}, {QStringLiteral("B")}, {QStringLiteral("C")}});
    form().steps.clear();
    // Column first, then row. DeleteRow takes the row to delete from this cursor.
    form().Tables[0].SetCursor(1, cursor);
    Commands::DeleteRow(form());
    QCOMPARE(form().Records, 2);
    QCOMPARE(form().RecordCountCaption, "2");
    // Two records and the header.
    QCOMPARE(form().Tables[0].RowCount(), 3);
    for (int r = 1; r <= 2; ++r) {
        QCOMPARE(form().row(FormTable::Statement, r)[0], QString::number(r)); // numbers stay in place
        QCOMPARE(form().row(FormTable::Statement, r)[1], names[r - 1]);
    }
    // The shift runs from the deleted row to the last row as it was before the deletion, so with
    // the cursor on 2 it is "shift 2 3".
    QCOMPARE(form().steps[0].parts, QStringList{QStringLiteral("shift %1 3").arg(cursor)});

    // Two records are left, so the first two calls empty the table and the third meets only the
    // header. Records must then stay at 0 and not go below it.
    Commands::DeleteRow(form());
    Commands::DeleteRow(form());
    Commands::DeleteRow(form()); // only the header left: nothing more to delete
    QCOMPARE(form().Records, 0);
    QCOMPARE(form().Tables[0].RowCount(), 1);
}

void TestCommands::clearTablesForgetsTheName()
{
    typeRows(form(), {{QStringLiteral("A")}, {QStringLiteral("B")}});
    // The name and the caption are set by hand to values that set-up does not leave, so that their
    // reset can be seen.
    form().StatementName = QStringLiteral("a.dat");
    form().SelectedCountCaption = "12";
    Commands::ClearTables(form());
    QCOMPARE(form().StatementName, QString());
    // A cleared statement is not empty: it has one blank row numbered 1, the same state as after
    // set-up.
    QCOMPARE(form().Records, 1);
    QCOMPARE(form().SelectedCountCaption, "...");
    QCOMPARE(form().Tables[0].RowCount(), 2);
    QCOMPARE(form().row(FormTable::Statement, 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    // The last step is taken because typeRows recorded an AddRow step before it. Both tables are
    // replaced inside one step.
    QCOMPARE(form().steps.last().parts,
             (QStringList{QStringLiteral("replace statement"), QStringLiteral("replace selection")}));
}

void TestCommands::processing()
{
    // With the amounts set-up leaves in the form, pay is grade times coefficient times 72000: A
    // gives 5 * 2 * 72000 = 720000, B 72000 and C 20 * 1 * 72000 = 1440000. Only C is above the
    // threshold of 1000000.
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")},
                      {QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("1")},
                      {QStringLiteral("C"), QStringLiteral("20"), QStringLiteral("1")}});
    form().steps.clear();
    Commands::Process(form());
    QCOMPARE(form().row(FormTable::Statement, 1)[4], QStringLiteral("720000"));
    QCOMPARE(form().row(FormTable::Statement, 2)[4], QStringLiteral("72000"));
    QCOMPARE(form().row(FormTable::Statement, 3)[4], QStringLiteral("1440000"));
    // The header and one selected row.
    QCOMPARE(form().Tables[1].RowCount(), 2);
    // The selected row keeps its number from the statement, 3, and is not numbered anew from 1.
    QCOMPARE(form().row(FormTable::Selection, 1),
             (QStringList{QStringLiteral("3"), QStringLiteral("C"), QStringLiteral("20"), QStringLiteral("1"),
                          QStringLiteral("1440000")}));
    QCOMPARE(form().SelectedCountCaption, "1");
    QCOMPARE(form().SelectionThreshold, QStringLiteral("1000000"));
    QCOMPARE(form().Notices, QStringList());
    // The pay of rows 1 to 3 and the new selection form one step, so one undo takes back both.
    QCOMPARE(form().steps[0].parts, (QStringList{QStringLiteral("pays 1 3"), QStringLiteral("replace selection")}));
}

void TestCommands::processingOfBadBaseTellsAndKeepsThreshold()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")}});
    // Text that is no number. Processing has to stop before it writes a pay or makes a selection;
    // typeRows left the pay cell blank, so a blank cell at the end shows that nothing was written.
    form().BaseAmount = "abc";
    Commands::Process(form());
    QCOMPARE(form().Notices, QStringList{QStringLiteral("Некорректные данные в таблице!")});
    QCOMPARE(form().SelectionThreshold, QString()); // no selection was made
    QCOMPARE(form().row(FormTable::Statement, 1)[4], QString());
}

void TestCommands::openFillsProcessesAndMarksClean()
{
    const QString name = m_dir.filePath(QStringLiteral("a.dat"));
    // The pay is stored as 0 in both records, so the 1440000 expected further down can only come
    // from the processing that Open runs.
    writeRecords(name, {payRecord(1, QStringLiteral("A"), 5, 2, 0), payRecord(2, QStringLiteral("B"), 20, 1, 0)});
    // Queues the answer of the next open dialog. SaveNames and ExportNames do the same for theirs,
    // and an empty queue counts as a cancelled dialog.
    form().OpenNames.push_back(name);
    Commands::OpenStatement(form());
    QCOMPARE(form().Records, 2);
    QCOMPARE(form().RecordCountCaption, "2");
    QCOMPARE(form().StatementName, name);
    // The coefficient was stored as the number 1 and is shown as "1,0", with the separator set in
    // init.
    QCOMPARE(form().row(FormTable::Statement, 2),
             (QStringList{QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("20"), QStringLiteral("1,0"),
                          QStringLiteral("1440000")}));
    QCOMPARE(form().SelectedCountCaption, "1");
    // Marked clean inside the Open's step, which processing joins.
    QCOMPARE(form().events, QStringList{QStringLiteral("clean")});
    QCOMPARE(form().steps.size(), 1);
    QCOMPARE(form().steps[0].text, QStringLiteral("Открыть файл"));
    // The form's file must not stay open once the statement has been read.
    QVERIFY(!form().File.IsOpen());
}

void TestCommands::cancelledDialogsDoNothing()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")}});
    form().steps.clear();
    // Neither OpenNames nor SaveNames has an entry here, so both commands get no file name. They
    // must leave the table, the history and the remembered name alone and show no notice.
    Commands::OpenStatement(form());
    Commands::SaveStatement(form());
    QCOMPARE(form().row(FormTable::Statement, 1)[1], QStringLiteral("A"));
    QCOMPARE(form().steps.size(), 0);
    QCOMPARE(form().Notices, QStringList());
    QCOMPARE(form().StatementName, QString());
}

void TestCommands::saveWritesRecordsAndTellsSuccess()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")},
                      {QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("0,5")}});
    Commands::Process(form());
    const QString name = m_dir.filePath(QStringLiteral("s.dat"));
    form().SaveNames.push_back(name);
    Commands::SaveStatement(form());
    QCOMPARE(form().Notices, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
    // A Save reports itself through StatementSaved and not through MarkClean.
    QCOMPARE(form().events, QStringList{QStringLiteral("saved")});
    QCOMPARE(form().StatementName, name);
    const QByteArray bytes = fileBytes(name);
    // The file is bare records of 48 bytes one after another, with no header or trailer.
    QCOMPARE(bytes.size(), 2 * 48);
    TPayRecord second;
    // The second record starts at byte 48. It is copied out because the byte array's buffer need
    // not be aligned for a TPayRecord.
    std::memcpy(&second, bytes.constData() + 48, sizeof second);
    QCOMPARE(second.Number, 2);
    QCOMPARE(second.FullName(), std::string_view("B"));
    QCOMPARE(second.RateCoef, 0.5);
    // 1 * 0.5 * 72000.
    QCOMPARE(second.Accrued, 36000.0);
}

void TestCommands::saveWithRefusedRowClaimsNoSuccess()
{
    // Pay is typed as a fourth value because Process is not run here. Everything in row 2 converts
    // except the grade "x".
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("720000")},
                      {QStringLiteral("B"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("1")}});
    const QString name = m_dir.filePath(QStringLiteral("r.dat"));
    form().SaveNames.push_back(name);
    Commands::SaveStatement(form());
    QCOMPARE(form().Notices, QStringList{QStringLiteral("Некорректные данные в таблице!")});
    QCOMPARE(form().events, QStringList()); // the copy of unsaved work stays
    // Row 1 was written before row 2 was refused, so the file exists and holds one record. A
    // refused row does not undo the rows saved before it.
    QCOMPARE(fileBytes(name).size(), 48);
}

void TestCommands::interruptedWriteIsMended_data()
{
    QTest::addColumn<bool>("save"); // else Open
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

// A Save into a hard-linked statement killed part way: the next Open or Save
// of it puts the old statement back, keeps what the killed write left, and
// says where both are.
void TestCommands::interruptedWriteIsMended()
{
    QFETCH(bool, save);
    // A directory of its own, since the files in it are counted below.
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("s.dat"));
    std::vector<TPayRecord> old, killed;
    // Three old records against three thousand new ones: the contents before, during and after the
    // write differ in size as well as in name.
    for (int i = 1; i <= 3; ++i)
        old.push_back(payRecord(i, QStringLiteral("Old"), 1, 1, 0));
    for (int i = 1; i <= 3000; ++i)
        killed.push_back(payRecord(i, QStringLiteral("Killed"), 1, 1, 0));
    writeRecords(name, old);
    // Read before the write is cut off, to be compared with what Open puts back.
    const QByteArray oldBytes = fileBytes(name);
    // Gives the file a second name. Renaming a new file over s.dat would leave t.dat with the old
    // contents, so a statement with two names has to be written in place, where a kill can leave
    // it half done.
    QVERIFY(::link(QFile::encodeName(name).constData(), QFile::encodeName(dir.filePath(QStringLiteral("t.dat")))) == 0);
    QVERIFY(killedInPlaceWrite(name, killed, std::nullopt, 2));

    // The Save case never opens the file first: mending must work for a form that knows nothing of
    // it yet.
    if (save) {
        typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")}});
        Commands::Process(form());
        form().SaveNames.push_back(name);
        Commands::SaveStatement(form());
    } else {
        form().OpenNames.push_back(name);
        Commands::OpenStatement(form());
    }
    // Hidden files are listed too, so a leftover whose name begins with a dot would raise the
    // count. QDir sorts by name, which gives s.dat, s.dat.interrupted-... and t.dat, hence index 1
    // below.
    const QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(entries.size(), 3);
    QVERIFY2(entries[1].startsWith(QStringLiteral("s.dat.interrupted-")), qPrintable(entries.join(u' ')));
    const QString interrupted = dir.filePath(entries[1]);
    // Of the 3000 records, 1000 had reached the file. They are moved aside whole, not thrown away.
    QCOMPARE(fileBytes(interrupted).size(), 1000 * 48);
    QVERIFY(!form().Notices.isEmpty());
    QCOMPARE(form().Notices[0],
             QStringLiteral("Запись в файл %1 была прервана. Прежнее содержимое файла восстановлено, а то, что "
                            "успело записаться, сохранено в файле %2.")
                 .arg(name, interrupted));
    if (save) {
        // The notice of the mending comes first and the Save's own success after it. The file then
        // holds the single typed row, 48 bytes.
        QCOMPARE(form().Notices.mid(1), QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
        QCOMPARE(fileBytes(name).size(), 48);
    } else {
        QCOMPARE(form().Notices.size(), 1);
        QCOMPARE(form().Records, 3);
        // Open only restores the file: its bytes are exactly those from before the cut-off write,
        // and the three old records are what the table shows.
        QCOMPARE(fileBytes(name), oldBytes);
    }
}

void TestCommands::saveKeepsAnotherProgramsVersion_data()
{
    QTest::addColumn<QString>("before"); // what this window did with the file: open, save
    QTest::addColumn<QString>("change"); // what another program did: none, rewrite, replace, rewrite other
    QTest::addColumn<bool>("tildeTaken");
    QTest::addColumn<QString>("kept"); // the copy's suffix, empty for none

    QTest::newRow("opened, unchanged") << QStringLiteral("open") << QStringLiteral("none") << false << QString();
    QTest::newRow("opened, rewritten in place, same size")
        << QStringLiteral("open") << QStringLiteral("rewrite") << false << QStringLiteral("~");
    QTest::newRow("opened, replaced by a new file")
        << QStringLiteral("open") << QStringLiteral("replace") << false << QStringLiteral("~");
    // With s.dat~ already there the copy becomes s.dat.~1~, so an earlier copy is not overwritten.
    QTest::newRow("opened, rewritten, NAME~ taken")
        << QStringLiteral("open") << QStringLiteral("rewrite") << true << QStringLiteral(".~1~");
    QTest::newRow("saved, unchanged") << QStringLiteral("save") << QStringLiteral("none") << false << QString();
    QTest::newRow("saved, rewritten in place")
        << QStringLiteral("save") << QStringLiteral("rewrite") << false << QStringLiteral("~");
    // The Save goes to other.dat, which this window has neither read nor written. It has no
    // earlier state to compare with, so nothing is kept and only the success notice appears.
    QTest::newRow("another file than the one opened changed")
        << QStringLiteral("open") << QStringLiteral("rewrite other") << false << QString();
}

// Two writers of one file: a Save over a file that changed since this window
// last read or wrote it keeps that version beside it first, and says so after
// the success notice. Nothing asks.
void TestCommands::saveKeepsAnotherProgramsVersion()
{
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(bool, tildeTaken);
    QFETCH(QString, kept);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("s.dat"));
    const QString other = dir.filePath(QStringLiteral("other.dat"));
    writeRecords(name, {payRecord(1, QStringLiteral("Read"), 1, 1, 0)});
    writeRecords(other, {payRecord(1, QStringLiteral("Other"), 1, 1, 0)});
    // Puts an empty file at NAME~. It exists before the Save, so it is part of the listing taken
    // below.
    if (tildeTaken)
        writeRecords(name + u'~', {});
    form().OpenNames.push_back(name);
    Commands::OpenStatement(form());
    // After this Save the state to compare with is the window's own write and not the earlier
    // read. Without that, its own Save would pass for another program's change.
    if (before == QStringLiteral("save")) {
        form().SaveNames.push_back(name);
        Commands::SaveStatement(form());
    }
    // Drops the notice of the preparatory Save, so that only those of the Save under test are
    // compared.
    form().Notices.clear();

    // The file the other program changes and also the one saved to at the end.
    const QString changed = change == QStringLiteral("rewrite other") ? other : name;
    // One record, like the file it replaces, so the size stays at 48 bytes and cannot give the
    // change away.
    const std::vector<TPayRecord> theirs{payRecord(7, QStringLiteral("Theirs"), 1, 1, 0)};
    if (change == QStringLiteral("replace")) {
        writeRecords(changed + QStringLiteral(".new"), theirs);
        // After the rename the name belongs to a different file. This case needs no push of the
        // clock, unlike the rewrite below, which keeps the same file.
        QVERIFY(::rename(QFile::encodeName(changed + QStringLiteral(".new")), QFile::encodeName(changed)) == 0);
    } else if (change != QStringLiteral("none")) {
        writeRecords(changed, theirs);
        // A rewrite within the clock's tick would keep the time: a second later, as a person would.
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(changed), &info) == 0);
        // The access time is left alone; the modification time moves forward by exactly one second
        // with its nanoseconds kept.
        const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(changed), times, 0) == 0);
    }
    // Both the bytes and the listing have to be taken after the change and before the Save, which
    // overwrites the one and may add to the other.
    const QByteArray theirBytes = fileBytes(changed);
    const QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    form().SaveNames.push_back(changed);
    Commands::SaveStatement(form());
    QStringList notices{QStringLiteral("Данные из таблицы успешно записаны в файл!")};
    if (!kept.isEmpty()) {
        // The kept copy is the other program's version byte for byte.
        QCOMPARE(fileBytes(name + kept), theirBytes);
        notices << QStringLiteral("Файл %1 был изменён другой программой после того, как его открыли или "
                                  "записали здесь. Та его версия сохранена в файле %2.")
                       .arg(name, name + kept);
    }
    QCOMPARE(form().Notices, notices);
    // The directory may gain the kept copy and nothing else, so a temporary file left behind by
    // Save fails the test.
    QStringList expected = entries;
    if (!kept.isEmpty())
        expected << QFileInfo(name + kept).fileName();
    // The copy was appended at the end, while the directory is listed by name. QDir ignores case
    // and this sort does not, which makes no difference as the names here are all lower case.
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
    // The name's characters begin at byte 5 of a record, so these four bytes tell "Read" from
    // "Theirs" and "Other".
    QCOMPARE(fileBytes(changed).mid(5, 4), QByteArray("Read")); // the window's table
}

void TestCommands::exportWritesWhatImportReadsBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xlsx") << QStringLiteral("out.xlsx");
    QTest::newRow("ods") << QStringLiteral("out.ods");
    // The capitals check that the extension is matched whatever its case.
    QTest::newRow("csv") << QStringLiteral("out.CSV");
}

void TestCommands::exportWritesWhatImportReadsBack()
{
    QFETCH(QString, name);
    // The second name begins with an equals sign, which a spreadsheet would take for a formula if
    // it were written as it stands.
    typeRows(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")},
                      {QStringLiteral("=СУММ(A1)"), QStringLiteral("1"), QStringLiteral("0,1")}});
    Commands::Process(form());
    // Copied after Process and before the export, so a difference found later can only come from
    // ExportTable.
    const TPayRecord lastBefore = form().Last;
    const QString fileName = m_dir.filePath(name);
    form().ExportNames.push_back(fileName);
    Commands::ExportTable(form());
    // The notice gives the file's name without its directory.
    QCOMPARE(form().Notices, QStringList{QStringLiteral("Ведомость записана в файл %1.").arg(name)});
    QCOMPARE(std::memcmp(&form().Last, &lastBefore, sizeof lastBefore), 0); // Save's running record untouched
    const QByteArray bytes = fileBytes(fileName);
    // The reader gets the bytes but not the file's name, so the extension plays no part in reading
    // them back.
    const TableRead read = ReadStatementTable(std::string_view(bytes.constData(), std::size_t(bytes.size())), {});
    QCOMPARE(read.statement.records, std::size_t(2));
    QVERIFY(read.statement.refusals.empty());
    std::vector<TPayRecord> records;
    // The reader returns its records in pieces; joined in order they are the rows of the table.
    for (const std::vector<TPayRecord> &piece : read.statement.pieces)
        records.insert(records.end(), piece.begin(), piece.end());
    QCOMPARE(records.size(), std::size_t(2));
    const TPayRecord &second = records[1];
    QCOMPARE(Cp1251::ToUnicode(second.FullName()), QStringLiteral("=СУММ(A1)")); // a name, never a formula
    QCOMPARE(second.RateCoef, 0.1);
    // The coefficient 0.1 has no exact double, so the pay misses 7200 by a last-digit error. A
    // format that rounded the number on its way out or in would fail here.
    QCOMPARE(second.Accrued, 7200.000000000001); // the stored double, exactly
}

void TestCommands::exportWritesNothingFromAFaultyTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("grade");
    QTest::addColumn<QString>("notice");
    // Row 1 is good and row 2 has the grade "x". Unlike Save, the export writes nothing at all
    // then, not even the rows before the refused one.
    QTest::newRow("a row that does not convert")
        << QStringLiteral("out.xlsx") << QStringLiteral("x")
        << QStringLiteral("Таблица не записана: в строке 2 некорректные данные.");
    // The grade converts here, leaving the extension as the only reason to refuse.
    QTest::newRow("a name of no format") << QStringLiteral("out.txt") << QStringLiteral("1")
                                         << QStringLiteral("Таблица не записана: у файла out.txt нет расширения "
                                                           ".xlsx, .ods или .csv, по которому выбирается его формат.");
}

void TestCommands::exportWritesNothingFromAFaultyTable()
{
    QFETCH(QString, name);
    QFETCH(QString, grade);
    QFETCH(QString, notice);
    typeRows(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5"), QStringLiteral("1")},
                      {QStringLiteral("Петров"), grade, QStringLiteral("1"), QStringLiteral("1")}});
    form().ExportNames.push_back(m_dir.filePath(name));
    // Other tests leave files in this shared directory, so the listing is compared with itself and
    // not with an empty one.
    const QStringList before = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    Commands::ExportTable(form());
    QCOMPARE(form().Notices, QStringList{notice});
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"

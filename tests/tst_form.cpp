/*
 * Drives the payroll form through its buttons, edit boxes and grids, then checks the grids,
 * labels, notices, error reports and file bytes that come out. Button1 adds a row, Button2 deletes
 * one, Button3 clears both tables, Button4 opens a file, Button5 saves one and Button6 runs the
 * processing. A new fixture is built for each test run, so no state passes from one test to the
 * next. Tests that open or save must queue the dialog's answer with chooseFile or cancelDialog
 * before the click. Opening a file also runs the processing, so figures read back are recalculated
 * from the shown grade and coefficient.
 */
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/FormFixture.h"
#include "window/GridItemModel.h"

namespace {
// Processing raises this notice once and stops at the first value it can't use. Saving raises it
// once for each refused row and goes on with the next.
const QString IncorrectData = QStringLiteral("Некорректные данные в таблице!");
// Expected only after a save that refused no row. One refused row is enough to suppress it, even
// when other rows did reach the file.
const QString Written = QStringLiteral("Данные из таблицы успешно записаны в файл!");

// Reads a whole row, number column included, so that one comparison also catches a stray value in
// a column the test wasn't thinking of. Row 0 gives the captions. Grid coordinates go column
// first, then row.
QStringList row(const TStringGrid &grid, int r)
{
    QStringList cells;
    for (int col = 0; col < GridModel::ColCount; ++col)
        cells << cell(grid, col, r);
    return cells;
}

// Sets the current cell the way the view does and confirms that the grid's own cursor followed,
// since Button2 deletes the row under that cursor. A failed QCOMPARE here marks the test as failed
// but returns only from this helper.
void moveCursor(TStringGrid &grid, int row)
{
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(1, row));
    QCOMPARE(grid.CursorRow(), row);
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data isn't a
// test: it fills the table from which the slot of the same name is run once per row.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each data row, so a row never sees the grid contents or
    // queued dialog answers of the previous one.
    void init() { m_fixture = std::make_unique<FormFixture>(); }
    // Qt Test calls this after a failed test too, so the form is destroyed at a known point and
    // not when the next init replaces it.
    void cleanup() { m_fixture.reset(); }

    void startState();
    void addRowNumbersRows();
    void deleteRow_data();
    void deleteRow();
    void deleteLastRowTwice();
    void deleteWithNoDataRowDoesNothing();
    void rowCommandsAtTheEdges_data();
    void rowCommandsAtTheEdges();
    void rowTypedAfterEmptyOpenIsSaved();
    void addRowAfterDeleteIsBlank();
    void clearTables();

    void processing_data();
    void processing();
    void processingFailures_data();
    void processingFailures();

    void openRecords();
    void openEmptyFile();
    void openKeepsWholeRecordsOnly();
    void openFailures_data();
    void openFailures();
    void openUnprocessableRows();
    void openSignallingNaNKeepsRowsAndClosesFile();
    void cancelledDialogsChangeNothing();

    void saveRightAfterStart();
    void saveRefusedRowIsLeftOut();
    void saveCutsLongName();
    void saveAndOpenRoundTrip();
    void saveCreateFailureIsReported();

private:
    // Valid only between init and cleanup, as outside them m_fixture is null. The same holds for
    // form().
    FormFixture &f() { return *m_fixture; }
    TForm1 &form() { return m_fixture->form(); }
    std::unique_ptr<FormFixture> m_fixture;
};

// A new form already counts one record: the blank row numbered 1. Both grids hold the header and
// that row, and Label7 shows dots, not a number, until processing has finished once.
void TestForm::startState()
{
    const QStringList header{QStringLiteral("  №"), QStringLiteral("  ФИО"), QStringLiteral(" Разряд"),
                             QStringLiteral(" Коэф. ставки"), QStringLiteral(" Начислено")};
    for (TStringGrid *grid : {form().StringGrid1, form().StringGrid2}) {
        QCOMPARE(grid->RowCount(), 2);
        QCOMPARE(grid->FixedRows(), 1);
        QCOMPARE(row(*grid, 0), header);
        QCOMPARE(row(*grid, 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    }
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(form().Label4->text(), QStringLiteral("1"));
    QCOMPARE(form().Label7->text(), QStringLiteral("..."));
    QCOMPARE(form().Edit1->text(), QStringLiteral("72000"));
    QCOMPARE(form().Edit2->text(), QStringLiteral("1000000"));
    // Row 1, column 1 is the first cell that can take data, past the header row and the number
    // column.
    QCOMPARE(form().StringGrid1->Model().CursorRow(), 1);
    QCOMPARE(form().StringGrid1->Model().CursorCol(), 1);
}

// The form starts with one data row, so three clicks give four records and, with the header, five
// grid rows. RowCount is therefore one more than RecordCount here.
void TestForm::addRowNumbersRows()
{
    for (int i = 0; i < 3; ++i)
        form().Button1->click();
    QCOMPARE(f().statement().RowCount(), 5);
    for (int r = 2; r <= 4; ++r)
        QCOMPARE(cell(f().statement(), 0, r), QString::number(r));
    QCOMPARE(form().Label4->text(), QStringLiteral("4"));
    QCOMPARE(form().RecordCount, 4);
}

// Three rows А, Б, В are filled in by the test. Deleting the first, the middle and the last covers
// moving two rows up, moving one up and moving none.
void TestForm::deleteRow_data()
{
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QStringList>("namesLeft");

    QTest::newRow("first row") << 1 << QStringList{QStringLiteral("Б"), QStringLiteral("В")};
    QTest::newRow("middle row") << 2 << QStringList{QStringLiteral("А"), QStringLiteral("В")};
    QTest::newRow("last row") << 3 << QStringList{QStringLiteral("А"), QStringLiteral("Б")};
}

// Deleting shifts the cells below the cursor up by one but leaves the number column in place. With
// the cursor on 1, rows 1 and 2 end as 1 Б and 2 В, not 2 Б and 3 В.
void TestForm::deleteRow()
{
    QFETCH(int, cursor);
    QFETCH(QStringList, namesLeft);
    fillStatement(form(), {{QStringLiteral("А")}, {QStringLiteral("Б")}, {QStringLiteral("В")}});
    moveCursor(f().statement(), cursor);
    form().Button2->click();

    QCOMPARE(f().statement().RowCount(), 3);
    QCOMPARE(form().RecordCount, 2);
    QCOMPARE(form().Label4->text(), QStringLiteral("2"));
    for (int r = 1; r <= 2; ++r) {
        QCOMPARE(cell(f().statement(), 0, r), QString::number(r)); // numbers never move
        QCOMPARE(cell(f().statement(), 1, r), namesLeft[r - 1]);
    }
}

// The cursor isn't moved between the clicks, so each delete depends on where the one before left
// it. From row 3 of 3 it must step back to row 2, or the second click would aim past the end of
// the table.
void TestForm::deleteLastRowTwice()
{
    fillStatement(form(), {{QStringLiteral("А")}, {QStringLiteral("Б")}, {QStringLiteral("В")}});
    moveCursor(f().statement(), 3);
    form().Button2->click();
    QCOMPARE(f().statement().CursorRow(), 2);
    form().Button2->click();
    QCOMPARE(f().statement().RowCount(), 2);
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("А"));

    // The only data row: the header row is left, no longer fixed.
    form().Button2->click();
    // Once the last data row goes, the fixed row count drops to 0 along with it, so the cursor can
    // rest on row 0.
    QCOMPARE(f().statement().RowCount(), 1);
    QCOMPARE(f().statement().FixedRows(), 0);
    QCOMPARE(f().statement().Model().CursorRow(), 0);
    QCOMPARE(form().RecordCount, 0);
    QCOMPARE(form().Label4->text(), QStringLiteral("0"));
}

// The first click removes the blank starting row. The second finds only the header and must
// neither remove it nor push the record count to -1.
void TestForm::deleteWithNoDataRowDoesNothing()
{
    form().Button2->click();
    QCOMPARE(f().statement().RowCount(), 1);
    form().Button2->click();
    QCOMPARE(f().statement().RowCount(), 1);
    QCOMPARE(form().RecordCount, 0);
    QCOMPARE(cell(f().statement(), 1, 0), QStringLiteral("  ФИО"));
}

// Each row scripts a list of commands and gives the state they must end in. An empty Open and a
// delete of the last row both give zero records but different grids: the first keeps a blank row
// under a fixed header, the second leaves the header alone.
void TestForm::rowCommandsAtTheEdges_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("recordCount");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<int>("fixedRows");
    QTest::addColumn<int>("cursorRow");

    QTest::newRow("typing into the blank row of an empty Open makes it a record")
        << QStringList{QStringLiteral("open empty"), QStringLiteral("type")} << 1 << 2 << 1 << 1;
    // The row on screen isn't a record here, so both deletes leave two grid rows and a count of 0.
    QTest::newRow("Delete row after an empty Open does nothing")
        << QStringList{QStringLiteral("open empty"), QStringLiteral("delete"), QStringLiteral("delete")} << 0 << 2 << 1
        << 1;
    QTest::newRow("Add row from the header alone brings the header back")
        << QStringList{QStringLiteral("delete"), QStringLiteral("add")} << 1 << 2 << 1 << 1;
    QTest::newRow("Delete row then takes the new row, not the header")
        << QStringList{QStringLiteral("delete"), QStringLiteral("add"), QStringLiteral("delete")} << 0 << 1 << 0 << 0;
}

// Counts that never go below zero, rows that are always counted, a header that stays a header.
void TestForm::rowCommandsAtTheEdges()
{
    QFETCH(QStringList, steps);
    // An empty list gives a file of zero bytes, which the "open empty" step then reads. It is
    // written for each script, whether used or not.
    writeRecords(f().path(QStringLiteral("empty.dat")), {});
    GridItemModel *items = form().StringGrid1->ItemModel();
    for (const QString &step : steps) {
        if (step == QStringLiteral("open empty")) {
            f().chooseFile(QStringLiteral("empty.dat"));
            form().Button4->click();
            // Checked in the middle of the script because typing raises the count to 1, which
            // would hide a wrong count left by the Open.
            QCOMPARE(form().Label4->text(), QStringLiteral("0"));
        } else if (step == QStringLiteral("type")) {
            // Goes through the model's setData, as an edit in the view does. This edit is what
            // turns the uncounted blank row into a record.
            QVERIFY(items->setData(items->IndexOf(1, 1), QStringLiteral("Иванов")));
        } else if (step == QStringLiteral("delete")) {
            form().Button2->click();
        } else {
            form().Button1->click();
        }
    }
    // QTEST compares with the named column of the current data row, so these values need no
    // QFETCH.
    QTEST(form().RecordCount, "recordCount");
    QCOMPARE(form().Label4->text(), QString::number(form().RecordCount));
    QTEST(f().statement().RowCount(), "rowCount");
    QTEST(f().statement().FixedRows(), "fixedRows");
    QTEST(f().statement().CursorRow(), "cursorRow");
    // Whatever the steps, the captions are where they were.
    QCOMPARE(row(f().statement(), 0),
             (QStringList{QStringLiteral("  №"), QStringLiteral("  ФИО"), QStringLiteral(" Разряд"),
                          QStringLiteral(" Коэф. ставки"), QStringLiteral(" Начислено")}));
    QVERIFY(f().errorReports.isEmpty());
}

// The user's path: an empty file opened, a row typed in, saved, opened again.
void TestForm::rowTypedAfterEmptyOpenIsSaved()
{
    writeRecords(f().path(QStringLiteral("empty.dat")), {});
    f().chooseFile(QStringLiteral("empty.dat"));
    form().Button4->click();
    GridItemModel *items = form().StringGrid1->ItemModel();
    // Column 4 must agree with the others, since the later Open recalculates it: 72000 × 3 × 1,5 =
    // 324000. The coefficient has one decimal because that is all the table shows after a load.
    const QStringList typed{QStringLiteral("Иванов"), QStringLiteral("3"), QStringLiteral("1,5"),
                            QStringLiteral("324000")};
    for (int col = 1; col <= 4; ++col)
        QVERIFY(items->setData(items->IndexOf(col, 1), typed[col - 1]));
    f().chooseFile(QStringLiteral("empty.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{Written});
    // One record takes 48 bytes. A size of 0 would mean that the typed row was never counted and
    // so never saved.
    QCOMPARE(fileBytes(f().path(QStringLiteral("empty.dat"))).size(), 48);

    // Clearing first makes sure that the row compared below came from the file and wasn't left
    // over in the grid.
    form().Button3->click();
    f().chooseFile(QStringLiteral("empty.dat"));
    form().Button4->click();
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(row(f().statement(), 1), (QStringList{QStringLiteral("1")} + typed));
}

void TestForm::addRowAfterDeleteIsBlank()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("3"), QStringLiteral("1,5")},
                           {QStringLiteral("Б"), QStringLiteral("4"), QStringLiteral("2")},
                           {QStringLiteral("В"), QStringLiteral("5"), QStringLiteral("2,5")}});
    moveCursor(f().statement(), 1);
    form().Button2->click();
    form().Button1->click();
    // The dropped row's cells stay hidden: the added row is blank, not "В" again.
    QCOMPARE(row(f().statement(), 3), (QStringList{QStringLiteral("3"), {}, {}, {}, {}}));
    // The delete moved В up from row 3 to row 2, so it must appear there and nowhere else.
    QCOMPARE(cell(f().statement(), 1, 2), QStringLiteral("В"));
}

// Both rows must be selected first, or the second grid would have nothing to clear: 72000 × 20 × 1
// = 1440000, above the starting threshold of 1000000.
void TestForm::clearTables()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("20"), QStringLiteral("1")},
                           {QStringLiteral("Б"), QStringLiteral("20"), QStringLiteral("1")}});
    form().Button6->click();
    QCOMPARE(f().selection().RowCount(), 3);
    form().Button3->click();
    for (TStringGrid *grid : {form().StringGrid1, form().StringGrid2}) {
        QCOMPARE(grid->RowCount(), 2);
        QCOMPARE(row(*grid, 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    }
    QCOMPARE(form().Label4->text(), QStringLiteral("1"));
    QCOMPARE(form().Label7->text(), QStringLiteral("..."));
    // Adding a row brings row 2 back into view, which shows that the clear emptied its cells and
    // didn't merely shorten the grid.
    form().Button1->click();
    QCOMPARE(row(f().statement(), 2), (QStringList{QStringLiteral("2"), {}, {}, {}, {}}));
}

// Accrued pay is base × grade × coefficient, so the usual pair gives 72000 × 5 × 2,5 = 900000 and
// 72000 × 3 × 4 = 864000. The last column lists the statement rows expected in the second grid,
// counted from 1. Numbers are typed with a decimal comma.
void TestForm::processing_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<QStringList>("grades");
    QTest::addColumn<QStringList>("coefs");
    QTest::addColumn<QStringList>("accrued");
    QTest::addColumn<QList<int>>("selectedRows");

    const QStringList grades{QStringLiteral("5"), QStringLiteral("3")};
    const QStringList coefs{QStringLiteral("2,5"), QStringLiteral("4")};
    const QStringList accrued{QStringLiteral("900000"), QStringLiteral("864000")};
    QTest::newRow("nothing reaches the threshold")
        << QStringLiteral("72000") << QStringLiteral("1000000") << grades << coefs << accrued << QList<int>{};
    QTest::newRow("both reach a lower threshold")
        << QStringLiteral("72000") << QStringLiteral("864000") << grades << coefs << accrued << QList<int>{1, 2};
    // The test is "not less than": 900000 against a threshold of 900000 is selected, while 864000
    // isn't.
    QTest::newRow("equal to the threshold is selected")
        << QStringLiteral("72000") << QStringLiteral("900000") << grades << coefs << accrued << QList<int>{1};
    // 999999,6 is shown as 1000000 but is still below the threshold. Selection must use the
    // calculated value, not the text in the cell.
    QTest::newRow("shown rounded up but below the threshold")
        << QStringLiteral("999999,6") << QStringLiteral("1000000") << QStringList{QStringLiteral("1")}
        << QStringList{QStringLiteral("1")} << QStringList{QStringLiteral("1000000")} << QList<int>{};
    // Either factor may be negative: -2 × 0,5 and 2 × -0,5 both come to -1, giving -72000, which
    // is above the threshold of -100000.
    QTest::newRow("negative grade and coefficient")
        << QStringLiteral("72000") << QStringLiteral("-100000")
        << QStringList{QStringLiteral("-2"), QStringLiteral("2")}
        << QStringList{QStringLiteral("0,5"), QStringLiteral("-0,5")}
        << QStringList{QStringLiteral("-72000"), QStringLiteral("-72000")} << QList<int>{1, 2};
    // 0,1 has no exact binary form, yet 0,1 × 3 × 10 must be shown as a plain 3 with no trailing
    // digits.
    QTest::newRow("product kept at extended precision")
        << QStringLiteral("0,1") << QStringLiteral("0") << QStringList{QStringLiteral("3")}
        << QStringList{QStringLiteral("10")} << QStringList{QStringLiteral("3")} << QList<int>{1};
}

void TestForm::processing()
{
    QFETCH(QString, base);
    QFETCH(QString, threshold);
    QFETCH(QStringList, grades);
    QFETCH(QStringList, coefs);
    QFETCH(QStringList, accrued);
    QFETCH(QList<int>, selectedRows);

    std::vector<std::vector<QString>> rows;
    for (int i = 0; i < grades.size(); ++i)
        rows.push_back({QStringLiteral("Сотрудник %1").arg(i + 1), grades[i], coefs[i]});
    fillStatement(form(), rows);
    form().Edit1->setText(base);
    form().Edit2->setText(threshold);
    form().Button6->click();

    QVERIFY(f().notices.isEmpty());
    for (int i = 0; i < accrued.size(); ++i)
        QCOMPARE(cell(f().statement(), 4, i + 1), accrued[i]);
    QCOMPARE(form().Label7->text(), QString::number(selectedRows.size()));
    // The second grid never shrinks below the header and one row. With no rows selected it has 2
    // rows, and with two selected it has 3.
    QCOMPARE(f().selection().RowCount(), std::max<int>(2, int(selectedRows.size()) + 1));
    if (selectedRows.isEmpty())
        QCOMPARE(row(f().selection(), 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    // A selected row is copied whole, its number included, so it keeps the number it has in the
    // statement.
    for (int i = 0; i < selectedRows.size(); ++i)
        QCOMPARE(row(f().selection(), i + 1), row(f().statement(), selectedRows[i]));
}

// Both accrued cells start as "old", so accruedAfter shows how far the run got. A bad base amount
// fails before any row, while a bad second coefficient fails after row 1 has been written.
void TestForm::processingFailures_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("secondCoef");
    QTest::addColumn<QStringList>("accruedAfter");

    QTest::newRow("empty base amount") << QString() << QStringLiteral("4")
                                       << QStringList{QStringLiteral("old"), QStringLiteral("old")};
    QTest::newRow("base amount with a thousands blank")
        << QStringLiteral("72 000") << QStringLiteral("4") << QStringList{QStringLiteral("old"), QStringLiteral("old")};
    QTest::newRow("dot where the separator is a comma") << QStringLiteral("72000") << QStringLiteral("4.0")
                                                        << QStringList{QStringLiteral("900000"), QStringLiteral("old")};
    QTest::newRow("empty coefficient") << QStringLiteral("72000") << QString()
                                       << QStringList{QStringLiteral("900000"), QStringLiteral("old")};
    // Row 1 gives 1E300 × 5 × 2,5 = 1,25E301, which still fits. Row 2 would be 3E600, past the
    // double limit of about 1,8E308, and must be reported like any other bad input.
    QTest::newRow("pay beyond the double range") << QStringLiteral("1E300") << QStringLiteral("1E300")
                                                 << QStringList{QStringLiteral("1,25E301"), QStringLiteral("old")};
}

void TestForm::processingFailures()
{
    QFETCH(QString, base);
    QFETCH(QString, secondCoef);
    QFETCH(QStringList, accruedAfter);

    // A first successful run selects a row, so the clear and the kept Label7 show.
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("5"), QStringLiteral("2,5"), QStringLiteral("old")},
                           {QStringLiteral("Б"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("old")}});
    form().Edit2->setText(QStringLiteral("900000"));
    form().Button6->click();
    QCOMPARE(form().Label7->text(), QStringLiteral("1"));
    // The first run overwrote both cells, so the marker is put back before the run under test.
    setCell(f().statement(), 4, 1, QStringLiteral("old"));
    setCell(f().statement(), 4, 2, QStringLiteral("old"));
    setCell(f().statement(), 3, 2, secondCoef);
    form().Edit1->setText(base);
    // With a threshold of 0 any row that is processed here is also selected, so the second grid
    // shows exactly which rows were reached.
    form().Edit2->setText(QStringLiteral("0"));
    form().Button6->click();

    QCOMPARE(f().notices, QStringList{IncorrectData});
    QCOMPARE(cell(f().statement(), 4, 1), accruedAfter[0]);
    QCOMPARE(cell(f().statement(), 4, 2), accruedAfter[1]);
    // The count is written only at the end of a full run. When the base amount is bad nothing is
    // selected, yet the 1 from the first run stays.
    QCOMPARE(form().Label7->text(), QStringLiteral("1"));
    // Rows before the failing one keep their selected copies; the rest was cleared.
    if (accruedAfter[0] == QStringLiteral("old"))
        QCOMPARE(row(f().selection(), 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    else
        QCOMPARE(row(f().selection(), 1), row(f().statement(), 1));
    QCOMPARE(f().selection().RowCount(), 2);
    QVERIFY(f().errorReports.isEmpty());
}

// The stored pay values 1, 2 and 3 differ from the calculated ones, so the test can tell
// recalculated figures from loaded ones. The numbers 7, 8 and 9 show that the number column is
// taken from the file.
void TestForm::openRecords()
{
    // Ё lies outside the А to я run in Unicode, so converting letters by one fixed offset would
    // spoil this name.
    const QString name = QStringLiteral("Щукин-Эльдаров ЁЪ");
    writeRecords(f().path(QStringLiteral("three.dat")),
                 {payRecord(7, name, 5, 2.5, 1), payRecord(8, QStringLiteral("Ли"), 3, 1.26, 2),
                  payRecord(9, QString(), 14, 0.04, 3)});
    f().chooseFile(QStringLiteral("three.dat"));
    form().Button4->click();

    QVERIFY(f().errorReports.isEmpty());
    QCOMPARE(f().dialogTitles, QStringList{QStringLiteral("Открыть файл ведомости.")});
    QCOMPARE(f().statement().RowCount(), 4);
    QCOMPARE(form().RecordCount, 3);
    QCOMPARE(form().Label4->text(), QStringLiteral("3"));
    QCOMPARE(row(f().statement(), 1), (QStringList{QStringLiteral("7"), name, QStringLiteral("5"),
                                                   QStringLiteral("2,5"), QStringLiteral("900000")}));
    // The coefficient is shown with one decimal, and processing reads that text back.
    QCOMPARE(row(f().statement(), 2), (QStringList{QStringLiteral("8"), QStringLiteral("Ли"), QStringLiteral("3"),
                                                   QStringLiteral("1,3"), QStringLiteral("280800")}));
    QCOMPARE(row(f().statement(), 3), (QStringList{QStringLiteral("9"), QString(), QStringLiteral("14"),
                                                   QStringLiteral("0,0"), QStringLiteral("0")}));
    // A number in place of the dots proves that processing ran to its end. None of the three rows
    // reaches 1000000.
    QCOMPARE(form().Label7->text(), QStringLiteral("0"));

    form().Button1->click();
    // A new row is numbered by its place in the grid, 4, and doesn't carry on from the 9 above it.
    QCOMPARE(cell(f().statement(), 0, 4), QStringLiteral("4"));
}

// Two rows are filled in first, so the table has to shrink. It keeps one blank row on screen that
// isn't counted, which is why RowCount is 2 while RecordCount is 0.
void TestForm::openEmptyFile()
{
    writeRecords(f().path(QStringLiteral("empty.dat")), {});
    fillStatement(form(), {{QStringLiteral("А")}, {QStringLiteral("Б")}});
    f().chooseFile(QStringLiteral("empty.dat"));
    form().Button4->click();

    QVERIFY(f().errorReports.isEmpty());
    QVERIFY(f().notices.isEmpty());
    QCOMPARE(f().statement().RowCount(), 2);
    QCOMPARE(row(f().statement(), 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    QCOMPARE(form().RecordCount, 0);
    QCOMPARE(form().Label4->text(), QStringLiteral("0"));
    // Processing ran over zero records. Had it tried the blank row, there would be an
    // IncorrectData notice and the dots would still be here.
    QCOMPARE(form().Label7->text(), QStringLiteral("0"));
}

// Two records of 48 bytes and 4 extra bytes make 100. The tail is shorter than a record and must
// be dropped without an error or a third row.
void TestForm::openKeepsWholeRecordsOnly()
{
    writeRecords(f().path(QStringLiteral("piece.dat")),
                 {payRecord(1, QStringLiteral("А"), 1, 1, 0), payRecord(2, QStringLiteral("Б"), 2, 1, 0)},
                 QByteArray(4, '\x7f'));
    QCOMPARE(fileBytes(f().path(QStringLiteral("piece.dat"))).size(), 100);
    f().chooseFile(QStringLiteral("piece.dat"));
    form().Button4->click();
    QVERIFY(f().errorReports.isEmpty());
    QCOMPARE(form().RecordCount, 2);
    QCOMPARE(f().statement().RowCount(), 3);
}

// The three names fail for different reasons, and each must lead to its own message.
void TestForm::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("report");

    QTest::newRow("missing file") << QStringLiteral("missing.dat") << QStringLiteral("File not found.");
    QTest::newRow("a folder") << QStringLiteral(".") << QStringLiteral("File access denied.");
    QTest::newRow("path through a file") << QStringLiteral("plain.dat/x.dat") << QStringLiteral("Invalid filename.");
}

void TestForm::openFailures()
{
    QFETCH(QString, name);
    // Used by the "path through a file" row, where plain.dat has to exist as a file for the path
    // to be invalid.
    writeRecords(f().path(QStringLiteral("plain.dat")), {payRecord(1, QStringLiteral("А"), 1, 1, 0)});
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1")}});
    // Counted before the click, so that a descriptor left open by the failed Open shows up as a
    // difference at the end.
    const int descriptors = openDescriptorCount();
    f().chooseFile(name);
    form().Button4->click();

    QFETCH(QString, report);
    QCOMPARE(f().errorReports, QStringList{report});
    // The file is opened before the table is cleared, so a failed open costs the user none of the
    // rows on screen.
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("А"));
    QCOMPARE(form().Label4->text(), QStringLiteral("1"));
    QCOMPARE(openDescriptorCount(), descriptors);
}

// With an empty base amount the file still loads, but the processing that follows fails. The
// loaded rows stay and the notice is the processing one, not an error report.
void TestForm::openUnprocessableRows()
{
    writeRecords(f().path(QStringLiteral("rows.dat")), {payRecord(1, QStringLiteral("А"), 2, 1.5, 0)});
    form().Edit1->setText(QString());
    f().chooseFile(QStringLiteral("rows.dat"));
    form().Button4->click();
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("А"));
    QCOMPARE(f().notices, QStringList{IncorrectData});
    QCOMPARE(form().Label7->text(), QStringLiteral("..."));
}

void TestForm::openSignallingNaNKeepsRowsAndClosesFile()
{
    // All exponent bits are set, the top fraction bit is clear and the fraction isn't zero: that
    // is a signalling NaN. It has to be built from its bits, since arithmetic would turn it into a
    // quiet one.
    const double signalling = std::bit_cast<double>(std::uint64_t(0x7FF0000000000001));
    writeRecords(f().path(QStringLiteral("nan.dat")),
                 {payRecord(1, QStringLiteral("А"), 1, 1, 0), payRecord(2, QStringLiteral("Б"), 1, signalling, 0),
                  payRecord(3, QStringLiteral("В"), 1, 1, 0)});
    const int descriptors = openDescriptorCount();
    f().chooseFile(QStringLiteral("nan.dat"));
    form().Button4->click();

    QCOMPARE(f().errorReports, QStringList{QStringLiteral("Invalid floating point operation.")});
    QCOMPARE(form().RecordCount, 2); // the failing record was read before it was formatted
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("А"));
    QCOMPARE(cell(f().statement(), 1, 2), QStringLiteral("Б"));
    QCOMPARE(form().Label4->text(), QStringLiteral("1")); // from the clear; processing did not run
    QCOMPARE(form().Label7->text(), QStringLiteral("..."));
    QCOMPARE(openDescriptorCount(), descriptors);
    QVERIFY(!form().StatementFile.IsOpen());
}

// Both dialogs must have been shown, as the titles prove, and both clicks must then end without a
// notice, an error or a change to the table.
void TestForm::cancelledDialogsChangeNothing()
{
    fillStatement(form(), {{QStringLiteral("А")}});
    f().cancelDialog();
    form().Button4->click();
    f().cancelDialog();
    form().Button5->click();
    QCOMPARE(f().dialogTitles, (QStringList{QStringLiteral("Открыть файл ведомости."),
                                            QStringLiteral("Сохранить таблицу-ведомость в файл")}));
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("А"));
    QVERIFY(f().notices.isEmpty());
    QVERIFY(f().errorReports.isEmpty());
}

void TestForm::saveRightAfterStart()
{
    writeRecords(f().path(QStringLiteral("old.dat")), {payRecord(1, QStringLiteral("А"), 1, 1, 0)});
    f().chooseFile(QStringLiteral("old.dat"));
    form().Button5->click();
    // The blank row is refused, so no success is claimed; the old file is replaced all the same.
    QCOMPARE(f().notices, QStringList{IncorrectData});
    QCOMPARE(fileBytes(f().path(QStringLiteral("old.dat"))).size(), 0);
}

// Row 2 has a grade that isn't a number and row 4's neighbour above has a pay of 1E400, beyond the
// double range. Each gives one notice and is skipped, so rows 1 and 4 are written as two records
// of 48 bytes.
void TestForm::saveRefusedRowIsLeftOut()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("5"), QStringLiteral("2,5"), QStringLiteral("1")},
                           {QStringLiteral("Б"), QStringLiteral("x"), QStringLiteral("4"), QStringLiteral("2")},
                           {QStringLiteral("В"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("1E400")},
                           {QStringLiteral("Г"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("3")}});
    f().chooseFile(QStringLiteral("refused.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, (QStringList{IncorrectData, IncorrectData}));
    const QByteArray bytes = fileBytes(f().path(QStringLiteral("refused.dat")));
    QCOMPARE(bytes.size(), 96);
    TPayRecord second;
    // Copied out with memcpy because a byte array doesn't promise the alignment that TPayRecord
    // needs.
    std::memcpy(&second, bytes.constData() + 48, 48);
    // The record keeps the number from the table, 4, although it is the second one in the file.
    QCOMPARE(second.Number, 4);
    QCOMPARE(second.Accrued, 3.0);
}

// The name is 25 characters long and the record holds 20. The cut is silent: the save still
// reports success, and the shortened name is what a later Open shows.
void TestForm::saveCutsLongName()
{
    const QString longName = QStringLiteral("Александрова-Петрова Е");
    QCOMPARE(longName.size(), 22);
    fillStatement(form(),
                  {{longName + QStringLiteral("ЖЗИ"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0")}});
    f().chooseFile(QStringLiteral("long.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{Written});
    const QByteArray bytes = fileBytes(f().path(QStringLiteral("long.dat")));
    QCOMPARE(bytes.size(), 48);
    // The name follows the 4-byte number as a length byte at offset 4 and then one byte per
    // character from offset 5.
    QCOMPARE(int(std::uint8_t(bytes[4])), 20);
    QCOMPARE(bytes.mid(5, 20), QByteArray::fromStdString(ansi(longName.left(20))));

    f().chooseFile(QStringLiteral("long.dat"));
    form().Button4->click();
    QCOMPARE(cell(f().statement(), 1, 1), longName.left(20));
}

// A round trip isn't exact. The coefficient 1,26 comes back as 1,3, so the first row's pay goes
// from 453600 to 72000 × 5 × 1,3 = 468000, while 0,5 survives unchanged.
void TestForm::saveAndOpenRoundTrip()
{
    fillStatement(form(), {{QStringLiteral("Иванов И.И."), QStringLiteral("5"), QStringLiteral("1,26")},
                           {QStringLiteral("Петров П.П."), QStringLiteral("12"), QStringLiteral("1,6")},
                           {QStringLiteral("Сидоров С.С."), QStringLiteral("1"), QStringLiteral("0,5")}});
    form().Button6->click();
    const QString accruedFirst = cell(f().statement(), 4, 1);
    QCOMPARE(accruedFirst, QStringLiteral("453600"));
    f().chooseFile(QStringLiteral("round.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{Written});
    QCOMPARE(fileBytes(f().path(QStringLiteral("round.dat"))).size(), 144);

    form().Button3->click();
    f().chooseFile(QStringLiteral("round.dat"));
    form().Button4->click();
    QCOMPARE(form().RecordCount, 3);
    QCOMPARE(row(f().statement(), 1),
             (QStringList{QStringLiteral("1"), QStringLiteral("Иванов И.И."), QStringLiteral("5"),
                          QStringLiteral("1,3"), QStringLiteral("468000")}));
    QCOMPARE(row(f().statement(), 3),
             (QStringList{QStringLiteral("3"), QStringLiteral("Сидоров С.С."), QStringLiteral("1"),
                          QStringLiteral("0,5"), QStringLiteral("36000")}));
    // Only the second row reaches 1000000: 72000 × 12 × 1,6 = 1382400. It therefore becomes row 1
    // of the second grid.
    QCOMPARE(form().Label7->text(), QStringLiteral("1"));
    QCOMPARE(row(f().selection(), 1), row(f().statement(), 2));
}

// The folder doesn't exist, so the file can't be created. The failure must go to the error reports
// with no success notice, and StatementFile must not be left open.
void TestForm::saveCreateFailureIsReported()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0")}});
    f().chooseFile(QStringLiteral("no/such/folder.dat"));
    form().Button5->click();
    QCOMPARE(f().errorReports, QStringList{QStringLiteral("File not found.")});
    QVERIFY(f().notices.isEmpty());
    QVERIFY(!form().StatementFile.IsOpen());
}

// Supplies main with the Qt application object that the form needs. The .moc include must follow
// because a Q_OBJECT class defined in a .cpp has its meta-object code compiled in the same unit.
QTEST_MAIN(TestForm)
#include "tst_form.moc"

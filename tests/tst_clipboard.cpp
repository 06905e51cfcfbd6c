// Copy and paste between the tables and spreadsheets, and statement files
// dropped on the window, offscreen.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "commands/Cp1251.h"
#include "statement/sheets/StatementFiles.h"
#include "support/FormFixture.h"
#include "window/GridItemModel.h"
#include "window/TableHistory.h"

namespace {
// Columns and rows are the grid's own, with row 0 the headers; IndexOf turns them into the view's
// indexes. The current cell is set first, because setting it changes the selection too; the select
// call then replaces that with the rectangle and leaves the current cell at its first corner.
void select(TStringGrid &grid, int firstCol, int firstRow, int lastCol, int lastRow)
{
    const GridItemModel &items = *grid.ItemModel();
    grid.setCurrentIndex(items.IndexOf(firstCol, firstRow));
    grid.selectionModel()->select(QItemSelection(items.IndexOf(firstCol, firstRow), items.IndexOf(lastCol, lastRow)),
                                  QItemSelectionModel::ClearAndSelect);
}

// Row 0 is left out, since it holds the captions. An empty last cell still gets its bar, so a row
// with nothing accrued reads "1|А|1|1|".
QStringList rowTexts(const TStringGrid &grid)
{
    QStringList rows;
    for (int r = 1; r < grid.RowCount(); ++r) {
        QStringList cells;
        for (int col = 0; col < GridModel::ColCount; ++col)
            cells << cell(grid, col, r);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Drags a list of files onto a widget; true when the widget takes the drag.
bool drop(QWidget &target, const QList<QUrl> &urls)
{
    // The events hold just a pointer to this data, so it has to outlive both sendEvent calls,
    // which deliver before they return.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    // As in a real drag, a widget that refuses the enter event gets no drop.
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &dropped);
    return dropped.isAccepted();
}
} // namespace

// Tests of the clipboard and of dropped files, each driving the form as a user would, by keys,
// clicks, drops or the form's handlers, then comparing cells, counts and recorded notices. Qt Test
// calls init and cleanup around each test and each data row, so table, undo history and queued
// dialog answers never carry over. Work started by a drop is awaited with QTRY_COMPARE before
// anything else is checked.
class TestClipboard : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fixture = std::make_unique<FormFixture>(); }
    void cleanup() { m_fixture.reset(); }

    void copySelectedRange();
    void copyFromSelectionTable();
    void paste_data();
    void paste();
    void pasteKeyAndCopyRoundTrip();
    void pasteGoesToSelectionTopLeft();
    void oneCopiedCellFillsTheRange();
    void wholeRowsCarryTheirNumbers();
    void pasteNeverWritesTheHeaderRow();
    void pasteAfterEmptyOpenCountsEveryRow();
    void dropOpensFile();
    void dropRefusesOtherThanOneStatement_data();
    void dropRefusesOtherThanOneStatement();
    void dropOfCsvReplacesStatement();
    void dropOfCsvWithNothingReadableChangesNothing();
    void dropOfSpreadsheetReplacesStatement_data();
    void dropOfSpreadsheetReplacesStatement();
    void dropOfFileOfAnotherKindChangesNothing();
    void exportFromTheMenuWritesASheet();

private:
    FormFixture &f() { return *m_fixture; }
    TForm1 &form() { return m_fixture->form(); }
    std::unique_ptr<FormFixture> m_fixture;
};

// Copied text has tabs between cells and a newline between rows, with none after the last. A cell
// holding a quote or a tab is put in quotes, its inner quotes doubled.
void TestClipboard::copySelectedRange()
{
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")},
                           {QStringLiteral("ООО \"Рога\""), QStringLiteral("3"), QStringLiteral("4")},
                           {QStringLiteral("Петров"), QStringLiteral("12"), QStringLiteral("1,3")}});
    // A paste refuses a tab inside a cell, so this one is set directly to give the copy something
    // to quote.
    form().StringGrid1->SetCells(1, 3, "A\tB");
    TStringGrid &grid = f().statement();
    select(grid, 1, 1, 3, 3);
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Иванов\t5\t2,5\n"
                                                                  "\"ООО \"\"Рога\"\"\"\t3\t4\n"
                                                                  "\"A\tB\"\t12\t1,3"));
    // Nothing selected: the current cell alone.
    grid.selectionModel()->clearSelection();
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(2, 3));
    // Moving the current cell selected it again. Clearing the selection leaves the current cell
    // where it is, which is the state to be tested.
    grid.selectionModel()->clearSelection();
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("12"));
}

void TestClipboard::copyFromSelectionTable()
{
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("3")},
                           {QStringLiteral("Петров"), QStringLiteral("12"), QStringLiteral("1,3")}});
    // Processing puts both rows in the selection table, hence a RowCount of 3 with the header. The
    // amounts agree with grade by coefficient by 72000: 5 × 3 gives 1080000 and 12 × 1,3 gives
    // 1123200.
    form().Run(&TForm1::Button6Click);
    TStringGrid &selection = f().selection();
    QCOMPARE(selection.RowCount(), 3);
    select(selection, 1, 1, 4, 2);
    QTest::keyClick(&selection, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Иванов\t5\t3\t1080000\nПетров\t12\t1,3\t1123200"));
    // The selection table takes no paste.
    QTest::keyClick(&selection, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(selection.RowCount(), 3);
    QCOMPARE(cell(selection, 1, 1), QStringLiteral("Иванов"));
}

// Each row gives the current cell, the pasted text, then the expected table in the form of
// rowTexts, the record count and the notices. The table starts with the rows "1|А|1|1|" and
// "2|Б|2|2|", filled in by paste().
void TestClipboard::paste_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("recordCount");
    QTest::addColumn<QStringList>("notices");

    const QStringList none;
    // The newline at the end closes the line and does not start an empty second one, so row 2
    // keeps its values.
    QTest::newRow("inside the rows") << 1 << 1 << QStringLiteral("Сидоров\t7\t1,1\n")
                                     << QStringList{QStringLiteral("1|Сидоров|7|1,1|"), QStringLiteral("2|Б|2|2|")} << 2
                                     << none;
    // Three lines from row 2 cover rows 2 to 4: row 2 is overwritten, rows 3 and 4 are added with
    // their numbers, and the count goes from 2 to 4. The line ends are CR LF here, and no CR may
    // stay in a cell.
    QTest::newRow("past the last row adds numbered rows")
        << 1 << 2 << QStringLiteral("В\t3\t3\r\nГ\t4\t4\r\nД\t5\t5\r\n")
        << QStringList{QStringLiteral("1|А|1|1|"), QStringLiteral("2|В|3|3|"), QStringLiteral("3|Г|4|4|"),
                       QStringLiteral("4|Д|5|5|")}
        << 4 << none;
    // Columns 2, 3 and 4 are exactly the three left, so this is the widest paste that fits from
    // the grade column.
    QTest::newRow("from the grade column, three columns fit")
        << 2 << 1 << QStringLiteral("8\t0,5\t100")
        << QStringList{QStringLiteral("1|А|8|0,5|100"), QStringLiteral("2|Б|2|2|")} << 2 << none;
    // The starting table, expected again wherever a paste is refused: a refusal must leave no part
    // of the text behind.
    const QStringList unchanged{QStringLiteral("1|А|1|1|"), QStringLiteral("2|Б|2|2|")};
    // The widest line decides. The first line has two fields and would fit, but the second has
    // four where three fit, so neither is written.
    QTest::newRow("too wide for the columns left is refused whole")
        << 2 << 1 << QStringLiteral("8\t0,5\n9\t1\t100\tlost") << unchanged << 2
        << QStringList{QStringLiteral(
               "Вставка отменена: в ней столбцов 4, а от столбца «Разряд» до конца таблицы помещается 3.")};
    // Doubled quotes inside a quoted field become one, and a semicolon does not split a field,
    // since tabs alone separate the columns here.
    QTest::newRow("spreadsheet quoting") << 1 << 1 << QStringLiteral("\"ООО \"\"Рога\"\"\"\t1\n\"две; строки\"\t2")
                                         << QStringList{QStringLiteral("1|ООО \"Рога\"|1|1|"),
                                                        QStringLiteral("2|две; строки|2|2|")}
                                         << 2 << none;
    // The quotes are read as spreadsheets write them, so the break belongs to the field and does
    // not end the row. The field is then refused for the character it holds.
    QTest::newRow("a line break inside a field is refused")
        << 1 << 1 << QStringLiteral("Иванов\t1\n\"две\nстроки\"\t2") << unchanged << 2
        << QStringList{QStringLiteral("Вставка отменена: знак U+000A в строке № 2, столбец «ФИО», не может быть в "
                                      "таблице.")};
    QTest::newRow("a tab inside a quoted field is refused")
        << 1 << 1 << QStringLiteral("\"a\tb\"\t1") << unchanged << 2
        << QStringList{QStringLiteral("Вставка отменена: знак U+0009 в строке № 1, столбец «ФИО», не может быть в "
                                      "таблице.")};
    // With no closing quote the field is not taken as quoted. Otherwise the tab would become part
    // of the name and the 9 would never reach the grade column.
    QTest::newRow("a lone quote is kept as typed")
        << 1 << 1 << QStringLiteral("\"Рога\t9")
        << QStringList{QStringLiteral("1|\"Рога|9|1|"), QStringLiteral("2|Б|2|2|")} << 2 << none;
    // The row in the notice is the table's, not the text's: the second line pasted from row 2
    // lands in row 3. Two characters of the name are outside Windows-1251, and the first of them
    // is the one reported.
    QTest::newRow("refused character names itself, its row and column")
        << 1 << 2 << QStringLiteral("В\t3\nMüller 中\t4\nД\t5") << unchanged << 2
        << QStringList{QStringLiteral("Вставка отменена: знак «ü» (U+00FC) в строке № 3, столбец «ФИО», не может "
                                      "быть в таблице.")};
    // This character takes two UTF-16 units, and the notice has to join them into one code point,
    // not name half of the pair. Pasted from column 3, the second field falls in column 4,
    // «Начислено».
    QTest::newRow("a character beyond the basic plane")
        << 3 << 1 << QStringLiteral("1,5\t😀") << unchanged << 2
        << QStringList{QStringLiteral("Вставка отменена: знак «😀» (U+1F600) в строке № 1, столбец «Начислено», "
                                      "не может быть в таблице.")};
    QTest::newRow("empty clipboard changes nothing")
        << 1 << 1 << QString() << QStringList{QStringLiteral("1|А|1|1|"), QStringLiteral("2|Б|2|2|")} << 2 << none;
}

void TestClipboard::paste()
{
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    QFETCH(int, recordCount);
    QFETCH(QStringList, notices);
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1")},
                           {QStringLiteral("Б"), QStringLiteral("2"), QStringLiteral("2")}});
    TStringGrid &grid = f().statement();
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(col, row));
    // The text is handed over directly, so these cases test the parsing and writing apart from the
    // key and the clipboard.
    form().PasteIntoStatement(text);
    QCOMPARE(rowTexts(grid), rows);
    QCOMPARE(form().RecordCount, recordCount);
    QCOMPARE(form().Label4->Caption(), std::to_string(recordCount));
    QCOMPARE(f().notices, notices);
    // What the view shows is what the cells hold.
    const GridItemModel &items = *grid.ItemModel();
    // The view's model does not count the header row, so it has one row fewer than the grid, and
    // its last row header must still show the grid's last row number. Rows added to the cells but
    // not announced to the view would fail here.
    QCOMPARE(items.rowCount(), grid.RowCount() - 1);
    QCOMPARE(items.headerData(items.rowCount() - 1, Qt::Vertical).toString(), QString::number(grid.RowCount() - 1));
}

void TestClipboard::pasteKeyAndCopyRoundTrip()
{
    TStringGrid &grid = f().statement();
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(1, 1));
    const QString sheet = QStringLiteral("Иванов\t5\t2,5\nПетров\t12\t1,3");
    QGuiApplication::clipboard()->setText(sheet);
    QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form().RecordCount, 2);
    // The model counts from 0 and leaves out both the header row and the number column, so
    // index(1, 0) is the name in grid row 2.
    QCOMPARE(grid.ItemModel()->index(1, 0).data().toString(), QStringLiteral("Петров"));
    // The key press must be taken as a paste and must not open an editor in the current cell.
    QVERIFY(!grid.IsEditing());

    select(grid, 1, 1, 3, 2);
    // Emptied so that the comparison below can be met by the copy alone, not by the text left from
    // the paste.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), sheet);
    form().Run(&TForm1::Button6Click);
    // Pasted cells are processed like typed ones: row 2, with 12 and 1,3, gets its amount.
    QCOMPARE(cell(grid, 4, 2), QStringLiteral("1123200"));
}

void TestClipboard::pasteGoesToSelectionTopLeft()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1")},
                           {QStringLiteral("Б"), QStringLiteral("2"), QStringLiteral("2")},
                           {QStringLiteral("В"), QStringLiteral("3"), QStringLiteral("3")}});
    TStringGrid &grid = f().statement();
    // Extended from ФИО of row 1 right and down: the current cell is Начислено of row 3.
    const GridItemModel &items = *grid.ItemModel();
    // The current cell goes to the bottom right corner first. The selection made next does not
    // move it, so the corner where the paste should start and the current cell differ.
    grid.setCurrentIndex(items.IndexOf(4, 3));
    grid.selectionModel()->select(QItemSelection(items.IndexOf(1, 1), items.IndexOf(4, 3)),
                                  QItemSelectionModel::ClearAndSelect);
    QCOMPARE(grid.CursorRow(), 3);
    // Started from the current cell, in column 4, this paste would have one column to go into and
    // its four would be refused. The expected rows show it started at column 1 of row 1.
    form().PasteIntoStatement(QStringLiteral("Иванов\t5\t2,5\t7\nПетров\t6\t1\t8"));
    QCOMPARE(rowTexts(grid), (QStringList{QStringLiteral("1|Иванов|5|2,5|7"), QStringLiteral("2|Петров|6|1|8"),
                                          QStringLiteral("3|В|3|3|")}));
    QCOMPARE(f().notices, QStringList());
}

void TestClipboard::oneCopiedCellFillsTheRange()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1")},
                           {QStringLiteral("Б"), QStringLiteral("2"), QStringLiteral("2")}});
    TStringGrid &grid = f().statement();
    // Columns 2 and 3 of rows 1 and 2, so the single value must reach four cells. The newline
    // after the 9 does not make it a second row.
    select(grid, 2, 1, 3, 2);
    form().PasteIntoStatement(QStringLiteral("9\n"));
    QCOMPARE(rowTexts(grid), (QStringList{QStringLiteral("1|А|9|9|"), QStringLiteral("2|Б|9|9|")}));
    // One step, undone whole.
    form().Run(&TForm1::UndoClick);
    QCOMPARE(rowTexts(grid), (QStringList{QStringLiteral("1|А|1|1|"), QStringLiteral("2|Б|2|2|")}));
}

void TestClipboard::wholeRowsCarryTheirNumbers()
{
    // The fourth value of each row fills «Начислено», so the copied rows have something in every
    // column.
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1,5"), QStringLiteral("10")},
                           {QStringLiteral("Б \"2\""), QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("20")},
                           {QStringLiteral("В"), QStringLiteral("3"), QStringLiteral("3"), QStringLiteral("30")}});
    TStringGrid &grid = f().statement();
    form().show();
    // The clicks below depend on where the header sections lie, so the window has to be shown and
    // laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    // Rows 2 and 3 by their headers, as the user clicks and shift-clicks them.
    QHeaderView &headers = *grid.verticalHeader();
    // Sections count from 0 and grid rows from 1, so row 2 is section 1. The 8 pixels move the
    // click off the section's edge, where a drag would resize it.
    auto rowHeader = [&](int row) { return QPoint(8, headers.sectionViewportPosition(row - 1) + 8); };
    QTest::mouseClick(headers.viewport(), Qt::LeftButton, {}, rowHeader(2));
    QTest::mouseClick(headers.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowHeader(3));
    QVERIFY(grid.WholeRowsSelected());
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    // Whole rows are copied with five columns, the row number first, while a range of cells, as in
    // copySelectedRange, is copied without it.
    QCOMPARE(copied, QStringLiteral("2\t\"Б \"\"2\"\"\"\t2\t2\t20\n3\tВ\t3\t3\t30"));
    // Back into whole rows: from ФИО on, each row keeping its own number.
    QTest::mouseClick(headers.viewport(), Qt::LeftButton, {}, rowHeader(1));
    QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier);
    // Five columns would not fit in the four from ФИО on, so the leading number has to be dropped.
    // The contents of rows 2 and 3 move to rows 1 and 2 under the numbers 1 and 2, and row 3 is
    // left as it was.
    QCOMPARE(rowTexts(grid), (QStringList{QStringLiteral("1|Б \"2\"|2|2|20"), QStringLiteral("2|В|3|3|30"),
                                          QStringLiteral("3|В|3|3|30")}));
    QCOMPARE(f().notices, QStringList());
}

void TestClipboard::pasteNeverWritesTheHeaderRow()
{
    form().Run(&TForm1::Button2Click); // the only data row: the header row is left, no longer fixed
    TStringGrid &grid = f().statement();
    QCOMPARE(grid.RowCount(), 1);
    QCOMPARE(grid.FixedRows(), 0);
    const QString caption = cell(grid, 1, 0);
    // There is no data row to paste into, so the paste has to add row 1 itself. Taking row 0 as
    // its start would overwrite the captions.
    form().PasteIntoStatement(QStringLiteral("Иванов\t5\t2,5"));
    QCOMPARE(cell(grid, 1, 0), caption);
    QCOMPARE(cell(grid, 1, 1), QStringLiteral("Иванов"));
    QCOMPARE(cell(grid, 3, 1), QStringLiteral("2,5"));
    QCOMPARE(grid.RowCount(), 2);
}

void TestClipboard::pasteAfterEmptyOpenCountsEveryRow()
{
    // With no records and no tail this makes a file of zero bytes, which opens as a statement with
    // no records.
    writeRecords(f().path(QStringLiteral("empty.dat")), {});
    f().chooseFile(QStringLiteral("empty.dat"));
    form().Run(&TForm1::Button4Click);
    QCOMPARE(form().RecordCount, 0);
    TStringGrid &grid = f().statement();
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(1, 1));
    form().PasteIntoStatement(QStringLiteral("А\t1\t1\nБ\t2\t2\nВ\t3\t3"));
    QCOMPARE(rowTexts(grid),
             (QStringList{QStringLiteral("1|А|1|1|"), QStringLiteral("2|Б|2|2|"), QStringLiteral("3|В|3|3|")}));
    // The count starts from the 0 left by the empty file, not from the 1 of a fresh form, and must
    // still come to the three rows filled.
    QCOMPARE(form().RecordCount, 3);
    QCOMPARE(form().Label4->Caption(), std::string("3"));
}

void TestClipboard::dropOpensFile()
{
    // The extension is in capitals on purpose: it must be matched without regard to case.
    const QString name = f().path(QStringLiteral("dropped.DAT"));
    writeRecords(
        name, {payRecord(7, QStringLiteral("Иванов"), 5, 2.5, 0), payRecord(8, QStringLiteral("Петров"), 12, 1.26, 0)});
    QVERIFY(drop(form(), {QUrl::fromLocalFile(name)}));
    // The wait runs the event loop, so the test holds even if the file is opened after the drop
    // event has returned.
    QTRY_COMPARE(form().RecordCount, 2);
    // The second record's coefficient is 1.26 and its cell shows 1,3. The amount follows the cell:
    // 12 × 1,3 × 72000 is 1123200, while 1.26 would give 1088640. The record numbers 7 and 8 come
    // from the file.
    QCOMPARE(rowTexts(f().statement()),
             (QStringList{QStringLiteral("7|Иванов|5|2,5|900000"), QStringLiteral("8|Петров|12|1,3|1123200")}));
    QCOMPARE(form().Label7->Caption(), std::string("1"));
    QCOMPARE(f().dialogTitles, QStringList()); // no dialog was asked
    QCOMPARE(f().errorReports, QStringList());
    form().Run(&TForm1::UndoClick);
    // One undo takes back both the opening and the processing that followed it, down to the blank
    // row of a fresh form.
    QCOMPARE(rowTexts(f().statement()), QStringList{QStringLiteral("1||||")});
    form().Run(&TForm1::RedoClick);
    QCOMPARE(form().RecordCount, 2);

    // As Open does with a name that does not exist.
    QVERIFY(drop(form(), {QUrl::fromLocalFile(f().path(QStringLiteral("gone.dat")))}));
    QTRY_COMPARE(f().errorReports, QStringList{QStringLiteral("File not found.")});
    QCOMPARE(form().RecordCount, 2);
}

// One case each for a wrong extension, more than one file and an address that is not local. The
// test creates none of these files.
void TestClipboard::dropRefusesOtherThanOneStatement_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("not a statement") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/notes.doc"))};
    QTest::newRow("two statements") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.dat")),
                                                   QUrl::fromLocalFile(QStringLiteral("/tmp/b.dat"))};
    QTest::newRow("not a local file") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.dat"))};
}

void TestClipboard::dropRefusesOtherThanOneStatement()
{
    QFETCH(QList<QUrl>, urls);
    // The drop is accepted even here, so that the user gets a notice saying why nothing was
    // opened.
    QVERIFY(drop(form(), urls));
    QTRY_COMPARE(f().notices, QStringList{QStringLiteral("Файл не открыт: на окно можно перетащить один файл "
                                                         "ведомости (.dat) или таблицу (.csv, .txt, .xlsx, .ods, "
                                                         ".xls).")});
    // The fresh form's one blank row counts as a record, so 1 means the table is unchanged. The
    // empty undo stack shows that no step was recorded either.
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(f().errorReports, QStringList());
    QCOMPARE(form().History->Stack().count(), 0);
}

void TestClipboard::dropOfCsvReplacesStatement()
{
    fillStatement(form(), {{QStringLiteral("Старый"), QStringLiteral("1"), QStringLiteral("1")}});
    const QStringList before = rowTexts(f().statement());
    const QString name = f().path(QStringLiteral("staff.csv"));
    QFile csv(name);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    // The lines are, in order: a byte order mark with the captions, a good row, a grade that is no
    // number, a blank line, a name with the separator inside quotes, and a row that ends after its
    // grade.
    csv.write(QStringLiteral("\uFEFF№;ФИО;Разряд;Коэф. ставки;Начислено\r\n"
                             "7;Иванов;5;2,5;0\r\n"
                             "8;Петров;x;1;0\r\n"
                             "\r\n"
                             "9;\"Сидоров; мл.\";12;1,3;0\r\n"
                             "10;Козлов;4\r\n")
                  .toUtf8());
    csv.close();
    QVERIFY(drop(form(), {QUrl::fromLocalFile(name)}));
    QTRY_COMPARE(form().RecordCount, 2);
    // Rows keep the numbers the file gives them, so 7 is followed by 9 where the refused row was
    // left out.
    QCOMPARE(rowTexts(f().statement()),
             (QStringList{QStringLiteral("7|Иванов|5|2,5|900000"), QStringLiteral("9|Сидоров; мл.|12|1,3|1123200")}));
    QCOMPARE(form().Label7->Caption(), std::string("1")); // processed, as after Open
    QCOMPARE(f().notices, QStringList{QStringLiteral("Из файла staff.csv не прочитаны строк: 2, остальные в таблице.\n"
                                                     "строка 3, столбец 3: не целое число\n"
                                                     "строка 6, столбец 4: нет столбца «Коэф. ставки»")});
    // One step, undone whole.
    form().Run(&TForm1::UndoClick);
    QCOMPARE(rowTexts(f().statement()), before);
    QCOMPARE(form().RecordCount, 1);
}

void TestClipboard::dropOfCsvWithNothingReadableChangesNothing()
{
    const QString name = f().path(QStringLiteral("wrong.csv"));
    QFile csv(name);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    // Seven bad lines are more than the notice lists: five are named and the other two are summed
    // up as "ещё 2". There are no caption line and no semicolons, so the first line is read as
    // data and the comma as the separator.
    for (int line = 1; line <= 7; ++line)
        csv.write(QStringLiteral("%1,Имя,не число,1,0\n").arg(line).toUtf8());
    csv.close();
    QVERIFY(drop(form(), {QUrl::fromLocalFile(name)}));
    // The table is not meant to change, so the notice is the sign that the drop has been dealt
    // with. The checks after it would otherwise pass too early.
    QTRY_COMPARE(f().notices.size(), 1);
    QCOMPARE(f().notices.front(),
             QStringLiteral("Таблица не заменена: в файле wrong.csv нет ни одной строки ведомости.\n"
                            "Не прочитаны строк: 7.\n"
                            "строка 1, столбец 3: не целое число\n"
                            "строка 2, столбец 3: не целое число\n"
                            "строка 3, столбец 3: не целое число\n"
                            "строка 4, столбец 3: не целое число\n"
                            "строка 5, столбец 3: не целое число\n"
                            "…и ещё 2."));
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(form().History->Stack().count(), 0);
}

void TestClipboard::dropOfSpreadsheetReplacesStatement_data()
{
    QTest::addColumn<QString>("fixture");
    // Workbooks name the sheet and a cell, while a text file, having neither, names a line.
    QTest::addColumn<QString>("refusedAt"); // how the first refusal names its place
    QTest::newRow("xlsx") << QStringLiteral("statement.xlsx") << QStringLiteral("лист «Ведомость», ячейка ");
    QTest::newRow("ods") << QStringLiteral("statement.ods") << QStringLiteral("лист «Ведомость», ячейка ");
    QTest::newRow("xls") << QStringLiteral("statement.xls") << QStringLiteral("лист «Ведомость», ячейка ");
    QTest::newRow("UTF-16 text") << QStringLiteral("statement-utf16.txt") << QStringLiteral("строка ");
}

// As payroll-statement import reads the file, as one step, with the refused rows in one notice.
void TestClipboard::dropOfSpreadsheetReplacesStatement()
{
    QFETCH(QString, fixture);
    QFETCH(QString, refusedAt);
    const QString source = QStringLiteral(PAYROLL_TEST_DATA "/sheets/") + fixture;
    const QString name = f().path(fixture);
    QVERIFY(QFile::copy(source, name));
    // The view passed to the reader points into these bytes, so they are kept in a named variable
    // and not in a temporary.
    const QByteArray bytes = fileBytes(name);
    // The expected values come from reading the same bytes directly, so the counts are not written
    // out here and follow the data files when those change.
    const TableRead read = ReadStatementTable(std::string_view(bytes.constData(), std::size_t(bytes.size())), {});
    // The file must hold both readable and refused rows. Without either kind, the checks on the
    // table or on the notice below would test nothing.
    QVERIFY(read.statement.records > 0 && !read.statement.refusals.empty());
    const QStringList before = rowTexts(f().statement());

    QVERIFY(drop(form(), {QUrl::fromLocalFile(name)}));
    QTRY_COMPARE(form().RecordCount, std::int32_t(read.statement.records));
    const TPayRecord &first = read.statement.pieces.front().front();
    QCOMPARE(cell(*form().StringGrid1, 1, 1), Cp1251::ToUnicode(first.FullName()));
    QCOMPARE(f().notices.size(), 1);
    QVERIFY2(f().notices.front().startsWith(QStringLiteral("Из файла %1 не прочитаны строк: %2, остальные в таблице.\n")
                                                .arg(fixture)
                                                .arg(read.statement.refusals.size())),
             qPrintable(f().notices.front()));
    // Section 1 of the notice, split at newlines, is its second line, where the first refusal
    // stands.
    QVERIFY2(f().notices.front().section(QLatin1Char('\n'), 1, 1).startsWith(refusedAt),
             qPrintable(f().notices.front()));
    QCOMPARE(form().History->Stack().count(), 1);
    form().Run(&TForm1::UndoClick);
    QCOMPARE(rowTexts(f().statement()), before);
}

void TestClipboard::dropOfFileOfAnotherKindChangesNothing()
{
    const QString name = f().path(QStringLiteral("staff.xlsx"));
    // A word processor's document under a spreadsheet's name: the extension lets the drop through,
    // and the contents then decide. The reader's reason is placed in the notice as it is, in
    // English.
    QVERIFY(QFile::copy(QStringLiteral(PAYROLL_TEST_DATA "/sheets/not-a-sheet.docx"), name));
    QVERIFY(drop(form(), {QUrl::fromLocalFile(name)}));
    QTRY_COMPARE(f().notices.size(), 1);
    QCOMPARE(f().notices.front(), QStringLiteral("Таблица не заменена: файл staff.xlsx не прочитан: a word processor's "
                                                 "document (.docx), not a spreadsheet."));
    QCOMPARE(form().RecordCount, 1);
    QCOMPARE(form().History->Stack().count(), 0);
}

void TestClipboard::exportFromTheMenuWritesASheet()
{
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")}});
    form().Run(&TForm1::Button6Click);
    QAction *entry = nullptr;
    for (QAction *action : form().StatementMenu->actions())
        if (action->text() == QStringLiteral("Экспорт в таблицу…"))
            entry = action;
    // Stops the test when no menu entry has this text, before the null pointer is used below.
    QVERIFY(entry);
    // Taken after the filling and the processing, which may add steps of their own, so that a
    // difference later can come from the export alone.
    const int steps = form().History->Stack().count();
    const QString name = f().path(QStringLiteral("out.ods"));
    // Queued before the entry is triggered, since the dialog takes its answer while trigger()
    // runs.
    f().chooseFile(name);
    entry->trigger();
    QCOMPARE(f().dialogTitles, QStringList{QStringLiteral("Экспорт в таблицу")});
    QCOMPARE(f().notices, QStringList{QStringLiteral("Ведомость записана в файл out.ods.")});
    const QByteArray bytes = fileBytes(name);
    // The written file is read back with the reader used for imports, which shows that it is an
    // ODS file in its contents and not just by its name, and that the one record is in it.
    const TableRead read = ReadStatementTable(std::string_view(bytes.constData(), std::size_t(bytes.size())), {});
    QCOMPARE(read.kind, StatementFileKind::Ods);
    QCOMPARE(read.statement.records, std::size_t(1));
    QCOMPARE(form().History->Stack().count(), steps); // an export changes no table
}

// Supplies main with a QApplication, which the widgets and the clipboard need. The moc file is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"

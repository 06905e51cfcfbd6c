#include <QTest>

#include <string>

#include "statement/GridModel.h"

namespace {
// Cells hold Windows-1251 bytes: "Иванов" and "Петров".
const char Ivanov[] = "\xC8\xE2\xE0\xED\xEE\xE2";
const char Petrov[] = "\xCF\xE5\xF2\xF0\xEE\xE2";

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

class TestGridModel : public QObject
{
    Q_OBJECT

private slots:
    void rowCountRules_data();
    void rowCountRules();
    void fixedRowsStayZeroWhenGrowingAgain();
    void hiddenRowsKeepTheirCells();
    void cellWrittenBeyondRowCountShowsLater();
    void unwrittenAndOutOfRangeCellsReadEmpty();
    void cellTextInlineAndHeap_data();
    void cellTextInlineAndHeap();
    void cellAssignedFromItsOwnText_data();
    void cellAssignedFromItsOwnText();
    void cursorFollowsShrink_data();
    void cursorFollowsShrink();
    void cursorStaysOutOfFixedArea();
    void changesOutsideUpdateReportAtOnce();
    void changesInsideUpdateReportOnce();
    void flushReportsInsideUpdate();
    void sameRowCountReportsNothing();
};

void TestGridModel::rowCountRules_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<int>("fixedRows");

    QTest::newRow("grow keeps header") << 2 << 10 << 10 << 1;
    QTest::newRow("shrink to two keeps header") << 5 << 2 << 2 << 1;
    QTest::newRow("shrink to one drops header") << 2 << 1 << 1 << 0;
    QTest::newRow("zero taken as one") << 3 << 0 << 1 << 0;
    QTest::newRow("negative taken as one") << 3 << -7 << 1 << 0;
    QTest::newRow("same value changes nothing") << 4 << 4 << 4 << 1;
}

void TestGridModel::rowCountRules()
{
    QFETCH(int, initial);
    QFETCH(int, requested);
    GridModel grid(initial);
    QCOMPARE(grid.FixedRows(), 1);
    grid.SetRowCount(requested);
    QTEST(grid.RowCount(), "rowCount");
    QTEST(grid.FixedRows(), "fixedRows");
    QCOMPARE(grid.FixedCols(), 1);
    QCOMPARE(GridModel::ColCount, 5);
}

void TestGridModel::fixedRowsStayZeroWhenGrowingAgain()
{
    GridModel grid(2);
    grid.SetRowCount(1);
    grid.SetRowCount(3);
    QCOMPARE(grid.FixedRows(), 0);
}

void TestGridModel::hiddenRowsKeepTheirCells()
{
    GridModel grid(4);
    grid.SetCells(1, 3, Ivanov);
    grid.SetRowCount(2);
    QCOMPARE(bytes(grid.Cells(1, 3)), QByteArray(Ivanov));
    grid.SetRowCount(4);
    QCOMPARE(bytes(grid.Cells(1, 3)), QByteArray(Ivanov));
}

void TestGridModel::cellWrittenBeyondRowCountShowsLater()
{
    GridModel grid(2);
    grid.SetCells(4, 100000, "864000");
    QCOMPARE(grid.RowCount(), 2);
    grid.SetRowCount(100001);
    QCOMPARE(bytes(grid.Cells(4, 100000)), QByteArray("864000"));
}

void TestGridModel::unwrittenAndOutOfRangeCellsReadEmpty()
{
    GridModel grid(2);
    grid.SetCells(5, 1, "x");
    grid.SetCells(-1, 1, "x");
    grid.SetCells(0, -1, "x");
    QVERIFY(grid.Cells(0, 1).empty());
    QVERIFY(grid.Cells(5, 1).empty());
    QVERIFY(grid.Cells(0, -1).empty());
    QVERIFY(grid.Cells(3, 5000000).empty());
    QCOMPARE(grid.StoredRows(), size_t(0)); // writing nothing stores nothing
}

void TestGridModel::cellTextInlineAndHeap_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    const QByteArray inlineMax(23, 'a');
    const QByteArray heapMin(24, 'b');
    QTest::newRow("empty to inline") << QByteArray() << QByteArray("1");
    QTest::newRow("inline to heap") << inlineMax << heapMin;
    QTest::newRow("heap to inline") << heapMin << inlineMax;
    QTest::newRow("heap to heap") << QByteArray(300, 'c') << QByteArray(40, 'd');
    QTest::newRow("heap to empty") << heapMin << QByteArray();
    QTest::newRow("bytes kept as they are") << QByteArray("\x00\x98\xff", 3) << QByteArray("\x98", 1);
}

void TestGridModel::cellTextInlineAndHeap()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    GridModel grid(2);
    grid.SetCells(1, 1, std::string_view(first.constData(), size_t(first.size())));
    QCOMPARE(bytes(grid.Cells(1, 1)), first);
    grid.SetCells(1, 1, std::string_view(second.constData(), size_t(second.size())));
    QCOMPARE(bytes(grid.Cells(1, 1)), second);
    QVERIFY(grid.Cells(2, 1).empty());
}

void TestGridModel::cellAssignedFromItsOwnText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");

    QTest::newRow("inline whole") << QByteArray(Petrov) << 0 << 6;
    QTest::newRow("inline tail") << QByteArray(Petrov) << 2 << 4;
    QTest::newRow("heap whole") << QByteArray(60, 'z') << 0 << 60;
    QTest::newRow("heap tail to inline") << QByteArray("0123456789012345678901234567890123456789") << 30 << 10;
    QTest::newRow("heap tail to heap") << QByteArray("0123456789012345678901234567890123456789") << 5 << 30;
}

void TestGridModel::cellAssignedFromItsOwnText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, offset);
    QFETCH(int, length);
    GridModel grid(2);
    grid.SetCells(1, 1, std::string_view(text.constData(), size_t(text.size())));
    grid.SetCells(1, 1, grid.Cells(1, 1).substr(size_t(offset), size_t(length)));
    QCOMPARE(bytes(grid.Cells(1, 1)), text.mid(offset, length));
}

void TestGridModel::cursorFollowsShrink_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cursorRow");
    QTest::addColumn<int>("newRows");
    QTest::addColumn<int>("expectedCol");
    QTest::addColumn<int>("expectedRow");

    QTest::newRow("cursor above the cut stays") << 6 << 2 << 4 << 3 << 2;
    QTest::newRow("cursor on the dropped row moves to the last") << 6 << 5 << 5 << 3 << 4;
    QTest::newRow("cursor far below moves to the last") << 9 << 8 << 3 << 3 << 2;
    QTest::newRow("one row left puts it at column 1 row 0") << 3 << 2 << 1 << 1 << 0;
}

void TestGridModel::cursorFollowsShrink()
{
    QFETCH(int, rows);
    QFETCH(int, cursorRow);
    QFETCH(int, newRows);
    GridModel grid(rows);
    QCOMPARE(grid.CursorCol(), 1);
    QCOMPARE(grid.CursorRow(), 1);
    grid.SetCursor(3, cursorRow);
    grid.SetRowCount(newRows);
    QTEST(grid.CursorCol(), "expectedCol");
    QTEST(grid.CursorRow(), "expectedRow");
}

void TestGridModel::cursorStaysOutOfFixedArea()
{
    GridModel grid(5);
    grid.SetCursor(0, 0);
    QCOMPARE(grid.CursorCol(), 1);
    QCOMPARE(grid.CursorRow(), 1);
    grid.SetCursor(9, 9);
    QCOMPARE(grid.CursorCol(), 4);
    QCOMPARE(grid.CursorRow(), 4);
}

void TestGridModel::changesOutsideUpdateReportAtOnce()
{
    GridModel grid(2);
    std::vector<GridChange> seen;
    grid.SetListener([&](const GridChange &change) { seen.push_back(change); });
    grid.SetCells(2, 1, "5");
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].firstRow, 1);
    QVERIFY(!seen[0].rowCount);
    grid.SetRowCount(3);
    QCOMPARE(seen.size(), size_t(2));
    QVERIFY(seen[1].rowCount);
}

void TestGridModel::changesInsideUpdateReportOnce()
{
    GridModel grid(2);
    std::vector<GridChange> seen;
    grid.SetListener([&](const GridChange &change) { seen.push_back(change); });
    {
        GridUpdate outer(grid);
        {
            GridUpdate inner(grid);
            for (int row = 1; row <= 200000; ++row) {
                grid.SetRowCount(row + 1);
                grid.SetCells(0, row, "7");
            }
        }
        QVERIFY(seen.empty());
        grid.SetRowCount(1);
    }
    QCOMPARE(seen.size(), size_t(1));
    QVERIFY(seen[0].rowCount);
    QVERIFY(seen[0].fixedRows);
    QVERIFY(seen[0].cursor);
    QCOMPARE(seen[0].firstRow, 1);
    QCOMPARE(seen[0].lastRow, 200000);
}

void TestGridModel::flushReportsInsideUpdate()
{
    GridModel grid(2);
    int reports = 0;
    grid.SetListener([&](const GridChange &) { ++reports; });
    GridUpdate update(grid);
    grid.SetCells(1, 1, "a");
    grid.Flush();
    QCOMPARE(reports, 1);
    grid.Flush();
    QCOMPARE(reports, 1);
}

void TestGridModel::sameRowCountReportsNothing()
{
    GridModel grid(3);
    int reports = 0;
    grid.SetListener([&](const GridChange &) { ++reports; });
    grid.SetRowCount(3);
    grid.SetCursor(1, 1);
    QCOMPARE(reports, 0);
}

QTEST_APPLESS_MAIN(TestGridModel)
#include "tst_gridmodel.moc"

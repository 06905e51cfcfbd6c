/*
 * Drives the payroll grid through its public calls and compares what it reads back with
 * expectations worked out separately: literal tables, texts formatted by textsOf, or a plain
 * std::map that mirrors each write. Slots ending in _data fill tables that the slot of the
 * matching name reads with QFETCH and QTEST. Each case builds its own grids, but the arena limit,
 * storage check, decimal separator and worker count live outside any one grid, so cases that
 * change them hold a scope guard that resets them even when a failed QCOMPARE returns early. The
 * block and processing cases depend on order: take the cells, change them, then put them back.
 */
#include <QTest>

#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "statement/CellBlock.h"
#include "statement/Exceptions.h"
#include "statement/GridModel.h"
#include "statement/Parallel.h"
#include "statement/PayBlock.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"

namespace {
// Cells hold Windows-1251 bytes: "Иванов" and "Петров".
const char Ivanov[] = "\xC8\xE2\xE0\xED\xEE\xE2";
const char Petrov[] = "\xCF\xE5\xF2\xF0\xEE\xE2";

// Copies by length, so zero bytes inside the text survive and the result stays valid after the
// grid rewrites the cell it came from.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Borrows the array's bytes, so the array must outlive the view and stay unmodified while it is in
// use.
std::string_view view(const QByteArray &text)
{
    return {text.constData(), size_t(text.size())};
}

// Writes down what a grid tells its observer, with the grid's state at that moment.
struct Recorder : GridObserver
{
    // Attaches at once, so a case does its set-up writes before making a Recorder when they should
    // stay out of the list.
    explicit Recorder(GridModel &observed) : grid(observed) { grid.SetObserver(this); }
    // Detaches through the reference, so the grid must still exist here; declaring the grid before
    // its Recorder gives that order.
    ~Recorder() override { grid.SetObserver(nullptr); }
    // Puts the counts to come first and the grid's present counts after "from": growing from 2
    // rows to 4 records "about 4/1 from 2/1".
    void RowsAboutToChange(int rowCount, int fixedRows) override
    {
        events << QStringLiteral("about %1/%2 from %3/%4")
                      .arg(rowCount)
                      .arg(fixedRows)
                      .arg(grid.RowCount())
                      .arg(grid.FixedRows());
    }
    void RowsChanged() override
    {
        events << QStringLiteral("changed %1/%2").arg(grid.RowCount()).arg(grid.FixedRows());
    }
    // The notice carries no rows; a case learns which rows were touched by calling TakeWrittenRows
    // afterwards.
    void CellsWritten() override { events << QStringLiteral("written"); }
    void CursorMoved() override
    {
        events << QStringLiteral("cursor %1,%2").arg(grid.CursorCol()).arg(grid.CursorRow());
    }

    GridModel &grid;
    QStringList events;
};
} // namespace

// Qt Test runs the private slots as cases in the order declared here, calling a _data slot first
// to build the table its case is run over. There is no init or cleanup slot, so anything a case
// changes outside its own grids has to be reset by that case.
class TestGridModel : public QObject
{
    Q_OBJECT

private slots:
    void swapCellsTradesEveryCellAndKeepsShapes();
    void cellBlockPutsBackWhatItTook_data();
    void cellBlockPutsBackWhatItTook();
    void payBlockPutsBackFieldsAsFields_data();
    void payBlockPutsBackFieldsAsFields();
    void processingFreesTheTextsItsPaysReplace();
    void rowCountRules_data();
    void rowCountRules();
    void fixedRowsStayZeroWhenGrowingAgain();
    void hiddenRowsKeepTheirCells();
    void cellWrittenBeyondRowCountShowsLater();
    void unwrittenAndOutOfRangeCellsReadEmpty();
    void cellTextInlineAndArena_data();
    void cellTextInlineAndArena();
    void arenaNeverSpansMoreThanItsLimit_data();
    void arenaNeverSpansMoreThanItsLimit();
    void recordFieldsShowAsTheirTexts_data();
    void recordFieldsShowAsTheirTexts();
    void reservedRowsFillWithoutAskingForMemory();
    void recordStorageRefusedChangesNothing();
    void cellAssignedFromItsOwnText_data();
    void cellAssignedFromItsOwnText();
    void cursorFollowsShrink_data();
    void cursorFollowsShrink();
    void cursorStaysOutOfFixedArea();
    void rowChangesAnnouncedBeforeAndAfter();
    void cellWritesAnnouncedOncePerBatch();
    void sameRowCountReportsNothing();
    void clearRowsEmptiesOnlyThoseRows();
    void matchesPlainMapUnderRandomWrites();
};

// Two rules meet in these rows: a request below 1 becomes 1, and a grid of one row has no fixed
// row. So -7 ends as 1 row with 0 fixed, while a shrink from 5 to 2 still keeps the header.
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
    // Holds for the whole table because its initial counts are all 2 or more; an initial count of
    // 1 would need its own expectation.
    QCOMPARE(grid.FixedRows(), 1);
    grid.SetRowCount(requested);
    QTEST(grid.RowCount(), "rowCount");
    QTEST(grid.FixedRows(), "fixedRows");
}

// Losing the header is one-way: going 2, 1, 3 rows leaves 0 fixed rows, since growth does not
// bring the fixed row back.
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
    // Row 3 is now past the count, yet its text still reads back: the count limits what is shown,
    // not what is stored.
    grid.SetRowCount(2);
    QCOMPARE(bytes(grid.Cells(1, 3)), QByteArray(Ivanov));
    grid.SetRowCount(4);
    QCOMPARE(bytes(grid.Cells(1, 3)), QByteArray(Ivanov));
}

void TestGridModel::cellWrittenBeyondRowCountShowsLater()
{
    GridModel grid(2);
    // Writing far below the last row does not raise the count. Rows are numbered from 0, so
    // showing row 100000 takes a count of 100001.
    grid.SetCells(4, 100000, "864000");
    QCOMPARE(grid.RowCount(), 2);
    grid.SetRowCount(100001);
    QCOMPARE(bytes(grid.Cells(4, 100000)), QByteArray("864000"));
}

void TestGridModel::unwrittenAndOutOfRangeCellsReadEmpty()
{
    GridModel grid(2);
    // One column past the last, then a negative column, then a negative row: each write is dropped
    // without an error, which the StoredRows check below confirms.
    grid.SetCells(5, 1, "x");
    grid.SetCells(-1, 1, "x");
    grid.SetCells(0, -1, "x");
    QVERIFY(grid.Cells(0, 1).empty());
    QVERIFY(grid.Cells(5, 1).empty());
    QVERIFY(grid.Cells(0, -1).empty());
    // Reading a row that was never written must not create storage for it either; the count of
    // stored rows is taken after this read.
    QVERIFY(grid.Cells(3, 5000000).empty());
    QCOMPARE(grid.StoredRows(), size_t(0)); // writing nothing stores nothing
}

// Each pair rewrites one cell from the first text to the second, so growth, shrinkage and a change
// of storage are covered in both directions. The large text is 17 << 20, or 17825792 bytes.
void TestGridModel::cellTextInlineAndArena_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    QTest::newRow("empty to inline") << QByteArray() << QByteArray("1");
    QTest::newRow("seven to eight bytes") << QByteArray("1234567") << QByteArray("12345678");
    QTest::newRow("eight to seven bytes") << QByteArray("12345678") << QByteArray("7654321");
    QTest::newRow("long to shorter in place") << QByteArray(40, 'e') << QByteArray(12, 'f');
    QTest::newRow("short to longer") << QByteArray(12, 'g') << QByteArray(40, 'h');
    QTest::newRow("held on its own and back") << QByteArray(17 << 20, 'i') << QByteArray(9, 'j');
    QTest::newRow("arena to empty") << QByteArray(24, 'b') << QByteArray();
    // The explicit length of 3 matters: a constructor that stops at the terminator would see the
    // leading zero byte and make an empty array.
    QTest::newRow("bytes kept as they are") << QByteArray("\x00\x98\xff", 3) << QByteArray("\x98", 1);
}

void TestGridModel::cellTextInlineAndArena()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    GridModel grid(2);
    grid.SetCells(1, 1, std::string_view(first.constData(), size_t(first.size())));
    QCOMPARE(bytes(grid.Cells(1, 1)), first);
    grid.SetCells(1, 1, std::string_view(second.constData(), size_t(second.size())));
    QCOMPARE(bytes(grid.Cells(1, 1)), second);
    // The neighbouring column shows that neither write spilled out of its own cell.
    QVERIFY(grid.Cells(2, 1).empty());
}

void TestGridModel::arenaNeverSpansMoreThanItsLimit_data()
{
    QTest::addColumn<bool>("withGarbage");
    QTest::newRow("live texts up to the limit") << false;
    // Rewritten cells leave garbage: the offset stored, not the live bytes, must fit.
    QTest::newRow("garbage before the limit") << true;
}

// The arena's limit lowered to 100 bytes stands for its 4 GiB: texts that reach
// past it are held on their own, and every cell reads back what was written.
void TestGridModel::arenaNeverSpansMoreThanItsLimit()
{
    QFETCH(bool, withGarbage);
    GridModel::SetArenaLimit(100);
    // The guard is declared before the grid, so the grid is destroyed first, while the lowered
    // limit is still in force.
    auto restore = qScopeGuard([] { GridModel::SetArenaLimit(0); });
    GridModel grid(2);
    std::map<int, std::string> expected;
    // Twelve texts of 30 bytes make 360, so the limit of 100 is passed at the fourth row and the
    // remaining rows are written beyond it.
    for (int row = 1; row <= 12; ++row) {
        const std::string text(30, char('a' + row));
        grid.SetCells(1, row, text);
        expected[row] = text;
        // After row 2 the live texts take 30 + 31 = 61 bytes, though 30 + 30 + 31 = 91 have been
        // written. The next 30 bytes fit beside the live texts but not after all that was written.
        if (withGarbage && row % 2 == 0) {
            const std::string longer(31, char('A' + row)); // moves on: its old bytes are garbage
            grid.SetCells(1, row, longer);
            expected[row] = longer;
        }
        // Rereads every row after each write, so a text damaged by a later move is caught at the
        // write that did it.
        for (const auto &[r, t] : expected)
            QCOMPARE(bytes(grid.Cells(1, r)), QByteArray::fromStdString(t));
    }
    // Exactly as long as the limit, to probe the boundary itself.
    const std::string exact(100, 'x');
    grid.SetCells(2, 1, exact);
    QCOMPARE(bytes(grid.Cells(2, 1)), QByteArray::fromStdString(exact));
}

namespace {
std::atomic<int> storageRequests{0}; // asked on the threads that make storage
// Answering true lets the request go ahead, so this check only counts and does not alter how the
// grid behaves.
bool countRequest(std::size_t, std::size_t)
{
    ++storageRequests;
    return true;
}
} // namespace

namespace {
// Takes the values in the order of the grid's columns 0 to 4: number, name, grade, coefficient,
// accrued pay.
TPayRecord makeRecord(std::int32_t number, std::string_view name, std::int32_t grade, double coefficient,
                      double accrued)
{
    TPayRecord record{};
    record.Number = number;
    record.SetFullName(name);
    record.Grade = grade;
    record.RateCoef = coefficient;
    record.Accrued = accrued;
    return record;
}

// What writing a record's fields as texts, one by one, would show, with `separator`.
std::array<QByteArray, GridModel::ColCount> textsOf(const TPayRecord &record, std::uint8_t fields, char separator)
{
    // RealToFixedText takes no separator argument, so the current one is swapped out while the
    // texts are made and put back right after.
    const char held = DecimalSeparator();
    SetDecimalSeparator(separator);
    // The coefficient is formatted with 1 decimal and the pay with 0, so a pay of 1.0 reads "1". A
    // signalling NaN is kept away from the conversion and stands as an empty text.
    std::array<QByteArray, GridModel::ColCount> texts{
        QByteArray::fromStdString(IntToText(record.Number)), bytes(record.FullName()),
        QByteArray::fromStdString(IntToText(record.Grade)),
        IsSignallingNaN(record.RateCoef) ? QByteArray()
                                         : QByteArray::fromStdString(RealToFixedText(record.RateCoef, 1)),
        IsSignallingNaN(record.Accrued) ? QByteArray() : QByteArray::fromStdString(RealToFixedText(record.Accrued, 0))};
    SetDecimalSeparator(held);
    // Bit n of the mask stands for column n. With 0x07, binary 00111, columns 0 to 2 keep their
    // texts and columns 3 and 4 are emptied.
    for (int col = 0; col < GridModel::ColCount; ++col)
        if (!(fields >> col & 1))
            texts[size_t(col)].clear();
    return texts;
}

// All exponent bits are set, the quiet bit is clear and the lowest bit is set, which makes it a
// signalling NaN and not an infinity. Building it from bits avoids arithmetic that could turn it
// quiet.
const double SignallingNaN = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001});
} // namespace

// The table holds inputs only; the expected texts come from textsOf, so a new row needs no
// hand-written result. A mask of 0x1F has all five column bits set.
void TestGridModel::recordFieldsShowAsTheirTexts_data()
{
    QTest::addColumn<std::int32_t>("number");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<std::int32_t>("grade");
    QTest::addColumn<double>("coefficient");
    QTest::addColumn<double>("accrued");
    QTest::addColumn<int>("fields");
    QTest::addColumn<char>("separator");

    QTest::newRow("plain") << 1 << QByteArray(Ivanov) << 7 << 1.25 << 12345.5 << 0x1F << ',';
    // -0.04 rounds to zero at one decimal and -0.0 is a zero with its sign bit set, so both check
    // that the grid treats the sign as the text conversion does.
    QTest::newRow("extremes") << INT_MIN << QByteArray(20, 'z') << INT_MAX << -0.04 << -0.0 << 0x1F << '.';
    QTest::newRow("general form") << 0 << QByteArray() << -1 << 1e15 << 123456789012.0 << 0x1F << ',';
    QTest::newRow("specials") << 2 << QByteArray("a") << 3 << std::numeric_limits<double>::infinity()
                              << std::numeric_limits<double>::quiet_NaN() << 0x1F << '.';
    // Mask 0x07 leaves out the two real columns, so 1.5 and 9.0 must not show although the record
    // carries them.
    QTest::newRow("some fields") << 5 << QByteArray(Petrov) << 6 << 1.5 << 9.0 << 0x07 << ',';
    QTest::newRow("signalling NaN reads empty")
        << 5 << QByteArray("b") << 6 << SignallingNaN << SignallingNaN << 0x1F << '.';
}

// A field shows what writing its text would; a write or a clear takes its place.
void TestGridModel::recordFieldsShowAsTheirTexts()
{
    QFETCH(std::int32_t, number);
    QFETCH(QByteArray, name);
    QFETCH(std::int32_t, grade);
    QFETCH(double, coefficient);
    QFETCH(double, accrued);
    QFETCH(int, fields);
    QFETCH(char, separator);
    const TPayRecord record = makeRecord(number, view(name), grade, coefficient, accrued);
    const auto want = textsOf(record, std::uint8_t(fields), separator);

    GridModel grid(3), selection(2);
    // This row is past the count of 3 and in a later chunk than the selection's row 1, so the copy
    // below goes between different positions within a chunk.
    const int row = GridModel::ChunkRows + 1;
    // Gives the record a text to displace, so that it is not only put over empty cells.
    grid.SetCells(2, row, "old");
    // The row is reserved before it is filled, as before the other FillRecord calls here.
    grid.ReserveRows(row, row);
    grid.FillRecord(row, record, std::uint8_t(fields), separator);
    selection.CopyRow(grid, row, 1);
    for (int col = 0; col < GridModel::ColCount; ++col) {
        QCOMPARE(bytes(grid.Cells(col, row)), want[size_t(col)]);
        QCOMPARE(bytes(selection.Cells(col, 1)), want[size_t(col)]);
    }
    // Sets one field of a row that already holds a record. The expected text uses mask 0x10, the
    // bit of column 4, so only the 2.5 of that made-up record counts.
    grid.SetReal(4, row, 2.5, separator);
    QCOMPARE(bytes(grid.Cells(4, row)), textsOf(makeRecord(0, {}, 0, 0, 2.5), 0x10, separator)[4]);
    grid.SetCells(3, row, "1,5x");
    QCOMPARE(bytes(grid.Cells(3, row)), QByteArray("1,5x"));
    grid.SetCells(0, row, {});
    QVERIFY(grid.Cells(0, row).empty());
    grid.ClearRows(row, row);
    for (int col = 0; col < GridModel::ColCount; ++col)
        QVERIFY(grid.Cells(col, row).empty());
    QCOMPARE(bytes(selection.Cells(1, 1)), want[1]); // a copy, not a view of the statement
}

namespace {
// Turns down every request, which lets a case play out memory running short at a chosen moment:
// grid calls that need storage then throw std::bad_alloc.
bool refuseRequest(std::size_t, std::size_t)
{
    return false;
}
} // namespace

// Grades and coefficients too varied for a chunk's tables of them, among
// repeated ones, show as put, copied or set, before and after the tables fill.
void TestGridModel::reservedRowsFillWithoutAskingForMemory()
{
    // Five rows more than a chunk, so the fill crosses from one chunk into the next.
    constexpr int Rows = GridModel::ChunkRows + 5;
    // Mixes repeated values with ever new ones. Row 5 gets grade 39595 (5 * 7919), coefficient 0.5
    // and pay 2.5; row 6 gets the shared grade 3, coefficient -0.0 and pay 3.0.
    auto recordAt = [](int row) {
        return makeRecord(row, "n", row % 2 ? row * 7919 : 3, row % 3 ? row / 10.0 : -0.0, row * 0.5);
    };
    // Every fifth row uses a comma, so the separator has to be remembered by row and not once for
    // the grid.
    auto separatorAt = [](int row) { return row % 5 ? '.' : ','; };
    GridModel::SetStorageCheck(countRequest);
    auto restore = qScopeGuard([] { GridModel::SetStorageCheck(nullptr); });
    GridModel grid(2), selection(2);
    grid.ReserveRows(1, Rows);
    // Reset after ReserveRows, so that only requests made by the fills and sets that follow are
    // counted.
    storageRequests = 0;
    for (int row = 1; row <= Rows; ++row) {
        grid.FillRecord(row, recordAt(row), GridModel::AllFields, separatorAt(row));
        // Row 199 is not a multiple of 5, so its separator is the point passed here.
        if (row == 200) // tables not yet full
            QCOMPARE(bytes(grid.Cells(3, 199)), textsOf(recordAt(199), GridModel::AllFields, '.')[3]);
    }
    grid.SetReal(3, Rows, 4.25, '.');
    grid.SetReal(4, Rows, 3.0, '.');
    // Checked before the selection is filled, because the selection was not reserved and its
    // copies may ask for storage.
    QCOMPARE(storageRequests.load(), 0);
    // Mirrors the two SetReal calls above, which replaced the last row's coefficient and pay after
    // its record was filled.
    TPayRecord last = recordAt(Rows);
    last.RateCoef = 4.25;
    last.Accrued = 3.0;
    for (int row = 1; row <= 600; ++row)
        selection.CopyRow(grid, row, row);
    // The last row's reals were set with a point, while separatorAt gives a comma to multiples of
    // 5. The comparison therefore needs ChunkRows not to be a multiple of 5.
    for (int row = 1; row <= Rows; ++row) {
        const auto want = textsOf(row == Rows ? last : recordAt(row), GridModel::AllFields, separatorAt(row));
        for (int col = 0; col < GridModel::ColCount; ++col) {
            QCOMPARE(bytes(grid.Cells(col, row)), want[size_t(col)]);
            if (row <= 600)
                QCOMPARE(bytes(selection.Cells(col, row)), want[size_t(col)]);
        }
    }
    QVERIFY(grid.StoredBytes() >= GridModel::BytesForRows(Rows));
}

// Memory running out while a field is stored leaves the cell as it was.
void TestGridModel::recordStorageRefusedChangesNothing()
{
    GridModel grid(2), selection(2);
    // First row of the second chunk. Row 1 lies in the first, so one chunk holds only a text and
    // the other a record when requests start being refused.
    const int row = GridModel::ChunkRows;
    grid.SetCells(4, 1, "7"); // a chunk of texts only
    grid.ReserveRows(row, row);
    grid.FillRecord(row, makeRecord(2, "n", 1, 1.0, 1.0), GridModel::AllFields, '.');
    // Installed after the set-up, which needs storage of its own.
    GridModel::SetStorageCheck(refuseRequest);
    auto restore = qScopeGuard([] { GridModel::SetStorageCheck(nullptr); });
    // Row 1's chunk has held no fields so far, so storing a real there needs new memory. The
    // refusal must come before the old text "7" is let go.
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, grid.SetReal(4, 1, 8.0, '.'));
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, grid.ReserveRows(2 * row, 2 * row));
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, selection.CopyRow(grid, row, 1));
    // This row already has room for fields, so the exception is about the value and not about
    // memory. The pay of 1.0 must stay in place.
    QVERIFY_THROWS_EXCEPTION(EInvalidOp, grid.SetReal(4, row, SignallingNaN, '.'));
    QCOMPARE(bytes(grid.Cells(4, 1)), QByteArray("7"));
    QCOMPARE(bytes(grid.Cells(4, row)), QByteArray("1"));
    QVERIFY(selection.Cells(1, 1).empty());
}

// Offset and length cut a piece out of the cell's own text: the whole of it, a tail, or a middle
// part, from 6 bytes up to 17 MiB.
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
    QTest::newRow("held on its own, tail") << QByteArray(17 << 20, 'k') << 100 << 1000;
}

void TestGridModel::cellAssignedFromItsOwnText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, offset);
    QFETCH(int, length);
    GridModel grid(2);
    grid.SetCells(1, 1, std::string_view(text.constData(), size_t(text.size())));
    // The argument points into the very cell being written, so SetCells has to secure those bytes
    // before it frees or overwrites the old text. With offset 30 and length 10, the 40 digits must
    // become their last ten.
    grid.SetCells(1, 1, grid.Cells(1, 1).substr(size_t(offset), size_t(length)));
    QCOMPARE(bytes(grid.Cells(1, 1)), text.mid(offset, length));
}

// Rows count from 0, so shrinking 6 rows to 5 with the cursor on row 5 puts it on row 4, the new
// last one. The column stays 3 except when one row is left.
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
    // A new grid starts with its cursor at column 1, row 1, the first cell outside the fixed area.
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
    // Positions are clamped, not refused: (0, 0) becomes (1, 1), and (9, 9) below becomes (4, 4),
    // the last column and the last of 5 rows.
    grid.SetCursor(0, 0);
    QCOMPARE(grid.CursorCol(), 1);
    QCOMPARE(grid.CursorRow(), 1);
    grid.SetCursor(9, 9);
    QCOMPARE(grid.CursorCol(), 4);
    QCOMPARE(grid.CursorRow(), 4);
}

void TestGridModel::rowChangesAnnouncedBeforeAndAfter()
{
    GridModel grid(2);
    Recorder seen(grid);
    grid.SetRowCount(4);
    // Puts the cursor on the last row, so that the shrink to one row has to move it. The growth
    // before it left the cursor at (1, 1), hence no cursor event between the first "changed" and
    // this one.
    grid.SetCursor(2, 3);
    grid.SetRowCount(1);
    // Each "about" sees the grid as it was, each "changed" as it is.
    const QStringList expected = {
        QStringLiteral("about 4/1 from 2/1"), QStringLiteral("changed 4/1"), QStringLiteral("cursor 2,3"),
        QStringLiteral("about 1/0 from 4/1"), QStringLiteral("changed 1/0"), QStringLiteral("cursor 1,0"),
    };
    QCOMPARE(seen.events, expected);
}

void TestGridModel::cellWritesAnnouncedOncePerBatch()
{
    GridModel grid(2);
    Recorder seen(grid);
    // A batch stays open until TakeWrittenRows is called, so 200000 writes and the one after them
    // bring a single notice.
    for (int row = 1; row <= 200000; ++row)
        grid.SetCells(0, row, "7");
    grid.SetCells(3, 5, "x");
    QCOMPARE(seen.events, QStringList{QStringLiteral("written")});
    // Returns one span from the lowest to the highest row touched, and taking it closes the batch:
    // the second call comes back empty.
    const RowRange rows = grid.TakeWrittenRows();
    QCOMPARE(rows.first, 1);
    QCOMPARE(rows.last, 200000);
    QVERIFY(grid.TakeWrittenRows().Empty());

    grid.ClearRows(10, 20);
    QCOMPARE(seen.events.size(), 2); // a new batch
    const RowRange cleared = grid.TakeWrittenRows();
    QCOMPARE(cleared.first, 10);
    QCOMPARE(cleared.last, 20);
    grid.SetCells(1, 900000, {}); // nothing stored there: no change, no notice
    grid.ClearRows(900000, 900010);
    QCOMPARE(seen.events.size(), 2);
}

void TestGridModel::sameRowCountReportsNothing()
{
    GridModel grid(3);
    Recorder seen(grid);
    grid.SetRowCount(3);
    // (1, 1) is where the cursor already stands, so the call moves nothing and must stay silent
    // like the unchanged row count.
    grid.SetCursor(1, 1);
    QVERIFY(seen.events.isEmpty());
}

void TestGridModel::clearRowsEmptiesOnlyThoseRows()
{
    GridModel grid(2);
    // Rows 0 and 250000 lie just outside and far outside the cleared span of 1 to 200000; the
    // other four lie inside it.
    for (int row : {0, 1, 50000, 100000, 160000, 250000})
        for (int col = 0; col < GridModel::ColCount; ++col)
            grid.SetCells(col, row, "cell text of some length");
    const size_t stored = grid.StoredRows();
    grid.ClearRows(1, 200000); // whole chunks of storage, and parts of others
    for (int row : {1, 50000, 100000, 160000})
        for (int col = 0; col < GridModel::ColCount; ++col)
            QVERIFY2(grid.Cells(col, row).empty(), qPrintable(QStringLiteral("row %1").arg(row)));
    QCOMPARE(bytes(grid.Cells(4, 0)), QByteArray("cell text of some length"));
    QCOMPARE(bytes(grid.Cells(0, 250000)), QByteArray("cell text of some length"));
    QVERIFY(grid.StoredRows() < stored); // a whole chunk gave its memory back
    // Writes into the cleared span again, so storage that was given back must be made anew on
    // demand.
    grid.SetCells(2, 100000, "back");
    QCOMPARE(bytes(grid.Cells(2, 100000)), QByteArray("back"));
}

void TestGridModel::matchesPlainMapUnderRandomWrites()
{
    // Overwrites of every length, records, copies between cells of one chunk
    // and clears: the arena grows, fills with garbage and is compacted many
    // times, and texts and fields take each other's place.
    GridModel grid(2);
    std::map<std::pair<int, int>, QByteArray> expected;
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    QRandomGenerator random(20261222);
    for (int step = 0; step < 300000; ++step) {
        const int col = int(random.bounded(GridModel::ColCount));
        const int row = int(random.bounded(6000));
        // Picks the action by percentage: 70 in 100 write a text, 10 copy a whole row, 6 put in
        // records or reals, 11 copy one cell and 3 clear rows.
        const quint32 what = random.bounded(100);
        if (what < 70) {
            // One action in ten may write up to 299 bytes; the other text writes stay at 23 or
            // below.
            const int length = int(random.bounded(what < 10 ? 300 : 24));
            QByteArray text(length, char('a' + step % 26));
            grid.SetCells(col, row, view(text));
            expected[{col, row}] = text;
        } else if (what < 80) {
            // A whole row from a row near it, or from itself turned round.
            const int fromRow = row + int(random.bounded(3));
            // The row's texts are views into the grid, so when the row is written back to itself
            // reversed, SetRow reads from cells it is replacing.
            GridModel::RowTexts texts = grid.Row(fromRow);
            if (fromRow == row)
                std::reverse(texts.begin(), texts.end());
            // Gathered before any entry of the map is changed; otherwise a reversed row would read
            // entries already overwritten. Reversed, column 0 gets column 4's text. Looking up a
            // missing key adds an empty entry, which the final check treats like no entry.
            std::array<QByteArray, GridModel::ColCount> copied;
            for (int c = 0; c < GridModel::ColCount; ++c)
                copied[size_t(c)] = expected[{fromRow == row ? GridModel::ColCount - 1 - c : c, fromRow}];
            grid.SetRow(row, texts);
            for (int c = 0; c < GridModel::ColCount; ++c)
                expected[{c, row}] = copied[size_t(c)];
        } else if (what < 86) {
            // A record put into the row, or a real set, or a row copied with its fields.
            const TPayRecord record =
                makeRecord(int(random.generate()), std::string(random.bounded(25), 'n'), int(random.bounded(20)) - 5,
                           random.bounded(30.0) - 10, random.bounded(1e12) - 1e11);
            const char separator = random.bounded(2) ? ',' : '.';
            // Any of the 32 subsets of the five columns. Columns left out of the mask lose what
            // they held, as textsOf leaves them empty.
            const std::uint8_t fields = std::uint8_t(random.bounded(32));
            const int fromRow = row + int(random.bounded(3));
            std::array<QByteArray, GridModel::ColCount> texts;
            if (what < 82) {
                grid.ReserveRows(row, row);
                grid.FillRecord(row, record, fields, separator);
                texts = textsOf(record, fields, separator);
            } else if (what < 84) {
                // Column 3 or 4, the two that hold reals.
                const int realCol = 3 + int(random.bounded(2));
                grid.SetReal(realCol, row, record.Accrued, separator);
                for (int c = 0; c < GridModel::ColCount; ++c)
                    texts[size_t(c)] = expected[{c, row}];
                // The same value is given as coefficient and as pay, because it may have gone to
                // either column; the mask then keeps only the chosen one.
                texts[size_t(realCol)] = textsOf(makeRecord(0, {}, 0, record.Accrued, record.Accrued),
                                                 std::uint8_t(1u << realCol), separator)[size_t(realCol)];
            } else {
                // One time in three the source is the target row itself, which must leave the row
                // as it was.
                grid.CopyRow(grid, fromRow, row);
                for (int c = 0; c < GridModel::ColCount; ++c)
                    texts[size_t(c)] = expected[{c, fromRow}];
            }
            for (int c = 0; c < GridModel::ColCount; ++c)
                expected[{c, row}] = texts[size_t(c)];
        } else if (what < 97) {
            const int fromCol = int(random.bounded(GridModel::ColCount));
            const int fromRow = row + int(random.bounded(3));
            const std::string_view from = grid.Cells(fromCol, fromRow);
            // The offset is below the length, so at least one byte is copied from a cell that is
            // not empty.
            const size_t offset = from.empty() ? 0 : random.bounded(quint32(from.size()));
            grid.SetCells(col, row, from.substr(offset));
            // The reference stays good when the next line adds an entry, because inserting into a
            // std::map does not move the others.
            const QByteArray &source = expected[{fromCol, fromRow}];
            expected[{col, row}] = source.mid(qsizetype(offset));
        } else {
            const int last = row + int(random.bounded(50));
            grid.ClearRows(row, last);
            for (int r = row; r <= last; ++r)
                for (int c = 0; c < GridModel::ColCount; ++c)
                    expected.erase({c, r});
        }
    }
    // Rows go up to 5999 and a clear reaches at most 49 further, to 6048, so 6100 rows take in
    // everything that was touched.
    for (int row = 0; row < 6100; ++row)
        for (int col = 0; col < GridModel::ColCount; ++col) {
            const auto found = expected.find({col, row});
            const QByteArray want = found == expected.end() ? QByteArray() : found->second;
            // Compared by hand so that a failure names the cell; QCOMPARE would show the texts but
            // not where they differ.
            if (bytes(grid.Cells(col, row)) != want)
                QFAIL(qPrintable(QStringLiteral("cell (%1, %2) differs").arg(col).arg(row)));
        }
}

void TestGridModel::swapCellsTradesEveryCellAndKeepsShapes()
{
    GridModel shown(4), kept(2);
    shown.SetCells(1, 1, Ivanov);
    shown.SetCells(1, 3 * GridModel::ChunkRows, std::string(40, 'x')); // hidden, in a chunk of its own, in the arena
    shown.SetCursor(2, 3);
    kept.SetCells(2, 1, Petrov);
    // Keeps the address of the long text from before the swap, to prove below that the same memory
    // changed hands.
    const std::string_view held = shown.Cells(1, 3 * GridModel::ChunkRows);
    // This local hides the helper of the same name, so texts in this case are compared as string
    // views.
    const std::uint64_t bytes = shown.StoredBytes();
    // Closes the batch opened by the set-up writes. With it still open, the swap would join that
    // batch and the recorder would hear nothing.
    shown.TakeWrittenRows();
    Recorder recorder(shown);
    shown.SwapCells(kept);
    QCOMPARE(recorder.events, QStringList{QStringLiteral("written")});
    // The grid shows 4 rows, so the reported span ends at row 3 although a text far below was
    // traded too.
    QCOMPARE(shown.TakeWrittenRows().last, 3); // its own rows, as they are shown
    QCOMPARE(shown.Cells(1, 1), std::string_view());
    QCOMPARE(shown.Cells(2, 1), std::string_view(Petrov));
    // Only the cells are traded: row counts and the cursor stay with their own grids.
    QCOMPARE(shown.RowCount(), 4);
    QCOMPARE(shown.CursorRow(), 3);
    QCOMPARE(kept.RowCount(), 2);
    QCOMPARE(kept.Cells(1, 1), std::string_view(Ivanov));
    // Traded, not copied: the very text, and the memory with it.
    QCOMPARE(static_cast<const void *>(kept.Cells(1, 3 * GridModel::ChunkRows).data()),
             static_cast<const void *>(held.data()));
    QCOMPARE(kept.StoredBytes(), bytes);
    QVERIFY(bytes >= 2 * (std::uint64_t{2} << 20) + 40); // two chunks of slots and the long text
}

void TestGridModel::cellBlockPutsBackWhatItTook_data()
{
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("lastRow");
    QTest::addColumn<int>("distinct"); // texts the block holds, the empty one among them; 0: each its own
    QTest::newRow("one cell") << 5 << 5 << 0;
    // Takes the last 3 rows of one chunk, the whole of the next and the first 3 rows of a third.
    QTest::newRow("across three chunks") << GridModel::ChunkRows - 3 << 2 * GridModel::ChunkRows + 2 << 0;
    QTest::newRow("few texts, across three chunks") << GridModel::ChunkRows - 3 << 2 * GridModel::ChunkRows + 2 << 40;
    // This row and the next stand on either side of a limit: with 255 different texts the block
    // stays near a byte a cell, with 256 it does not.
    QTest::newRow("as many texts as a piece codes") << 1 << 2000 << 255;
    QTest::newRow("one text more than a piece codes") << 1 << 2000 << 256;
    QTest::newRow("rows never written") << 5 * GridModel::ChunkRows << 5 * GridModel::ChunkRows + 9 << 0;
}

void TestGridModel::cellBlockPutsBackWhatItTook()
{
    QFETCH(int, firstRow);
    QFETCH(int, lastRow);
    QFETCH(int, distinct);
    GridModel grid(3 * GridModel::ChunkRows);
    // With distinct 40, row 39 in column 2 gives 41 % 40, the text "1", and row 38 gives an empty
    // one. With 0, row 15 in column 1 gives "bb15": two letters from 15 % 13, then the row.
    // Multiples of 7 are empty.
    auto textOf = [distinct](int col, int row) {
        if (distinct)
            return (row + col) % distinct == 0 ? std::string() : std::to_string((row + col) % distinct);
        return row % 7 == 0 ? std::string()
                            : std::string(static_cast<std::size_t>(row % 13), char('a' + col)) + std::to_string(row);
    };
    const bool written = firstRow < 5 * GridModel::ChunkRows;
    // Fills three columns while the block covers only 1 and 2, so column 3 can show that nothing
    // outside the block is touched.
    if (written)
        for (int row = firstRow; row <= lastRow; ++row)
            for (int col = 1; col <= 3; ++col)
                grid.SetCells(col, row, textOf(col, row));
    CellBlock block(1, 2, firstRow, lastRow);
    QCOMPARE(block.LeastBytes(), std::uint64_t(lastRow - firstRow + 1) * 2);
    block.Take(grid);
    QVERIFY(block.Matches(grid));
    QVERIFY(block.Bytes() >= block.LeastBytes());
    const std::uint64_t cells = std::uint64_t(lastRow - firstRow + 1) * 2;
    // Small blocks are left out of the size check. For rows 1 to 2000 there are 4000 cells, and
    // the block must stay under 8000 bytes exactly when its texts number from 1 to 255.
    if (cells > 1000) // a byte a cell where few texts repeat, their lengths where they do not
        QCOMPARE(block.Bytes() < 2 * cells, distinct > 0 && distinct <= 255);
    grid.ClearRows(firstRow, lastRow);
    // Where the rows were never written, this is the one difference inside the block, so Put has
    // to empty a cell that was empty when taken.
    grid.SetCells(1, lastRow, "changed");
    grid.SetCells(3, firstRow, "kept");
    QVERIFY(!block.Matches(grid));
    block.Put(grid);
    QVERIFY(block.Matches(grid));
    for (int row : {firstRow, (firstRow + lastRow) / 2, lastRow})
        QCOMPARE(grid.Cells(1, row), written ? std::string_view(textOf(1, row)) : std::string_view());
    QCOMPARE(grid.Cells(3, firstRow), std::string_view("kept")); // outside the block
}

void TestGridModel::payBlockPutsBackFieldsAsFields_data()
{
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("lastRow");
    QTest::addColumn<int>("distinct");  // pays of the fields; 0: each its own
    QTest::addColumn<int>("textEvery"); // every so many rows shows a text in place of its field; 0: none
    QTest::addColumn<bool>("plain");    // one separator, and no NaN or -0 among the pays
    QTest::newRow("fields across three chunks")
        << GridModel::ChunkRows - 3 << 2 * GridModel::ChunkRows + 2 << 40 << 0 << false;
    // Here the limit lies between 254 and 255 different fields. These rows are plain because a
    // NaN, a -0 or a second separator would add to the number of different fields.
    QTest::newRow("as many fields as a piece codes") << 1 << 20000 << 254 << 0 << true;
    QTest::newRow("one field more than a piece codes") << 1 << 20000 << 255 << 0 << true;
    QTest::newRow("each pay its own, texts among them") << 1 << 3000 << 0 << 7 << false;
    QTest::newRow("few pays, texts among them")
        << GridModel::ChunkRows - 50 << GridModel::ChunkRows + 50 << 3 << 4 << false;
    QTest::newRow("rows with no storage")
        << 3 * GridModel::ChunkRows << 3 * GridModel::ChunkRows + 9 << 0 << 0 << false;
}

void TestGridModel::payBlockPutsBackFieldsAsFields()
{
    QFETCH(int, firstRow);
    QFETCH(int, lastRow);
    QFETCH(int, distinct);
    QFETCH(int, textEvery);
    QFETCH(bool, plain);
    // The whole round trip is repeated with 1 and with 4 workers, and the same checks must hold
    // for both.
    for (const std::size_t workers : {1, 4}) {
        SetWorkers(workers);
        // Inside the loop, so the worker count is reset at the end of each pass.
        const auto restore = qScopeGuard([] { SetWorkers(0); });
        GridModel grid(4 * GridModel::ChunkRows);
        const bool stored = firstRow < 3 * GridModel::ChunkRows;
        if (stored) {
            grid.ReserveRows(firstRow, lastRow);
            for (int row = firstRow; row <= lastRow; ++row) {
                TPayRecord record{};
                record.Number = row;
                record.Grade = 1 + row % 9;
                record.RateCoef = 1.5;
                // A NaN and -0 among them, which only their bits tell apart.
                record.Accrued = !plain && row % 101 == 0   ? std::numeric_limits<double>::quiet_NaN()
                                 : !plain && row % 103 == 0 ? -0.0
                                 : distinct                 ? 1000.25 * (row % distinct)
                                                            : 0.5 * row;
                // In plain tables each row uses a comma; otherwise every third row uses a point,
                // so the block must keep the separator along with the value.
                grid.FillRecord(row, record, GridModel::AllFields, plain || row % 3 ? ',' : '.');
                // With every 7th row chosen, row 7 shows "7 typed pay" and row 14 an empty text.
                // With every 4th, the chosen rows are all even, so their pays are emptied.
                if (textEvery && row % textEvery == 0)
                    grid.SetCells(PayBlock::Col, row, row % 2 ? std::to_string(row) + " typed pay" : std::string());
            }
        }
        struct Shown
        {
            GridModel::RecordView view;
            std::string text;
        };
        // Copies the text into a string, because the cells are rewritten before it is compared.
        auto shown = [&](int row) { return Shown{grid.RecordOf(row), std::string(grid.Cells(PayBlock::Col, row))}; };
        std::vector<Shown> before;
        for (int row = firstRow; row <= lastRow; ++row)
            before.push_back(shown(row));
        const std::uint64_t storedBytes = grid.StoredBytes();

        PayBlock block(firstRow, lastRow);
        QCOMPARE(block.LeastBytes(), std::uint64_t(lastRow - firstRow + 1));
        block.Take(grid);
        QVERIFY(block.Matches(grid));
        // Applied only to spans of more than 1000 rows. The 20000-row table with 254 pays must
        // stay below 40000 bytes, and the one with 255 must not.
        if (lastRow - firstRow > 1000) // a byte a row where few fields repeat
            QCOMPARE(block.Bytes() < 2 * block.LeastBytes(), distinct > 0 && distinct < 255);
        // As processing leaves them: new fields where the row takes one, a text elsewhere.
        for (int row = firstRow; row <= lastRow; ++row) {
            // FillReal is used only where TakesReal agrees; elsewhere SetReal does the replacing.
            // RowsFilled comes once for the whole span, after the last fill.
            if (grid.TakesReal(PayBlock::Col, row, ','))
                grid.FillReal(PayBlock::Col, row, 7.0 * row, ',');
            else
                grid.SetReal(PayBlock::Col, row, 7.0 * row, ',');
        }
        grid.RowsFilled(firstRow, lastRow);
        // Leaves a text where a field may have been, so Put must also turn a text back into a
        // field.
        grid.SetCells(PayBlock::Col, lastRow, "changed");
        QVERIFY(!block.Matches(grid));
        const std::uint64_t processedBytes = grid.StoredBytes();
        block.Put(grid);
        QVERIFY(block.Matches(grid));
        for (int row = firstRow; row <= lastRow; ++row) {
            const Shown &was = before[static_cast<std::size_t>(row - firstRow)];
            const Shown now = shown(row);
            QCOMPARE(now.text, was.text);
            QCOMPARE(now.view.fields, was.view.fields);
            // Separator and pay are compared only if the row held a field in this column; for a
            // row showing a text, the text above is the whole check.
            if (was.view.fields >> PayBlock::Col & 1) {
                QCOMPARE(now.view.separator, was.view.separator);
                // Compared as bits, because a NaN is unequal to itself and -0.0 equals 0.0, so
                // comparing the doubles would give the wrong answer for both.
                QCOMPARE(std::bit_cast<std::uint64_t>(now.view.accrued),
                         std::bit_cast<std::uint64_t>(was.view.accrued));
            }
        }
        // Fields went back as fields: no cell took a text's storage.
        if (textEvery == 0)
            QCOMPARE(grid.StoredBytes(), processedBytes);
        QVERIFY(grid.StoredBytes() >= storedBytes);
    }
}

void TestGridModel::processingFreesTheTextsItsPaysReplace()
{
    // The typed coefficients below are written "1,5", so the comma must be the decimal separator
    // while the rows are processed.
    SetDecimalSeparator(',');
    const auto restore = qScopeGuard([] { SetDecimalSeparator('.'); });
    // Two typed tables alike but for their pays: long texts in one, nothing in the other.
    const int rows = GridModel::ChunkRows + 5000;
    // One more than the rows filled, since row 0 is the header and the data starts at row 1.
    GridModel typed(rows + 1), blank(rows + 1), selection(2);
    for (GridModel *grid : {&typed, &blank})
        for (int row = 1; row <= rows; ++row) {
            grid->SetCells(0, row, std::to_string(row));
            grid->SetCells(1, row, Ivanov);
            grid->SetCells(2, row, "2");
            grid->SetCells(3, row, "1,5");
            if (grid == &typed)
                grid->SetCells(4, row, "начислено вручную, строка " + std::to_string(row));
        }
    Processing done;
    ProcessRows(blank, rows, 72000, 1e300, selection, done);
    // The blank table had no pay texts to replace, so its size after processing is the measure for
    // the typed one: any surplus would be old texts still held.
    const std::uint64_t processedBytes = blank.StoredBytes();
    // Processed again and again, its undo putting the typed texts back between.
    for (int round = 0; round < 3; ++round) {
        // Taken anew in each round before processing, because the typed pays exist only until
        // ProcessRows replaces them.
        PayBlock before(1, rows);
        before.Take(typed);
        ProcessRows(typed, rows, 72000 + round, 1e300, selection, done);
        // The expected pay is the amount passed in times 3, the row's 2 times its 1,5: 72000 gives
        // 216000, and 72002 in the last round gives 216006.
        QCOMPARE(typed.Cells(4, rows), std::string_view(std::to_string(216000 + 3 * round)));
        QCOMPARE(typed.StoredBytes(), processedBytes);
        // Brings the long texts back, so the next round has something to free again; storage that
        // grew from round to round would fail the size check.
        before.Put(typed);
        QCOMPARE(typed.Cells(4, 7), std::string_view("начислено вручную, строка 7"));
    }
}

// Makes a main without an application object, which is enough as no case needs an event loop. The
// moc include after it is needed because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_APPLESS_MAIN(TestGridModel)
#include "tst_gridmodel.moc"

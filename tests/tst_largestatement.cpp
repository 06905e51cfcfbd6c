/*
 * Drives the form through its file choice and buttons on a large statement in which one chosen row
 * cannot be handled, then compares the result with a plain loop over the same records. The first
 * test puts a signalling NaN into the file, so that opening stops there. The second opens a good
 * file, spoils a grade in the grid and starts processing. In both, rows before the failing one
 * must be finished and later ones untouched by the failed run, wherever the row falls among chunks
 * and blocks.
 */
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "statement/TextConversions.h"
#include "support/FormFixture.h"

namespace {
// Large enough for the commands to share out the rows among threads, in more than one block.
constexpr int Records = 2 * GridModel::ChunkRows + 4000;

// Values follow from the record number, so an expected row can be worked out from its index.
// Record 90 has grade 7, coefficient 1.1 and pay 90.
std::vector<TPayRecord> statementRecords()
{
    std::vector<TPayRecord> records;
    for (int i = 1; i <= Records; ++i)
        records.push_back(
            payRecord(i, QStringLiteral("Петров %1").arg(i % 89), 1 + i % 12, (5 + i % 12) / 10.0, double(i)));
    return records;
}

double signallingNaN()
{
    // The bits are copied in, because this pattern with a clear top fraction bit marks a
    // signalling NaN and arithmetic would yield a quiet one.
    const std::uint64_t bits = 0x7FF0000000000001u;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The product is formed in long double and narrowed once by StoreReal, so rounding happens at the
// end. Record 1, with grade 2 and coefficient 0.6, gets 43200 for a base of 36000.
double pay(const TPayRecord &record, double base)
{
    return StoreReal(static_cast<long double>(record.Grade) * base * record.RateCoef);
}

std::string text(double x, int digits)
{
    return RealToFixedText(x, digits);
}
} // namespace

// Open and processing of a statement large enough to be worked on several
// threads leave exactly what a row-by-row walk leaves, a failure deep inside included.
class TestLargeStatement : public QObject
{
    Q_OBJECT

private slots:
    void openStopsAtRealThatCannotBeShown_data();
    void openStopsAtRealThatCannotBeShown();
    void processingStopsAtRowThatDoesNotConvert_data();
    void processingStopsAtRowThatDoesNotConvert();
};

void TestLargeStatement::openStopsAtRealThatCannotBeShown_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<bool>("inCoefficient");
    QTest::newRow("first record, coefficient") << 1 << true;
    QTest::newRow("inside the first chunk, pay") << 4097 << false;
    // Row 0 is the header, so record n stands in row n and the first chunk ends with record
    // ChunkRows - 1.
    QTest::newRow("last of the first chunk, coefficient") << GridModel::ChunkRows - 1 << true;
    QTest::newRow("first of the second chunk, pay") << GridModel::ChunkRows << false;
    QTest::newRow("last record, coefficient") << Records << true;
}

void TestLargeStatement::openStopsAtRealThatCannotBeShown()
{
    QFETCH(int, failing);
    QFETCH(bool, inCoefficient);
    FormFixture f;
    std::vector<TPayRecord> records = statementRecords();
    TPayRecord &bad = records[std::size_t(failing - 1)];
    (inCoefficient ? bad.RateCoef : bad.Accrued) = signallingNaN();
    // A later record that would fail too is never reached.
    if (failing + 1 < Records)
        records[std::size_t(failing + 1)].Accrued = signallingNaN();
    writeRecords(f.path(QStringLiteral("large.dat")), records);

    f.chooseFile(QStringLiteral("large.dat"));
    f.form().Button4->click();
    QCOMPARE(f.errorReports, QStringList{QStringLiteral("Invalid floating point operation.")});
    QCOMPARE(f.form().RecordCount, failing);
    // The failing record keeps its row, so the grid has that many rows plus the header.
    // RecordCount above includes it as well.
    QCOMPARE(f.statement().RowCount(), std::max(2, failing + 1));
    QCOMPARE(f.form().Label4->Caption(), std::string("1"));
    for (int r = 1; r < failing; ++r) {
        const TPayRecord &record = records[std::size_t(r - 1)];
        const GridModel::RowTexts row = f.statement().Model().Row(r);
        if (row[0] != IntToText(record.Number) || row[1] != record.FullName() || row[2] != IntToText(record.Grade) ||
            row[3] != text(record.RateCoef, 1) || row[4] != text(record.Accrued, 0))
            QFAIL(qPrintable(QStringLiteral("row %1 is not its record").arg(r)));
    }
    // The failing row is filled from left to right up to the bad value: number and grade are
    // there, and the coefficient too if the pay was at fault. The pay is empty either way.
    QCOMPARE(std::string(f.statement().Cells(0, failing)), IntToText(bad.Number));
    QCOMPARE(std::string(f.statement().Cells(2, failing)), IntToText(bad.Grade));
    QCOMPARE(std::string(f.statement().Cells(3, failing)), inCoefficient ? std::string() : text(bad.RateCoef, 1));
    QVERIFY(f.statement().Cells(4, failing).empty());
    for (int col = 0; col < GridModel::ColCount; ++col)
        QVERIFY(f.statement().Cells(col, failing + 1).empty());
}

// The grades fail in different ways: letters, an empty text, a fraction, a lone sign, and
// 99999999999, which is beyond a 32-bit integer.
void TestLargeStatement::processingStopsAtRowThatDoesNotConvert_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<QString>("grade");
    QTest::newRow("first row") << 1 << QStringLiteral("x");
    QTest::newRow("first of a later part") << 4097 << QStringLiteral("");
    QTest::newRow("last of the first block") << 32768 << QStringLiteral("1,5");
    QTest::newRow("first of the second block") << 32769 << QStringLiteral("x");
    QTest::newRow("first of the second chunk") << GridModel::ChunkRows << QStringLiteral("-");
    QTest::newRow("last row") << Records << QStringLiteral("99999999999");
}

void TestLargeStatement::processingStopsAtRowThatDoesNotConvert()
{
    QFETCH(int, failing);
    QFETCH(QString, grade);
    FormFixture f;
    const std::vector<TPayRecord> records = statementRecords();
    writeRecords(f.path(QStringLiteral("large.dat")), records);
    f.chooseFile(QStringLiteral("large.dat"));
    f.form().Button4->click();
    // Opening has to succeed first, or the notice checked later might come from there and not from
    // Button6.
    QVERIFY(f.notices.isEmpty());

    setCell(f.statement(), 2, failing, grade);
    // A second bad cell two rows further on. Should it be reached as well, there must still be one
    // notice, and the results must depend on the earlier row alone.
    if (failing + 1 < Records)
        setCell(f.statement(), 3, failing + 2, QStringLiteral("never reached"));
    const std::string countBefore = f.form().Label7->Caption();
    f.form().Edit1->setText(QStringLiteral("36000"));
    f.form().Edit2->setText(QStringLiteral("500000"));
    f.form().Button6->click();

    QCOMPARE(f.notices, QStringList{QStringLiteral("Некорректные данные в таблице!")});
    QCOMPARE(f.form().Label7->Caption(), countBefore); // not shown for a failed run
    std::vector<int> selected;
    for (int r = 1; r <= Records; ++r) {
        const TPayRecord &record = records[std::size_t(r - 1)];
        // Before the failing row the new pay; from it on what the Open's processing left.
        const double expected = pay(record, r < failing ? 36000.0 : 72000.0);
        if (f.statement().Cells(4, r) != text(expected, 0))
            QFAIL(qPrintable(QStringLiteral("row %1 has the wrong pay").arg(r)));
        // With a base of 36000 the limit of 500000 is met when the number modulo 12 is 9, 10 or
        // 11: 9 gives 10 * 36000 * 1.4 = 504000, while 8 gives 421200.
        if (r < failing && expected >= 500000.0)
            selected.push_back(r);
    }
    // A header plus the selected rows, but at least two rows, which is what remains when the very
    // first row fails and nothing was selected.
    QCOMPARE(f.selection().RowCount(), std::max(2, int(selected.size()) + 1));
    // Compares by position, so the selection must also keep the statement's order, however the
    // work was divided.
    for (std::size_t k = 0; k < selected.size(); ++k)
        if (f.selection().Model().Row(int(k) + 1) != f.statement().Model().Row(selected[k]))
            QFAIL(qPrintable(QStringLiteral("selected row %1 is not row %2").arg(k + 1).arg(selected[k])));
}

// Creates the application object that the form's widgets need before a test can build them.
QTEST_MAIN(TestLargeStatement)
#include "tst_largestatement.moc"

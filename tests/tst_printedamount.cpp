// Amounts as the printout and the tool write them, and their totals.
#include <QTest>

#include <cmath>
#include <limits>
#include <string>

#include "statement/GridModel.h"
#include "statement/PrintedAmount.h"
#include "statement/TextConversions.h"
#include "statement/Windows1251.h"

// Checks the path from a pay to its printed total: a double is rounded to whole kopecks, kopecks
// become grouped text, a grid's pay cell is classed and read, and the pays are summed and worded
// as closing lines. The conversions are tested one at a time on data rows; the big total then uses
// the single-value conversion as its reference, so it relies on those rows being right. The
// decimal separator is shared state, set by the cell test and put back after each row. The
// metatype declaration lets std::string serve as a test data column.
Q_DECLARE_METATYPE(std::string)

namespace {
// The printed text with "_" for the no-break space, as the tests write it.
std::string shown(std::string text)
{
    // 0xA0 is the no-break space in Windows-1251, one byte per letter, so a bytewise replacement
    // is enough here; in UTF-8 it would be two bytes.
    for (char &c : text)
        if (c == '\xA0')
            c = '_';
    return text;
}

TPayRecord recordWithPay(double pay)
{
    // Value-initialised, so a field not set below is zero and the pay is all that differs between
    // records.
    TPayRecord record{};
    record.Number = 1;
    record.SetFullName("A");
    record.Grade = 1;
    record.RateCoef = 1;
    record.Accrued = pay;
    return record;
}
} // namespace

class TestPrintedAmount : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after every data row too, so a row that sets a comma cannot affect the
    // next one.
    void cleanup() { SetDecimalSeparator('.'); }
    void valuesToKopecks_data();
    void valuesToKopecks();
    void groupedText_data();
    void groupedText();
    void payCells_data();
    void payCells();
    void totalIsTheSumOfThePrintedAmounts();
    void totalLines_data();
    void totalLines();
};

void TestPrintedAmount::valuesToKopecks_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("printed");
    QTest::addColumn<qint64>("kopecks");
    QTest::newRow("whole roubles") << 1108800.0 << true << qint64(110880000);
    QTest::newRow("half a kopeck away from zero") << 0.125 << true << qint64(13);
    QTest::newRow("negative half away from zero") << -0.125 << true << qint64(-13);
    // The nearest double to 1.005 lies slightly below it, so plain scaling by 100 and rounding
    // would give 100; the expected 101 comes from rounding the decimal figure.
    QTest::newRow("the figure read, not its binary value") << 1.005 << true << qint64(101);
    QTest::newRow("just under half") << 2.0049 << true << qint64(200);
    // 10800055.5 kopecks, a half, goes up to 10800056.
    QTest::newRow("a processed pay with kopecks") << 108000.555 << true << qint64(10800056);
    QTest::newRow("tiny") << 1e-300 << true << qint64(0);
    QTest::newRow("rounds to zero, not to minus zero") << -0.004 << true << qint64(0);
    // The limit is inclusive: 10^15 roubles are 10^17 kopecks, well inside 64 bits.
    QTest::newRow("10^15 in full") << 1e15 << true << qint64(100000000000000000);
    QTest::newRow("minus 10^15") << -1e15 << true << qint64(-100000000000000000);
    // The very next double above the limit, 0.125 higher, is already refused. The kopecks given in
    // refused rows are placeholders that the test does not compare.
    QTest::newRow("beyond 10^15") << std::nextafter(1e15, 2e15) << false << qint64(0);
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false << qint64(0);
    QTest::newRow("not a number") << std::nan("") << false << qint64(0);
}

void TestPrintedAmount::valuesToKopecks()
{
    QFETCH(double, value);
    QFETCH(bool, printed);
    QFETCH(qint64, kopecks);
    // Starts at a value no row expects, so a conversion that returned true without writing its
    // result would fail even where 0 is due.
    std::int64_t got = -1;
    QCOMPARE(ValueToKopecks(value, got), printed);
    if (printed)
        QCOMPARE(static_cast<qint64>(got), kopecks);
}

void TestPrintedAmount::groupedText_data()
{
    QTest::addColumn<qint64>("kopecks");
    QTest::addColumn<char>("separator");
    QTest::addColumn<std::string>("text");
    QTest::newRow("zero") << qint64(0) << ',' << std::string("0,00");
    // Kopecks are padded to two digits and the rouble part keeps its zero.
    QTest::newRow("kopecks only") << qint64(7) << ',' << std::string("0,07");
    QTest::newRow("three digits, no group") << qint64(99999) << '.' << std::string("999.99");
    QTest::newRow("four digits") << qint64(100000) << ',' << std::string("1_000,00");
    QTest::newRow("a pay") << qint64(110880000) << ',' << std::string("1_108_800,00");
    QTest::newRow("negative") << qint64(-720000037) << '.' << std::string("-7_200_000.37");
    QTest::newRow("1e11 roubles, no exponent") << qint64(10000000000000) << ',' << std::string("100_000_000_000,00");
    QTest::newRow("10^15 roubles") << qint64(100000000000000000) << ',' << std::string("1_000_000_000_000_000,00");
}

void TestPrintedAmount::groupedText()
{
    QFETCH(qint64, kopecks);
    QFETCH(char, separator);
    QFETCH(std::string, text);
    QCOMPARE(shown(KopecksToText(kopecks, separator)), text);
}

void TestPrintedAmount::payCells_data()
{
    QTest::addColumn<std::string>("text"); // empty: the pay is the record's field
    QTest::addColumn<double>("field");
    QTest::addColumn<char>("separator");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("kopecks");
    const int amount = static_cast<int>(PayKind::Amount);
    // Beyond is a number too large to print, while NotANumber has no finite value to read. An
    // infinite field counts as the latter, but typed 1E400 as the former, although it overflows a
    // double.
    const int beyond = static_cast<int>(PayKind::Beyond);
    const int notANumber = static_cast<int>(PayKind::NotANumber);
    // A field shows 0 digits after the separator; the amount keeps the value's kopecks.
    QTest::newRow("field with kopecks") << std::string() << 72000.37 << '.' << amount << qint64(7200037);
    QTest::newRow("field shown with an exponent") << std::string() << 1e11 << '.' << amount << qint64(10000000000000);
    QTest::newRow("field beyond 10^15") << std::string() << 1.54e16 << '.' << beyond << qint64(0);
    QTest::newRow("infinite field") << std::string() << std::numeric_limits<double>::infinity() << '.' << notANumber
                                    << qint64(0);
    QTest::newRow("NaN field") << std::string() << std::nan("") << '.' << notANumber << qint64(0);
    QTest::newRow("typed with a comma") << std::string("1108800,555") << 0.0 << ',' << amount << qint64(110880056);
    QTest::newRow("typed negative") << std::string("-12.5") << 0.0 << '.' << amount << qint64(-1250);
    // 1.54 x 10^10 roubles, so 1.54 x 10^12 kopecks: an exponent is accepted in typed text.
    QTest::newRow("typed with an exponent") << std::string("1,54E10") << 0.0 << ',' << amount << qint64(1540000000000);
    QTest::newRow("the other separator is no number") << std::string("12.5") << 0.0 << ',' << notANumber << qint64(0);
    QTest::newRow("a word") << std::string("premium") << 0.0 << '.' << notANumber << qint64(0);
    QTest::newRow("INF typed") << std::string("INF") << 0.0 << '.' << notANumber << qint64(0);
    QTest::newRow("NAN typed") << std::string("NAN") << 0.0 << '.' << notANumber << qint64(0);
    QTest::newRow("beyond a double") << std::string("1E400") << 0.0 << '.' << beyond << qint64(0);
    QTest::newRow("typed beyond 10^15") << std::string("2E15") << 0.0 << '.' << beyond << qint64(0);
}

void TestPrintedAmount::payCells()
{
    QFETCH(std::string, text);
    QFETCH(double, field);
    QFETCH(char, separator);
    QFETCH(int, kind);
    QFETCH(qint64, kopecks);
    // PayAmount is given no separator, so the shared one must match the row's before the cell is
    // read.
    SetDecimalSeparator(separator);
    // Row 1 takes the record, and row 2 stays empty for the last check.
    GridModel grid(3);
    grid.ReserveRows(1, 1);
    grid.FillRecord(1, recordWithPay(field), GridModel::AllFields, separator);
    // Typing into column 4, the pay column, replaces what FillRecord put there; with an empty text
    // the record's own pay is read.
    if (!text.empty())
        grid.SetCells(4, 1, text);
    std::int64_t got = -1;
    QCOMPARE(static_cast<int>(PayAmount(grid, 1, got)), kind);
    if (kind == static_cast<int>(PayKind::Amount))
        QCOMPARE(static_cast<qint64>(got), kopecks);
    // An empty cell: no record behind it, nothing typed.
    QCOMPARE(PayAmount(grid, 2, got), PayKind::NotANumber);
}

void TestPrintedAmount::totalIsTheSumOfThePrintedAmounts()
{
    // A million pays with kopecks and half a kopeck, which a sum in doubles
    // (an ulp of 0.125 past 10^15) would not keep, and a hundred of 10^15 roubles,
    // which take the sum past what 64 bits of kopecks hold.
    constexpr int Rows = 1000000;
    GridModel grid(Rows + 1);
    grid.ReserveRows(1, Rows);
    Kopecks expected = 0;
    for (int row = 1; row <= Rows; ++row) {
        // The first hundred rows alone make 100 x 10^17 = 10^19 kopecks, above the signed 64-bit
        // maximum of about 9.22 x 10^18. The others end in half a kopeck, so each must be rounded
        // before it is added.
        const double pay = row <= 100 ? 1e15 : 1e9 + (row % 100) * 0.01 + 0.005;
        grid.FillRecord(row, recordWithPay(pay), GridModel::AllFields, '.');
        std::int64_t kopecks = 0;
        QVERIFY(ValueToKopecks(pay, kopecks));
        expected += kopecks;
    }
    // An empty cell, a word that is no number and an amount beyond the limit: each way for a row
    // to be left out of the sum.
    grid.SetCells(4, 1000, "");
    grid.SetCells(4, 2000, "NAN");
    grid.SetCells(4, 3000, "5E15");
    std::int64_t left = 0;
    for (const int row : {1000, 2000, 3000}) {
        // These rows lie past the first hundred, so their original pay follows the second formula;
        // it was added to the expected sum above and has to come out again.
        QVERIFY(ValueToKopecks(1e9 + (row % 100) * 0.01 + 0.005, left));
        expected -= left;
    }
    const AmountTotals totals = SumPays(grid, 1, Rows);
    QCOMPARE(totals.leftOut, 3);
    QVERIFY(totals.sum == expected);
    QVERIFY(totals.sum > Kopecks(std::numeric_limits<std::int64_t>::max()));
    // Both bounds are inclusive, so a first row past the last one means an empty range, not an
    // error.
    QCOMPARE(SumPays(grid, 11, 10).leftOut, 0); // no rows
}

void TestPrintedAmount::totalLines_data()
{
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<QString>("first");
    const QString sum = QStringLiteral("Итого начислено: 1\u00A0234,50 руб.");
    QTest::newRow("none left out") << 0 << sum;
    // The Russian noun follows the number: 1 and 21 take one form, 2 and 11 the other. Row 11
    // catches a rule that looks at the last digit alone.
    QTest::newRow("one row") << 1 << sum + QStringLiteral(" (без 1 строки без начисления)");
    QTest::newRow("two rows") << 2 << sum + QStringLiteral(" (без 2 строк без начисления)");
    QTest::newRow("eleven rows") << 11 << sum + QStringLiteral(" (без 11 строк без начисления)");
    QTest::newRow("twenty-one rows") << 21 << sum + QStringLiteral(" (без 21 строки без начисления)");
}

void TestPrintedAmount::totalLines()
{
    QFETCH(int, leftOut);
    QFETCH(QString, first);
    // 123450 kopecks print as 1 234,50; the record count of 120 is passed separately and is not
    // reduced by the rows left out.
    const std::array<std::string, 2> lines = TotalLines({123450, leftOut}, 120, ',');
    // The lines come back as Windows-1251 bytes and must be converted to UTF-8 before QString can
    // read the Cyrillic.
    QCOMPARE(QString::fromStdString(Windows1251::ToUtf8(lines[0])), first);
    QCOMPARE(QString::fromStdString(Windows1251::ToUtf8(lines[1])), QStringLiteral("Количество записей: 120"));
}

QTEST_APPLESS_MAIN(TestPrintedAmount)
#include "tst_printedamount.moc"

// The CSV rules of the core, as both the tool and the window use them.
#include <QTest>

#include <cmath>
#include <string>
#include <string_view>

#include "statement/CsvStatement.h"
#include "statement/TextConversions.h"

// Lets the enums be stored in a QVariant, which the data columns and QFETCH of Qt Test rely on.
Q_DECLARE_METATYPE(CsvEncoding)
Q_DECLARE_METATYPE(CsvRefusalKind)

namespace {

// The view does not own the bytes and may hold NULs. The array must outlive it; a temporary lasts
// only to the end of the full expression it is made in.
std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

class TestCsvStatement : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row, which also undoes the separator that groupedReals sets for
    // itself.
    void init() { SetDecimalSeparator('.'); }
    void protection_data();
    void protection();
    void detectEncoding_data();
    void detectEncoding();
    void refusalKinds_data();
    void refusalKinds();
    void piecesReadAsOne();
    void groupedReals_data();
    void groupedReals();
    void mixedEncodingsRefused();
    void payComputedLater();
};

void TestCsvStatement::protection_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("protect");

    QTest::newRow("plain") << QByteArray("Иванов") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The six characters that count as the start of a formula when they come first in a name.
    for (const char *start : {"=", "+", "-", "@", "\t", "\r"})
        QTest::addRow("starts with 0x%02X", unsigned(start[0])) << QByteArray(start) + "SUM(A1)" << true;
    QTest::newRow("a lone mark") << QByteArray("'") << false;
    // A mark followed by a letter is left alone in both directions, so this name is exported and
    // read back unchanged.
    QTest::newRow("a mark before a letter") << QByteArray("'Ivanov") << false;
    // Needs a mark of its own. Exported as it stands, the name would lose its own mark on reading
    // and come back as =1; exported as ''=1 it comes back whole.
    QTest::newRow("looks protected already") << QByteArray("'=1") << true;
    // For the same reason: it goes out with three marks and comes back with two.
    QTest::newRow("two marks") << QByteArray("''x") << true;
    QTest::newRow("a formula start inside") << QByteArray("A=1") << false;
}

// Removing one mark gives back exactly what was exported, whatever the name.
void TestCsvStatement::protection()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, protect);
    QCOMPARE(NeedsProtection(view(name)), protect);
    const QByteArray exported = protect ? QByteArray(1, ProtectionMark) + name : name;
    const std::string_view back = WithoutProtection(view(exported));
    QCOMPARE(QByteArray(back.data(), qsizetype(back.size())), name);
}

void TestCsvStatement::detectEncoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<CsvEncoding>("encoding");

    QTest::newRow("ASCII") << QByteArray("1,A,1,1,1\n") << CsvEncoding::Utf8;
    QTest::newRow("UTF-8 Cyrillic") << QByteArray("1,Иванов,1,1,1\n") << CsvEncoding::Utf8;
    // The byte order mark decides alone, even though the bytes after it are not valid UTF-8.
    QTest::newRow("BOM before bytes that are not UTF-8") << QByteArray("\xEF\xBB\xBF\xC8\xE2") << CsvEncoding::Utf8;
    QTest::newRow("Windows-1251 Cyrillic")
        << QByteArray("1,\xC8\xE2\xE0\xED\xEE\xE2,1,1,1\n") << CsvEncoding::Windows1251;
    // A text ending inside a sequence is not UTF-8, so it is taken for Windows-1251.
    QTest::newRow("UTF-8 cut in a sequence") << QByteArray("1,\xD0") << CsvEncoding::Windows1251;
    QTest::newRow("overlong UTF-8") << QByteArray("\xC0\xAF") << CsvEncoding::Windows1251;
    QTest::newRow("UTF-8 surrogate") << QByteArray("\xED\xA0\x80") << CsvEncoding::Windows1251;
    // The character is outside Windows-1251, yet the text as a whole is still UTF-8.
    QTest::newRow("UTF-8 with one U+1F600") << QByteArray("1,Иванов \xF0\x9F\x98\x80,1,1,1\n") << CsvEncoding::Utf8;
    // «ООО «Р«» in Windows-1251: CE AB and D0 AB are valid UTF-8, U+03AB outside the code page.
    QTest::newRow("Windows-1251 capitals before « that read as UTF-8")
        << QByteArray("1,\xCE\xCE\xCE \xAB\xD0\xAB\xBB,1,1,1\n") << CsvEncoding::Windows1251;
    QTest::newRow("UTF-8 Cyrillic and a character outside the code page")
        << QByteArray("1,Иванов \xE2\x84\x96 \xC4\xAB,1,1,1\n") << CsvEncoding::Utf8;
    // Long enough to be checked in pieces, whose bounds fall inside sequences.
    const QByteArray longText = QByteArray("1,Иванов Ё,1,1,1\n").repeated(150000);
    // Each line is 24 bytes, so the text is 3600000 bytes long.
    QTest::newRow("long UTF-8") << longText << CsvEncoding::Utf8;
    QTest::newRow("long, one byte that is not UTF-8 at the end") << longText + "\xC8" << CsvEncoding::Windows1251;
    // 0xFF occurs nowhere in UTF-8. One such byte, with 75000 good lines before it and more after,
    // has to turn the answer for the whole text.
    QTest::newRow("long, one in the middle")
        << longText.left(longText.size() / 2) + "\xFF" + longText << CsvEncoding::Windows1251;
}

void TestCsvStatement::detectEncoding()
{
    QFETCH(QByteArray, text);
    QFETCH(CsvEncoding, encoding);
    QCOMPARE(DetectEncoding(view(text)), encoding);
}

void TestCsvStatement::refusalKinds_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<CsvRefusalKind>("kind");
    QTest::addColumn<int>("column");

    // Both this line and the next have six fields and are reported at column 6. The kind differs:
    // here the fields after the first make a good record by themselves.
    QTest::newRow("pandas index") << QByteArray("0,1,A,1,1,1") << CsvRefusalKind::IndexColumn << 6;
    QTest::newRow("a surplus column") << QByteArray("1,A,1,1,1,x") << CsvRefusalKind::ExtraColumn << 6;
    // Without a comma the whole line is one field, and the column reported is the first one
    // absent.
    QTest::newRow("one field") << QByteArray("1 A 1 1 1") << CsvRefusalKind::MissingColumn << 2;
    // The quotes keep 1,5 together as one field. It would be a number under a decimal comma, which
    // is why it has a kind apart from plain bad text.
    QTest::newRow("comma for point") << QByteArray("1,A,1,\"1,5\",1") << CsvRefusalKind::OtherDecimalSeparator << 4;
    QTest::newRow("not a real") << QByteArray("1,A,1,x,1") << CsvRefusalKind::NotAReal << 4;
    QTest::newRow("not an integer") << QByteArray("1,A,x,1,1") << CsvRefusalKind::NotAnInteger << 3;
    // The length is given because a C string would end at the NUL.
    QTest::newRow("NUL in a name") << QByteArray("1,A\0B,1,1,1", 11) << CsvRefusalKind::ControlCharacter << 2;
    QTest::newRow("21 characters") << QByteArray("1,ABCDEFGHIJKLMNOPQRSTU,1,1,1") << CsvRefusalKind::NameTooLong << 2;
}

void TestCsvStatement::refusalKinds()
{
    QFETCH(QByteArray, line);
    QFETCH(CsvRefusalKind, kind);
    QFETCH(int, column);
    // The lines have no line end, so this also checks that a last line without one is read.
    const CsvStatement read = ReadCsvStatement(view(line), {});
    QCOMPARE(read.records, std::size_t(0));
    QCOMPARE(read.refusals.size(), std::size_t(1));
    QCOMPARE(read.refusals[0].kind, kind);
    QCOMPARE(read.refusals[0].column, std::size_t(column));
}

// A long text without quotes is read in pieces at once, split at any line end:
// CR alone, LF and CRLF, with the line numbers of one reader.
void TestCsvStatement::piecesReadAsOne()
{
    QByteArray text;
    const char *const ends[] = {"\r", "\n", "\r\n"};
    for (int i = 0; i < 30000; ++i)
        text += QByteArray::number(i + 1) + (i % 1000 == 7 ? ",A,x,1,1" : ",A,1,1,1") + ends[i % 3];
    const CsvStatement read = ReadCsvStatement(view(text), {});
    QCOMPARE(read.linesRead, std::size_t(30000));
    QCOMPARE(read.refusals.size(), std::size_t(30));
    // A piece that counted its lines from its own start would report a smaller number here.
    for (std::size_t k = 0; k < read.refusals.size(); ++k)
        QCOMPARE(read.refusals[k].line, k * 1000 + 8);
    std::int32_t expected = 1;
    for (const auto &piece : read.pieces)
        for (const TPayRecord &record : piece) {
            // Steps over the number of a refused line. One step is enough, as no two refused lines
            // are neighbours.
            if (expected % 1000 == 8)
                ++expected;
            QCOMPARE(record.Number, expected++);
        }
    // One past the last record, which shows that no record was lost at the end or between pieces.
    QCOMPARE(expected, 30001);
}

void TestCsvStatement::groupedReals_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<char>("separator");
    QTest::addColumn<CsvEncoding>("encoding");
    QTest::addColumn<double>("value"); // NaN: refused

    const double refused = std::nan("");
    QTest::newRow("spaces") << QByteArray("1 080 000,00") << ',' << CsvEncoding::Utf8 << 1080000.0;
    // The literal is split because a hex escape takes in all hex digits after it: joined, the
    // digits 080 would become part of the escape.
    QTest::newRow("no-break spaces, UTF-8") << QByteArray("1\xC2\xA0"
                                                          "080\xC2\xA0"
                                                          "000,25")
                                            << ',' << CsvEncoding::Utf8 << 1080000.25;
    QTest::newRow("narrow no-break spaces") << QByteArray("-12\xE2\x80\xAF"
                                                          "345.5")
                                            << '.' << CsvEncoding::Utf8 << -12345.5;
    QTest::newRow("no-break space, Windows-1251") << QByteArray("900\xA0"
                                                                "000")
                                                  << ',' << CsvEncoding::Windows1251 << 900000.0;
    // The grouping is resolved before the exponent applies: 1000 * 10^3 = 1000000.
    QTest::newRow("grouped with an exponent") << QByteArray("1 000e3") << '.' << CsvEncoding::Utf8 << 1e6;
    QTest::newRow("a comma is no grouping mark under a point")
        << QByteArray("1,000") << '.' << CsvEncoding::Utf8 << refused;
    // The same text as in the row above, now a decimal fraction: 1,000 is one and not a thousand.
    QTest::newRow("a comma is the separator under a comma") << QByteArray("1,000") << ',' << CsvEncoding::Utf8 << 1.0;
    QTest::newRow("a point is no grouping mark") << QByteArray("1.000.000") << ',' << CsvEncoding::Utf8 << refused;
    QTest::newRow("a group of two") << QByteArray("1 00") << '.' << CsvEncoding::Utf8 << refused;
    QTest::newRow("a group of four") << QByteArray("1 0000") << '.' << CsvEncoding::Utf8 << refused;
    // The first group may have one to three digits, so 1000 000 is refused although its second
    // group is regular.
    QTest::newRow("four digits before the first mark") << QByteArray("1000 000") << '.' << CsvEncoding::Utf8 << refused;
    QTest::newRow("two marks in a row") << QByteArray("1  000") << '.' << CsvEncoding::Utf8 << refused;
    QTest::newRow("grouping in the fraction") << QByteArray("1,000 000") << ',' << CsvEncoding::Utf8 << refused;
    // The leading space is dropped and not read as a grouping mark.
    QTest::newRow("a mark at the start") << QByteArray(" 100") << '.' << CsvEncoding::Utf8 << 100.0;
    // In Windows-1251 these are three separate characters, and none of them is a space.
    QTest::newRow("U+202F is not Windows-1251") << QByteArray("1\xE2\x80\xAF"
                                                              "000")
                                                << '.' << CsvEncoding::Windows1251 << refused;
}

// Grouped reals as spreadsheets show them; only regular groups of three, and
// only by the space characters, so that 1,000 keeps its meaning.
void TestCsvStatement::groupedReals()
{
    QFETCH(QByteArray, field);
    QFETCH(char, separator);
    QFETCH(CsvEncoding, encoding);
    QFETCH(double, value);
    SetDecimalSeparator(separator);
    CsvReadOptions options;
    options.encoding = encoding;
    // With a semicolon between fields, a comma inside the number does not split it.
    options.delimiter = ';';
    // The number goes into the fifth field, the pay, so a refusal is expected at column 5.
    const QByteArray line = "1;A;1;1;" + field + "\n";
    const CsvStatement read = ReadCsvStatement(view(line), options);
    // NaN is equal to nothing, itself included, so the mark has to be tested with isnan.
    if (std::isnan(value)) {
        QCOMPARE(read.records, std::size_t(0));
        QCOMPARE(read.refusals.at(0).column, std::size_t(5));
    } else {
        QCOMPARE(read.records, std::size_t(1));
        QCOMPARE(read.pieces.at(0).at(0).Accrued, value);
    }
}

// A UTF-8 line among Windows-1251 ones is refused with its line, never stored garbled.
void TestCsvStatement::mixedEncodingsRefused()
{
    const QByteArray text =
        QByteArray("1,\xC8\xE2\xE0\xED\xEE\xE2,1,1,1\n") + "2,Петров,1,1,1\n" + "3,ASCII,1,1,1\n" + "4,Сидоров,1,1,1\n";
    const CsvStatement read = ReadCsvStatement(view(text), {});
    QCOMPARE(read.encoding, CsvEncoding::Windows1251);
    QCOMPARE(read.records, std::size_t(2));
    QCOMPARE(read.mixedLines, std::size_t(2));
    QCOMPARE(read.refusals.size(), std::size_t(2));
    QCOMPARE(read.refusals[0].line, std::size_t(2));
    QCOMPARE(read.refusals[0].column, std::size_t(2));
    QCOMPARE(read.refusals[1].line, std::size_t(4));
    // Told which encoding, the lines are read in it.
    CsvReadOptions utf8;
    utf8.encoding = CsvEncoding::Utf8;
    QCOMPARE(ReadCsvStatement(view(text), utf8).records, std::size_t(3));
}

// With the pay computed after reading, its column may be empty or missing.
void TestCsvStatement::payComputedLater()
{
    CsvReadOptions options;
    options.computePay = true;
    const CsvStatement read = ReadCsvStatement(view(QByteArray("1,A,1,1\n2,B,1,1,\n3,C,1,1,x\n4,D,1\n")), options);
    QCOMPARE(read.records, std::size_t(3));
    QCOMPARE(read.refusals.size(), std::size_t(1));
    QCOMPARE(read.refusals[0].line, std::size_t(4));
    QCOMPARE(read.refusals[0].kind, CsvRefusalKind::MissingColumn);
}

QTEST_APPLESS_MAIN(TestCsvStatement)
#include "tst_csvstatement.moc"

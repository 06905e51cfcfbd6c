// Spreadsheet files in the core: the readers on files LibreOffice Calc saved,
// on sheets written by hand to show what the XML may leave out, and the
// writers read back by the readers.
#include <QTest>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "statement/TextConversions.h"
#include "statement/Windows1251.h"
#include "statement/sheets/SheetArchive.h"
#include "statement/sheets/SheetText.h"
#include "statement/sheets/StatementFiles.h"
#include "support/Files.h"

// The tests hand the bytes of workbooks and text tables to ReadStatementTable and compare the kind
// found, the sheet, the records and the places of refused rows, or write records with
// WriteStatementTable and read the result back. The input comes from saved fixtures, from small
// .xlsx archives put together in a temporary folder, or from the writer itself. Functions ending
// in _data fill a table whose rows the test of the same name fetches. The decimal separator is
// state shared by the whole process, so init sets it to a point before each run of a test.
Q_DECLARE_METATYPE(StatementFileKind)
Q_DECLARE_METATYPE(TableFormat)

namespace {

// The tables fill this by position, as in {9, "Второй лист", 1, 1, 72000}, so the order of the
// fields is part of every table: moving one would still compile in many rows and compare the wrong
// things.
struct Expected
{
    std::int32_t number;
    const char *name; // UTF-8
    std::int32_t grade;
    // Compared by their bits, so a literal here must be the very double the reader gives: 0.3 and
    // 0.30000000000000004 are different expectations.
    double coef, accrued;
};

// PAYROLL_TEST_DATA has to be a string literal, since it is joined to "/sheets/" by the
// preprocessor and compiler, not at run time.
QByteArray sheetFixture(const char *name)
{
    return fileBytes(QStringLiteral(PAYROLL_TEST_DATA "/sheets/") + QString::fromLatin1(name));
}

// The view borrows the bytes. Callers keep the QByteArray in a named variable for as long as the
// view, or a ZipReader made on it, is in use; a view of a temporary would dangle.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Joins the pieces in their order, so the records come out in file order. A refused row leaves no
// gap: the next record simply follows.
std::vector<TPayRecord> recordsOf(const CsvStatement &read)
{
    std::vector<TPayRecord> records;
    for (const auto &piece : read.pieces)
        records.insert(records.end(), piece.begin(), piece.end());
    return records;
}

// Same fields, the reals bit for bit.
void verifyRecords(const std::vector<TPayRecord> &records, const std::vector<Expected> &expected)
{
    // The sizes come first because the loop indexes both vectors by the same k. QCOMPARE returns
    // from this helper alone on a failure, which stops the loop but lets the calling test go on.
    QCOMPARE(records.size(), expected.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        const TPayRecord &r = records[k];
        const Expected &e = expected[k];
        QCOMPARE(r.Number, e.number);
        // The record holds Windows-1251 bytes and the table UTF-8, so the name is converted before
        // the two are compared.
        QCOMPARE(QString::fromStdString(Windows1251::ToUtf8(r.FullName())), QString::fromUtf8(e.name));
        QCOMPARE(r.Grade, e.grade);
        // Bits instead of ==, which would take -0.0 for 0.0 and could never match a NaN.
        QCOMPARE(std::bit_cast<std::uint64_t>(r.RateCoef), std::bit_cast<std::uint64_t>(e.coef));
        QCOMPARE(std::bit_cast<std::uint64_t>(r.Accrued), std::bit_cast<std::uint64_t>(e.accrued));
    }
}

// Keeps the order of the refusals, and the callers compare whole lists: the same cells in another
// order fail too.
QStringList placesOf(const CsvStatement &read)
{
    QStringList places;
    for (const CsvRefusal &refusal : read.refusals)
        places << QString::fromStdString(refusal.place);
    return places;
}

// An .xlsx of one sheet whose rows are `rows` (the inside of sheetData), and
// shared strings when given: what the XML may leave out, written by hand.
QByteArray handXlsx(const std::string &rows, const std::string &strings = {}, const std::string &styles = {})
{
    // A writable array, not a pointer to a literal: mkdtemp puts the folder's name over the six X
    // characters in place.
    char folder[] = "/tmp/tst_sheets-XXXXXX";
    if (!mkdtemp(folder))
        qFatal("no temporary folder");
    const std::string path = std::string(folder) + "/hand.xlsx";
    {
        // The inner block ends the writer's life before the bytes are read and the file is
        // removed.
        ZipWriter zip(path);
        // The sheet is reached by its relationship: the workbook names rId7, and the entry of that
        // Id leads to data.xml. A reader that assumed rId1 or sheet1.xml would find nothing here.
        zip.Add("xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                   "<sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>");
        // The target begins with a slash, so it counts from the root of the archive and not from
        // the xl folder that holds the workbook.
        zip.Add("xl/_rels/workbook.xml.rels",
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId7\" Type=\"worksheet\" Target=\"/xl/worksheets/data.xml\"/></Relationships>");
        // A prefixed namespace, as some writers use.
        zip.Add("xl/worksheets/data.xml",
                "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>" +
                    rows + "</x:sheetData></x:worksheet>");
        // Without strings the part is left out altogether, so rows that use t="s" need the
        // argument: their value is an index into it.
        if (!strings.empty())
            zip.Add("xl/sharedStrings.xml",
                    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + strings + "</sst>");
        // A cell's s attribute counts the xf entries of cellXfs from 0, so s="1" means the second
        // one given here.
        if (!styles.empty())
            zip.Add("xl/styles.xml",
                    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + styles +
                        "</styleSheet>");
        // A ZIP archive ends with its directory, so the writer has to finish before the file is
        // read.
        zip.Close();
    }
    // The bytes are in memory before the clean-up. The file goes first, as rmdir removes an empty
    // folder only.
    const QByteArray bytes = fileBytes(path);
    std::remove(path.c_str());
    rmdir(folder);
    return bytes;
}

// Writes records in a format to a temporary file and gives its bytes.
QByteArray written(const std::vector<TPayRecord> &records, TableFormat format,
                   std::vector<std::size_t> *problems = nullptr)
{
    // The temporary file has no name to clean up and is gone at fclose.
    FILE *file = std::tmpfile();
    // The writer asks for records by index instead of taking a vector. The lambda refers to the
    // caller's records, which outlive the call below.
    const SheetRecords source{records.size(), [&](std::size_t k) { return records[k]; }};
    // The callback gets the index of a record that could not be written as it is, counted from 0;
    // notFiniteWrittenAsError relies on that.
    WriteStatementTable(source, format, {}, fileno(file), [&](std::size_t record, const std::string &) {
        if (problems)
            problems->push_back(record);
    });
    QByteArray bytes;
    // The writer used the descriptor beneath the stream and left its position at the end. Without
    // going back, the loop would read nothing and the function would return no bytes.
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return bytes;
}

// Takes the name in UTF-8, as the source is written, and stores its Windows-1251 bytes. A name
// that cannot be converted is a mistake in the test itself and ends the whole run.
TPayRecord record(std::int32_t number, std::string_view utf8Name, std::int32_t grade, double coef, double accrued)
{
    TPayRecord r{};
    r.Number = number;
    std::string bytes;
    Windows1251::Utf8Failure failure;
    if (!Windows1251::AppendFromUtf8(utf8Name, bytes, failure))
        qFatal("not a Windows-1251 name");
    r.SetFullName(bytes);
    r.Grade = grade;
    r.RateCoef = coef;
    r.Accrued = accrued;
    return r;
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot with a _data partner runs
// once for every row of that table.
class TestSheets : public QObject
{
    Q_OBJECT

private slots:
    // Run before each test and each data row. utf16Text switches to a comma, and
    // paysComputedAsProcessingDoes after it reads "2.54", which needs the point again.
    void init() { SetDecimalSeparator('.'); }
    void calcFiles_data();
    void calcFiles();
    void otherSheet_data();
    void otherSheet();
    void sheetChosenByName_data();
    void sheetChosenByName();
    void wrongKind_data();
    void wrongKind();
    void whatTheXmlLeavesOut_data();
    void whatTheXmlLeavesOut();
    void roundTrip_data();
    void roundTrip();
    void writtenSheetIsShaped();
    void notFiniteWrittenAsError_data();
    void notFiniteWrittenAsError();
    void tooManyRowsRefusedBeforeWriting();
    void utf16Text_data();
    void utf16Text();
    void paysComputedAsProcessingDoes();
};

// The sheet has its header in row 1 and eight filled rows among rows 2 to 10. Five become records
// and three are refused, at D6, E7 and C9; row 5 is the blank one.
void TestSheets::calcFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<StatementFileKind>("kind");
    QTest::addColumn<std::vector<Expected>>("records");
    QTest::addColumn<QStringList>("refused");

    // A formula's cached value (E3), a rich-text name (B3), a shared string used
    // twice (B2, B4), a formula giving a name (B8), an empty name (B10), a pay
    // in grouped format (E2); a date (D6), an error value (E7), a grade of 2.5 (C9).
    const std::vector<Expected> calc = {
        {1, "Иванов И.И.", 5, 2.5, 900000}, {2, "Петров", 12, 1.26, 1088640},   {3, "Иванов И.И.", 7, 0.3, 1080000.25},
        {6, "Кузнецов", 4, 0.1, 1e-5},      {8, "", 1, 123456789.123457, -0.5},
    };
    // In the order of the rows, not of the columns: C9 comes last because row 9 does.
    const QStringList places = {QStringLiteral("лист «Ведомость», ячейка D6"),
                                QStringLiteral("лист «Ведомость», ячейка E7"),
                                QStringLiteral("лист «Ведомость», ячейка C9")};
    QTest::newRow("xlsx") << sheetFixture("statement.xlsx") << StatementFileKind::Xlsx << calc << places;
    QTest::newRow("ods") << sheetFixture("statement.ods") << StatementFileKind::Ods << calc << places;
    // FreeXL shows a formula as an empty cell: each such cell is refused, an empty name too.
    // FreeXL decodes a number Excel keeps in hundredths (0.3 as 30) by multiplying
    // by 0.01, which lands one unit in the last place above 0.3.
    QTest::newRow("xls") << sheetFixture("statement.xls") << StatementFileKind::Xls
                         << std::vector<Expected>{calc[0], {3, "Иванов И.И.", 7, 0.30000000000000004, 1080000.25}}
                         << QStringList{QStringLiteral("лист «Ведомость», ячейка E3"),
                                        places[0],
                                        QStringLiteral("лист «Ведомость», ячейка E7"),
                                        QStringLiteral("лист «Ведомость», ячейка B8"),
                                        places[2],
                                        QStringLiteral("лист «Ведомость», ячейка B10")};
}

void TestSheets::calcFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(StatementFileKind, kind);
    QFETCH(std::vector<Expected>, records);
    QFETCH(QStringList, refused);
    // Tells a fixture that is absent or empty from a reader that went wrong.
    QVERIFY(!file.isEmpty());
    // No sheet is named in the options, so the first one is read.
    const TableRead read = ReadStatementTable(view(file), {});
    QCOMPARE(read.kind, kind);
    QCOMPARE(QString::fromStdString(read.sheet), QStringLiteral("Ведомость"));
    QVERIFY(read.statement.header);
    QCOMPARE(read.statement.linesRead, std::size_t(8)); // the blank row is not counted
    verifyRecords(recordsOf(read.statement), records);
    QCOMPARE(placesOf(read.statement), refused);
    // The reasons are looked up by position: [0] is D6 and [1] is E7. In .xls the refusal of E3
    // comes before them, so the positions would not fit.
    if (kind != StatementFileKind::Xls) {
        QVERIFY2(read.statement.refusals[0].reason.find("date") != std::string::npos,
                 read.statement.refusals[0].reason.c_str());
        QCOMPARE(QString::fromStdString(read.statement.refusals[1].reason),
                 QStringLiteral("the cell holds the error value #N/A"));
    }
}

void TestSheets::otherSheet_data()
{
    QTest::addColumn<QByteArray>("file");
    for (const char *name : {"statement.xlsx", "statement.ods", "statement.xls"})
        QTest::newRow(name) << sheetFixture(name);
}

void TestSheets::otherSheet()
{
    QFETCH(QByteArray, file);
    TableReadOptions options;
    options.sheet = "Другой";
    const TableRead read = ReadStatementTable(view(file), options);
    QCOMPARE(QString::fromStdString(read.sheet), QStringLiteral("Другой"));
    // The second sheet starts with its record at once, so the first row must not be taken for a
    // header.
    QVERIFY(!read.statement.header);
    verifyRecords(recordsOf(read.statement), {{9, "Второй лист", 1, 1, 72000}});
    options.sheet = "Нет такого";
    try {
        // The call has to throw; reaching the next line is the failure.
        ReadStatementTable(view(file), options);
        QFAIL("a missing sheet was read");
    } catch (const SheetFileError &error) {
        // The message calls an .ods a spreadsheet and the other two a workbook. Both ZIP formats
        // start with PK, but the names of an .xlsx archive's entries stand in it as plain text, so
        // "xl/" among the bytes tells them apart.
        QCOMPARE(QString::fromStdString(error.Message()),
                 QStringLiteral("the workbook holds no sheet «Нет такого»; its sheets: «Ведомость», «Другой»")
                     .replace(QStringLiteral("workbook"), file.startsWith("PK") && !file.contains("xl/")
                                                              ? QStringLiteral("spreadsheet")
                                                              : QStringLiteral("workbook")));
    }
}

void TestSheets::sheetChosenByName_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("index"); // -1: refused
    QTest::addColumn<QString>("message");

    const QStringList two = {QStringLiteral("Ведомость"), QStringLiteral("Другой")};
    QTest::newRow("first when none asked") << two << QString() << 0 << QString();
    QTest::newRow("by name") << two << QStringLiteral("Другой") << 1 << QString();
    QTest::newRow("an unnamed sheet asked for by no name")
        << QStringList{QString(), QStringLiteral("Б")} << QString() << 0 << QString();
    // Differs from the second sheet by its first letter's case alone, so names are matched with
    // case.
    QTest::newRow("a name in no sheet")
        << two << QStringLiteral("другой") << -1
        << QStringLiteral("the workbook holds no sheet «другой»; its sheets: «Ведомость», «Другой»");
    // With no sheets there is nothing to list, so the message is the same whether or not a name
    // was asked for.
    QTest::newRow("no sheets, none asked")
        << QStringList{} << QString() << -1 << QStringLiteral("the workbook holds no sheet");
    QTest::newRow("no sheets, one asked")
        << QStringList{} << QStringLiteral("Другой") << -1 << QStringLiteral("the workbook holds no sheet");
}

void TestSheets::sheetChosenByName()
{
    QFETCH(QStringList, names);
    QFETCH(QString, wanted);
    QFETCH(int, index);
    QFETCH(QString, message);
    std::vector<std::string> list;
    for (const QString &name : names)
        list.push_back(name.toStdString());
    try {
        // A returned index is compared within the try: for a row that expects -1 any index fails,
        // and in the catch a row that expects an index fails on the exception.
        QCOMPARE(static_cast<int>(ChooseSheet(list, wanted.toStdString(), "the workbook")), index);
    } catch (const SheetFileError &error) {
        QCOMPARE(index, -1);
        QCOMPARE(QString::fromStdString(error.Message()), message);
    }
}

void TestSheets::wrongKind_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    QTest::newRow("PDF") << QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj") << QStringLiteral("a PDF document");
    QTest::newRow("docx") << sheetFixture("not-a-sheet.docx") << QStringLiteral("a word processor's document");
    // The directory of a ZIP archive stands at its end, so the first 2000 bytes keep the signature
    // but lose the list of entries.
    QTest::newRow("archive cut short") << sheetFixture("statement.xlsx").left(2000)
                                       << QStringLiteral("a damaged ZIP archive");
    QByteArray flipped = sheetFixture("statement.ods");
    const qsizetype content = flipped.indexOf("content.xml") + 400; // within its deflated data
    // Inverting all eight bits makes the byte differ whatever it was. The archive's directory
    // stays whole, so the damage shows only when the entry is unpacked.
    flipped[content] = char(~flipped[content]);
    QTest::newRow("archive with a damaged entry") << flipped << QStringLiteral("damaged");
    // Eight bytes of signature and 504 zeros make 512 bytes: enough to be recognised, with no
    // workbook behind them.
    QTest::newRow("compound file that is no workbook")
        << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1").append(504, '\0') << QStringLiteral("a damaged .xls");
}

// One line that says what the file is; nothing read.
void TestSheets::wrongKind()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    try {
        ReadStatementTable(view(file), {});
        QFAIL("a file of the wrong kind was read");
    } catch (const SheetFileError &error) {
        QVERIFY2(QString::fromStdString(error.Message()).contains(message), error.what());
        // The message must fit on one line, as the command-line tool reports it on a single line
        // of stderr.
        QVERIFY(std::strchr(error.what(), '\n') == nullptr);
    }
}

void TestSheets::whatTheXmlLeavesOut_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::vector<Expected>>("records");
    QTest::addColumn<QStringList>("refused");

    // String 1 is split into two runs that must be joined to "Петров", while the phonetic text in
    // rPh must not be added to it.
    const std::string strings = "<si><t>Иванов</t></si><si><r><t>Пет</t></r><r><rPr><b/></rPr><t>ров</t></r>"
                                "<rPh><t>ペトロフ</t></rPh></si>";
    // A cell without a name takes the column after the one before it, so the five cells are
    // columns A to E. The second row jumps to 7, and the rows between must give neither records
    // nor refusals.
    QTest::newRow("no cell names, rows left out")
        << handXlsx("<x:row><x:c><x:v>1</x:v></x:c><x:c t=\"s\"><x:v>0</x:v></x:c><x:c><x:v>5</x:v></x:c>"
                    "<x:c><x:v>2.5</x:v></x:c><x:c><x:v>900000</x:v></x:c></x:row>"
                    "<x:row r=\"7\"><x:c><x:v>2</x:v></x:c><x:c t=\"s\"><x:v>1</x:v></x:c><x:c><x:v>12</x:v></x:c>"
                    "<x:c><x:v>0.30000000000000004</x:v></x:c><x:c><x:v>1E+300</x:v></x:c></x:row>",
                    strings)
        << std::vector<Expected>{{1, "Иванов", 5, 2.5, 900000}, {2, "Петров", 12, 0.30000000000000004, 1e300}}
        << QStringList{};
    // _x0042_ stands for B and _x0436_ for ж, so the shared string reads "ABвж". In the inline
    // string _x005F_ is an underscore, which leaves "_x0041_": the result must not be decoded a
    // second time into A.
    QTest::newRow("escaped characters in strings")
        << handXlsx("<x:row r=\"2\"><x:c><x:v>1</x:v></x:c><x:c t=\"s\"><x:v>0</x:v></x:c><x:c><x:v>1</x:v></x:c>"
                    "<x:c><x:v>1</x:v></x:c><x:c><x:v>1</x:v></x:c></x:row>"
                    "<x:row r=\"3\"><x:c><x:v>2</x:v></x:c><x:c t=\"inlineStr\"><x:is><x:t>_x005F_x0041_"
                    "</x:t></x:is></x:c><x:c><x:v>1</x:v></x:c><x:c><x:v>1</x:v></x:c><x:c><x:v>1</x:v></x:c></x:row>",
                    "<si><t>A_x0042_\u0432_x0436_</t></si>")
        << std::vector<Expected>{{1, "AB\u0432\u0436", 1, 1, 1}, {2, "_x0041_", 1, 1, 1}} << QStringList{};
    // Row 3 lists E, A, D, C, so values go by cell name and not by position; its missing B3 is an
    // empty name and is accepted. Row 4 lacks D4, and a missing coefficient is refused.
    QTest::newRow("cells out of order, an inline string, a cell left out")
        << handXlsx("<x:row r=\"3\"><x:c r=\"E3\"><x:v>4.5</x:v></x:c><x:c r=\"A3\"><x:v>3</x:v></x:c>"
                    "<x:c r=\"D3\"><x:v>1</x:v></x:c><x:c r=\"C3\"><x:v>2</x:v></x:c></x:row>"
                    "<x:row r=\"4\"><x:c r=\"A4\"><x:v>4</x:v></x:c><x:c r=\"B4\" t=\"inlineStr\"><x:is><x:t>"
                    " Сидоров </x:t></x:is></x:c><x:c r=\"C4\"><x:v>1</x:v></x:c><x:c r=\"E4\"><x:v>1</x:v></x:c>"
                    "</x:row>")
        << std::vector<Expected>{{3, "", 2, 1, 4.5}} << QStringList{QStringLiteral("лист «Лист1», ячейка D4")};
    // One refusal for each row, at its first bad cell: D1 has no cached value, C2 is logical, D3
    // has the built-in date format 14. The custom format has a d, but in quotes, and "Red" in
    // brackets, so it is no date: row 4 passes D4 with 0.5 and is refused at E4 for its error
    // value.
    QTest::newRow("a formula without its value, a logical value, a date by its style")
        << handXlsx("<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><x:c r=\"C1\"><x:v>1</x:v></x:c>"
                    "<x:c r=\"D1\"><x:f>1/3</x:f></x:c><x:c r=\"E1\"><x:v>1</x:v></x:c></x:row>"
                    "<x:row r=\"2\"><x:c r=\"A2\"><x:v>2</x:v></x:c><x:c r=\"C2\" t=\"b\"><x:v>1</x:v></x:c></x:row>"
                    "<x:row r=\"3\"><x:c r=\"A3\"><x:v>3</x:v></x:c><x:c r=\"C3\"><x:v>1</x:v></x:c>"
                    "<x:c r=\"D3\" s=\"1\"><x:v>45306</x:v></x:c><x:c r=\"E3\" s=\"2\"><x:v>1</x:v></x:c></x:row>"
                    "<x:row r=\"4\"><x:c r=\"A4\"><x:v>4</x:v></x:c><x:c r=\"C4\"><x:v>1</x:v></x:c>"
                    "<x:c r=\"D4\" s=\"2\"><x:f>2/4</x:f><x:v>0.5</x:v></x:c><x:c r=\"E4\" t=\"e\">"
                    "<x:v>#DIV/0!</x:v></x:c></x:row>",
                    {},
                    "<numFmts><numFmt numFmtId=\"200\" formatCode=\"[Red]#,##0.00&quot;d&quot;\"/></numFmts>"
                    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"200\"/></cellXfs>")
        << std::vector<Expected>{}
        << QStringList{QStringLiteral("лист «Лист1», ячейка D1"), QStringLiteral("лист «Лист1», ячейка C2"),
                       QStringLiteral("лист «Лист1», ячейка D3"), QStringLiteral("лист «Лист1», ячейка E4")};
}

void TestSheets::whatTheXmlLeavesOut()
{
    QFETCH(QByteArray, file);
    QFETCH(std::vector<Expected>, records);
    QFETCH(QStringList, refused);
    const TableRead read = ReadStatementTable(view(file), {});
    QCOMPARE(read.kind, StatementFileKind::Xlsx);
    verifyRecords(recordsOf(read.statement), records);
    QCOMPARE(placesOf(read.statement), refused);
}

// These two rows also serve notFiniteWrittenAsError, so a format added here is tried in both
// tests.
void TestSheets::roundTrip_data()
{
    QTest::addColumn<TableFormat>("format");
    QTest::newRow("xlsx") << TableFormat::Xlsx;
    QTest::newRow("ods") << TableFormat::Ods;
}

// What export writes, import reads back: the reals bit for bit, the names as text.
void TestSheets::roundTrip()
{
    QFETCH(TableFormat, format);
    // Edge values: -2147483647 - 1 is the least 32-bit integer, whose literal would not fit an
    // int; 5e-324 is the least positive double; -0.0 must keep its sign. Names keep leading,
    // trailing and double spaces, markup characters, and signs a spreadsheet would take for a
    // formula.
    const std::vector<TPayRecord> records = {
        record(1, "Иванов И.И.", 5, 2.5, 900000),
        record(2, "=СУММ(A1)", 12, 0.30000000000000004, 1088640.0000000002),
        record(-2147483647 - 1, "  два  пробела ", 2147483647, 5e-324, -1e300),
        record(4, "<&>\"'", 0, std::numeric_limits<double>::max(), -0.0),
        record(5, "", -1, 123456789.12345679, 1.0 / 3),
        record(6, "'+1", 1, 1e-7, 1e21),
        record(7, "_x0041_ и _x00", 1, 1, 1), // what .xlsx would take for an escaped A
    };
    const QByteArray file = written(records, format);
    const TableRead read = ReadStatementTable(view(file), {});
    QCOMPARE(read.kind, format == TableFormat::Xlsx ? StatementFileKind::Xlsx : StatementFileKind::Ods);
    QCOMPARE(QString::fromStdString(read.sheet), QStringLiteral("Ведомость"));
    QVERIFY(read.statement.refusals.empty());
    const std::vector<TPayRecord> back = recordsOf(read.statement);
    QCOMPARE(back.size(), records.size());
    for (std::size_t k = 0; k < back.size(); ++k) {
        QCOMPARE(back[k].Number, records[k].Number);
        // Compared as stored Windows-1251 bytes, so spaces lost at either end would show.
        QCOMPARE(back[k].FullName(), records[k].FullName());
        QCOMPARE(back[k].Grade, records[k].Grade);
        QCOMPARE(std::bit_cast<std::uint64_t>(back[k].RateCoef), std::bit_cast<std::uint64_t>(records[k].RateCoef));
        QCOMPARE(std::bit_cast<std::uint64_t>(back[k].Accrued), std::bit_cast<std::uint64_t>(records[k].Accrued));
    }
}

// The sheet as the issue of the file asks: a bold frozen header, widths, the
// number formats, names as text cells and no formula anywhere.
void TestSheets::writtenSheetIsShaped()
{
    const QByteArray xlsx = written({record(1, "=1+1", 5, 2.5, 900000)}, TableFormat::Xlsx);
    const ZipReader zip(view(xlsx));
    const QByteArray sheet = QByteArray::fromStdString(zip.Read("xl/worksheets/sheet1.xml"));
    const QByteArray styles = QByteArray::fromStdString(zip.Read("xl/styles.xml"));
    QVERIFY(sheet.contains("state=\"frozen\"") && sheet.contains("ySplit=\"1\""));
    QVERIFY(sheet.contains("<col min=\"2\" max=\"2\" width=\"24\""));
    QVERIFY(sheet.contains("t=\"inlineStr\"><is><t xml:space=\"preserve\">=1+1</t>"));
    QVERIFY(!sheet.contains("<f>"));
    // Style 2 is the coefficient's and style 3 the pay's. The format may show one digit, but the
    // value in the cell stays the full number.
    QVERIFY(sheet.contains("<c s=\"2\"><v>2.5</v></c><c s=\"3\"><v>900000</v></c>"));
    QVERIFY(styles.contains("formatCode=\"0.0\"") && styles.contains("<xf numFmtId=\"4\""));
    QVERIFY(styles.contains("<b/>"));

    const QByteArray ods = written({record(1, "=1+1", 5, 2.5, 900000)}, TableFormat::Ods);
    const ZipReader odf(view(ods));
    QCOMPARE(odf.Read("mimetype"), std::string("application/vnd.oasis.opendocument.spreadsheet"));
    // The fixed part of a ZIP entry's header is 30 bytes and the entry's name follows it, so
    // offset 30 of the archive holds the name of its first entry.
    QCOMPARE(ods.mid(30, 8), QByteArray("mimetype")); // first, and stored
    const QByteArray content = QByteArray::fromStdString(odf.Read("content.xml"));
    QVERIFY(content.contains("number:grouping=\"true\""));
    QVERIFY(content.contains("fo:font-weight=\"bold\""));
    QVERIFY(!content.contains("table:formula"));
    QVERIFY(content.contains("<text:p>=1+1</text:p>"));
    QVERIFY(QByteArray::fromStdString(odf.Read("settings.xml")).contains("VerticalSplitPosition"));
}

void TestSheets::notFiniteWrittenAsError_data()
{
    roundTrip_data();
}

void TestSheets::notFiniteWrittenAsError()
{
    QFETCH(TableFormat, format);
    std::vector<std::size_t> problems;
    // The record at index 1 has a NaN coefficient and the one at index 2 an infinite pay. With the
    // header in row 1 they stand in rows 3 and 4, so reading back refuses D3 and E4 and keeps the
    // first record.
    const QByteArray file = written({record(1, "A", 1, 1, 1), record(2, "B", 1, std::nan(""), 1),
                                     record(3, "C", 1, 1, -std::numeric_limits<double>::infinity())},
                                    format, &problems);
    QCOMPARE(problems, (std::vector<std::size_t>{1, 2}));
    const TableRead read = ReadStatementTable(view(file), {});
    QCOMPARE(read.statement.records, std::size_t(1));
    QCOMPARE(placesOf(read.statement), (QStringList{QStringLiteral("лист «Ведомость», ячейка D3"),
                                                    QStringLiteral("лист «Ведомость», ячейка E4")}));
}

void TestSheets::tooManyRowsRefusedBeforeWriting()
{
    FILE *file = std::tmpfile();
    std::size_t asked = 0;
    // Counts the calls for records: the refusal must come from the count alone, before a single
    // record is fetched.
    const SheetRecords many{SheetRecordLimit + 1, [&](std::size_t) {
                                ++asked;
                                return TPayRecord{};
                            }};
    for (const TableFormat format : {TableFormat::Xlsx, TableFormat::Ods}) {
        try {
            WriteStatementTable(many, format, {}, fileno(file), {});
            QFAIL("too many rows were written");
        } catch (const SheetFileError &error) {
            QVERIFY2(std::string(error.what()).find("1048575") != std::string::npos, error.what());
            QVERIFY2(std::string(error.what()).find("CSV") != std::string::npos, error.what());
        }
    }
    QCOMPARE(asked, std::size_t(0));
    // Both formats were given the same descriptor, so one look at the file's length covers both.
    QCOMPARE(lseek(fileno(file), 0, SEEK_END), off_t(0));
    std::fclose(file);
}

void TestSheets::utf16Text_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<CsvEncoding>("encoding");
    QTest::addColumn<CsvEncoding>("read");

    const QByteArray calc = sheetFixture("statement-utf16.txt");
    QTest::newRow("Calc's Unicode text, by its BOM") << calc << CsvEncoding::Auto << CsvEncoding::Utf16Le;
    QTest::newRow("told utf-16") << calc << CsvEncoding::Utf16 << CsvEncoding::Utf16Le;
    QByteArray big = calc;
    // Swaps the bytes of each pair, the byte order mark included, which turns UTF-16LE into
    // UTF-16BE. The bound k + 1 keeps an odd last byte from pairing with one past the end.
    for (qsizetype k = 0; k + 1 < big.size(); k += 2)
        std::swap(big[k], big[k + 1]);
    QTest::newRow("big-endian, by its BOM") << big << CsvEncoding::Auto << CsvEncoding::Utf16Be;
    // mid(2) drops the two bytes of the mark, so the encoding has to be given.
    QTest::newRow("little-endian without a BOM, told") << calc.mid(2) << CsvEncoding::Utf16Le << CsvEncoding::Utf16Le;
}

void TestSheets::utf16Text()
{
    QFETCH(QByteArray, file);
    QFETCH(CsvEncoding, encoding);
    QFETCH(CsvEncoding, read);
    SetDecimalSeparator(','); // Calc saved it under Russian settings
    TableReadOptions options;
    options.csv.encoding = encoding;
    const TableRead table = ReadStatementTable(view(file), options);
    QCOMPARE(table.kind, StatementFileKind::Text);
    QCOMPARE(table.statement.encoding, read);
    QCOMPARE(table.statement.delimiter, '\t');
    QCOMPARE(table.statement.linesRead, std::size_t(9));
    verifyRecords(recordsOf(table.statement), {{1, "Иванов И.И.", 5, 2.5, 900000},
                                               {2, "Петров", 12, 1.26, 1088640},
                                               {3, "Иванов И.И.", 7, 0.3, 1080000.25},
                                               {6, "Кузнецов", 4, 0.1, 1e-5},
                                               {8, "", 1, 123456789.123457, -0.5}});
    // Read as text of one byte a character, the NULs tell what it is.
    TableReadOptions asUtf8;
    asUtf8.csv.encoding = CsvEncoding::Utf8;
    // Holds for the row without a byte order mark alone. The reading as UTF-8 fails, but the hint
    // must name the encoding to try.
    if (encoding == CsvEncoding::Utf16Le)
        QVERIFY2(ReadStatementTable(view(file), asUtf8).encodingHint.find("UTF-16LE") != std::string::npos,
                 ReadStatementTable(view(file), asUtf8).encodingHint.c_str());
}

// Import with a base amount gives what processing and Save give.
void TestSheets::paysComputedAsProcessingDoes()
{
    TableReadOptions options;
    options.base = 72000;
    // The first pay is empty, the second has no column and the third is 999, yet all three are
    // computed: 5 x 72000 x 2.5 = 900000, 12 x 72000 x 1.3 = 1123200 and 7 x 72000 x 0.3 = 151200.
    const QByteArray csv = "1,A,5,2.54,\n2,B,12,1.26\n3,C,7,0.3,999\n";
    const TableRead read = ReadStatementTable(view(csv), options);
    // The coefficient as the window shows it (one digit), the pay rounded to a whole.
    verifyRecords(recordsOf(read.statement),
                  {{1, "A", 5, 2.5, 900000}, {2, "B", 12, 1.3, 1123200}, {3, "C", 7, 0.3, 151200}});
    // A sheet without a pay column.
    const QByteArray xlsx = handXlsx("<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><x:c r=\"C1\"><x:v>5</x:v>"
                                     "</x:c><x:c r=\"D1\"><x:v>2.5</x:v></x:c></x:row>");
    verifyRecords(recordsOf(ReadStatementTable(view(xlsx), options).statement), {{1, "", 5, 2.5, 900000}});
}

QTEST_APPLESS_MAIN(TestSheets)
#include "tst_sheets.moc"

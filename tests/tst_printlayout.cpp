#include <QTest>

#include <string>
#include <vector>

#include "print/PrintLayout.h"
#include "statement/Windows1251.h"

using namespace PrintLayout;

namespace {
// Every byte one unit wide, a line 10 high; padding is a quarter line (2.5).
FontMetrics unitMetrics()
{
    FontMetrics metrics;
    metrics.advance.fill(1);
    // With a quarter line of padding above and below, a row of n lines is 10n + 5 high: 15 for one
    // line, 45 for four. The page sizes and row counts expected below rest on this, so a change
    // here shifts them all.
    metrics.lineHeight = 10;
    metrics.ascent = 8;
    return metrics;
}

const GridModel::RowTexts Header{"N", "Name", "Grade", "Coef", "Pay"};
// Each column 20 wide on a 100-wide page: 15 units of text after the padding.
const std::array<double, GridModel::ColCount> EqualWidths{1, 1, 1, 1, 1};

// The table handed to the layout. Row does not check its index, so callers must stay within 0 to
// Count() - 1.
class VectorRows : public Rows
{
public:
    std::vector<std::array<std::string, GridModel::ColCount>> rows;
    int Count() const override { return static_cast<int>(rows.size()); }
    GridModel::RowTexts Row(int index) const override
    {
        const auto &row = rows[static_cast<std::size_t>(index)];
        return {row[0], row[1], row[2], row[3], row[4]};
    }
    void add(int count, const std::string &name = "x")
    {
        // Numbering goes on from the rows already held, so several calls build one table: add(2),
        // add(1, name), add(1) gives rows 1 to 4. The other cells are short enough for one line,
        // which leaves the name alone to decide a row's height.
        for (int i = 0; i < count; ++i)
            rows.push_back({std::to_string(rows.size() + 1), name, "1", "1.0", "100"});
    }
};

// A page of 100 x 200: the header row 15 high, the foot 15, one-line rows 15
// high, so 11 rows below the header (170 / 15), 10 on page 1 under a title
// line 15 high.
Layout pageLayout(int titleLines = 0, double height = 200)
{
    return Layout({100, height}, unitMetrics(), Header, EqualWidths, titleLines);
}

// Every line of every row, once, top to bottom, within the page's body.
void checkPlacement(const Layout &layout, const VectorRows &rows, const std::vector<PageStart> &pages)
{
    // The next row and line due. Both carry over from page to page, so a row split between pages
    // must resume exactly where it stopped. A failed check returns from this helper only, not from
    // the test, so callers run it last.
    int expectedRow = 0;
    int expectedLine = 0;
    for (int page = 0; page < static_cast<int>(pages.size()); ++page) {
        double y = layout.BodyTop(page);
        for (const PlacedRow &placed : layout.PageRows(rows, pages, page)) {
            QCOMPARE(placed.row, expectedRow);
            QCOMPARE(placed.firstLine, expectedLine);
            QCOMPARE(placed.top, y);
            // The small slack absorbs rounding in the summed heights, so a row that ends exactly
            // at the body's bottom still passes.
            QVERIFY2(placed.top + placed.height <= layout.BodyBottom() + 1e-9, qPrintable(QString::number(page)));
            y += placed.height;
            const int lines = layout.RowLines(rows.Row(placed.row));
            expectedLine += placed.lineCount;
            // The row is finished only when its pieces add up to all its lines; until then the
            // next piece must name the same row.
            if (expectedLine == lines) {
                ++expectedRow;
                expectedLine = 0;
            }
        }
    }
    // Catches rows missing from the end, which the loop alone would not notice.
    QCOMPARE(expectedRow, rows.Count());
}
} // namespace

class TestPrintLayout : public QObject
{
    Q_OBJECT

private slots:
    void wrapsWithoutCutting_data();
    void wrapsWithoutCutting();
    void pageCounts_data();
    void pageCounts();
    void rowTallerThanAPageGoesOnOverPages();
    void columnsFillThePageInTheirShares();
    void aColumnGetsAtLeastItsLeastWidth();
    void rightAlignedTextEndsBeforeThePadding();
    void closingLinesGoUnderTheLastRow_data();
    void closingLinesGoUnderTheLastRow();
    void progressCanStopThePagination();
};

void TestPrintLayout::wrapsWithoutCutting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // An empty text still gives one line, of length zero, so its row keeps the height of a
    // one-line row.
    QTest::newRow("empty") << QString() << QStringList{QString()};
    QTest::newRow("fits") << QStringLiteral("Smith John") << QStringList{QStringLiteral("Smith John")};
    QTest::newRow("exactly the width") << QStringLiteral("abcdefghijklmno")
                                       << QStringList{QStringLiteral("abcdefghijklmno")};
    QTest::newRow("at the last blank") << QStringLiteral("Smith John Peter Paul")
                                       << QStringList{QStringLiteral("Smith John"), QStringLiteral("Peter Paul")};
    QTest::newRow("a word longer than the column")
        << QStringLiteral("abcdefghijklmnopqrstuvwxyz")
        << QStringList{QStringLiteral("abcdefghijklmno"), QStringLiteral("pqrstuvwxyz")};
    // The blank is the 16th character, just past the 15 that fit. The break falls on it and it is
    // dropped, so neither line carries it.
    QTest::newRow("at the blank that does not fit")
        << QStringLiteral("abcdefghijklmno pq") << QStringList{QStringLiteral("abcdefghijklmno"), QStringLiteral("pq")};
    QTest::newRow("after a hyphen") << QStringLiteral("Ивановская-Петрова")
                                    << QStringList{QStringLiteral("Ивановская-"), QStringLiteral("Петрова")};
    // The blank is the 4th character and the hyphen the 10th, so the line breaks after the hyphen.
    // Unlike a blank, the hyphen stays on the line it ends.
    QTest::newRow("the later of a hyphen and a blank")
        << QStringLiteral("Ann Smith-Jonesy") << QStringList{QStringLiteral("Ann Smith-"), QStringLiteral("Jonesy")};
    // Breaking there would leave a lone hyphen on the first line, so the word is cut at 15
    // characters as if it had no hyphen.
    QTest::newRow("a leading hyphen is no break")
        << QStringLiteral("-abcdefghijklmnopq")
        << QStringList{QStringLiteral("-abcdefghijklmn"), QStringLiteral("opq")};
    QTest::newRow("leading blanks kept") << QStringLiteral("  N") << QStringList{QStringLiteral("  N")};
    QTest::newRow("three lines") << QStringLiteral("aaaa bbbb cccc dddd eeee ffff")
                                 << QStringList{QStringLiteral("aaaa bbbb cccc"), QStringLiteral("dddd eeee ffff")};
}

void TestPrintLayout::wrapsWithoutCutting()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    // As the cells hold it: a byte a letter.
    std::string bytes;
    for (const QChar ch : text)
        bytes += static_cast<char>(Windows1251::FromUnicode(ch.unicode()));
    QStringList got;
    // A line is an offset and a length into the original bytes, so they are cut first and
    // converted after: in UTF-8 a Cyrillic letter takes two bytes and the offsets would no longer
    // fit.
    for (const Line &line : pageLayout().Wrap(bytes, 1))
        got << QString::fromStdString(Windows1251::ToUtf8(std::string_view(bytes).substr(
            static_cast<std::size_t>(line.offset), static_cast<std::size_t>(line.length))));
    QCOMPARE(got, lines);
}

void TestPrintLayout::pageCounts_data()
{
    QTest::addColumn<int>("titleLines");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::newRow("no rows: the header alone") << 0 << 0 << 1;
    QTest::newRow("one row") << 0 << 1 << 1;
    QTest::newRow("a page's worth less one") << 0 << 10 << 1;
    QTest::newRow("a page's worth") << 0 << 11 << 1;
    QTest::newRow("a page's worth and one") << 0 << 12 << 2;
    QTest::newRow("title: page 1 holds one row less") << 1 << 11 << 2;
    QTest::newRow("title: 10 then 11 a page") << 1 << 21 << 2;
    QTest::newRow("title: and one more") << 1 << 22 << 3;
    // Page 1 takes 10 rows and the other 9990 go 11 to a page. The + 10 rounds the division up:
    // 10000 / 11 gives 909, so 910 pages in all.
    QTest::newRow("10000 rows") << 1 << 10000 << 1 + (10000 - 10 + 10) / 11;
}

void TestPrintLayout::pageCounts()
{
    QFETCH(int, titleLines);
    QFETCH(int, rows);
    QFETCH(int, pages);
    VectorRows table;
    table.add(rows);
    const Layout layout = pageLayout(titleLines);
    const std::vector<PageStart> starts = layout.Paginate(table);
    QCOMPARE(static_cast<int>(starts.size()), pages);
    checkPlacement(layout, table, starts);
}

void TestPrintLayout::rowTallerThanAPageGoesOnOverPages()
{
    // 30 words of 4 letters: 3 a line, 10 lines. A page of 80 has a body of 50,
    // which holds three one-line rows or four lines of one row.
    std::string name;
    for (int i = 0; i < 30; ++i)
        name += i ? " abcd" : "abcd";
    VectorRows table;
    table.add(2);
    table.add(1, name);
    table.add(1);
    const Layout layout = pageLayout(0, 80);
    QCOMPARE(layout.RowLines(table.Row(2)), 10);
    const std::vector<PageStart> pages = layout.Paginate(table);
    // Page 1: two rows, and the tall one starts a page of its own; 4 + 4 + 2
    // lines of it, and the last row under the last two.
    const std::vector<PageStart> expected{{0, 0}, {2, 0}, {2, 4}, {2, 8}};
    // Each start is a row and the first of its lines on that page. After two rows page 1 has 20
    // left, enough for one line of the tall row, yet that row moves on whole and is split only
    // because no page can hold its 105.
    QCOMPARE(pages, expected);
    checkPlacement(layout, table, pages);
}

void TestPrintLayout::columnsFillThePageInTheirShares()
{
    // The shares add up to the page width, 382, so one share is one unit: the last column starts
    // at 64 + 103 + 64 + 79 = 310 and ends at the page's edge.
    const Layout layout({382, 500}, unitMetrics(), Header, {64, 103, 64, 79, 72}, 0);
    QCOMPARE(layout.ColumnLeft(0), 0.0);
    QCOMPARE(layout.ColumnWidth(1), 103.0);
    QCOMPARE(layout.ColumnLeft(4), 310.0);
    QCOMPARE(layout.ColumnLeft(4) + layout.ColumnWidth(4), 382.0);
}

void TestPrintLayout::aColumnGetsAtLeastItsLeastWidth()
{
    // The pay column's share is 72 of 382; it needs 100, which the others give in their shares.
    const Layout layout({382, 500}, unitMetrics(), Header, {64, 103, 64, 79, 72}, 0, 0, {0, 0, 0, 0, 100});
    QCOMPARE(layout.ColumnWidth(4), 100.0);
    QCOMPARE(layout.ColumnWidth(1), 282.0 * 103 / 310);
    QCOMPARE(layout.ColumnLeft(4) + layout.ColumnWidth(4), 382.0);
    // A least width the share already gives changes nothing.
    const Layout wide({382, 500}, unitMetrics(), Header, {64, 103, 64, 79, 72}, 0, 0, {0, 0, 0, 0, 72});
    QCOMPARE(wide.ColumnWidth(4), 72.0);
    QCOMPARE(wide.ColumnWidth(1), 103.0);
    // Giving one column its least can leave another short of its own: both get theirs.
    const Layout both({100, 500}, unitMetrics(), Header, {1, 1, 1, 1, 1}, 0, 0, {0, 0, 0, 19, 40});
    QCOMPARE(both.ColumnWidth(4), 40.0);
    QCOMPARE(both.ColumnWidth(3), 19.0);
    QCOMPARE(both.ColumnWidth(0), 41.0 / 3);
}

void TestPrintLayout::rightAlignedTextEndsBeforeThePadding()
{
    const Layout layout = pageLayout();
    // Column 4 spans 80 to 100; the padding is 2.5.
    QCOMPARE(layout.TextLeft(4, 6, true) + 6, 97.5);
    QCOMPARE(layout.TextLeft(4, 6, false), 82.5);
}

void TestPrintLayout::closingLinesGoUnderTheLastRow_data()
{
    // 3 closing lines, 30 high, half a line (5) under the table: under at most
    // 9 rows on page 1 (15 + 9 x 15 + 35 = 185, the body's bottom).
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::newRow("no rows") << 0 << 1;
    QTest::newRow("as many rows as leave room") << 9 << 1;
    QTest::newRow("one row more: a page of their own") << 10 << 2;
    QTest::newRow("a full page: a page of their own") << 11 << 2;
    QTest::newRow("under the row of page 2") << 12 << 2;
    QTest::newRow("two full pages") << 22 << 3;
}

void TestPrintLayout::closingLinesGoUnderTheLastRow()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    VectorRows table;
    table.add(rows);
    const Layout layout({100, 200}, unitMetrics(), Header, EqualWidths, 0, 3);
    const std::vector<PageStart> starts = layout.Paginate(table);
    QCOMPARE(static_cast<int>(starts.size()), pages);
    checkPlacement(layout, table, starts);
    const std::vector<PlacedRow> last = layout.PageRows(table, starts, pages - 1);
    const double bottom = last.empty() ? layout.BodyTop(pages - 1) : last.back().top + last.back().height;
    QVERIFY(layout.ClosingTop(bottom) + layout.ClosingHeight() <= layout.BodyBottom());
    // Without closing lines the same rows take a page less where they had one of their own.
    const int plain = static_cast<int>(pageLayout().Paginate(table).size());
    QCOMPARE(plain, rows == 10 || rows == 11 || rows == 22 ? pages - 1 : pages);
}

void TestPrintLayout::progressCanStopThePagination()
{
    VectorRows table;
    table.add(10000);
    std::vector<int> told;
    const auto stopAfterTwo = [&](int done) {
        told.push_back(done);
        return told.size() < 2;
    };
    // Returning false on the second call gives up the whole result. An empty list cannot be
    // mistaken for a finished run, since even a table without rows gets one page.
    QVERIFY(pageLayout().Paginate(table, stopAfterTwo).empty());
    QCOMPARE(told, (std::vector<int>{4096, 8192}));
}

QTEST_APPLESS_MAIN(TestPrintLayout)
#include "tst_printlayout.moc"

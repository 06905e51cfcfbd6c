/*
 * Prints pay statements to PDF files and reads them back with pdftotext, pdfinfo and pdffonts, so
 * that checks are made on what reaches the page. A typical test writes records into the fixture's
 * folder, opens them in the form, makes a print job from one of the two tables and inspects the
 * result. The PDF comes from a direct write, from the preview with a runner put in place of its
 * dialog, or from the program started with --print-pdf. initTestCase first measures how many rows
 * fit on a page, and later tests derive their row counts from that. The preview runner and the
 * step hook are set outside the test object, so cleanup clears them before the next test starts.
 */
#include <QTest>

#include <QAction>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "statement/PrintedAmount.h"
#include "statement/TextConversions.h"
#include "support/FormFixture.h"
#include "commands/Cp1251.h"
#include "window/PrintDetails.h"
#include "window/StatementPrint.h"

namespace {
// Runs a program to its end and gives its standard output, read as UTF-8. QProcess gathers both
// output channels during the wait, so they can be read afterwards. The child inherits this
// process's environment, the config folder included, apart from LC_ALL.
QString run(const QString &program, const QStringList &arguments, int *status = nullptr, QString *errors = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // a point in numbers, as the tests expect
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // In milliseconds, so ten minutes. The wait also ends with false when the program cannot be
    // started; the test then goes on with whatever output there is, and its own checks have to
    // fail.
    if (!process.waitForFinished(600000)) // a million rows under the sanitizers takes minutes
        qWarning("%s did not finish", qPrintable(program));
    // A crash gives -1, which cannot be taken for 0, 1 or 2, the exit codes the tests expect.
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The pages' texts as pdftotext lays them out.
QStringList pdfPages(const QString &fileName)
{
    QStringList pages = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), fileName, QStringLiteral("-")})
                            .split(QLatin1Char('\f'));
    // pdftotext ends each page with a form feed, the last one too, so "A\fB\f" splits into A, B
    // and an empty piece. Dropping that piece makes the size of the list the number of pages. With
    // no output at all, the single empty piece goes and the list is empty.
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Gives -1 when pdfinfo prints no page count, for instance because the file is not there, so a
// comparison with an expected count fails.
int pdfPageCount(const QString &fileName)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run(QStringLiteral("pdfinfo"), {fileName}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The title as the program should print it today. Both values are put in by one call of arg, so a
// percent sign in the name would not be taken for a place to fill.
QString title(const QString &name)
{
    return QStringLiteral("Ведомость начисления заработной платы: %1, %2")
        .arg(name, QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
}

// The count is a qsizetype, and QCOMPARE wants the same type on both sides, hence the cast to int.
int countOf(const QString &text, const QString &what)
{
    return static_cast<int>(text.count(what));
}

// Records whose pay is easy to work out: the grade runs 1 to 12 and starts again, and the
// coefficient is 1, so the pay is the base times the grade. At a base of 72000 the 12th record
// gets 864000 and the 13th 72000 again. The names count from 1 whatever firstNumber is.
std::vector<TPayRecord> numberedRecords(int count, int firstNumber = 1)
{
    std::vector<TPayRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back(payRecord(firstNumber + i, QStringLiteral("Сотрудник %1").arg(i + 1), 1 + i % 12, 1.0, 0));
    return records;
}

// Tells only whether the PDF was printed, on the default page layout. A test that needs another
// layout calls WritePdf itself.
bool written(const QString &fileName, const PrintJob &job)
{
    QString error;
    return WritePdf(fileName, job, DefaultPageLayout(), {}, error) == PrintOutcome::Printed;
}

// A text as pdftotext gives it, the no-break spaces between an amount's groups as blanks.
// In place of the preview dialog: its widget makes the pages, and tells how many into `pages`.
StatementPrint::PreviewRunner previewWidget(int *pages)
{
    // The pointer is copied into the runner, so the int it points to must live until the preview
    // has run. The signal is connected before updatePreview, which emits it and returns once the
    // pages are painted; the count is read after that.
    return [pages](QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
        QPrintPreviewWidget preview(&printer);
        QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, &preview, paint);
        preview.updatePreview();
        if (pages)
            *pages = preview.pageCount();
    };
}

// Lets the tests write amounts with ordinary blanks, "1 500,75", whatever kind of blank groups the
// digits in the PDF.
QString plain(QString text)
{
    return text.replace(QChar(0x00A0), QLatin1Char(' '));
}

// A word on a page, in points from the page's top left corner.
struct Word
{
    QString text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
// A line of words that share their top, left to right.
using WordLine = QList<Word>;
// One page of pdfWords, sizes in points, its lines in the order pdftotext gives the words.
struct PdfPage
{
    double width = 0, height = 0;
    QList<WordLine> lines;
};

// Every word of every page with its box, as pdftotext -bbox gives them.
QList<PdfPage> pdfWords(const QString &fileName)
{
    const QString html = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), fileName, QStringLiteral("-")});
    // Matches either a page tag, which fills captures 1 and 2, or a word, which fills 3 to 7. One
    // pass over the output thus meets pages and words in their order.
    const QRegularExpression tag(
        QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">|<word xMin=\"([\\d.]+)\" "
                       "yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<PdfPage> pages;
    for (const QRegularExpressionMatch &match : tag.globalMatch(html)) {
        // Capture 1 is empty for a word, so a filled one means that a new page begins. The words
        // that follow are added to the page appended last, which is why a page tag has to come
        // before them.
        if (!match.captured(1).isEmpty()) {
            pages.append({match.captured(1).toDouble(), match.captured(2).toDouble(), {}});
            continue;
        }
        QString text = plain(match.captured(7));
        // The ampersand is restored last. Done first, it would turn "&amp;lt;", which stands for
        // the text "&lt;", into "<".
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const Word word{text, match.captured(3).toDouble(), match.captured(4).toDouble(), match.captured(5).toDouble(),
                        match.captured(6).toDouble()};
        QList<WordLine> &lines = pages.back().lines;
        // A word joins the current line when its top is within half a point of the line's first
        // word: 100.0 and 100.3 go together, 112.0 starts a new line. Only the latest line is
        // looked at, so words must come from pdftotext line by line.
        if (lines.isEmpty() || std::abs(lines.back().front().yMin - word.yMin) > 0.5)
            lines.append(WordLine{});
        lines.back().append(word);
    }
    return pages;
}

// One blank goes between words however wide the gap on the page, so expected texts need not know
// the column widths. An amount also reads the same whether pdftotext gives it as one word or as
// several.
QString joined(const WordLine &line)
{
    QStringList texts;
    for (const Word &word : line)
        texts << word.text;
    return texts.join(QLatin1Char(' '));
}

// The first line of the page that starts with `start`, or null.
const WordLine *lineStarting(const PdfPage &page, const QString &start)
{
    // The pointer leads into page.lines, so it is good only while the page lives and its list is
    // unchanged. amountsTotalsAndBlankDetails also counts on this to turn it into an index.
    for (const WordLine &line : page.lines)
        if (joined(line).startsWith(start))
            return &line;
    return nullptr;
}

// An amount as printed ("-1 500,75") in kopecks; false for any other text.
bool amountKopecks(const QString &text, long long &kopecks)
{
    // Wants digits grouped by threes and exactly two decimals after a point or comma. "72000,00",
    // "12.5" and "1E11" are therefore not amounts, and kopecks is left as it was for them.
    static const QRegularExpression amount(QStringLiteral("^(-?)(\\d{1,3}(?: \\d{3})*)[.,](\\d\\d)$"));
    const QRegularExpressionMatch match = amount.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    // "-1 500,75" gives 1500 * 100 + 75 = 150075, then -150075. The sign is kept apart from the
    // digits, so "-0,50" becomes -50 rather than losing its minus with the zero. ok turns false
    // when the digits do not fit a long long.
    kopecks = QString(match.captured(2)).remove(QLatin1Char(' ')).toLongLong(&ok) * 100 + match.captured(3).toInt();
    if (!match.captured(1).isEmpty())
        kopecks = -kopecks;
    return ok;
}

// Each word lies inside the page and its 15 mm margins.
void checkInsideThePage(const QList<PdfPage> &pages)
{
    // 15 mm is about 42.52 points at 72 to the inch; half a point is allowed for rounding, so the
    // limit is about 42.02. A failed QVERIFY2 returns from this helper alone: the test is marked
    // as failed but its next lines still run.
    const double margin = 15 / 25.4 * 72 - 0.5;
    for (qsizetype p = 0; p < pages.size(); ++p)
        for (const WordLine &line : pages[p].lines)
            for (const Word &word : line)
                QVERIFY2(word.xMin >= margin && word.yMin >= margin && word.xMax <= pages[p].width - margin &&
                             word.yMax <= pages[p].height - margin,
                         qPrintable(QStringLiteral("page %1: %2 at %3, %4")
                                        .arg(p + 1)
                                        .arg(word.text)
                                        .arg(word.xMax)
                                        .arg(word.yMax)));
}
} // namespace

// Qt Test runs the private slots in the order they are declared, a slot with a partner ending in
// _data once for each of its rows. initTestCase runs once before the others, and init and cleanup
// go around each run. The one object serves them all, so the measured page capacities carry over
// while the fixture does not.
class TestPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pageCountsWithHeaderAndNumbers_data();
    void pageCountsWithHeaderAndNumbers();
    void everyTextOfAStatementInOrder();
    void fontsAreEmbedded();
    void a4PortraitOrLandscape();
    void titleNamesTheStatementFile();
    void selectionAfterProcessing();
    void printPdfCommandWritesWhatPrintToFileWrites();
    void printPdfCommandSelection();
    void printPdfCommandFailures_data();
    void printPdfCommandFailures();
    void keysAndContextMenus();
    void previewShowsEveryPage();
    void realPreviewDialog();
    void previewKeepsTheEventLoopRunning();
    void cancelWhileSummingShowsNoPreview();
    void longPreviewShowsItsProgress();
    void pageRangeOfThePrintDialog();
    void cancelLeavesNoFile_data();
    void cancelLeavesNoFile();
    void amountsTotalsAndBlankDetails();
    void millionRowsWithKopecks();
    void detailsDialogKeepsTheDetails();
    void printPdfDetailOptions();
    void pdfProperties();

private:
    // Writes the records to a file of this name and opens it in the form, then expects no reported
    // error.
    void openRecords(const std::vector<TPayRecord> &records, const QString &name = QStringLiteral("staff.dat"));
    // Writes the PDF of a table as the form holds it now and gives its path.
    QString printed(StatementPrint::Table table, const QString &name = QStringLiteral("out.pdf"));

    // Optional so that init can build a new form and folder for each test and cleanup can destroy
    // them at a set moment.
    std::optional<FormFixture> m_fixture;
    // Both capacities are counted by initTestCase from a 200-row statement and stay 0 until then.
    // They hold for rows of one line on the default page layout; a wrapped name takes more room.
    int m_firstPageRows = 0;
    int m_pageRows = 0;
    int m_firstPageRowsWithTotals = 0; // under which page 1 still holds the totals and signatures
};

void TestPrint::initTestCase()
{
    // A QSKIP here skips the whole run, not just this slot. One tool is looked for because the
    // others used come in the same package.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext and pdfinfo are missing: install poppler-utils");
    // How many one-line rows a page holds, page 1 under its title and the others.
    init();
    openRecords(numberedRecords(200));
    const QStringList pages = pdfPages(printed(StatementPrint::Table::Statement));
    QVERIFY(pages.size() >= 3);
    // A row's line starts with its number and then the name all test records share, so headers,
    // totals and page numbers are not counted.
    const QRegularExpression rowLine(QStringLiteral("^\\s*\\d+\\s+Сотрудник"), QRegularExpression::MultilineOption);
    m_firstPageRows = static_cast<int>(pages[0].count(rowLine));
    m_pageRows = static_cast<int>(pages[1].count(rowLine));
    QVERIFY(m_firstPageRows > 20);
    QVERIFY(m_pageRows > m_firstPageRows);
    // The most rows that leave room for the closing lines on page 1.
    int fits = 0;
    int over = m_firstPageRows;
    // A search by halves. fits is a number of rows that goes on one page with the totals, and over
    // is one that does not; no rows and a full first page are the starting bounds. With over at 40
    // it tries 20, then 30 if 20 fitted or 10 if not, until the two are neighbours. Each try
    // rewrites the same two files.
    while (over - fits > 1) {
        const int rows = (fits + over) / 2;
        openRecords(numberedRecords(rows));
        (pdfPageCount(printed(StatementPrint::Table::Statement)) == 1 ? fits : over) = rows;
    }
    m_firstPageRowsWithTotals = fits;
    QVERIFY(fits > 10 && fits < m_firstPageRows);
    // Qt Test does not call init before this slot, so the fixture was made by hand above and is
    // released by hand here, with the window and files of the last try.
    cleanup();
}

void TestPrint::init()
{
    m_fixture.emplace();
}

void TestPrint::cleanup()
{
    m_fixture.reset();
    // An empty runner brings back the real preview dialog, which realPreviewDialog relies on. The
    // runners and hooks set by tests hold references to those tests' local variables, so neither
    // may stay once the test has returned.
    StatementPrint::SetPreviewRunner({});
    StatementPrint::SetStepHook({});
}

void TestPrint::openRecords(const std::vector<TPayRecord> &records, const QString &name)
{
    // The order matters: the file has to exist and be chosen before Button4Click opens it. The
    // QVERIFY at the end returns from this helper only, so a failure marks the test but does not
    // stop it.
    writeRecords(m_fixture->path(name), records);
    m_fixture->chooseFile(name);
    m_fixture->form().Button4Click();
    QVERIFY(m_fixture->errorReports.isEmpty());
}

QString TestPrint::printed(StatementPrint::Table table, const QString &name)
{
    const QString fileName = m_fixture->path(name);
    // A failure can only be warned about here, because QVERIFY returns without a value and does
    // not compile in a method that returns a string. The checks on the PDF have to catch it.
    if (!written(fileName, StatementPrint::JobFor(m_fixture->form(), table)))
        qWarning("the PDF was not written");
    return fileName;
}

// A negative number of rows stands for a measured one and is looked up by the test: -1 is the
// first entry of its counts, -5 the last.
void TestPrint::pageCountsWithHeaderAndNumbers_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::newRow("no rows") << 0 << 1;
    QTest::newRow("one row") << 1 << 1;
    QTest::newRow("as many as leave room for the totals") << -1 << 1;
    QTest::newRow("one more: the totals go over") << -2 << 2;
    // These rows fill page 1 to its end, so page 2 carries the totals alone. In the next case the
    // extra row is on page 2 with the totals, and the number of pages is the same.
    QTest::newRow("a page's worth") << -3 << 2;
    QTest::newRow("a page's worth and one") << -4 << 2;
    // Page 1, then 30 full pages, then one page with the last row and the totals: 32.
    QTest::newRow("30 pages and a row") << -5 << 32;
}

void TestPrint::pageCountsWithHeaderAndNumbers()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    const int counts[] = {m_firstPageRowsWithTotals, m_firstPageRowsWithTotals + 1, m_firstPageRows,
                          m_firstPageRows + 1, m_firstPageRows + 30 * m_pageRows + 1};
    // -1 becomes index 0 and -5 index 4.
    if (rows < 0)
        rows = counts[-rows - 1];
    openRecords(numberedRecords(rows));
    const QString fileName = printed(StatementPrint::Table::Statement);
    QCOMPARE(pdfPageCount(fileName), pages);
    const QStringList texts = pdfPages(fileName);
    QCOMPARE(texts.size(), pages);
    // The title appears once in the whole document, on page 1, whereas the column headings and the
    // page number are expected on each page.
    QCOMPARE(countOf(texts.join(QString()), title(QStringLiteral("staff"))), 1);
    QVERIFY(texts[0].contains(title(QStringLiteral("staff"))));
    const QRegularExpression header(
        QStringLiteral("^[ \\t]*№[ \\t]+ФИО[ \\t]+Разряд[ \\t]+Коэф. ставки[ \\t]+Начислено[ \\t]*$"),
        QRegularExpression::MultilineOption);
    for (int page = 0; page < pages; ++page) {
        QCOMPARE(static_cast<int>(texts[page].count(header)), 1);
        QVERIFY2(texts[page].contains(QStringLiteral("стр. %1 из %2").arg(page + 1).arg(pages)),
                 qPrintable(QString::number(page + 1)));
    }
    // The last row on the last page, or on the one before when the totals went over.
    const bool totalsAlone = !texts.back().contains(QStringLiteral("Сотрудник "));
    // The last page has no row in three cases: a statement without rows, one row more than fits
    // with the totals, and a full page 1. In the second case the totals move over by themselves
    // and take no row along.
    QCOMPARE(totalsAlone, rows == 0 || rows == counts[1] || rows == counts[2]);
    // The word boundary keeps "Сотрудник 20" from being found in "Сотрудник 200". With the totals
    // alone on the second of two pages, the last row is looked for at index 0.
    if (rows > 0)
        QVERIFY(texts[pages - (totalsAlone ? 2 : 1)].contains(
            QRegularExpression(QStringLiteral("Сотрудник %1\\b").arg(rows))));
    QVERIFY(texts.back().contains(QStringLiteral("Итого начислено:")));
    QVERIFY(texts.back().contains(QStringLiteral("Главный бухгалтер")));
}

void TestPrint::everyTextOfAStatementInOrder()
{
    // Numbers from 1001 so that none is taken for another cell's text.
    std::vector<TPayRecord> records = numberedRecords(200, 1001);
    // Values at the edges of what a record can hold: a negative grade and coefficient, both
    // infinities, not-a-number, the largest int and a coefficient of 1e300. Each has to be printed
    // as the window shows it, or in full where it gives an amount.
    records[1] = payRecord(1002, QStringLiteral("Smith John"), -3, -1.25, 0);
    records[2] = payRecord(1003, QStringLiteral("Ёлкина-Щукина Юлия"), 2, std::numeric_limits<double>::infinity(), 0);
    records[3] = payRecord(1004, QStringLiteral("O'Brien Ann"), 4, std::nan(""), 0);
    records[4] = payRecord(1005, QStringLiteral("Ж"), 0, -std::numeric_limits<double>::infinity(), 0);
    records[5] = payRecord(1006, QStringLiteral("Большой"), 2147483647, 1e300, 0);
    openRecords(records);
    TStringGrid &grid = m_fixture->statement();
    // Names typed longer than the file keeps, which must wrap.
    setCell(grid, 1, 7, QStringLiteral("Константинопольская Преображенская Александра Владиславовна"));
    setCell(grid, 1, 9, QStringLiteral("Wolfeschlegelsteinhausen Bergerdorff Hubert Blaine Junior"));
    // Column 3 holds the coefficient; text that is no number must be printed as it stands.
    setCell(grid, 3, 11, QStringLiteral("не число"));

    // The pages are joined with a blank so that the last word of one and the first of the next do
    // not run together.
    const QString text = plain(pdfPages(printed(StatementPrint::Table::Statement)).join(QLatin1Char(' ')));
    const QStringList tokens = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Each row's texts lie between its number and the next row's, whatever line they wrapped onto.
    qsizetype at = 0;
    std::vector<qsizetype> starts;
    for (int row = 1; row <= 200; ++row) {
        // Each search starts from where the previous number was found, so the rows must be printed
        // in the order of the grid. A missing or misplaced number gives -1 and fails at once.
        at = tokens.indexOf(cell(grid, 0, row), at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("row %1").arg(row)));
        starts.push_back(at);
    }
    // A closing bound for the last row, whose texts then reach to the end of the document, totals
    // included.
    starts.push_back(tokens.size());
    for (int row = 1; row <= 200; ++row) {
        // The words strictly between two row numbers: with numbers at 10 and 16, the five from 11
        // to 15.
        const QStringList segment = tokens.mid(starts[row - 1] + 1, starts[row] - starts[row - 1] - 1);
        std::int64_t kopecks = 0;
        // The pay is the one column where paper and window may differ. A value that counts as an
        // amount is expected with grouped digits and two decimals, any other just as the grid has
        // it. Within a row only the presence of the words is checked, since wrapped cells mix
        // their order.
        const bool amount = PayAmount(grid.Model(), row, kopecks) == PayKind::Amount;
        for (int col = 1; col < GridModel::ColCount; ++col)
            for (const QString &word :
                 (col == 4 && amount ? plain(Cp1251::ToUnicode(KopecksToText(kopecks, ','))) : cell(grid, col, row))
                     .split(QLatin1Char(' '), Qt::SkipEmptyParts))
                QVERIFY2(
                    segment.contains(word),
                    qPrintable(QStringLiteral("row %1: %2 in %3").arg(row).arg(word, segment.join(QLatin1Char(' ')))));
    }
}

void TestPrint::fontsAreEmbedded()
{
    openRecords(numberedRecords(3));
    // pdffonts prints a heading and a line of dashes first; mid(2) drops both.
    const QStringList lines = run(QStringLiteral("pdffonts"), {printed(StatementPrint::Table::Statement)})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .mid(2);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        // The columns are counted from the end because the font type may be one word or two. After
        // emb come sub, uni and the two numbers of the object, so emb is fifth from the end. In
        // "ABCDEF+Name CID TrueType Identity-H yes yes yes 9 0" that is index 4 of 9 fields.
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // name, type (one or two words), encoding, then emb sub uni
        QVERIFY2(fields.size() >= 7 && fields[fields.size() - 5] == QStringLiteral("yes"), qPrintable(line));
    }
}

void TestPrint::a4PortraitOrLandscape()
{
    openRecords(numberedRecords(200));
    const PrintJob job = StatementPrint::JobFor(m_fixture->form(), StatementPrint::Table::Statement);
    const QString portrait = m_fixture->path(QStringLiteral("portrait.pdf"));
    QVERIFY(written(portrait, job));
    // The same job goes onto both layouts, so the rows are divided into pages when the PDF is
    // written and not when the job is made.
    QPageLayout turned = DefaultPageLayout();
    turned.setOrientation(QPageLayout::Landscape);
    const QString landscape = m_fixture->path(QStringLiteral("landscape.pdf"));
    QString error;
    QCOMPARE(WritePdf(landscape, job, turned, {}, error), PrintOutcome::Printed);
    // pdfinfo: "Page size:      595.276 x 841.89 pts (A4)", give or take a rounding.
    const QRegularExpression size(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts"));
    const QRegularExpressionMatch tall = size.match(run(QStringLiteral("pdfinfo"), {portrait}));
    const QRegularExpressionMatch wide = size.match(run(QStringLiteral("pdfinfo"), {landscape}));
    QVERIFY(tall.hasMatch() && wide.hasMatch());
    // Whole points, to allow for the rounding in pdfinfo: 595.276 becomes 595 and 841.89 becomes
    // 842. On its side the page has the same two numbers swapped.
    QCOMPARE(qRound(tall.captured(1).toDouble()), 595);
    QCOMPARE(qRound(tall.captured(2).toDouble()), 842);
    QCOMPARE(qRound(wide.captured(1).toDouble()), 842);
    QCOMPARE(qRound(wide.captured(2).toDouble()), 595);
    // Fewer rows to a page on its side, every row there all the same.
    QVERIFY(pdfPageCount(landscape) > pdfPageCount(portrait));
    QVERIFY(pdfPages(landscape).join(QString()).contains(QStringLiteral("Сотрудник 200")));
}

void TestPrint::titleNamesTheStatementFile()
{
    TForm1 &form = m_fixture->form();
    // Makes a new job at each call, so it sees the form as it is at that moment.
    const auto titleOf = [&] { return StatementPrint::JobFor(form, StatementPrint::Table::Statement).title; };
    QCOMPARE(titleOf(), title(QStringLiteral("без имени")));
    // Only the last extension is cut off, so a point inside the name stays.
    openRecords(numberedRecords(2), QStringLiteral("staff.2026.dat"));
    QCOMPARE(titleOf(), title(QStringLiteral("staff.2026")));
    // Choosing a file must not rename the table by itself: the title follows what the table holds,
    // not the name in the file dialog.
    m_fixture->chooseFile(QStringLiteral("missing.dat"));
    form.Run(&TForm1::Button4Click); // refused: the table is still staff's
    QCOMPARE(titleOf(), title(QStringLiteral("staff.2026")));
    form.Button3Click();
    QCOMPARE(titleOf(), title(QStringLiteral("без имени")));
    m_fixture->chooseFile(QStringLiteral("kept.dat"));
    form.Button5Click();
    QCOMPARE(titleOf(), title(QStringLiteral("kept")));
}

void TestPrint::selectionAfterProcessing()
{
    // Pay 72000 x grade: grades 7 to 12 reach 500000.
    openRecords(numberedRecords(12));
    // At the base of 72000, grade 6 gives 432000 and grade 7 gives 504000, so the selection is
    // employees 7 to 12.
    m_fixture->form().Edit2->setText(QStringLiteral("500000"));
    m_fixture->form().Button6Click();
    m_fixture->form().Edit2->setText(QStringLiteral("1")); // changed after: not the threshold of the selection
    const QStringList pages = pdfPages(printed(StatementPrint::Table::Selection));
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0].contains(title(QStringLiteral("staff"))));
    QVERIFY(pages[0].contains(QStringLiteral("Выборка записей с начислением >= 500000 руб.")));
    // The word boundary matters here: without it "Сотрудник 1" would be found in the lines of
    // employees 10, 11 and 12.
    for (int i = 1; i <= 12; ++i)
        QCOMPARE(pages[0].contains(QRegularExpression(QStringLiteral("Сотрудник %1\\b").arg(i))), i >= 7);
}

void TestPrint::printPdfCommandWritesWhatPrintToFileWrites()
{
    SetDecimalSeparator('.'); // as the program run below reads it from the C locale
    openRecords(numberedRecords(120));
    const QString fromWindow = m_fixture->path(QStringLiteral("window.pdf"));
    // Does what printing to a file from the preview does: turns the given printer to PDF output
    // and paints once. The same function that fills the preview thus writes the file.
    StatementPrint::SetPreviewRunner([&](QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fromWindow);
        paint(&printer);
    });
    StatementPrint::Preview(m_fixture->form(), StatementPrint::Table::Statement);

    const QString fromScript = m_fixture->path(QStringLiteral("script.pdf"));
    int status = -1;
    QString errors;
    run(QStringLiteral(PAYROLL_EXECUTABLE),
        {QStringLiteral("--print-pdf"), fromScript, m_fixture->path(QStringLiteral("staff.dat"))}, &status, &errors);
    QCOMPARE(status, 0);
    QCOMPARE(pdfPageCount(fromScript), 3);
    // The texts are compared, not the bytes, so differences in the files that do not show on the
    // pages are let through.
    QCOMPARE(pdfPages(fromScript), pdfPages(fromWindow));
    // The exact number of entries also shows that neither way of printing leaves a temporary file
    // behind.
    QCOMPARE(folderEntries(m_fixture->path(QString())).size(), 3); // the statement and the two PDFs
}

void TestPrint::printPdfCommandSelection()
{
    openRecords(numberedRecords(12));
    const QString out = m_fixture->path(QStringLiteral("selection.pdf"));
    int status = -1;
    // After --selection come the base amount and then the threshold. Grade 7 at 100000 is exactly
    // 700000, so this also checks that a pay equal to the threshold is taken.
    run(QStringLiteral(PAYROLL_EXECUTABLE),
        {QStringLiteral("--print-pdf"), out, QStringLiteral("--selection"), QStringLiteral("100000"),
         QStringLiteral("700000"), m_fixture->path(QStringLiteral("staff.dat"))},
        &status);
    QCOMPARE(status, 0);
    const QString text = pdfPages(out).join(QString());
    QVERIFY(text.contains(QStringLiteral("Выборка записей с начислением >= 700000 руб.")));
    // Pay 100000 x grade: grades 7 to 12.
    for (int i = 1; i <= 12; ++i)
        QCOMPARE(text.contains(QRegularExpression(QStringLiteral("Сотрудник %1\\b").arg(i))), i >= 7);
    QVERIFY(plain(text).contains(QStringLiteral("1 200 000.00")));
}

// Each row gives a command line that must fail, with a part of its error message and its exit
// code: 1 when a file or a value is refused, 2 when the command line itself is wrong.
void TestPrint::printPdfCommandFailures_data()
{
    QTest::addColumn<QStringList>("arguments"); // OUT and FILE are replaced by the paths
    QTest::addColumn<bool>("outputExists");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("expectedStatus");
    const QStringList plain{QStringLiteral("OUT"), QStringLiteral("FILE")};
    QTest::newRow("missing file") << plain << false << QStringLiteral("missing.dat: File not found.") << 1;
    QTest::newRow("missing file, output kept") << plain << true << QStringLiteral("File not found.") << 1;
    QTest::newRow("a record Open refuses") << QStringList{QStringLiteral("OUT"), QStringLiteral("FAULTY")} << true
                                           << QStringLiteral("faulty.dat: Invalid floating point operation.") << 1;
    QTest::newRow("a base amount that is no number")
        << QStringList{QStringLiteral("OUT"), QStringLiteral("--selection"), QStringLiteral("abc"), QStringLiteral("1"),
                       QStringLiteral("GOOD")}
        << false << QStringLiteral("«Размер базовой величины»: «abc» is not a number") << 1;
    // 1e999 is written like a number but is beyond the range of a double, and the program is
    // expected to refuse it like a word.
    QTest::newRow("a threshold that is no number")
        << QStringList{QStringLiteral("OUT"), QStringLiteral("--selection"), QStringLiteral("72000"),
                       QStringLiteral("1e999"), QStringLiteral("GOOD")}
        << false << QStringLiteral("«Выборка записей с начислением»: «1e999» is not a number") << 1;
    QTest::newRow("output in a missing folder") << QStringList{QStringLiteral("NOFOLDER"), QStringLiteral("GOOD")}
                                                << false << QStringLiteral("nofolder/out.pdf: ") << 1;
    QTest::newRow("output is a folder") << QStringList{QStringLiteral("FOLDER"), QStringLiteral("GOOD")} << false
                                        << QStringLiteral("folder: ") << 1;
    // The statement is named as its own output. It must be refused before anything is written, or
    // the records would be lost.
    QTest::newRow("output is not a PDF") << QStringList{QStringLiteral("GOOD"), QStringLiteral("GOOD")} << false
                                         << QStringLiteral("good.dat: not a PDF, so it is not replaced") << 1;
    QTest::newRow("no file named") << QStringList{QStringLiteral("OUT")} << false << QStringLiteral("usage:") << 2;
    QTest::newRow("selection without threshold") << QStringList{QStringLiteral("OUT"), QStringLiteral("--selection"),
                                                                QStringLiteral("1"), QStringLiteral("GOOD")}
                                                 << false << QStringLiteral("usage:") << 2;
    QTest::newRow("a detail after FILE") << QStringList{QStringLiteral("OUT"), QStringLiteral("GOOD"),
                                                        QStringLiteral("--period"), QStringLiteral("май")}
                                         << false << QStringLiteral("usage:") << 2;
    QTest::newRow("a detail without its text")
        << QStringList{QStringLiteral("OUT"), QStringLiteral("GOOD"), QStringLiteral("--organisation")} << false
        << QStringLiteral("usage:") << 2;
    QTest::newRow("an option there is not") << QStringList{QStringLiteral("--organization"), QStringLiteral("X"),
                                                           QStringLiteral("OUT"), QStringLiteral("GOOD")}
                                            << false << QStringLiteral("--organization: no such option") << 2;
}

void TestPrint::printPdfCommandFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, outputExists);
    QFETCH(QString, message);
    QFETCH(int, expectedStatus);
    writeRecords(m_fixture->path(QStringLiteral("good.dat")), numberedRecords(3));
    // A signalling not-a-number: all exponent bits set, the quiet bit clear and the fraction not
    // zero. It is made from its bits because std::nan gives a quiet one, which a statement may
    // hold, as everyTextOfAStatementInOrder shows.
    const double signalling = std::bit_cast<double>(std::uint64_t(0x7FF0000000000001));
    writeRecords(m_fixture->path(QStringLiteral("faulty.dat")),
                 {payRecord(1, QStringLiteral("А"), 1, 1, 0), payRecord(2, QStringLiteral("Б"), 1, signalling, 0)});
    QVERIFY(QDir(m_fixture->path(QString())).mkdir(QStringLiteral("folder")));
    const QString out = m_fixture->path(QStringLiteral("out.pdf"));
    const QByteArray before = "%PDF-1.4 an earlier PDF";
    if (outputExists) {
        // The file is closed at the end of this block, which writes its bytes out before the
        // program is run.
        QFile file(out);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    // Taken after all the input files are in place, so that any entry added or removed by the
    // failed command shows.
    const QStringList entriesBefore = folderEntries(m_fixture->path(QString()));
    QStringList args{QStringLiteral("--print-pdf")};
    // The words standing for paths are replaced only where a whole argument equals one; everything
    // else goes to the program unchanged.
    for (const QString &argument : arguments)
        args << (argument == QStringLiteral("OUT")        ? out
                 : argument == QStringLiteral("FILE")     ? m_fixture->path(QStringLiteral("missing.dat"))
                 : argument == QStringLiteral("FAULTY")   ? m_fixture->path(QStringLiteral("faulty.dat"))
                 : argument == QStringLiteral("GOOD")     ? m_fixture->path(QStringLiteral("good.dat"))
                 : argument == QStringLiteral("NOFOLDER") ? m_fixture->path(QStringLiteral("nofolder/out.pdf"))
                 : argument == QStringLiteral("FOLDER")   ? m_fixture->path(QStringLiteral("folder"))
                                                          : argument);
    int status = -1;
    QString errors;
    run(QStringLiteral(PAYROLL_EXECUTABLE), args, &status, &errors);
    QCOMPARE(status, expectedStatus);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QCOMPARE(folderEntries(m_fixture->path(QString())), entriesBefore);
    // Three records of 48 bytes each: the input still has its full length, also when it was named
    // as the output.
    QCOMPARE(fileBytes(m_fixture->path(QStringLiteral("good.dat"))).size(), 3 * 48);
    if (outputExists)
        QCOMPARE(fileBytes(out), before);
}

void TestPrint::keysAndContextMenus()
{
    openRecords(numberedRecords(12));
    m_fixture->form().Edit2->setText(QStringLiteral("500000"));
    m_fixture->form().Button6Click();
    QStringList firstLines;
    StatementPrint::SetPreviewRunner([&](QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
        // Checked inside the runner because the printer exists only during the preview. A failure
        // here returns from the runner, so nothing is added to firstLines and the later count
        // fails too.
        QCOMPARE(printer.pageLayout().pageSize().id(), QPageSize::A4);
        QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
        const QString fileName = m_fixture->path(QStringLiteral("preview.pdf"));
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fileName);
        // The PDF is read as soon as paint returns, so paint has to finish the document itself.
        paint(&printer);
        // Under the organisation, its department and the period.
        firstLines << pdfPages(fileName).value(0).split(QLatin1Char('\n')).mid(3, 2).join(QLatin1Char('|'));
    });
    TForm1 &form = m_fixture->form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Ctrl+P prints the statement and Ctrl+Shift+P the selection, and the keys are sent to
    // different widgets to show that the focus need not be on the table printed.
    QTest::keyClick(form.StringGrid1, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(form.Edit1, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(firstLines.size(), 2);
    QCOMPARE(firstLines[0], title(QStringLiteral("staff")) + QStringLiteral("|Размер базовой величины: 72000 руб."));
    QCOMPARE(firstLines[1],
             title(QStringLiteral("staff")) + QStringLiteral("|Выборка записей с начислением >= 500000 руб."));

    // Each table's context menu holds its own print action, then the details.
    const QList<QAction *> statementMenu = form.StatementMenu->actions();
    QCOMPARE(statementMenu[statementMenu.size() - 2]->objectName(), QStringLiteral("printStatement"));
    QCOMPARE(statementMenu.back()->objectName(), QStringLiteral("printDetails"));
    statementMenu[statementMenu.size() - 2]->trigger();
    QCOMPARE(form.StringGrid2->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(form.StringGrid2->actions().size(), 2);
    // Both menus hold the very same action for the details, not two alike.
    QCOMPARE(form.StringGrid2->actions().back(), statementMenu.back());
    form.StringGrid2->actions().front()->trigger();
    QCOMPARE(firstLines.size(), 4);
    QCOMPARE(firstLines[2], firstLines[0]);
    QCOMPARE(firstLines[3], firstLines[1]);
}

void TestPrint::previewShowsEveryPage()
{
    // One row beyond two full pages, which makes three.
    openRecords(numberedRecords(m_firstPageRows + m_pageRows + 1));
    int pages = -1;
    StatementPrint::SetPreviewRunner(previewWidget(&pages));
    StatementPrint::Preview(m_fixture->form(), StatementPrint::Table::Statement);
    QCOMPARE(pages, 3);
    QVERIFY(m_fixture->errorReports.isEmpty());
}

void TestPrint::realPreviewDialog()
{
    openRecords(numberedRecords(m_firstPageRows + 1));
    TForm1 &form = m_fixture->form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    int pages = -1;
    QString title;
    // Looks for the modal preview while it runs, and closes it.
    QTimer poll;
    // The key press below does not return while the modal dialog is open, so the dialog can only
    // be examined from a timer that its own event loop runs.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget())) {
            poll.stop();
            title = dialog->windowTitle();
            pages = dialog->findChild<QPrintPreviewWidget *>()->pageCount();
            // Ends the dialog's event loop and so lets the key press return. Without it the test
            // would hang.
            dialog->reject();
        }
    });
    poll.start(10);
    QTest::keyClick(form.StringGrid1, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(title, QStringLiteral("Печать ведомости"));
    QCOMPARE(pages, 2);
}

void TestPrint::previewKeepsTheEventLoopRunning()
{
    // Pages that take a third of a second in all, too little for the progress
    // dialog (which runs the event loop when it shows) to be due.
    openRecords(numberedRecords(40 * m_pageRows));
    writeRecords(m_fixture->path(QStringLiteral("other.dat")), numberedRecords(3));
    TForm1 &form = m_fixture->form();
    // Each step is slowed by 8 ms, and at 40 pages or more these delays alone come to some 320 ms.
    // Returning true tells the printing to go on.
    StatementPrint::SetStepHook([&](long long, long long) {
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        // Dropped on the window in the meantime: no second command starts.
        form.OpenDroppedFile(m_fixture->path(QStringLiteral("other.dat")));
        return true;
    });
    int pages = -1;
    StatementPrint::SetPreviewRunner(previewWidget(&pages));
    QTimer beat;
    // A coarse timer may be late by a share of its interval, which would blur the gaps measured
    // here.
    beat.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    int beats = 0;
    connect(&beat, &QTimer::timeout, this, [&] {
        ++beats;
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start(5);
    clock.start();
    StatementPrint::Preview(form, StatementPrint::Table::Statement);
    // The time between the last beat and the return counts as a gap too; a stall at the very end
    // would otherwise go unseen.
    longestGap = std::max(longestGap, clock.elapsed() - last);
    // Shows that the slowed steps did take place, without which a short longest gap would prove
    // nothing.
    QVERIFY2(clock.elapsed() > 200, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(beats > 2);
    QVERIFY2(longestGap < 100, qPrintable(QStringLiteral("%1 ms").arg(longestGap)));
    QVERIFY(pages >= 40);
    // The heading and the rows opened first. Had one of the dropped files been opened, there would
    // be 4 rows.
    QCOMPARE(form.StringGrid1->RowCount(), 40 * m_pageRows + 1);
    QVERIFY(m_fixture->errorReports.isEmpty());
}

void TestPrint::cancelWhileSummingShowsNoPreview()
{
    // Enough rows for the totals' sum to step before the pages are begun.
    openRecords(numberedRecords(70000));
    long long stoppedAt = -1;
    long long whole = 0;
    // Refuses to go on at the first step and notes where that was.
    StatementPrint::SetStepHook([&](long long done, long long total) {
        stoppedAt = done;
        whole = total;
        return false;
    });
    bool shown = false;
    StatementPrint::SetPreviewRunner([&](QPrinter &, const std::function<void(QPrinter *)> &) { shown = true; });
    StatementPrint::Preview(m_fixture->form(), StatementPrint::Table::Statement);
    QVERIFY(!shown);
    // The stop came in the first third of the work announced, while the amounts were being added
    // up and before the pages.
    QVERIFY(stoppedAt > 0 && stoppedAt * 3 < whole);
    QVERIFY(m_fixture->errorReports.isEmpty());
}

void TestPrint::longPreviewShowsItsProgress()
{
    openRecords(numberedRecords(60 * m_pageRows));
    // 60 pages at 20 ms each take at least 1.2 seconds, so the work is still going on when the
    // timer looks for the dialog at 550 ms.
    StatementPrint::SetStepHook([&](long long, long long) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    });
    StatementPrint::SetPreviewRunner(previewWidget(nullptr));
    QElapsedTimer clock;
    qint64 lookedAt = -1;
    bool shown = false;
    QTimer::singleShot(550, this, [&] {
        lookedAt = clock.elapsed();
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QProgressDialog *>(widget))
                shown =
                    shown || (dialog->isVisible() && dialog->labelText() == QStringLiteral("Подготовка страниц..."));
    });
    clock.start();
    StatementPrint::Preview(m_fixture->form(), StatementPrint::Table::Statement);
    QVERIFY2(clock.elapsed() > 700, qPrintable(QString::number(clock.elapsed())));
    // The timer fires only if the event loop is running, so being at most 50 ms late shows that
    // the window still answers during the work.
    QVERIFY2(lookedAt >= 0 && lookedAt <= 600, qPrintable(QString::number(lookedAt)));
    QVERIFY(shown);
}

void TestPrint::pageRangeOfThePrintDialog()
{
    // Fills page 1 and two more and puts a row on a fourth, so that the range 2 to 3 leaves out a
    // page at either end.
    openRecords(numberedRecords(m_firstPageRows + 2 * m_pageRows + 1));
    const QString fileName = m_fixture->path(QStringLiteral("range.pdf"));
    StatementPrint::SetPreviewRunner([&](QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fileName);
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 3);
        paint(&printer);
    });
    StatementPrint::Preview(m_fixture->form(), StatementPrint::Table::Statement);
    const QStringList pages = pdfPages(fileName);
    QCOMPARE(pages.size(), 2);
    // The pages keep their numbers in the whole document, and the title is missing because it
    // belongs to page 1. The first row printed is the one after those page 1 holds.
    QVERIFY(pages[0].contains(QStringLiteral("стр. 2 из 4")));
    QVERIFY(pages[1].contains(QStringLiteral("стр. 3 из 4")));
    QVERIFY(!pages[0].contains(QStringLiteral("Ведомость")));
    QVERIFY(pages[0].contains(QStringLiteral("Сотрудник %1").arg(m_firstPageRows + 1)));
}

void TestPrint::cancelLeavesNoFile_data()
{
    QTest::addColumn<bool>("pressCancel");
    QTest::newRow("stopped at a step") << false;
    QTest::newRow("the progress dialog's Cancel") << true;
}

void TestPrint::cancelLeavesNoFile()
{
    QFETCH(bool, pressCancel);
    openRecords(numberedRecords(10000));
    const QString fileName = m_fixture->path(QStringLiteral("chosen.pdf"));
    const QByteArray before = "%PDF-1.4 an earlier PDF";
    // The output already exists, as when the user picks an earlier PDF to replace. A cancelled
    // print must leave its bytes alone.
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();
    const QStringList entriesBefore = folderEntries(m_fixture->path(QString()));
    long long stoppedAt = -1;
    long long whole = 0;
    // With a total of 1000 it lets the steps up to 749 pass and acts from 750 on, when much of the
    // document has been made.
    StatementPrint::SetStepHook([&](long long done, long long total) {
        whole = total;
        if (done * 4 < total * 3) // well into the pages
            return true;
        // Keeps the first such step; the hook may be called again after the dialog's Cancel.
        if (stoppedAt < 0)
            stoppedAt = done;
        if (!pressCancel)
            return false;
        // Presses Cancel and still returns true, so the printing has to notice the dialog by
        // itself, not through the hook's answer.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QProgressDialog *>(widget))
                dialog->cancel();
        return true;
    });
    StatementPrint::SetPreviewRunner([&](QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fileName);
        paint(&printer);
    });
    StatementPrint::Preview(m_fixture->form(), StatementPrint::Table::Statement);
    QVERIFY(stoppedAt > 0 && stoppedAt < whole);
    // No entry has been added, so an unfinished file is neither left under the chosen name nor
    // beside it.
    QCOMPARE(folderEntries(m_fixture->path(QString())), entriesBefore);
    QCOMPARE(fileBytes(fileName), before);
    QVERIFY(m_fixture->errorReports.isEmpty());
}

void TestPrint::amountsTotalsAndBlankDetails()
{
    // Pays 72000 x grade as processing gives them; one too large for the window to show in full.
    std::vector<TPayRecord> records = numberedRecords(20);
    // 2000000 x 72000 is 144 000 000 000, which the window shortens to 1,44E11 and the paper has
    // to show digit by digit.
    records[8] = payRecord(9, QStringLiteral("Сотрудник 9"), 2000000, 1.0, 0);
    openRecords(records);
    TStringGrid &grid = m_fixture->statement();
    QCOMPARE(cell(grid, 4, 9), QStringLiteral("1,44E11"));
    // Typed in the window, under a comma separator.
    const QList<std::pair<int, QString>> typed{
        {2, QStringLiteral("-1500,75")}, {3, QStringLiteral("0,125")},  {4, QString()},
        {5, QStringLiteral("премия")},   {6, QStringLiteral("INF")},    {7, QStringLiteral("NAN")},
        {8, QStringLiteral("1E11")},     {10, QStringLiteral("1,005")}, {11, QStringLiteral("12.5")}};
    for (const auto &[row, text] : typed)
        setCell(grid, 4, row, text);
    const QList<PdfPage> pages = pdfWords(printed(StatementPrint::Table::Statement));
    QCOMPARE(pages.size(), 1);
    checkInsideThePage(pages);
    const PdfPage &page = pages[0];

    // The details unset: each a label with nothing after it; then the title and the base amount.
    const QStringList opening{QStringLiteral("Организация:"), QStringLiteral("Подразделение:"),
                              QStringLiteral("Период:"), title(QStringLiteral("staff")),
                              QStringLiteral("Размер базовой величины: 72000 руб.")};
    for (qsizetype k = 0; k < opening.size(); ++k)
        QCOMPARE(joined(page.lines[k]), opening[k]);

    const WordLine *header = lineStarting(page, QStringLiteral("№ ФИО"));
    QVERIFY(header);
    // «Начислено» starts a blank into its column, whose texts start a padding in.
    const double payLeft = header->back().xMin - 4;
    QMap<int, QString> pays;
    std::optional<double> payRight, numberRight, textLeft;
    long long sum = 0;
    int amounts = 0;
    for (const WordLine &line : page.lines) {
        bool isNumber = false;
        // Rows are recognised by a whole number as their first word below the headings, which
        // leaves out the opening, total and signature lines.
        const int number = line.front().text.toInt(&isNumber);
        if (!isNumber || line.front().yMin <= header->front().yMin)
            continue;
        // №, right-aligned with the texts the table shows.
        QCOMPARE(line.front().text, cell(grid, 0, number));
        // The first row sets the right edge and the others must meet it to a hundredth of a point.
        // The pay column below is checked in the same way, by its right edge for amounts and its
        // left edge for texts.
        if (!numberRight)
            numberRight = line.front().xMax;
        QVERIFY2(std::abs(line.front().xMax - *numberRight) < 0.01, qPrintable(joined(line)));
        QStringList payWords;
        for (const Word &word : line)
            if (word.xMin >= payLeft)
                payWords << word.text;
        const QString pay = payWords.join(QLatin1Char(' '));
        pays[number] = pay;
        // An exponent such as 1E11 must not reach the paper, even where the window shows one.
        QVERIFY2(!pay.contains(QRegularExpression(QStringLiteral("\\dE"))), qPrintable(pay));
        long long kopecks = 0;
        if (amountKopecks(pay, kopecks)) {
            sum += kopecks;
            ++amounts;
            if (!payRight)
                payRight = line.back().xMax;
            QVERIFY2(std::abs(line.back().xMax - *payRight) < 0.01, qPrintable(joined(line)));
        } else if (!pay.isEmpty()) {
            // As it stands, left-aligned.
            if (!textLeft)
                textLeft = line.back().xMin;
            QVERIFY2(std::abs(line.back().xMin - *textLeft) < 0.01 && *textLeft < header->back().xMin,
                     qPrintable(joined(line)));
        }
    }
    QCOMPARE(pays.size(), 20);
    // Rows 4, 5, 6, 7 and 11 are no amounts: empty, a word, INF, NAN, and a number with a point
    // while the separator is a comma. 20 less 5 is 15, and the total line has to name the same 5.
    QCOMPARE(amounts, 15);
    // 0,125 is rounded away from zero to 0,13. 1,005 must give 1,01 although the nearest double
    // lies a little below it, so the rounding has to go by the decimal digits and not by the
    // binary value.
    const QMap<int, QString> expected{{1, QStringLiteral("72 000,00")},
                                      {2, QStringLiteral("-1 500,75")},
                                      {3, QStringLiteral("0,13")},
                                      {4, QString()},
                                      {5, QStringLiteral("премия")},
                                      {6, QStringLiteral("INF")},
                                      {7, QStringLiteral("NAN")},
                                      {8, QStringLiteral("100 000 000 000,00")},
                                      {9, QStringLiteral("144 000 000 000,00")},
                                      {10, QStringLiteral("1,01")},
                                      {11, QStringLiteral("12.5")},
                                      {12, QStringLiteral("864 000,00")}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(pays[it.key()], it.value());

    // The total is the sum of the amounts as printed, to the kopeck.
    const WordLine *total = lineStarting(page, QStringLiteral("Итого начислено:"));
    QVERIFY(total);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Итого начислено: (.+) руб\\. \\(без 5 строк без начисления\\)$"))
            .match(joined(*total));
    QVERIFY2(match.hasMatch(), qPrintable(joined(*total)));
    long long printedTotal = 0;
    QVERIFY(amountKopecks(match.captured(1), printedTotal));
    QCOMPARE(printedTotal, sum);
    // total points into page.lines, so the difference of the pointers is its index, and the lines
    // after it can be checked one by one to the end of the page.
    const qsizetype at = total - page.lines.constData();
    QCOMPARE(joined(page.lines[at + 1]), QStringLiteral("Количество записей: 20"));
    // The signature lines after it, no name beside them where none is stored.
    QCOMPARE(joined(page.lines[at + 2]), QStringLiteral("Составил"));
    QCOMPARE(joined(page.lines[at + 3]), QStringLiteral("Проверил"));
    QCOMPARE(joined(page.lines[at + 4]), QStringLiteral("Главный бухгалтер"));
    QCOMPARE(joined(page.lines[at + 5]), QStringLiteral("стр. 1 из 1"));
    QCOMPARE(page.lines.size(), at + 6);
}

namespace {
// A pay in whole kopecks as a bookkeeper rounds it, worked out apart from the
// program: the shortest decimal that reads back as the double, rounded half
// away from zero at the second decimal.
long long referenceKopecks(double pay)
{
    // Wide enough for pays of the size made below, which stay under two million. In fixed notation
    // a value near 1e300 would need some 300 characters.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, pay, std::chars_format::fixed).ptr;
    const std::string digits(text, end);
    const bool negative = digits.front() == '-';
    const std::size_t point = digits.find('.');
    const std::string whole = digits.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    // Pads with zeros to at least three decimals, so that two digits for the kopecks and one to
    // round by are there even for a whole number.
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
    // For 36000.185 the whole part gives 3600000, the first two decimals 18, and the third, a 5,
    // adds one: 3600019. Digits after the third cannot change the outcome.
    long long kopecks = std::stoll(whole) * 100 + std::stoll(fraction.substr(0, 2));
    if (fraction[2] >= '5')
        ++kopecks;
    // The sign is put back last, so the rounding goes away from zero on both sides: -0.125 gives
    // 13 and then -13.
    return negative ? -kopecks : kopecks;
}
} // namespace

void TestPrint::millionRowsWithKopecks()
{
    // 1 000 000 rows, pay grade x 72000.37 x coefficient: kopecks in every row.
    // Its own test run (tst_print_million), beside the others rather than after them.
    if (qEnvironmentVariableIsEmpty("PAYROLL_PRINT_MILLION"))
        QSKIP("run as tst_print_million");
    constexpr int Rows = 1000000;
    constexpr double Base = 72000.37;
    std::vector<TPayRecord> records;
    records.reserve(Rows);
    std::vector<long long> expected;
    expected.reserve(Rows);
    long long expectedTotal = 0;
    int withKopecks = 0;
    // Grades repeat every 12 rows and coefficients, from 0.5 to 1.5, every 11, so a pair comes
    // back only after 132 rows. The first row is 1 x 72000.37 x 0.5 = 36000.185, which already has
    // to be rounded.
    for (int i = 0; i < Rows; ++i) {
        const int grade = 1 + i % 12;
        const double coef = 0.5 + i % 11 / 10.0;
        records.push_back(payRecord(i + 1, QStringLiteral("Сотрудник"), grade, coef, 0));
        // As processing computes a pay: in long double, rounded once.
        expected.push_back(referenceKopecks(static_cast<double>(static_cast<long double>(grade) * Base * coef)));
        expectedTotal += expected.back();
        withKopecks += expected.back() % 100 != 0;
    }
    // Guards the data itself: with pays in whole roubles the test would not exercise the kopecks.
    QVERIFY(withKopecks > Rows / 2);
    writeRecords(m_fixture->path(QStringLiteral("million.dat")), records);
    const QString out = m_fixture->path(QStringLiteral("million.pdf"));
    int status = -1;
    QString errors;
    // All the pays are positive, so a threshold of 0 keeps each row, and the base amount is given
    // on the command line.
    run(QStringLiteral(PAYROLL_EXECUTABLE),
        {QStringLiteral("--print-pdf"), out, QStringLiteral("--selection"), QStringLiteral("72000.37"),
         QStringLiteral("0"), m_fixture->path(QStringLiteral("million.dat"))},
        &status, &errors);
    QCOMPARE(status, 0);
    const int pageCount = pdfPageCount(out);
    QVERIFY(pageCount > 10000);
    // Reading all twenty thousand pages back takes longer than printing them:
    // the first pages, some in the middle and the last are read whole, every
    // amount on them checked against its row, and the last page's total
    // against the sum of every row's amount as printed.
    const QRegularExpression row(QStringLiteral("^ *(\\d+) +Сотрудник +\\d+ +\\d\\.\\d +(-?[\\d ]+\\.\\d\\d)$"),
                                 QRegularExpression::MultilineOption);
    int rowsRead = 0;
    QString last;
    // Each turn reads three pages, and the last turn ends on the last page of the document.
    for (const int first : {1, pageCount / 2, pageCount - 2}) {
        const QString text = run(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(first),
                                  QStringLiteral("-l"), QString::number(first + 2), out, QStringLiteral("-")});
        for (const QRegularExpressionMatch &match : row.globalMatch(plain(text))) {
            const int number = match.captured(1).toInt();
            QVERIFY(number >= 1 && number <= Rows);
            long long kopecks = 0;
            QVERIFY2(amountKopecks(match.captured(2), kopecks), qPrintable(match.captured(0)));
            // The record at index i has the number i + 1, so the printed number leads straight to
            // the expected amount.
            QCOMPARE(kopecks, expected[static_cast<std::size_t>(number - 1)]);
            ++rowsRead;
        }
        QVERIFY(!plain(text).contains(QRegularExpression(QStringLiteral("\\dE"))));
        // After the loop this is the document's last page, because the last turn read the end. The
        // empty piece after the closing form feed is skipped.
        last = plain(text.split(QLatin1Char('\f'), Qt::SkipEmptyParts).back());
    }
    // Makes sure the pattern did match rows; if it matched none, the loop above would pass without
    // checking an amount.
    QVERIFY(rowsRead > 100);
    QVERIFY(!last.contains(QStringLiteral("без")));
    // The line must end right after the currency, so no note about rows without an amount may
    // follow it.
    const QRegularExpressionMatch total =
        QRegularExpression(QStringLiteral("Итого начислено: ([\\d ]+\\.\\d\\d) руб\\.\\n")).match(last);
    QVERIFY2(total.hasMatch(), qPrintable(last));
    long long printedTotal = 0;
    QVERIFY(amountKopecks(total.captured(1), printedTotal));
    QCOMPARE(printedTotal, expectedTotal);
    QVERIFY(last.contains(QStringLiteral("Количество записей: 1000000")));
}

void TestPrint::detailsDialogKeepsTheDetails()
{
    // The fixture's own config folder, in place of the user's.
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // Stops the test before it stores anything if the settings would go outside the fixture's
    // folder.
    QVERIFY(config.startsWith(m_fixture->path(QString())));
    QCOMPARE(StoredPrintDetails(), PrintDetails{});
    TForm1 &form = m_fixture->form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Fills the dialog's fields as given (null: left as shown), then OK or Cancel.
    QStringList shown;
    // Has to be called before the action that opens the dialog, because triggering that returns
    // only when the dialog is closed. The timer then fires in the dialog's own event loop. typed
    // and ok are copied, since they are gone when answer returns.
    const auto answer = [&](const QStringList &typed, bool ok) {
        QTimer::singleShot(0, this, [&, typed, ok] {
            auto *dialog = qobject_cast<PrintDetailsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Реквизиты для печати"));
            shown.clear();
            const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
            QCOMPARE(fields.size(), 5);
            for (qsizetype k = 0; k < fields.size(); ++k) {
                shown << fields[k]->text();
                // A null string and an empty one differ here: QString() leaves the field as it was
                // shown.
                if (typed[k].isNull())
                    continue;
                fields[k]->selectAll();
                QTest::keyClick(fields[k], Qt::Key_Delete);
                // The character travels as the text of the key event and not as a key code, so
                // Cyrillic letters and quotes arrive as they are.
                for (const QChar ch : typed[k])
                    QTest::sendKeyEvent(QTest::Click, fields[k], Qt::Key_unknown, QString(ch), Qt::NoModifier);
            }
            ok ? dialog->accept() : dialog->reject();
        });
    };
    QAction *details = form.StatementMenu->actions().back();
    answer({QStringLiteral("ООО «Ромашка»"), QStringLiteral("Бухгалтерия"), QStringLiteral("январь 2026 г."),
            QStringLiteral("Иванова А. А."), QString()},
           true);
    details->trigger();
    QCOMPARE(shown, QStringList(5, QString()));
    const PrintDetails stored{QStringLiteral("ООО «Ромашка»"), QStringLiteral("Бухгалтерия"),
                              QStringLiteral("январь 2026 г."), QStringLiteral("Иванова А. А."), QString()};
    QCOMPARE(StoredPrintDetails(), stored);
    // Reads the file anew by its path, which shows that the details are on disk and not just
    // remembered by the running program.
    QSettings file(config + QStringLiteral("/payroll/payroll.conf"), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("print/organisation")).toString(), stored.organisation);
    QCOMPARE(file.value(QStringLiteral("print/preparedBy")).toString(), stored.preparedBy);

    // Shown again as stored; Cancel keeps them, from the selection's menu too.
    answer({QStringLiteral("другое"), QString(), QString(), QString(), QStringLiteral("Петрова Б. Б.")}, false);
    form.StringGrid2->actions().back()->trigger();
    QCOMPARE(shown, (QStringList{stored.organisation, stored.department, stored.period, stored.preparedBy, QString()}));
    QCOMPARE(StoredPrintDetails(), stored);
    // A single blank typed for the department is stored as no text at all. The null strings keep
    // three of the other fields, and the last one gets a name.
    answer({QString(), QStringLiteral(" "), QString(), QString(), QStringLiteral("Петрова Б. Б.")}, true);
    details->trigger();
    PrintDetails changed = stored;
    changed.department.clear();
    changed.chiefAccountant = QStringLiteral("Петрова Б. Б.");
    QCOMPARE(StoredPrintDetails(), changed);

    // A later printout carries them: a blank line for the department, and for «Проверил».
    openRecords(numberedRecords(3));
    const QList<PdfPage> pages = pdfWords(printed(StatementPrint::Table::Statement));
    QCOMPARE(pages.size(), 1);
    checkInsideThePage(pages);
    const PdfPage &page = pages[0];
    QCOMPARE(joined(page.lines[0]), QStringLiteral("Организация: ООО «Ромашка»"));
    QCOMPARE(joined(page.lines[1]), QStringLiteral("Подразделение:"));
    QCOMPARE(joined(page.lines[2]), QStringLiteral("Период: январь 2026 г."));
    const WordLine *preparedBy = lineStarting(page, QStringLiteral("Составил"));
    const WordLine *checkedBy = lineStarting(page, QStringLiteral("Проверил"));
    const WordLine *chief = lineStarting(page, QStringLiteral("Главный бухгалтер"));
    // The name starts at word 1 after «Составил» but at word 2 after «Главный бухгалтер», a label
    // of two words. The checks below take the words by these places.
    QVERIFY(preparedBy && checkedBy && chief);
    QCOMPARE(joined(*preparedBy), QStringLiteral("Составил Иванова А. А."));
    QCOMPARE(joined(*checkedBy), QStringLiteral("Проверил"));
    QCOMPARE(joined(*chief), QStringLiteral("Главный бухгалтер Петрова Б. Б."));
    // The names beside the lines to sign on, in one column.
    QCOMPARE(preparedBy->at(1).xMin, chief->at(2).xMin);
    QVERIFY(preparedBy->at(1).xMin > page.width / 2);
}

void TestPrint::printPdfDetailOptions()
{
    QString error;
    // Each stored detail is either replaced by an option below or has to come through. The program
    // run as a child finds them because it inherits the fixture's config folder through the
    // environment.
    QVERIFY(StorePrintDetails({QStringLiteral("Stored Ltd"), QStringLiteral("Stored department"), QString(),
                               QStringLiteral("Stored Clerk"), QStringLiteral("Stored Chief")},
                              error));
    openRecords(numberedRecords(12));
    const QString out = m_fixture->path(QStringLiteral("details.pdf"));
    int status = -1;
    QString errors;
    // Before OUT, between OUT and the selection, with "=", and after the selection.
    run(QStringLiteral(PAYROLL_EXECUTABLE),
        {QStringLiteral("--print-pdf"), QStringLiteral("--organisation"), QStringLiteral("ООО «Вектор»"), out,
         QStringLiteral("--period=I квартал 2026 г."), QStringLiteral("--selection"), QStringLiteral("100000"),
         QStringLiteral("700000"), QStringLiteral("--chief-accountant"), QStringLiteral("Сидорова В. В."),
         m_fixture->path(QStringLiteral("staff.dat"))},
        &status, &errors);
    QCOMPARE(status, 0);
    QVERIFY2(errors.isEmpty() || !errors.contains(QStringLiteral("payroll:")), qPrintable(errors));
    const QList<PdfPage> pages = pdfWords(out);
    QCOMPARE(pages.size(), 1);
    checkInsideThePage(pages);
    const PdfPage &page = pages[0];
    // The department comes from the stored details, the organisation and the period from the
    // command line. A selection has two lines under the title: its threshold and the base amount.
    const QStringList opening{QStringLiteral("Организация: ООО «Вектор»"),
                              QStringLiteral("Подразделение: Stored department"),
                              QStringLiteral("Период: I квартал 2026 г."),
                              title(QStringLiteral("staff")),
                              QStringLiteral("Выборка записей с начислением >= 700000 руб."),
                              QStringLiteral("Размер базовой величины: 100000 руб.")};
    for (qsizetype k = 0; k < opening.size(); ++k)
        QCOMPARE(joined(page.lines[k]), opening[k]);
    // The selection's own totals: grades 7 to 12 at 100000.
    const WordLine *total = lineStarting(page, QStringLiteral("Итого начислено:"));
    QVERIFY(total);
    // 7 + 8 + 9 + 10 + 11 + 12 is 57, times 100000 is 5 700 000, from 6 records. The decimal point
    // comes from the C locale the program is run under.
    QCOMPARE(joined(*total), QStringLiteral("Итого начислено: 5 700 000.00 руб."));
    QVERIFY(lineStarting(page, QStringLiteral("Количество записей: 6")));
    QVERIFY(lineStarting(page, QStringLiteral("Составил Stored Clerk")));
    QVERIFY(lineStarting(page, QStringLiteral("Главный бухгалтер Сидорова В. В.")));
    QCOMPARE(StoredPrintDetails().chiefAccountant, QStringLiteral("Stored Chief")); // for this run only
}

void TestPrint::pdfProperties()
{
    openRecords(numberedRecords(3));
    const QString info = run(QStringLiteral("pdfinfo"), {printed(StatementPrint::Table::Selection)});
    // The title is escaped because the points in its date would otherwise match any character.
    // Multiline mode ties the pattern to one whole line of pdfinfo's output.
    QVERIFY2(info.contains(QRegularExpression(
                 QStringLiteral("^Title: +%1$").arg(QRegularExpression::escape(title(QStringLiteral("staff")))),
                 QRegularExpression::MultilineOption)),
             qPrintable(info));
    QVERIFY2(
        info.contains(QRegularExpression(QStringLiteral("^Creator: +payroll %1$").arg(QStringLiteral(PAYROLL_VERSION)),
                                         QRegularExpression::MultilineOption)),
        qPrintable(info));
}

// The class with Q_OBJECT is defined in this .cpp file, so the code moc makes for it has to be
// included here, after the class.
QTEST_MAIN(TestPrint)
#include "tst_print.moc"

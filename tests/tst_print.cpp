#include <QTest>

#include <QAction>
#include <QDate>
#include <QDir>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "statement/TextConversions.h"
#include "support/FormFixture.h"
#include "window/Cp1251.h"
#include "window/StatementPrint.h"

namespace {
QString run(const QString &program, const QStringList &arguments, int *status = nullptr, QString *errors = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // a point in numbers, as the tests expect
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        qWarning("%s did not finish", qPrintable(program));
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
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

int pdfPageCount(const QString &fileName)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run(QStringLiteral("pdfinfo"), {fileName}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString title(const QString &name)
{
    return QStringLiteral("Ведомость начисления заработной платы: %1, %2")
        .arg(name, QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
}

int countOf(const QString &text, const QString &what)
{
    return static_cast<int>(text.count(what));
}

std::vector<TPayRecord> numberedRecords(int count, int firstNumber = 1)
{
    std::vector<TPayRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back(payRecord(firstNumber + i, QStringLiteral("Сотрудник %1").arg(i + 1), 1 + i % 12, 1.0, 0));
    return records;
}

bool written(const QString &fileName, const PrintJob &job)
{
    QString error;
    return WritePdf(fileName, job, DefaultPageLayout(), {}, error) == PrintOutcome::Printed;
}
} // namespace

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
    void pageRangeOfThePrintDialog();
    void cancelLeavesNoFile_data();
    void cancelLeavesNoFile();

private:
    void openRecords(const std::vector<TPayRecord> &records, const QString &name = QStringLiteral("staff.dat"));
    QString printed(StatementPrint::Table table, const QString &name = QStringLiteral("out.pdf"));

    std::optional<FormFixture> m_fixture;
    int m_firstPageRows = 0;
    int m_pageRows = 0;
};

void TestPrint::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext and pdfinfo are missing: install poppler-utils");
    // How many one-line rows a page holds, page 1 under its title and the others.
    init();
    openRecords(numberedRecords(200));
    const QStringList pages = pdfPages(printed(StatementPrint::Table::Statement));
    QVERIFY(pages.size() >= 3);
    const QRegularExpression rowLine(QStringLiteral("^\\s*\\d+\\s+Сотрудник"), QRegularExpression::MultilineOption);
    m_firstPageRows = static_cast<int>(pages[0].count(rowLine));
    m_pageRows = static_cast<int>(pages[1].count(rowLine));
    QVERIFY(m_firstPageRows > 20);
    QVERIFY(m_pageRows > m_firstPageRows);
    cleanup();
}

void TestPrint::init()
{
    m_fixture.emplace();
}

void TestPrint::cleanup()
{
    m_fixture.reset();
    StatementPrint::SetPreviewRunner({});
    StatementPrint::SetStepHook({});
}

void TestPrint::openRecords(const std::vector<TPayRecord> &records, const QString &name)
{
    writeRecords(m_fixture->path(name), records);
    m_fixture->chooseFile(name);
    m_fixture->form().Button4Click();
    QVERIFY(m_fixture->errorReports.isEmpty());
}

QString TestPrint::printed(StatementPrint::Table table, const QString &name)
{
    const QString fileName = m_fixture->path(name);
    if (!written(fileName, StatementPrint::JobFor(m_fixture->form(), table)))
        qWarning("the PDF was not written");
    return fileName;
}

void TestPrint::pageCountsWithHeaderAndNumbers_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::newRow("no rows") << 0 << 1;
    QTest::newRow("one row") << 1 << 1;
    QTest::newRow("a page's worth less one") << -1 << 1;
    QTest::newRow("a page's worth") << -2 << 1;
    QTest::newRow("a page's worth and one") << -3 << 2;
    QTest::newRow("10000 rows") << 10000 << 0;
}

void TestPrint::pageCountsWithHeaderAndNumbers()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    if (rows < 0)
        rows = m_firstPageRows + (rows == -1 ? -1 : rows == -2 ? 0 : 1);
    if (pages == 0)
        pages = 1 + (rows - m_firstPageRows + m_pageRows - 1) / m_pageRows;
    openRecords(numberedRecords(rows));
    const QString fileName = printed(StatementPrint::Table::Statement);
    QCOMPARE(pdfPageCount(fileName), pages);
    const QStringList texts = pdfPages(fileName);
    QCOMPARE(texts.size(), pages);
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
    if (rows > 0)
        QVERIFY(texts.back().contains(QStringLiteral("Сотрудник %1").arg(rows)));
}

void TestPrint::everyTextOfAStatementInOrder()
{
    // Numbers from 1001 so that none is taken for another cell's text.
    std::vector<TPayRecord> records = numberedRecords(200, 1001);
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
    setCell(grid, 3, 11, QStringLiteral("не число"));

    const QString text = pdfPages(printed(StatementPrint::Table::Statement)).join(QLatin1Char(' '));
    const QStringList tokens = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Each row's texts lie between its number and the next row's, whatever line they wrapped onto.
    qsizetype at = 0;
    std::vector<qsizetype> starts;
    for (int row = 1; row <= 200; ++row) {
        at = tokens.indexOf(cell(grid, 0, row), at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("row %1").arg(row)));
        starts.push_back(at);
    }
    starts.push_back(tokens.size());
    for (int row = 1; row <= 200; ++row) {
        const QStringList segment = tokens.mid(starts[row - 1] + 1, starts[row] - starts[row - 1] - 1);
        for (int col = 1; col < GridModel::ColCount; ++col)
            for (const QString &word : cell(grid, col, row).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                QVERIFY2(
                    segment.contains(word),
                    qPrintable(QStringLiteral("row %1: %2 in %3").arg(row).arg(word, segment.join(QLatin1Char(' ')))));
    }
}

void TestPrint::fontsAreEmbedded()
{
    openRecords(numberedRecords(3));
    const QStringList lines = run(QStringLiteral("pdffonts"), {printed(StatementPrint::Table::Statement)})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .mid(2);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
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
    const auto titleOf = [&] { return StatementPrint::JobFor(form, StatementPrint::Table::Statement).title; };
    QCOMPARE(titleOf(), title(QStringLiteral("без имени")));
    openRecords(numberedRecords(2), QStringLiteral("staff.2026.dat"));
    QCOMPARE(titleOf(), title(QStringLiteral("staff.2026")));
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
    m_fixture->form().Edit2->setText(QStringLiteral("500000"));
    m_fixture->form().Button6Click();
    m_fixture->form().Edit2->setText(QStringLiteral("1")); // changed after: not the threshold of the selection
    const QStringList pages = pdfPages(printed(StatementPrint::Table::Selection));
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0].contains(title(QStringLiteral("staff"))));
    QVERIFY(pages[0].contains(QStringLiteral("Выборка записей с начислением >= 500000 руб.")));
    for (int i = 1; i <= 12; ++i)
        QCOMPARE(pages[0].contains(QRegularExpression(QStringLiteral("Сотрудник %1\\b").arg(i))), i >= 7);
}

void TestPrint::printPdfCommandWritesWhatPrintToFileWrites()
{
    SetDecimalSeparator('.'); // as the program run below reads it from the C locale
    openRecords(numberedRecords(120));
    const QString fromWindow = m_fixture->path(QStringLiteral("window.pdf"));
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
    QCOMPARE(pdfPages(fromScript), pdfPages(fromWindow));
    QCOMPARE(folderEntries(m_fixture->path(QString())).size(), 3); // the statement and the two PDFs
}

void TestPrint::printPdfCommandSelection()
{
    openRecords(numberedRecords(12));
    const QString out = m_fixture->path(QStringLiteral("selection.pdf"));
    int status = -1;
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
    QVERIFY(text.contains(QStringLiteral("1200000")));
}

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
    QTest::newRow("a base processing refuses")
        << QStringList{QStringLiteral("OUT"), QStringLiteral("--selection"), QStringLiteral("abc"), QStringLiteral("1"),
                       QStringLiteral("GOOD")}
        << false << QStringLiteral("Некорректные данные в таблице!") << 1;
    QTest::newRow("output in a missing folder") << QStringList{QStringLiteral("NOFOLDER"), QStringLiteral("GOOD")}
                                                << false << QStringLiteral("nofolder/out.pdf: ") << 1;
    QTest::newRow("output is a folder") << QStringList{QStringLiteral("FOLDER"), QStringLiteral("GOOD")} << false
                                        << QStringLiteral("folder: ") << 1;
    QTest::newRow("output is not a PDF") << QStringList{QStringLiteral("GOOD"), QStringLiteral("GOOD")} << false
                                         << QStringLiteral("good.dat: not a PDF, so it is not replaced") << 1;
    QTest::newRow("no file named") << QStringList{QStringLiteral("OUT")} << false << QStringLiteral("usage:") << 2;
    QTest::newRow("selection without threshold") << QStringList{QStringLiteral("OUT"), QStringLiteral("--selection"),
                                                                QStringLiteral("1"), QStringLiteral("GOOD")}
                                                 << false << QStringLiteral("usage:") << 2;
}

void TestPrint::printPdfCommandFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, outputExists);
    QFETCH(QString, message);
    QFETCH(int, expectedStatus);
    writeRecords(m_fixture->path(QStringLiteral("good.dat")), numberedRecords(3));
    const double signalling = std::bit_cast<double>(std::uint64_t(0x7FF0000000000001));
    writeRecords(m_fixture->path(QStringLiteral("faulty.dat")),
                 {payRecord(1, QStringLiteral("А"), 1, 1, 0), payRecord(2, QStringLiteral("Б"), 1, signalling, 0)});
    QVERIFY(QDir(m_fixture->path(QString())).mkdir(QStringLiteral("folder")));
    const QString out = m_fixture->path(QStringLiteral("out.pdf"));
    const QByteArray before = "%PDF-1.4 an earlier PDF";
    if (outputExists) {
        QFile file(out);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    const QStringList entriesBefore = folderEntries(m_fixture->path(QString()));
    QStringList args{QStringLiteral("--print-pdf")};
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
        QCOMPARE(printer.pageLayout().pageSize().id(), QPageSize::A4);
        QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
        const QString fileName = m_fixture->path(QStringLiteral("preview.pdf"));
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fileName);
        paint(&printer);
        firstLines << pdfPages(fileName).value(0).split(QLatin1Char('\n')).mid(0, 2).join(QLatin1Char('|'));
    });
    TForm1 &form = m_fixture->form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.StringGrid1, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(form.Edit1, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(firstLines.size(), 2);
    QVERIFY(firstLines[0].startsWith(title(QStringLiteral("staff")) + QLatin1Char('|')));
    QVERIFY(!firstLines[0].contains(QStringLiteral("Выборка")));
    QCOMPARE(firstLines[1],
             title(QStringLiteral("staff")) + QStringLiteral("|Выборка записей с начислением >= 500000 руб."));

    // Each table's context menu holds its own print action.
    QCOMPARE(form.StatementMenu->actions().back()->objectName(), QStringLiteral("printStatement"));
    form.StatementMenu->actions().back()->trigger();
    QCOMPARE(form.StringGrid2->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(form.StringGrid2->actions().size(), 1);
    form.StringGrid2->actions().front()->trigger();
    QCOMPARE(firstLines.size(), 4);
    QCOMPARE(firstLines[2], firstLines[0]);
    QCOMPARE(firstLines[3], firstLines[1]);
}

void TestPrint::previewShowsEveryPage()
{
    openRecords(numberedRecords(m_firstPageRows + m_pageRows + 1));
    int pages = -1;
    StatementPrint::SetPreviewRunner([&](QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
        QPrintPreviewWidget preview(&printer);
        connect(&preview, &QPrintPreviewWidget::paintRequested, &preview, paint);
        preview.updatePreview();
        pages = preview.pageCount();
    });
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
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget())) {
            poll.stop();
            title = dialog->windowTitle();
            pages = dialog->findChild<QPrintPreviewWidget *>()->pageCount();
            dialog->reject();
        }
    });
    poll.start(10);
    QTest::keyClick(form.StringGrid1, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(title, QStringLiteral("Печать ведомости"));
    QCOMPARE(pages, 2);
}

void TestPrint::pageRangeOfThePrintDialog()
{
    openRecords(numberedRecords(m_firstPageRows + 3 * m_pageRows));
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
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();
    const QStringList entriesBefore = folderEntries(m_fixture->path(QString()));
    long long stoppedAt = -1;
    long long whole = 0;
    StatementPrint::SetStepHook([&](long long done, long long total) {
        whole = total;
        if (done * 4 < total * 3) // well into the pages
            return true;
        if (stoppedAt < 0)
            stoppedAt = done;
        if (!pressCancel)
            return false;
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
    QCOMPARE(folderEntries(m_fixture->path(QString())), entriesBefore);
    QCOMPARE(fileBytes(fileName), before);
    QVERIFY(m_fixture->errorReports.isEmpty());
}

QTEST_MAIN(TestPrint)
#include "tst_print.moc"

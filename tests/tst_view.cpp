/*
 * Drives the payroll form through FormFixture and checks what its two tables show when a command
 * brings many rows. One test opens a file of three million numbered records, scrolls to the end
 * and compares the pixels on screen with a new rendering of the same table. The others lower the
 * static row limit of TStringGrid to five and check both sides of it for opening, dropping, adding
 * and pasting. Refused commands are checked by comparing a text snapshot of both tables from
 * before and after.
 */
#include <QApplication>
#include <QBackingStore>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <vector>

#include "support/FormFixture.h"
#include "window/GridItemModel.h"

namespace {
// Numbered records of a few names, grades and coefficients, written a block at a time.
void writeNumberedRecords(const QString &fileName, int count)
{
    // The block holds 65536 records and is written repeatedly with new numbers, so memory use does
    // not grow with count. Three million records take 45 full blocks and a last one of 50880.
    std::vector<TPayRecord> block;
    // Grades run from 1 to 12, and the coefficient moves one step every 12 records, from 0.5 to
    // 1.6.
    for (int i = 0; i < 1 << 16; ++i)
        block.push_back(
            payRecord(1, QStringLiteral("Петров %1").arg(i % 89), 1 + i % 12, (5 + (i / 12) % 12) / 10.0, 0.0));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int written = 0; written < count;) {
        // The last block is cut to what is left, so the file holds exactly count records; a count
        // of zero leaves it empty.
        const int n = std::min<int>(count - written, int(block.size()));
        for (int k = 0; k < n; ++k)
            block[std::size_t(k)].Number = written + k + 1;
        file.write(reinterpret_cast<const char *>(block.data()), qint64(n) * qint64(sizeof(TPayRecord)));
        written += n;
    }
}

// What the screen shows of a widget: its part of the window's backing store.
QImage onScreen(QWidget &widget)
{
    // grabWindow takes coordinates relative to the window, so the widget's origin is mapped to its
    // top-level window first.
    QWidget *window = widget.window();
    const QPoint at = widget.mapTo(window, QPoint(0, 0));
    const QPixmap shot = window->screen()->grabWindow(window->winId(), at.x(), at.y(), widget.width(), widget.height());
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

// Has the widget paint itself again into a pixmap, independent of what the window already shows.
// Both helpers convert to RGB32, since images of different formats never compare equal.
QImage freshRender(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
// Every cell of both tables and the counts, for before/after comparisons.
QStringList tables(TForm1 &form)
{
    QStringList texts;
    // Row 0 and column 0 are included, so a changed title or row number shows up in the comparison
    // too.
    for (TStringGrid *grid : {form.StringGrid1, form.StringGrid2})
        for (int row = 0; row < grid->RowCount(); ++row)
            for (int col = 0; col < GridModel::ColCount; ++col)
                texts << cell(*grid, col, row);
    return texts << QString::number(form.RecordCount) << QString::fromStdString(form.Label4->Caption());
}

// The expected notices below spell out 5 and 6, that is this limit and one more; changing it means
// changing those texts.
constexpr int LoweredLimit = 5;
} // namespace

// What the tables show on screen after commands that change many rows.
class TestView : public QObject
{
    Q_OBJECT

private slots:
    void scrollAfterLargeOpenShowsTheLastRows_data();
    void scrollAfterLargeOpenShowsTheLastRows();
    // The limit is static and outlives the form. QtTest runs cleanup after a failed data row as
    // well, so a lowered limit does not leak into the next one.
    void cleanup() { TStringGrid::SetShownRowsLimit(0); }
    void openBeyondTheViewIsRefused_data();
    void openBeyondTheViewIsRefused();
    void rowsBeyondTheViewAreNotAdded();
};

void TestView::scrollAfterLargeOpenShowsTheLastRows_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Ctrl+End") << true;
    QTest::newRow("scroll bar to its end") << false;
}

void TestView::scrollAfterLargeOpenShowsTheLastRows()
{
    QFETCH(bool, byKey);
    // Past the size at which the screen was left showing the first rows.
    constexpr int Records = 3'000'000;
    FormFixture f;
    writeNumberedRecords(f.path(QStringLiteral("large.dat")), Records);
    // The first Open, into a window just shown, as `payroll FILE` makes it.
    f.form().show();
    f.form().OpenFile(f.path(QStringLiteral("large.dat")));
    QVERIFY(f.errorReports.isEmpty());
    QCOMPARE(f.form().RecordCount, Records);
    QTest::qWait(50); // the Open's result is painted
    QVERIFY(QTest::qWaitForWindowExposed(&f.form()));

    TStringGrid &grid = f.statement();
    QScrollBar *bar = grid.verticalScrollBar();
    // As a separate event, after the Open's paint.
    if (byKey)
        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    else
        QTimer::singleShot(0, bar, [bar] { bar->triggerAction(QAbstractSlider::SliderToMaximum); });
    // The zero timer of the scroll bar case fires during this wait, and the repaint that follows
    // either way of scrolling happens here too.
    QTest::qWait(50);
    // Model rows count from 0 without the header, so the bottom pixel must fall on row 2999999.
    QCOMPARE(grid.rowAt(grid.viewport()->height() - 1), Records - 1);
    QCOMPARE(bar->value(), bar->maximum());
    // The screen is read before the fresh rendering is made, so the picture is the one the
    // scrolling itself left behind.
    const QImage shown = onScreen(grid);
    const QImage fresh = freshRender(grid);
    QVERIFY2(shown == fresh, "the screen does not show the rows at the scroll position");
}

void TestView::openBeyondTheViewIsRefused_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("Open, as many as the view shows") << QStringLiteral("s.dat") << LoweredLimit << false;
    QTest::newRow("Open, one more") << QStringLiteral("s.dat") << LoweredLimit + 1 << false;
    QTest::newRow("dropped statement, one more") << QStringLiteral("s.dat") << LoweredLimit + 1 << true;
    QTest::newRow("dropped CSV, as many") << QStringLiteral("s.csv") << LoweredLimit << true;
    QTest::newRow("dropped CSV, one more") << QStringLiteral("s.csv") << LoweredLimit + 1 << true;
}

void TestView::openBeyondTheViewIsRefused()
{
    QFETCH(QString, fileName);
    QFETCH(int, records);
    QFETCH(bool, dropped);
    // Lowered before the form exists, so whatever the form does at start-up already meets the
    // limit.
    TStringGrid::SetShownRowsLimit(LoweredLimit);
    FormFixture f;
    if (fileName.endsWith(QLatin1String(".csv"))) {
        QFile csv(f.path(fileName));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        for (int i = 1; i <= records; ++i)
            csv.write(QStringLiteral("%1;Иванов;5;1,5;0\r\n").arg(i).toUtf8());
    } else {
        writeNumberedRecords(f.path(fileName), records);
    }
    // One known row is put in first, so a refused file that still cleared or partly filled the
    // tables would differ from the snapshot.
    fillStatement(f.form(), {{QStringLiteral("Старый"), QStringLiteral("1"), QStringLiteral("1")}});
    const QStringList before = tables(f.form());
    if (dropped) {
        f.form().OpenDroppedFile(f.path(fileName));
    } else {
        f.chooseFile(fileName);
        f.form().Button4->click();
    }
    QCOMPARE(f.errorReports, QStringList());
    // Five records are still accepted and must arrive without a notice; six take the path below.
    if (records <= LoweredLimit) {
        QCOMPARE(f.notices, QStringList());
        QCOMPARE(f.form().RecordCount, records);
        return;
    }
    QCOMPARE(f.notices, QStringList{QStringLiteral("Файл не открыт: в нём записей 6, а таблица окна показывает не "
                                                   "более 5 строк.")});
    QCOMPARE(tables(f.form()), before);
}

void TestView::rowsBeyondTheViewAreNotAdded()
{
    TStringGrid::SetShownRowsLimit(LoweredLimit);
    FormFixture f;
    // The form starts with one data row, so four clicks make five, and RowCount is 6 with the
    // header.
    for (int i = 1; i < LoweredLimit; ++i)
        f.form().Button1->click();
    QCOMPARE(f.statement().RowCount(), LoweredLimit + 1);
    const QStringList before = tables(f.form());
    f.form().Button1->click();
    QCOMPARE(f.notices, QStringList{QStringLiteral("Строка не добавлена: таблица окна показывает не более 5 строк.")});
    QCOMPARE(tables(f.form()), before);

    // A paste that would run past the last row the view shows changes nothing; one that ends there fills it.
    f.notices.clear();
    // The paste starts at row 4: three names would need rows 4 to 6, two names end exactly on row
    // 5.
    f.statement().selectionModel()->setCurrentIndex(f.statement().ItemModel()->IndexOf(1, LoweredLimit - 1),
                                                    QItemSelectionModel::ClearAndSelect);
    f.form().PasteIntoStatement(QStringLiteral("Петров\nСидоров\nКозлов"));
    QCOMPARE(f.notices, QStringList{QStringLiteral("Вставка отменена: в таблице было бы строк 6, а окно показывает "
                                                   "не более 5.")});
    QCOMPARE(tables(f.form()), before);
    f.notices.clear();
    f.form().PasteIntoStatement(QStringLiteral("Петров\nСидоров"));
    QCOMPARE(f.notices, QStringList());
    QCOMPARE(cell(f.statement(), 1, LoweredLimit), QStringLiteral("Сидоров"));
}

QTEST_MAIN(TestView)
#include "tst_view.moc"

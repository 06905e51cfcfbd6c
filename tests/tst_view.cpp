#include <QApplication>
#include <QBackingStore>
#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <vector>

#include "support/FormFixture.h"

namespace {
// Numbered records of a few names, grades and coefficients, written a block at a time.
void writeNumberedRecords(const QString &fileName, int count)
{
    std::vector<TPayRecord> block;
    for (int i = 0; i < 1 << 16; ++i)
        block.push_back(
            payRecord(1, QStringLiteral("Петров %1").arg(i % 89), 1 + i % 12, (5 + (i / 12) % 12) / 10.0, 0.0));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int written = 0; written < count;) {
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
    QWidget *window = widget.window();
    const QPoint at = widget.mapTo(window, QPoint(0, 0));
    const QPixmap shot = window->screen()->grabWindow(window->winId(), at.x(), at.y(), widget.width(), widget.height());
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

QImage freshRender(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

// What the tables show on screen after commands that change many rows.
class TestView : public QObject
{
    Q_OBJECT

private slots:
    void scrollAfterLargeOpenShowsTheLastRows_data();
    void scrollAfterLargeOpenShowsTheLastRows();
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
    QTest::qWait(50);
    QCOMPARE(grid.rowAt(grid.viewport()->height() - 1), Records - 1);
    QCOMPARE(bar->value(), bar->maximum());
    const QImage shown = onScreen(grid);
    const QImage fresh = freshRender(grid);
    QVERIFY2(shown == fresh, "the screen does not show the rows at the scroll position");
}

QTEST_MAIN(TestView)
#include "tst_view.moc"

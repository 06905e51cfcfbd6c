#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QTest>

#include "support/FormFixture.h"

// Where the window lands when first shown, on whatever screen, scale and
// window manager the test runs under (see tests/CMakeLists.txt).
class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void firstShow();
};

namespace {
// Centred along one axis when it fits, else from the start of the available area.
bool placedAlong(int start, int size, int availableStart, int availableSize)
{
    if (size > availableSize)
        return start == availableStart;
    return std::abs(start - (availableStart + (availableSize - size) / 2)) <= 1;
}

QString describe(const QRect &rect)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}
} // namespace

void TestPlacement::firstShow()
{
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The native window's record of its frame, which the window manager keeps up to date.
    const QWindow *window = form.windowHandle();
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        QTRY_VERIFY2_WITH_TIMEOUT(!window->frameMargins().isNull(), "no window manager framed the window", 10000);

    // The layout scales as one piece: the same design in device-independent pixels.
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
    QCOMPARE(form.devicePixelRatio(), scale);
    QCOMPARE(form.size(), QSize(566, 606));
    QCOMPARE(form.Button7->geometry(), QRect(448, 247, 110, 25));

    const QRect available = form.screen()->availableGeometry();
    const bool tallerThanScreen = qEnvironmentVariableIntValue("PAYROLL_TALLER_THAN_SCREEN") != 0;
    QCOMPARE(window->frameGeometry().height() > available.height(), tallerThanScreen);
    const auto placed = [&] {
        const QRect frame = window->frameGeometry();
        return placedAlong(frame.x(), frame.width(), available.x(), available.width()) &&
               placedAlong(frame.y(), frame.height(), available.y(), available.height());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(placed(),
                              qPrintable(QStringLiteral("window %1, frame included, on a desktop of %2")
                                             .arg(describe(window->frameGeometry()), describe(available))),
                              10000);
    // The title bar is on the desktop, all of it where the window is not wider.
    const QRect frame = window->frameGeometry();
    QVERIFY(frame.top() >= available.top() && frame.left() >= available.left());
    if (frame.width() <= available.width())
        QVERIFY(frame.right() <= available.right());
}

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"

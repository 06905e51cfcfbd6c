#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <sys/resource.h>

#include "support/FormFixture.h"
#include "window/GridItemModel.h"
#include "window/PaintThreads.h"

namespace {
constexpr int PastedRows = 100'000;
constexpr int ChildTimeoutMs = 60'000;

long long addressSpaceInUse()
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    long long pages = 0;
    if (statm) {
        if (std::fscanf(statm, "%lld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * 4096;
}

// In a process of its own: the window made, the address space limited to
// what it uses now and `headroomMiB` more, the window shown and a paste of many rows. Prints
// how the paste ended; a hang or a signal is the parent's finding.
int pasteUnderLimit(int argc, char **argv, long long headroomMiB)
{
    QApplication application(argc, argv);
    PaintThreads::KeepStarted();
    FormFixture f;
    QString text;
    for (int i = 1; i <= PastedRows; ++i)
        text += QStringLiteral("Иванов %1\t%2\t1,5\n").arg(i).arg(1 + i % 12);
    // Before anything is painted: the drawing threads a first paint starts
    // would otherwise still be there, as they are not a minute later.
    const rlimit limit{static_cast<rlim_t>(addressSpaceInUse() + (headroomMiB << 20)), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    f.form().show();
    if (!QTest::qWaitForWindowExposed(&f.form()))
        return 4;
    f.statement().selectionModel()->setCurrentIndex(f.statement().ItemModel()->IndexOf(1, 1),
                                                    QItemSelectionModel::ClearAndSelect);
    f.form().PasteIntoStatement(text);
    f.form().grab(); // painted whole, as the screen will be
    QTest::qWait(20);
    std::printf("rows %d reports %s\n", f.form().RecordCount, qPrintable(f.errorReports.join(QLatin1Char('|'))));
    return 0;
}
// In a process of its own: the window made, then no address space left, and
// a fill of a large area in a colour seen through, which Qt's raster engine
// hands to its drawing threads (as it does a selection's highlight) and waits for.
int fillWithoutRoom(int argc, char **argv)
{
    QApplication application(argc, argv);
    PaintThreads::KeepStarted(); // as payroll's main does
    FormFixture f;
    QImage area(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    const rlimit limit{static_cast<rlim_t>(addressSpaceInUse() + (64 << 20)), RLIM_INFINITY};
    if (area.isNull() || ::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    while (::mmap(nullptr, 1u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
    }
    QPainter painter(&area);
    painter.fillRect(area.rect(), QColor(0, 120, 215, 100));
    return 0;
}

// Runs this program with `arguments`; its exit code, or -1 after a signal or a minute.
int runChild(const QStringList &arguments, QString *output = nullptr)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForStarted())
        return -1;
    if (!child.waitForFinished(ChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}
} // namespace

// Every command ends in its result or «Out of memory.» at any address-space
// limit: never a hang in Qt's drawing, never a signal.
class TestMemoryLimit : public QObject
{
    Q_OBJECT

private slots:
    void pasteEndsAtEveryLimit_data();
    void pasteEndsAtEveryLimit();
    void drawingNeedsNoNewThread();
};

void TestMemoryLimit::pasteEndsAtEveryLimit_data()
{
    QTest::addColumn<int>("headroomMiB");
    for (const int headroom : {4, 8, 16, 32, 48, 64, 96, 128, 192})
        QTest::newRow(qPrintable(QStringLiteral("%1 MiB above what the window uses").arg(headroom))) << headroom;
}

void TestMemoryLimit::pasteEndsAtEveryLimit()
{
    QFETCH(int, headroomMiB);
    QString result;
    QCOMPARE(runChild({QStringLiteral("--paste-under-limit"), QString::number(headroomMiB)}, &result), 0);
    const bool pasted = result == QStringLiteral("rows %1 reports").arg(PastedRows);
    const bool refused = result.endsWith(QStringLiteral("reports Out of memory."));
    QVERIFY2(pasted || refused, qPrintable(result));
}

void TestMemoryLimit::drawingNeedsNoNewThread()
{
    QCOMPARE(runChild({QStringLiteral("--fill-without-room")}), 0);
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--fill-without-room") == 0)
        return fillWithoutRoom(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--paste-under-limit") == 0)
        return pasteUnderLimit(argc, argv, std::atoll(argv[2]));
    QApplication application(argc, argv);
    TestMemoryLimit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_memorylimit.moc"

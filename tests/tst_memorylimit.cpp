#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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
#include "statement/AvailableMemory.h"
#include "window/GridItemModel.h"
#include "window/PaintThreads.h"
#include "window/TableHistory.h"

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
    void dropIsRefusedAsOpenIs_data();
    void dropIsRefusedAsOpenIs();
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
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than any limit leaves");
#endif
    QString result;
    QCOMPARE(runChild({QStringLiteral("--paste-under-limit"), QString::number(headroomMiB)}, &result), 0);
    const bool pasted = result == QStringLiteral("rows %1 reports").arg(PastedRows);
    const bool refused = result.endsWith(QStringLiteral("reports Out of memory."));
    QVERIFY2(pasted || refused, qPrintable(result));
}

void TestMemoryLimit::drawingNeedsNoNewThread()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than any limit leaves");
#endif
    QCOMPARE(runChild({QStringLiteral("--fill-without-room")}), 0);
}

void TestMemoryLimit::dropIsRefusedAsOpenIs_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("Open of a statement file") << QStringLiteral("large.dat") << false;
    QTest::newRow("dropped statement file") << QStringLiteral("large.dat") << true;
    QTest::newRow("dropped CSV") << QStringLiteral("large.csv") << true;
}

void TestMemoryLimit::dropIsRefusedAsOpenIs()
{
    QFETCH(QString, fileName);
    QFETCH(bool, dropped);
    constexpr int Rows = 300'000; // 11 MiB of records, more than the 8 MiB left
    FormFixture f;
    QFile file(f.path(fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (fileName.endsWith(QLatin1String(".csv"))) {
        QByteArray text;
        for (int i = 1; i <= Rows; ++i)
            text += QStringLiteral("%1;Иванов;5;1,5;0\r\n").arg(i).toUtf8();
        file.write(text);
    } else {
        for (int i = 1; i <= Rows; ++i) {
            const TPayRecord record = payRecord(i, QStringLiteral("Иванов"), 5, 1.5, 0.0);
            file.write(reinterpret_cast<const char *>(&record), sizeof record);
        }
    }
    file.close();
    // A control group that leaves 8 MiB, as AvailableMemory reads it.
    QTemporaryDir fake;
    QVERIFY(fake.isValid());
    const auto put = [&fake](const QString &name, const QByteArray &text) {
        QVERIFY(QDir().mkpath(QFileInfo(fake.filePath(name)).path()));
        QFile written(fake.filePath(name));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(text + '\n');
    };
    put(QStringLiteral("cgroup"), "0::/app");
    put(QStringLiteral("fs/app/memory.max"), QByteArray::number(512 << 20));
    put(QStringLiteral("fs/app/memory.current"), QByteArray::number(504 << 20));
    fillStatement(f.form(), {{QStringLiteral("Старый"), QStringLiteral("1"), QStringLiteral("1")}});
    const int stepsBefore = f.form().History->Stack().count();
    const QString before = cell(f.statement(), 1, 1) + QString::number(f.statement().RowCount());
    SetControlGroupSources(QFile::encodeName(fake.filePath(QStringLiteral("cgroup"))).toStdString(),
                           QFile::encodeName(fake.filePath(QStringLiteral("fs"))).toStdString());
    if (dropped) {
        f.form().OpenDroppedFile(f.path(fileName));
    } else {
        f.chooseFile(fileName);
        f.form().Button4->click();
    }
    SetControlGroupSources({}, {});
    QCOMPARE(f.errorReports, QStringList{QStringLiteral("Out of memory.")});
    QCOMPARE(cell(f.statement(), 1, 1) + QString::number(f.statement().RowCount()), before);
    QCOMPARE(f.form().RecordCount, 1);
    QCOMPARE(f.form().History->Stack().count(), stepsBefore);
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

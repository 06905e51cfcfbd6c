// File failures made real (a read-only file, a full disk, a descriptor limit, a
// file that shrinks under a read, a Save killed part way, a file too large for
// memory), pressed through the window's buttons; the steps of a Save failed
// one by one through the file's seams.
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "statement/AvailableMemory.h"
#include "window/CommandProgress.h"
#include "window/GridItemModel.h"
#include "support/FormFixture.h"

namespace {
const QString IncorrectData = QStringLiteral("Некорректные данные в таблице!");
const QString Written = QStringLiteral("Данные из таблицы успешно записаны в файл!");

constexpr uid_t Nobody = 65534;

QByteArray native(const QString &name)
{
    return QFile::encodeName(name);
}

TPayRecord generatedRecord(int number)
{
    return payRecord(number, QStringLiteral("Сотрудник %1").arg(number), number * 5 % 14 + 1, 1.5, 0);
}

QByteArray generatedFile(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i) {
        const TPayRecord record = generatedRecord(i);
        bytes.append(reinterpret_cast<const char *>(&record), sizeof record);
    }
    return bytes;
}

// Everything a command may change on screen, one line per row, for before/after comparisons.
QStringList snapshot(TForm1 &form)
{
    QStringList state;
    for (TStringGrid *grid : {form.StringGrid1, form.StringGrid2}) {
        state << QStringLiteral("rows %1").arg(grid->RowCount());
        for (int r = 0; r < grid->RowCount(); ++r) {
            QStringList cells;
            for (int col = 0; col < GridModel::ColCount; ++col)
                cells << cell(*grid, col, r);
            state << cells.join(QLatin1Char('|'));
        }
    }
    state << QStringLiteral("Label4 ") + form.Label4->text() << QStringLiteral("Label7 ") + form.Label7->text()
          << QStringLiteral("RecordCount %1").arg(form.RecordCount);
    return state;
}

// Open, then Save, on a name the system refuses: what each reported and left behind.
struct Attempt
{
    QString skip; // why the failure could not be made here
    QStringList before, afterOpen, afterSave;
    QStringList openReports, saveReports, notices;
    int descriptorsBefore = 0;
    int descriptorsAfter = 0;
};

QDataStream &operator<<(QDataStream &out, const Attempt &a)
{
    return out << a.skip << a.before << a.afterOpen << a.afterSave << a.openReports << a.saveReports << a.notices
               << a.descriptorsBefore << a.descriptorsAfter;
}

QDataStream &operator>>(QDataStream &in, Attempt &a)
{
    return in >> a.skip >> a.before >> a.afterOpen >> a.afterSave >> a.openReports >> a.saveReports >> a.notices >>
           a.descriptorsBefore >> a.descriptorsAfter;
}

// `narrow` and `widen` bracket the presses only, so the measuring itself is not refused.
Attempt pressOpenAndSave(FormFixture &f, const QString &name, const std::function<void()> &narrow = {},
                         const std::function<void()> &widen = {})
{
    Attempt a;
    a.before = snapshot(f.form());
    a.descriptorsBefore = openDescriptorCount();
    f.errorReports.clear();
    f.notices.clear();
    if (narrow)
        narrow();
    f.chooseFile(name);
    f.form().Button4->click();
    a.openReports = f.errorReports;
    f.errorReports.clear();
    a.afterOpen = snapshot(f.form());
    f.chooseFile(name);
    f.form().Button5->click();
    if (widen)
        widen();
    a.saveReports = f.errorReports;
    a.afterSave = snapshot(f.form());
    a.notices = f.notices;
    a.descriptorsAfter = openDescriptorCount();
    return a;
}

QString systemFailure(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Runs `scenario` in a forked copy of this process and hands back what it returned,
// so a namespace, user id or limit it changes dies with the copy. The copy never
// runs a destructor of what it inherited (the parent's temporary folder stays the
// parent's) and is killed after 30 s. Returns why it failed, or an empty text.
QString runInChild(const std::function<QByteArray()> &scenario, QByteArray &output)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return systemFailure("pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        return systemFailure("fork");
    if (pid == 0) {
        ::close(channel[0]);
        ::alarm(30);
        QByteArray result;
        try {
            result = scenario();
        } catch (...) {
            ::_exit(3); // never back into the test runner, which lives in the parent
        }
        for (qsizetype done = 0; done < result.size();) {
            const ssize_t n = ::write(channel[1], result.constData() + done, std::size_t(result.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(2);
            done += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    bool timedOut = false;
    pollfd ready{channel[0], POLLIN, 0};
    char buffer[65536];
    for (;;) {
        const int events = ::poll(&ready, 1, 60000);
        if (events < 0 && errno == EINTR)
            continue;
        if (events <= 0) {
            ::kill(pid, SIGKILL);
            timedOut = true;
            break;
        }
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return QStringLiteral("the child process hung");
    if (WIFSIGNALED(status))
        return QStringLiteral("the child process died of signal %1").arg(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child process exited with %1").arg(WEXITSTATUS(status));
    return {};
}

bool writeProcFile(const char *name, const char *text)
{
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    ::close(fd);
    return written;
}

// In a child: a private mount namespace (inside a user namespace when this
// user may not make one alone). Returns why it could not be made, or an empty text.
QString enterMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const QByteArray uidMap = QByteArray::number(::geteuid()) + ' ' + QByteArray::number(::geteuid()) + " 1";
        const QByteArray gidMap = QByteArray::number(::getegid()) + ' ' + QByteArray::number(::getegid()) + " 1";
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return systemFailure("no mount namespace can be made here");
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", uidMap.constData()) ||
            !writeProcFile("/proc/self/gid_map", gidMap.constData()))
            return systemFailure("the user namespace cannot be mapped");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemFailure("mounts cannot be made private");
    return {};
}

// In a child: a mount namespace in which `file` is a read-only bind mount of itself.
QString mountReadOnly(const QByteArray &file)
{
    if (const QString failure = enterMountNamespace(); !failure.isEmpty())
        return failure;
    if (::mount(file.constData(), file.constData(), nullptr, MS_BIND, nullptr) != 0)
        return systemFailure("no bind mount can be made");
    // A remount inside a user namespace must keep the flags the mount was given.
    struct statvfs info;
    if (::statvfs(file.constData(), &info) != 0)
        return systemFailure("statvfs");
    unsigned long kept = 0;
    const std::pair<unsigned long, unsigned long> flags[] = {
        {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto &[statFlag, mountFlag] : flags)
        if (info.f_flag & statFlag)
            kept |= mountFlag;
    if (::mount(nullptr, file.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) != 0)
        return systemFailure("the bind mount cannot be made read-only");
    if (::access(file.constData(), W_OK) == 0 || errno != EROFS)
        return QStringLiteral("the read-only bind mount is still writable");
    return {};
}

// In a child: a tmpfs of `size` bytes mounted on `folder`.
QString mountTinyFilesystem(const QByteArray &folder, int size)
{
    if (const QString failure = enterMountNamespace(); !failure.isEmpty())
        return failure;
    const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0700";
    if (::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        return systemFailure("no tmpfs can be mounted");
    return {};
}

// In a child: become uid 65534 when root, so that file modes bind as they do a user.
QString dropToNobody()
{
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            return systemFailure("cannot drop to uid 65534");
        ::prctl(PR_SET_DUMPABLE, 1); // keeps /proc/self/fd readable for the descriptor count
    }
    return {};
}

// In a child: become uid 65534 (when root), for whom a folder of mode 0 is closed.
QString becomeNobody(const QByteArray &reachable, const QByteArray &closed)
{
    if (const QString failure = dropToNobody(); !failure.isEmpty())
        return failure;
    if (::access(reachable.constData(), R_OK | W_OK) != 0)
        return systemFailure("uid 65534 cannot reach the temporary folder");
    if (::access(closed.constData(), F_OK) == 0)
        return QStringLiteral("a folder of mode 0 does not stop this user");
    return {};
}

// Sets the immutable attribute for the life of the object: no one, root included, may write the file.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QByteArray &name) : m_fd(::open(name.constData(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0) {
            m_failure = systemFailure("open");
            return;
        }
        if (::ioctl(m_fd, FS_IOC_GETFLAGS, &m_flags) != 0) {
            m_failure = systemFailure("this file system keeps no inode flags");
            return;
        }
        int immutable = m_flags | FS_IMMUTABLE_FL;
        if (::ioctl(m_fd, FS_IOC_SETFLAGS, &immutable) != 0)
            m_failure = systemFailure("the immutable attribute cannot be set");
        else
            m_set = true;
    }
    ~ImmutableFile()
    {
        if (m_set)
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;
    const QString &failure() const { return m_failure; }

private:
    int m_fd;
    int m_flags = 0;
    bool m_set = false;
    QString m_failure;
};

// Gives a folder back its mode when the test ends, however it ends.
class FolderMode
{
public:
    FolderMode(const QString &folder, mode_t mode) : m_folder(native(folder)) { ::chmod(m_folder.constData(), mode); }
    ~FolderMode() { ::chmod(m_folder.constData(), 0700); }
    FolderMode(const FolderMode &) = delete;
    FolderMode &operator=(const FolderMode &) = delete;

private:
    QByteArray m_folder;
};

// The writer's calls. Call `failingCall` fails with `failingErrno`; with
// `shortBytes`, that call writes only so many bytes and the call after it fails.
struct WriteScript
{
    int failingCall = 0;
    int failingErrno = ENOSPC;
    std::size_t shortBytes = 0;

    int calls = 0;
};
WriteScript writeScript;

ssize_t scriptedWrite(int fd, const void *data, std::size_t size)
{
    WriteScript &s = writeScript;
    ++s.calls;
    const int failingCall = s.shortBytes > 0 ? s.failingCall + 1 : s.failingCall;
    if (s.calls == failingCall) {
        errno = s.failingErrno;
        return -1;
    }
    return ::write(fd, data, s.calls == s.failingCall ? std::min(size, s.shortBytes) : size);
}

// The steps that commit a Save: the one named fails with `error`.
enum class SaveFault { Write, ShortWrite, Sync, Rename, FolderSync };
struct CommitScript
{
    SaveFault fault = SaveFault::Write;
    int error = 0;
};
CommitScript commitScript;

bool isFolder(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

int scriptedSync(int fd)
{
    const SaveFault failing = isFolder(fd) ? SaveFault::FolderSync : SaveFault::Sync;
    if (commitScript.fault == failing) {
        errno = commitScript.error;
        return -1;
    }
    return ::fsync(fd);
}

int scriptedRename(const char *from, const char *to)
{
    if (commitScript.fault == SaveFault::Rename) {
        errno = commitScript.error;
        return -1;
    }
    return ::rename(from, to);
}

// The reader's second call finds the file cut to `bytesLeft` past the point it
// reads from, or fails as a device does when `bytesLeft` is negative.
struct ReadScript
{
    qint64 bytesLeft = 0;
    int calls = 0;
    qint64 position = -1; // where the second call read from
};
ReadScript readScript;

ssize_t shrinkingRead(int fd, void *data, std::size_t size, off_t offset)
{
    if (++readScript.calls == 2) {
        readScript.position = offset;
        if (readScript.bytesLeft < 0) {
            errno = EIO;
            return -1;
        }
        if (::ftruncate(fd, offset + off_t(readScript.bytesLeft)) != 0)
            return -1;
    }
    return ::pread(fd, data, size, offset);
}

// What a child found, carried back line by line.
QStringList childOutcome(const QByteArray &output)
{
    QStringList lines;
    QDataStream in(output);
    in >> lines;
    return lines;
}

// A child that could not make its fault says "skip" and why; the test skips with that.
#define SKIP_IF_CHILD_SKIPPED(outcome)                                                                                 \
    do {                                                                                                               \
        QCOMPARE((outcome).size() > 1, true);                                                                          \
        if ((outcome)[0] == QStringLiteral("skip"))                                                                    \
            QSKIP(qPrintable((outcome)[1]));                                                                           \
    } while (false)

QByteArray serialized(const QStringList &lines)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << lines;
    return bytes;
}

enum class MemoryCommand { Open, Processing, Paste };

enum class Obstacle {
    MissingFolder,
    Folder,
    SymlinkLoop,
    ReadOnlyFile,
    ImmutableFile,
    ReadOnlyMount,
    ClosedFolder,
    DescriptorLimit
};
} // namespace

Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(SaveFault)
Q_DECLARE_METATYPE(MemoryCommand)

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedFiles_data();
    void refusedFiles();
    void openFailsPartWay_data();
    void openFailsPartWay();
    void openNameLongerThanField();

    void saveToFullDevice();
    void saveFailures_data();
    void saveFailures();
    void saveFolderSyncFails();
    void openHugeFile_data();
    void openHugeFile();
    void openUnderControlGroupLimit_data();
    void openUnderControlGroupLimit();
    void memoryRunsOut_data();
    void memoryRunsOut();
    void saveToTinyFilesystem();
    void saveInFolderRefusingNewFiles_data();
    void saveInFolderRefusingNewFiles();
    void saveInPlaceFails_data();
    void saveInPlaceFails();
    void saveKeepsOwner();
    void saveKeepsAttributes_data();
    void saveKeepsAttributes();
    void saveRetriesInterruptedCalls_data();
    void saveRetriesInterruptedCalls();
    void saveRemovesStaleTemporaries();
    void saveKilledPartWay_data();
    void saveKilledPartWay();

private:
    FormFixture &f() { return *m_fixture; }
    TForm1 &form() { return m_fixture->form(); }
    void loadStatement(int count);
    QByteArray referenceSave(const QString &name);
    QByteArray saveOutcome(const QString &name, const std::function<QStringList()> &more = {});
    QStringList folderEntries() const;

    std::unique_ptr<FormFixture> m_fixture;
};

// In a child: Save to `name`, and what came of it, as "ran", the error
// reports, the notices, then `more()`.
QByteArray TestFaults::saveOutcome(const QString &name, const std::function<QStringList()> &more)
{
    f().chooseFile(name);
    form().Button5->click();
    return serialized(QStringList{QStringLiteral("ran"), f().errorReports.join(QLatin1Char('\n')),
                                  f().notices.join(QLatin1Char('\n'))} +
                      (more ? more() : QStringList()));
}

void TestFaults::init()
{
    m_fixture = std::make_unique<FormFixture>();
}

void TestFaults::cleanup()
{
    PayRecordFile::SetWriteFunction(nullptr);
    PayRecordFile::SetReadFunction(nullptr);
    PayRecordFile::SetSyncFunction(nullptr);
    PayRecordFile::SetRenameFunction(nullptr);
    PayRecordFile::SetOpenFunction(nullptr);
    PayRecordFile::SetWriteRecords(0);
    SetControlGroupSources({}, {});
    writeScript = {};
    commitScript = {};
    readScript = {};
    m_fixture.reset();
}

// Opens a generated statement as a user would: row i holds record number i,
// processing has run, and some rows are selected.
void TestFaults::loadStatement(int count)
{
    const QString name = QStringLiteral("generated-%1.dat").arg(count);
    QFile file(f().path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(generatedFile(count));
    file.close();
    f().chooseFile(name);
    form().Button4->click();
    QCOMPARE(form().RecordCount, count);
    QVERIFY(f().errorReports.isEmpty());
    QVERIFY(f().notices.isEmpty());
    QVERIFY(form().Label7->text() != QStringLiteral("0"));
}

// Everything in the fixture's folder, hidden files too.
QStringList TestFaults::folderEntries() const
{
    return ::folderEntries(m_fixture->path(QStringLiteral(".")));
}

// A Save with nothing failing, through the scripted writer so its calls are counted.
QByteArray TestFaults::referenceSave(const QString &name)
{
    PayRecordFile::SetWriteFunction(scriptedWrite);
    writeScript = {};
    f().chooseFile(name);
    form().Button5->click();
    [&] {
        QCOMPARE(f().notices, QStringList{Written});
        QVERIFY(f().errorReports.isEmpty());
    }();
    f().notices.clear();
    return fileBytes(f().path(name));
}

void TestFaults::refusedFiles_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("report");

    QTest::newRow("name in a missing folder") << Obstacle::MissingFolder << QStringLiteral("File not found.");
    QTest::newRow("a folder") << Obstacle::Folder << QStringLiteral("File access denied.");
    QTest::newRow("symbolic link to itself") << Obstacle::SymlinkLoop << QStringLiteral("Invalid filename.");
    QTest::newRow("read-only file in a writable folder")
        << Obstacle::ReadOnlyFile << QStringLiteral("File access denied.");
    QTest::newRow("immutable file") << Obstacle::ImmutableFile << QStringLiteral("File access denied.");
    QTest::newRow("file on a read-only mount") << Obstacle::ReadOnlyMount << QStringLiteral("File access denied.");
    QTest::newRow("file in a folder that may not be read")
        << Obstacle::ClosedFolder << QStringLiteral("File access denied.");
    QTest::newRow("no descriptor left") << Obstacle::DescriptorLimit << QStringLiteral("Too many open files.");
}

// Open is refused before the tables are cleared and Save before the old file is
// truncated: nothing on screen or on disk changes, and no notice is shown.
void TestFaults::refusedFiles()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, report);
    loadStatement(3);
    if (QTest::currentTestFailed())
        return;

    const QByteArray content = generatedFile(2);
    QString name = f().path(QStringLiteral("statement.dat"));
    QTemporaryDir reachable; // outside the fixture's folder, which only its owner may enter
    std::unique_ptr<ImmutableFile> immutable;
    std::unique_ptr<FolderMode> closedFolder;
    std::function<QString()> enter; // run in a child: makes the failure, or says why it cannot
    std::function<void()> narrow, widen;

    const auto writeContent = [&] {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    switch (obstacle) {
    case Obstacle::MissingFolder:
        name = f().path(QStringLiteral("no/such.dat"));
        break;
    case Obstacle::Folder:
        name = f().path(QStringLiteral("folder.dat"));
        QVERIFY(QDir().mkdir(name));
        break;
    case Obstacle::SymlinkLoop:
        QVERIFY(::symlink(native(name).constData(), native(name).constData()) == 0);
        break;
    case Obstacle::ReadOnlyFile:
        // The folder would take a new file: the refusal is the file's own.
        QVERIFY(reachable.isValid());
        QVERIFY(::chmod(native(reachable.path()).constData(), 0777) == 0);
        name = reachable.filePath(QStringLiteral("read-only.dat"));
        writeContent();
        QVERIFY(::chmod(native(name).constData(), 0444) == 0);
        enter = [name] {
            if (const QString failure = dropToNobody(); !failure.isEmpty())
                return failure;
            if (::access(native(name).constData(), W_OK) == 0)
                return QStringLiteral("a read-only file is writable for this user");
            return QString();
        };
        break;
    case Obstacle::ImmutableFile:
        writeContent();
        immutable = std::make_unique<ImmutableFile>(native(name));
        if (!immutable->failure().isEmpty())
            QSKIP(qPrintable(immutable->failure()));
        break;
    case Obstacle::ReadOnlyMount:
        writeContent();
        enter = [&] { return mountReadOnly(native(name)); };
        break;
    case Obstacle::ClosedFolder: {
        QVERIFY(reachable.isValid());
        QVERIFY(::chmod(native(reachable.path()).constData(), 0755) == 0);
        const QString open = reachable.filePath(QStringLiteral("open.dat"));
        name = reachable.filePath(QStringLiteral("closed/statement.dat"));
        QVERIFY(QDir(reachable.path()).mkdir(QStringLiteral("closed")));
        writeContent();
        QVERIFY(QFile(open).open(QIODevice::WriteOnly));
        QVERIFY(::chmod(native(open).constData(), 0666) == 0);
        closedFolder = std::make_unique<FolderMode>(reachable.filePath(QStringLiteral("closed")), 0);
        enter = [name, open] { return becomeNobody(native(open), native(name)); };
        break;
    }
    case Obstacle::DescriptorLimit: {
        writeContent();
        auto saved = std::make_shared<rlimit>();
        auto lowered = std::make_shared<rlimit>();
        enter = [saved, lowered] {
            // Every descriptor below the lowest free one is taken, so a limit there leaves none.
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (lowest < 0 || ::getrlimit(RLIMIT_NOFILE, saved.get()) != 0)
                return systemFailure("no descriptor limit can be read");
            ::close(lowest);
            *lowered = *saved;
            lowered->rlim_cur = rlim_t(lowest);
            if (::setrlimit(RLIMIT_NOFILE, lowered.get()) != 0)
                return systemFailure("the descriptor limit cannot be lowered");
            const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int probeErrno = errno;
            ::setrlimit(RLIMIT_NOFILE, saved.get());
            if (probe >= 0)
                ::close(probe);
            if (probe >= 0 || probeErrno != EMFILE)
                return QStringLiteral("the lowered descriptor limit leaves a descriptor free");
            return QString();
        };
        narrow = [lowered] { ::setrlimit(RLIMIT_NOFILE, lowered.get()); };
        widen = [saved] { ::setrlimit(RLIMIT_NOFILE, saved.get()); };
        break;
    }
    }
    if (QTest::currentTestFailed())
        return;

    Attempt a;
    if (enter) {
        QByteArray output;
        const QString failure = runInChild(
            [&] {
                Attempt child;
                child.skip = enter();
                if (child.skip.isEmpty())
                    child = pressOpenAndSave(f(), name, narrow, widen);
                QByteArray bytes;
                QDataStream out(&bytes, QIODevice::WriteOnly);
                out << child;
                return bytes;
            },
            output);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QDataStream in(output);
        in >> a;
        if (!a.skip.isEmpty())
            QSKIP(qPrintable(a.skip));
    } else {
        a = pressOpenAndSave(f(), name);
    }

    QCOMPARE(a.openReports, QStringList{report});
    QCOMPARE(a.afterOpen, a.before);
    QCOMPARE(a.saveReports, QStringList{report});
    QCOMPARE(a.afterSave, a.before);
    QCOMPARE(a.notices, QStringList());
    QCOMPARE(a.descriptorsAfter, a.descriptorsBefore);
    QVERIFY(!form().StatementFile.IsOpen());
    immutable.reset();
    closedFolder.reset();
    if (obstacle == Obstacle::MissingFolder)
        QVERIFY(!QFileInfo::exists(name));
    else if (obstacle != Obstacle::Folder && obstacle != Obstacle::SymlinkLoop)
        QCOMPARE(fileBytes(name), content);
}

void TestFaults::openFailsPartWay_data()
{
    QTest::addColumn<qint64>("bytesLeft");
    QTest::addColumn<QString>("report");

    QTest::newRow("cut where the read stands") << qint64(0) << QStringLiteral("Read beyond end of file.");
    QTest::newRow("cut inside the next record") << qint64(20) << QStringLiteral("Read beyond end of file.");
    QTest::newRow("device error") << qint64(-1) << QStringLiteral("I/O error 5.");
    // Not a failure: the end is taken from the file as it now is.
    QTest::newRow("cut past records still to read") << qint64(135 * 48) << QString();
}

// A file of more records than one read takes, changed between its size check and the next read.
void TestFaults::openFailsPartWay()
{
    QFETCH(qint64, bytesLeft);
    QFETCH(QString, report);
    loadStatement(3);
    if (QTest::currentTestFailed())
        return;
    QFile file(f().path(QStringLiteral("shrinking.dat")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(generatedFile(2000));
    file.close();
    readScript.bytesLeft = bytesLeft;
    PayRecordFile::SetReadFunction(shrinkingRead);
    const int descriptors = openDescriptorCount();
    f().chooseFile(QStringLiteral("shrinking.dat"));
    form().Button4->click();

    QVERIFY2(readScript.position > 0, "the file was read in one call: make it larger");
    QCOMPARE(readScript.position % 48, 0);
    const int kept = int(readScript.position / 48) + (report.isEmpty() ? int(bytesLeft / 48) : 0);
    QCOMPARE(f().errorReports, report.isEmpty() ? QStringList() : QStringList{report});
    QVERIFY(f().notices.isEmpty());
    QCOMPARE(form().RecordCount, kept);
    QCOMPARE(f().statement().RowCount(), kept + 1);
    for (int r : {1, kept}) {
        QCOMPARE(cell(f().statement(), 0, r), QString::number(r));
        QCOMPARE(cell(f().statement(), 1, r), QStringLiteral("Сотрудник %1").arg(r));
    }
    if (report.isEmpty()) {
        QCOMPARE(form().Label4->text(), QString::number(kept));
        QVERIFY(form().Label7->text() != QStringLiteral("..."));
    } else {
        // Processing did not run: the labels and the selection are as the clear left them.
        QCOMPARE(form().Label4->text(), QStringLiteral("1"));
        QCOMPARE(form().Label7->text(), QStringLiteral("..."));
        QCOMPARE(f().selection().RowCount(), 2);
        QCOMPARE(cell(f().selection(), 1, 1), QString());
        QCOMPARE(cell(f().statement(), 4, kept), QStringLiteral("0"));
    }
    QVERIFY(!form().StatementFile.IsOpen());
    QCOMPARE(openDescriptorCount(), descriptors);
}

void TestFaults::openNameLongerThanField()
{
    const QString name = QStringLiteral("Абвгдеёжзийклмнопрст");
    TPayRecord record = payRecord(1, name, 14, 1.5, 0);
    QCOMPARE(int(record.FullNameLength), 20);
    record.FullNameLength = 255;
    std::memcpy(record.Gap, "XYZ", 3);
    writeRecords(f().path(QStringLiteral("long.dat")), {record, payRecord(2, QStringLiteral("Ли"), 1, 1, 0)});
    f().chooseFile(QStringLiteral("long.dat"));
    form().Button4->click();

    QVERIFY(f().errorReports.isEmpty());
    QVERIFY(f().notices.isEmpty());
    QCOMPARE(form().RecordCount, 2);
    QCOMPARE(cell(f().statement(), 1, 1), name);
    QCOMPARE(cell(f().statement(), 1, 2), QStringLiteral("Ли"));
    QCOMPARE(form().Label7->text(), QStringLiteral("1"));

    f().chooseFile(QStringLiteral("long.dat"));
    form().Button5->click();
    QCOMPARE(f().notices, QStringList{Written});
    const QByteArray bytes = fileBytes(f().path(QStringLiteral("long.dat")));
    QCOMPARE(bytes.size(), 96);
    QCOMPARE(int(std::uint8_t(bytes[4])), 20);
}

// /dev/full is a device, so it is written in place: its first refused write ends the Save.
void TestFaults::saveToFullDevice()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("/dev/full is missing here");
    loadStatement(2003);
    if (QTest::currentTestFailed())
        return;
    const QStringList before = snapshot(form());
    const int descriptors = openDescriptorCount();
    PayRecordFile::SetWriteFunction(scriptedWrite); // observes only: the device itself fails
    f().chooseFile(QStringLiteral("/dev/full"));
    form().Button5->click();

    QCOMPARE(writeScript.calls, 1);
    QCOMPARE(f().errorReports, QStringList{QStringLiteral("Disk full.")});
    QCOMPARE(f().notices, QStringList());
    QCOMPARE(snapshot(form()), before);
    QVERIFY(!form().StatementFile.IsOpen());
    QCOMPARE(openDescriptorCount(), descriptors);
}

void TestFaults::saveFailures_data()
{
    QTest::addColumn<SaveFault>("fault");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("report");

    QTest::newRow("no space, at each write") << SaveFault::Write << ENOSPC << QStringLiteral("Disk full.");
    QTest::newRow("device error, at each write") << SaveFault::Write << EIO << QStringLiteral("I/O error 5.");
    QTest::newRow("part of a write, then no space, at each write")
        << SaveFault::ShortWrite << ENOSPC << QStringLiteral("Disk full.");
    QTest::newRow("sync of the new file") << SaveFault::Sync << EIO << QStringLiteral("I/O error 5.");
    QTest::newRow("rename over the old file") << SaveFault::Rename << EACCES << QStringLiteral("File access denied.");
}

// Save over a good statement fails at every step that can fail: each time the
// failure is reported as what it is, no further row is tried, the old
// statement keeps every byte and no new file is left in the folder.
void TestFaults::saveFailures()
{
    QFETCH(SaveFault, fault);
    QFETCH(int, error);
    QFETCH(QString, report);
    // Two blocks of Save's rows in five writes; a prime count: Close always has a part batch left to write.
    constexpr int rows = 20011;
    PayRecordFile::SetWriteRecords(4096);
    loadStatement(rows);
    if (QTest::currentTestFailed())
        return;
    const QByteArray reference = referenceSave(QStringLiteral("reference.dat"));
    QCOMPARE(reference.size(), rows * 48);
    const int writes = writeScript.calls;
    QVERIFY2(writes > 2, "the statement was written in two calls or fewer: make it larger");
    const QString name = QStringLiteral("statement.dat");
    const QByteArray old = generatedFile(7);
    writeRecords(f().path(name), {}, old);
    const QStringList entries = folderEntries();
    const QStringList before = snapshot(form());
    const int descriptors = openDescriptorCount();

    const bool eachWrite = fault == SaveFault::Write || fault == SaveFault::ShortWrite;
    for (int failing = 1; failing <= (eachWrite ? writes : 1); ++failing) {
        writeScript = {};
        writeScript.failingCall = failing;
        writeScript.failingErrno = error;
        if (fault == SaveFault::ShortWrite)
            writeScript.shortBytes = 2 * 48 + 4;
        if (!eachWrite)
            writeScript.failingCall = writes + 1;
        commitScript = {fault, error};
        PayRecordFile::SetSyncFunction(scriptedSync);
        PayRecordFile::SetRenameFunction(scriptedRename);
        f().notices.clear();
        f().errorReports.clear();
        f().chooseFile(name);
        form().Button5->click();

        const QByteArray which = "the failing write was call " + QByteArray::number(failing);
        [&] {
            QCOMPARE(f().errorReports, QStringList{report});
            QCOMPARE(f().notices, QStringList());
            if (eachWrite) // nothing is written after the failure
                QCOMPARE(writeScript.calls, fault == SaveFault::ShortWrite ? failing + 1 : failing);
            QCOMPARE(fileBytes(f().path(name)), old);
            QCOMPARE(folderEntries(), entries);
            QCOMPARE(snapshot(form()), before);
            QVERIFY(!form().StatementFile.IsOpen());
            QCOMPARE(openDescriptorCount(), descriptors);
        }();
        if (QTest::currentTestFailed()) {
            qWarning("%s", which.constData());
            return;
        }
    }
}

// The folder's own sync fails once the new statement is in place: it is
// reported, since the new name may not have reached the disk.
void TestFaults::saveFolderSyncFails()
{
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("3"), QStringLiteral("1,5")}});
    form().Button6->click();
    const QString name = QStringLiteral("statement.dat");
    writeRecords(f().path(name), {}, generatedFile(7));
    commitScript = {SaveFault::FolderSync, EIO};
    PayRecordFile::SetSyncFunction(scriptedSync);
    f().chooseFile(name);
    form().Button5->click();

    QCOMPARE(f().errorReports, QStringList{QStringLiteral("I/O error 5.")});
    QCOMPARE(f().notices, QStringList());
    QCOMPARE(fileBytes(f().path(name)).size(), 48);
    QCOMPARE(folderEntries(), QStringList{name});
}

void TestFaults::openHugeFile_data()
{
    QTest::addColumn<qint64>("records");
    QTest::addColumn<bool>("sparse");
    QTest::addColumn<qint64>("addressSpace"); // bytes above what the child uses; 0: no limit
    QTest::addColumn<QString>("report");

    // A sparse 4 GiB file under a 4 GB limit: refused before anything changes.
    QTest::newRow("4 GiB under a 4 GB address-space limit")
        << (qint64(4) << 30) / 48 << true << qint64(4000000000) << QStringLiteral("Out of memory.");
    QTest::newRow("100 GiB, more records than a table has rows")
        << (qint64(100) << 30) / 48 << true << qint64(0) << QStringLiteral("File too large.");
    // The statement fits, the selection of every row does not: memory runs out part way.
    QTest::newRow("memory running out in the processing after it")
        << qint64(1500000) << false << qint64(200) * 1024 * 1024 << QStringLiteral("Out of memory.");
}

// Open of a file too large for the table or for memory ends with an error
// report, never a crash, and the window goes on working.
void TestFaults::openHugeFile()
{
    QFETCH(qint64, records);
    QFETCH(bool, sparse);
    QFETCH(qint64, addressSpace);
    QFETCH(QString, report);
#if defined(__SANITIZE_ADDRESS__)
    if (addressSpace > 0)
        QSKIP("AddressSanitizer reserves more address space than any limit leaves");
#endif
    loadStatement(3);
    if (QTest::currentTestFailed())
        return;
    const QString name = f().path(QStringLiteral("huge.dat"));
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (sparse) {
            if (!file.resize(records * 48))
                QSKIP("this file system takes no file of that size");
        } else {
            const TPayRecord record = payRecord(1, QStringLiteral("Сотрудник"), 12, 1.5, 0); // selected
            QByteArray block;
            for (int i = 0; i < 1000; ++i)
                block.append(reinterpret_cast<const char *>(&record), sizeof record);
            for (qint64 i = 0; i < records / 1000; ++i)
                QCOMPARE(file.write(block), block.size());
        }
    }
    const QStringList before = snapshot(form());

    QByteArray output;
    const QString failure = runInChild(
        [&] {
            if (addressSpace > 0) {
                rlimit limit{};
                const qint64 used = qint64(::sysconf(_SC_PAGESIZE)) * [] {
                    long long pages = 0;
                    if (std::FILE *statm = std::fopen("/proc/self/statm", "re")) {
                        if (std::fscanf(statm, "%lld", &pages) != 1)
                            pages = 0;
                        std::fclose(statm);
                    }
                    return pages;
                }();
                limit.rlim_cur = limit.rlim_max = rlim_t(sparse ? addressSpace : used + addressSpace);
                if (::setrlimit(RLIMIT_AS, &limit) != 0)
                    return serialized({QStringLiteral("skip"), systemFailure("no address-space limit can be set")});
            }
            f().errorReports.clear();
            f().chooseFile(name);
            form().Button4->click();
            // Memory is short after a failure part way: no snapshot of its rows.
            const bool unchanged = sparse && snapshot(form()) == before;
            QStringList lines{QStringLiteral("ran"),
                              f().errorReports.join(QLatin1Char('\n')),
                              QString::number(form().RecordCount),
                              QString::number(f().statement().RowCount()),
                              form().Label4->text(),
                              unchanged ? QStringLiteral("unchanged") : QString(),
                              QString::number(f().selection().RowCount())};
            // The window goes on: Clear tables frees the rows, and a small file opens.
            form().Button3->click();
            f().errorReports.clear();
            writeRecords(name, {payRecord(5, QStringLiteral("Ли"), 2, 1.5, 0)});
            f().chooseFile(name);
            form().Button4->click();
            lines << f().errorReports.join(QLatin1Char('\n')) << QString::number(form().RecordCount)
                  << cell(f().statement(), 1, 1);
            return serialized(lines);
        },
        output);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList outcome = childOutcome(output);
    SKIP_IF_CHILD_SKIPPED(outcome);
    QCOMPARE(outcome.size(), 10);
    QCOMPARE(outcome[1], report);
    if (sparse) {
        QCOMPARE(outcome[5], QStringLiteral("unchanged"));
    } else {
        // Every row was read; the selection holds the rows copied so far. How
        // far that is depends on how much address space the worker threads'
        // allocators took first, so it may be none.
        QCOMPARE(outcome[2].toLongLong(), records);
        QCOMPARE(outcome[3].toLongLong(), records + 1);
        QCOMPARE(outcome[4], QString::number(records));
        QVERIFY2(outcome[6].toLongLong() >= 2 && outcome[6].toLongLong() < records + 1, qPrintable(outcome[6]));
    }
    QCOMPARE(outcome[7], QString());
    QCOMPARE(outcome[8], QStringLiteral("1"));
    QCOMPARE(outcome[9], QStringLiteral("Ли"));
}

void TestFaults::openUnderControlGroupLimit_data()
{
    QTest::addColumn<QString>("membership"); // the lines of /proc/self/cgroup
    QTest::addColumn<QStringList>("files");  // path under the mount, then its content, in pairs
    QTest::addColumn<QString>("report");

    constexpr qint64 MiB = 1 << 20;
    const auto number = [](qint64 bytes) { return QString::number(bytes); };
    const QString v2 = QStringLiteral("0::/app/session");
    QTest::newRow("v2, 8 MiB left") << v2
                                    << QStringList{QStringLiteral("app/session/memory.max"), number(512 * MiB),
                                                   QStringLiteral("app/session/memory.current"), number(504 * MiB)}
                                    << QStringLiteral("Out of memory.");
    QTest::newRow("v2, 8 MiB left by the parent")
        << v2 << QStringList{QStringLiteral("app/session/memory.max"), QStringLiteral("max"),
                             QStringLiteral("app/memory.max"),         number(512 * MiB),
                             QStringLiteral("app/memory.current"),     number(504 * MiB)}
        << QStringLiteral("Out of memory.");
    QTest::newRow("v2, 8 MiB left once the file cache is dropped: room")
        << v2 << QStringList{QStringLiteral("app/session/memory.max"),
                             number(512 * MiB),
                             QStringLiteral("app/session/memory.current"),
                             number(504 * MiB),
                             QStringLiteral("app/session/memory.stat"),
                             QStringLiteral("anon 1000\ninactive_file %1\n").arg(256 * MiB)}
        << QString();
    QTest::newRow("v2, no limit") << v2
                                  << QStringList{QStringLiteral("app/session/memory.max"), QStringLiteral("max"),
                                                 QStringLiteral("app/session/memory.current"), number(504 * MiB)}
                                  << QString();
    QTest::newRow("v1, 8 MiB left") << QStringLiteral("4:memory:/box\n3:cpu,cpuacct:/box\n0::/")
                                    << QStringList{QStringLiteral("memory/box/memory.limit_in_bytes"),
                                                   number(512 * MiB),
                                                   QStringLiteral("memory/box/memory.usage_in_bytes"),
                                                   number(504 * MiB)}
                                    << QStringLiteral("Out of memory.");
    QTest::newRow("v1, no limit") << QStringLiteral("4:memory:/box")
                                  << QStringList{QStringLiteral("memory/box/memory.limit_in_bytes"),
                                                 QStringLiteral("9223372036854771712"),
                                                 QStringLiteral("memory/box/memory.usage_in_bytes"), number(504 * MiB)}
                                  << QString();
}

// A container's memory limit, faked in files of the control group's form:
// an Open whose rows the limit would not hold is refused before anything
// changes, where the system's own memory has room.
void TestFaults::openUnderControlGroupLimit()
{
    QFETCH(QString, membership);
    QFETCH(QStringList, files);
    QFETCH(QString, report);
    loadStatement(3);
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir fake;
    QVERIFY(fake.isValid());
    const auto put = [](const QString &name, const QString &text) {
        QVERIFY(QDir().mkpath(QFileInfo(name).path()));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toLatin1() + '\n');
    };
    put(fake.filePath(QStringLiteral("cgroup")), membership);
    for (qsizetype i = 0; i + 1 < files.size(); i += 2)
        put(fake.filePath(QStringLiteral("fs/") + files[i]), files[i + 1]);
    const QString name = QStringLiteral("large.dat");
    QFile file(f().path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray block = generatedFile(1000);
    for (int i = 0; i < 300; ++i) // 300 000 rows: 14 MiB of cells, more than the 8 MiB left
        file.write(block);
    file.close();
    const QStringList before = snapshot(form());
    SetControlGroupSources(native(fake.filePath(QStringLiteral("cgroup"))).toStdString(),
                           native(fake.filePath(QStringLiteral("fs"))).toStdString());
    f().errorReports.clear();
    f().chooseFile(name);
    form().Button4->click();
    SetControlGroupSources({}, {});

    QCOMPARE(f().errorReports, report.isEmpty() ? QStringList() : QStringList{report});
    if (report.isEmpty()) {
        QCOMPARE(form().RecordCount, 300000);
    } else {
        QCOMPARE(snapshot(form()), before);
    }
}

namespace {
// Address space this process has mapped, in bytes.
qint64 addressSpaceInUse()
{
    long long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(statm, "%lld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return qint64(::sysconf(_SC_PAGESIZE)) * pages;
}

// A step size from the environment, for a finer sweep by hand.
qint64 stepBytes(qint64 fallback)
{
    const QByteArray set = qgetenv("PAYROLL_MEMORY_STEP_MIB");
    return set.isEmpty() ? fallback : set.toLongLong() << 20;
}
} // namespace

void TestFaults::memoryRunsOut_data()
{
    QTest::addColumn<MemoryCommand>("command");
    QTest::addColumn<int>("records");
    QTest::addColumn<qint64>("step");

    // Four chunks of rows, so that at 4 workers they are made at once
    // and the limit can fall in any one of them; the steps are fine against what
    // each command needs, so that every kind of storage is the one refused at some step.
    constexpr qint64 MiB = 1 << 20;
    QTest::newRow("Open of 150 000 records") << MemoryCommand::Open << 150000 << 2 * MiB;
    QTest::newRow("processing of 150 000 rows") << MemoryCommand::Processing << 150000 << 2 * MiB;
    QTest::newRow("paste of 5 000 rows") << MemoryCommand::Paste << 5000 << 1 * MiB;
}

// A command run under address-space limits that step from just above what the
// window takes to well past what the command needs: each step ends in success
// or «Out of memory.», never a signal, and the tables agree with the counts.
void TestFaults::memoryRunsOut()
{
    QFETCH(MemoryCommand, command);
    QFETCH(int, records);
    QFETCH(qint64, step);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than any limit leaves");
#endif
    step = stepBytes(step);
    const QString name = f().path(QStringLiteral("large.dat"));
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block = generatedFile(1000);
        for (int i = 0; i < records / 1000; ++i)
            file.write(block);
    }
    QString pasted;
    if (command == MemoryCommand::Paste)
        for (int i = 1; i <= records; ++i)
            pasted += QStringLiteral("Сотрудник %1\t%2\t1,5\n").arg(i).arg(i % 14 + 1);
    if (command == MemoryCommand::Processing)
        form().Edit2->setText(QStringLiteral("0")); // every row selected: the selection grows as large

    int steps = 0, succeeded = 0;
    qint64 firstSuccess = -1, base = 0;
    // Past the first success too: a larger limit lets a command go further before it fails.
    for (qint64 above = step; firstSuccess < 0 || above <= firstSuccess + 12 * step; above += step) {
        QVERIFY2(above < qint64(8) << 30, "the command never succeeded");
        QByteArray output;
        const QString failure = runInChild(
            [&] {
                if (command == MemoryCommand::Processing) {
                    // Here, not before the fork: the copy has none of the parent's worker threads.
                    // Its progress shows, so that Qt's painting threads are there before memory
                    // runs short, as after any long command: Qt waits forever for one that cannot start.
                    CommandProgress::SetThreshold(0);
                    f().chooseFile(name);
                    form().Button4->click();
                    if (form().RecordCount != records)
                        return serialized({QStringLiteral("skip"), QStringLiteral("the statement did not open")});
                }
                // Processing starts below what the open statement takes: what it frees is used again.
                base = addressSpaceInUse() -
                       (command == MemoryCommand::Processing ? qint64(f().statement().Model().StoredBytes()) : 0);
                rlimit lowered{};
                ::getrlimit(RLIMIT_AS, &lowered);
                const rlim_t hard = lowered.rlim_max;
                lowered.rlim_cur = rlim_t(base + above);
                // The progress dialog shows and paints at every step: Qt's painting needs memory too.
                CommandProgress::SetThreshold(0);
                CommandProgress::SetUpdateInterval(0);
                if (::setrlimit(RLIMIT_AS, &lowered) != 0)
                    return serialized({QStringLiteral("skip"), systemFailure("no address-space limit can be set")});
                f().errorReports.clear();
                f().notices.clear();
                switch (command) {
                case MemoryCommand::Open:
                    f().chooseFile(name);
                    form().Button4->click();
                    break;
                case MemoryCommand::Processing:
                    form().Button6->click();
                    break;
                case MemoryCommand::Paste:
                    form().PasteIntoStatement(pasted);
                    break;
                }
                lowered.rlim_cur = hard; // the checks below need memory of their own
                ::setrlimit(RLIMIT_AS, &lowered);
                const TStringGrid &statement = f().statement();
                const TStringGrid &selection = f().selection();
                const int rows = statement.RowCount();
                const int selected = selection.RowCount();
                return serialized({QString::number(base), f().errorReports.join(QLatin1Char('\n')),
                                   QString::number(form().RecordCount), QString::number(rows), form().Label4->text(),
                                   QString::number(selected), form().Label7->text(),
                                   QString::number(statement.ItemModel()->rowCount()),
                                   QString::number(selection.ItemModel()->rowCount()),
                                   QString::number(statement.verticalHeader()->count()),
                                   QString::number(selection.verticalHeader()->count()), cell(statement, 1, rows),
                                   cell(selection, 1, selected)});
            },
            output);
        const QByteArray where = " at a limit of " + QByteArray::number(above >> 20) + " MiB above the window";
        QVERIFY2(failure.isEmpty(), qPrintable(failure + QString::fromLatin1(" " + where)));
        const QStringList o = childOutcome(output);
        SKIP_IF_CHILD_SKIPPED(o);
        QCOMPARE(o.size(), 13);
        base = o[0].toLongLong();
        ++steps;
        const bool success = o[1].isEmpty();
        QVERIFY2(success || o[1] == QStringLiteral("Out of memory."), qPrintable(o[1] + QString::fromLatin1(where)));
        const int recordCount = o[2].toInt(), rows = o[3].toInt(), selected = o[5].toInt();
        QVERIFY2(rows == std::max(2, recordCount + 1), where.constData());
        QVERIFY2(o[7].toInt() == rows - 1 && o[9].toInt() == rows - 1, where.constData());
        QVERIFY2(o[8].toInt() == selected - 1 && o[10].toInt() == selected - 1, where.constData());
        QVERIFY2(o[11].isEmpty() && o[12].isEmpty(), "a row text beyond the row count");
        QVERIFY2(o[4] == QString::number(recordCount) || o[4] == QStringLiteral("1"), where.constData());
        if (success) {
            ++succeeded;
            if (firstSuccess < 0)
                firstSuccess = above;
            QCOMPARE(recordCount, records);
            if (command != MemoryCommand::Paste)
                QCOMPARE(o[6], QString::number(selected - 1));
        }
    }
    qInfo("%d steps of %lld MiB above the window's %lld MiB: %d succeeded, the first at %lld MiB", steps, step >> 20,
          base >> 20, succeeded, firstSuccess >> 20);
}

// A real full disk: a 64 KiB tmpfs holds a good statement, and a larger one is
// saved over it.
void TestFaults::saveToTinyFilesystem()
{
    loadStatement(3001); // 144 048 bytes
    if (QTest::currentTestFailed())
        return;
    const QString folder = f().path(QStringLiteral("tiny"));
    QVERIFY(QDir().mkdir(folder));
    const QString name = folder + QStringLiteral("/statement.dat");
    const QByteArray old = generatedFile(40);
    QByteArray output;
    const QString failure = runInChild(
        [&] {
            if (const QString skip = mountTinyFilesystem(native(folder), 64 * 1024); !skip.isEmpty())
                return serialized({QStringLiteral("skip"), skip});
            writeRecords(name, {}, old);
            f().errorReports.clear();
            f().notices.clear();
            return saveOutcome(name, [&] {
                return QStringList{::folderEntries(folder).join(QLatin1Char('\n')),
                                   QString::fromLatin1(fileBytes(name).toHex())};
            });
        },
        output);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList outcome = childOutcome(output);
    SKIP_IF_CHILD_SKIPPED(outcome);
    QCOMPARE(outcome[1], QStringLiteral("Disk full."));
    QCOMPARE(outcome[2], QString());
    QCOMPARE(outcome[3], QStringLiteral("statement.dat"));
    QCOMPARE(outcome[4].toLatin1(), old.toHex());
}

// A folder that takes no new file but holds a writable statement: the Save
// goes into the file itself, its old bytes kept meanwhile in the user's own
// state folder. Without such a folder the Save is refused.
void TestFaults::saveInFolderRefusingNewFiles_data()
{
    QTest::addColumn<bool>("stateFolder");
    QTest::newRow("state folder writable") << true;
    QTest::newRow("no state folder") << false;
}

void TestFaults::saveInFolderRefusingNewFiles()
{
    QFETCH(bool, stateFolder);
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("3"), QStringLiteral("1,5")},
                           {QStringLiteral("Петров"), QStringLiteral("4"), QStringLiteral("1,2")}});
    form().Button6->click();
    QTemporaryDir reachable; // outside the fixture's folder, which only its owner may enter
    QVERIFY(reachable.isValid());
    QVERIFY(::chmod(native(reachable.path()).constData(), 0755) == 0);
    const QString folder = reachable.filePath(QStringLiteral("closed"));
    QVERIFY(QDir().mkdir(folder));
    const QString state = reachable.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkdir(state));
    QVERIFY(::chmod(native(state).constData(), stateFolder ? 0777 : 0555) == 0);
    const QString name = folder + QStringLiteral("/statement.dat");
    const QByteArray old = generatedFile(40);
    writeRecords(name, {}, old);
    QVERIFY(::chmod(native(name).constData(), 0666) == 0);
    FolderMode closed(folder, 0555);

    QByteArray output;
    const QString failure = runInChild(
        [&] {
            if (const QString skip = dropToNobody(); !skip.isEmpty())
                return serialized({QStringLiteral("skip"), skip});
            if (::access(native(folder).constData(), W_OK) == 0)
                return serialized({QStringLiteral("skip"), QStringLiteral("a folder of mode 0555 takes new files")});
            ::setenv("XDG_STATE_HOME", native(state).constData(), 1);
            ::setenv("XDG_CACHE_HOME", native(state).constData(), 1);
            return saveOutcome(name);
        },
        output);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList outcome = childOutcome(output);
    SKIP_IF_CHILD_SKIPPED(outcome);
    const QByteArray bytes = fileBytes(name);
    if (stateFolder) {
        QCOMPARE(outcome[1], QString());
        QCOMPARE(outcome[2], Written);
        QCOMPARE(bytes.size(), 96);
        QCOMPARE(QByteArray(bytes.constData() + 5, 6), QByteArray(ansi(QStringLiteral("Иванов")).c_str()));
        QCOMPARE(::folderEntries(state + QStringLiteral("/payroll")), QStringList());
    } else {
        QCOMPARE(outcome[1], QStringLiteral("File access denied."));
        QCOMPARE(outcome[2], QString());
        QCOMPARE(bytes, old);
    }
    QCOMPARE(::folderEntries(folder), QStringList{QStringLiteral("statement.dat")});
}

void TestFaults::saveInPlaceFails_data()
{
    QTest::addColumn<bool>("closedFolder"); // else a second hard link
    QTest::addColumn<int>("failingWrite");  // from the end when negative; 0: the sync fails

    for (const bool closedFolder : {true, false}) {
        const char *way = closedFolder ? "folder refusing new files" : "hard link";
        QTest::addRow("%s, first write", way) << closedFolder << 1;
        QTest::addRow("%s, second write", way) << closedFolder << 2;
        QTest::addRow("%s, last write", way) << closedFolder << -1;
        QTest::addRow("%s, sync", way) << closedFolder << 0;
    }
}

// A Save that must write into the file itself fails part way: the old bytes
// are put back, byte for byte, and the copy that held them is gone.
void TestFaults::saveInPlaceFails()
{
    QFETCH(bool, closedFolder);
    QFETCH(int, failingWrite);
    PayRecordFile::SetWriteRecords(4096);
    loadStatement(20011);
    if (QTest::currentTestFailed())
        return;
    referenceSave(QStringLiteral("reference.dat"));
    const int writes = writeScript.calls;
    QVERIFY2(writes > 2, "the statement was written in two calls or fewer: make it larger");

    QTemporaryDir reachable; // outside the fixture's folder, which only its owner may enter
    QVERIFY(reachable.isValid());
    QVERIFY(::chmod(native(reachable.path()).constData(), 0755) == 0);
    const QString folder = reachable.filePath(QStringLiteral("statements"));
    const QString state = reachable.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QDir().mkdir(state));
    QVERIFY(::chmod(native(state).constData(), 0777) == 0);
    const QString name = folder + QStringLiteral("/statement.dat");
    const QByteArray old = generatedFile(5000); // more than the new statement writes at once
    writeRecords(name, {}, old);
    QVERIFY(::chmod(native(name).constData(), 0666) == 0);
    if (!closedFolder)
        QVERIFY(::link(native(name).constData(), native(folder + QStringLiteral("/other.dat")).constData()) == 0);
    const QStringList entries = ::folderEntries(folder);
    FolderMode mode(folder, closedFolder ? 0555 : 0777);

    writeScript = {};
    writeScript.failingCall = failingWrite > 0 ? failingWrite : failingWrite < 0 ? writes : writes + 1;
    writeScript.failingErrno = EIO;
    commitScript = {failingWrite == 0 ? SaveFault::Sync : SaveFault::Write, EIO};
    PayRecordFile::SetWriteFunction(scriptedWrite);
    PayRecordFile::SetSyncFunction(scriptedSync);
    QByteArray output;
    const QString failure = runInChild(
        [&] {
            if (closedFolder) {
                if (const QString skip = dropToNobody(); !skip.isEmpty())
                    return serialized({QStringLiteral("skip"), skip});
                if (::access(native(folder).constData(), W_OK) == 0)
                    return serialized(
                        {QStringLiteral("skip"), QStringLiteral("a folder of mode 0555 takes new files")});
            }
            ::setenv("XDG_STATE_HOME", native(state).constData(), 1);
            f().errorReports.clear();
            f().notices.clear();
            return saveOutcome(name, [&] { return QStringList{QString::number(writeScript.calls)}; });
        },
        output);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList outcome = childOutcome(output);
    SKIP_IF_CHILD_SKIPPED(outcome);
    QCOMPARE(outcome[1], QStringLiteral("I/O error 5."));
    QCOMPARE(outcome[2], QString());
    QCOMPARE(outcome[3].toInt(), failingWrite == 0 ? writes : writeScript.failingCall);
    QCOMPARE(fileBytes(name), old);
    if (!closedFolder)
        QCOMPARE(fileBytes(folder + QStringLiteral("/other.dat")), old);
    QCOMPARE(::folderEntries(folder), entries);
    QCOMPARE(::folderEntries(state + QStringLiteral("/payroll")), QStringList());
}

// A file another user owns, which this user's group may write, in a folder
// the group may write: the Save keeps its owner and group, so its owner can
// still write it.
void TestFaults::saveKeepsOwner()
{
    if (::geteuid() != 0)
        QSKIP("two users can be made only by root");
    constexpr uid_t Owner = 1001, Saver = 1002;
    constexpr gid_t Shared = 1001;
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("3"), QStringLiteral("1,5")}});
    form().Button6->click();
    QTemporaryDir reachable;
    QVERIFY(reachable.isValid());
    QVERIFY(::chmod(native(reachable.path()).constData(), 0755) == 0);
    const QString folder = reachable.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chown(native(folder).constData(), 0, Shared) == 0);
    QVERIFY(::chmod(native(folder).constData(), 0775) == 0);
    const QString name = folder + QStringLiteral("/statement.dat");
    writeRecords(name, {}, generatedFile(40));
    QVERIFY(::chown(native(name).constData(), Owner, Shared) == 0);
    QVERIFY(::chmod(native(name).constData(), 0664) == 0);

    QByteArray output;
    const QString failure = runInChild(
        [&] {
            const gid_t groups[] = {Shared};
            if (::setgroups(1, groups) != 0 || ::setgid(Saver) != 0 || ::setuid(Saver) != 0)
                return serialized({QStringLiteral("skip"), systemFailure("cannot become a second user")});
            ::setenv("XDG_STATE_HOME", "/nonexistent", 1); // the folder itself takes the copy
            return saveOutcome(name);
        },
        output);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList outcome = childOutcome(output);
    SKIP_IF_CHILD_SKIPPED(outcome);
    QCOMPARE(outcome[1], QString());
    QCOMPARE(outcome[2], Written);
    QCOMPARE(fileBytes(name).size(), 48);
    struct stat info;
    QVERIFY(::stat(native(name).constData(), &info) == 0);
    QCOMPARE(info.st_uid, Owner);
    QCOMPARE(info.st_gid, Shared);
    QCOMPARE(info.st_mode & 07777, mode_t(0664));
    QCOMPARE(::folderEntries(folder), QStringList{QStringLiteral("statement.dat")});
}

void TestFaults::saveKeepsAttributes_data()
{
    addAttributeRows();
}

// Extended attributes, ACLs among them, are the file's: a Save keeps them.
void TestFaults::saveKeepsAttributes()
{
    QFETCH(QByteArray, attribute);
    QFETCH(QByteArray, value);
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("3"), QStringLiteral("1,5")}});
    form().Button6->click();
    const QString name = f().path(QStringLiteral("statement.dat"));
    writeRecords(name, {}, generatedFile(40));
    if (::setxattr(native(name).constData(), attribute.constData(), value.constData(), std::size_t(value.size()), 0) !=
        0)
        QSKIP(qPrintable(systemFailure("this file system keeps no such attribute")));
    f().chooseFile(name);
    form().Button5->click();

    QCOMPARE(f().errorReports, QStringList());
    QCOMPARE(f().notices, QStringList{Written});
    QCOMPARE(fileBytes(name).size(), 48);
    char kept[256];
    const ssize_t size = ::getxattr(native(name).constData(), attribute.constData(), kept, sizeof kept);
    QVERIFY2(size >= 0, qPrintable(systemFailure("getxattr")));
    QCOMPARE(QByteArray(kept, int(size)), value);
    QCOMPARE(folderEntries(), QStringList{QStringLiteral("statement.dat")});
}

// A signal that interrupts a call of the Save: the call is made again, and the Save succeeds.
void TestFaults::saveRetriesInterruptedCalls_data()
{
    QTest::addColumn<QString>("call");
    for (const char *call : {"write", "open", "sync", "folder sync", "rename"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

namespace {
int interruptions = 0; // left to make: each fake fails with EINTR until none is left
bool interrupted()
{
    if (interruptions == 0)
        return false;
    --interruptions;
    errno = EINTR;
    return true;
}
} // namespace

void TestFaults::saveRetriesInterruptedCalls()
{
    QFETCH(QString, call);
    loadStatement(3001);
    if (QTest::currentTestFailed())
        return;
    const QByteArray reference = referenceSave(QStringLiteral("reference.dat"));
    const QString name = QStringLiteral("statement.dat");
    writeRecords(f().path(name), {}, generatedFile(7));
    interruptions = 2;
    if (call == QStringLiteral("write"))
        PayRecordFile::SetWriteFunction([](int fd, const void *data, std::size_t size) {
            return interrupted() ? ssize_t(-1) : ::write(fd, data, size);
        });
    if (call == QStringLiteral("open"))
        PayRecordFile::SetOpenFunction(
            [](const char *file, int flags, mode_t mode) { return interrupted() ? -1 : ::open(file, flags, mode); });
    if (call == QStringLiteral("sync"))
        PayRecordFile::SetSyncFunction([](int fd) { return !isFolder(fd) && interrupted() ? -1 : ::fsync(fd); });
    if (call == QStringLiteral("folder sync"))
        PayRecordFile::SetSyncFunction([](int fd) { return isFolder(fd) && interrupted() ? -1 : ::fsync(fd); });
    if (call == QStringLiteral("rename"))
        PayRecordFile::SetRenameFunction(
            [](const char *from, const char *to) { return interrupted() ? -1 : ::rename(from, to); });
    f().chooseFile(name);
    form().Button5->click();

    QCOMPARE(interruptions, 0);
    QCOMPARE(f().errorReports, QStringList());
    QCOMPARE(f().notices, QStringList{Written});
    QCOMPARE(fileBytes(f().path(name)), reference);
    QCOMPARE(folderEntries(),
             (QStringList{QStringLiteral("generated-3001.dat"), QStringLiteral("reference.dat"), name}));
}

// What earlier Saves left behind is removed on the next Save into the folder:
// only this program's own temporary files, this user's, that no Save holds.
void TestFaults::saveRemovesStaleTemporaries()
{
    fillStatement(form(), {{QStringLiteral("Иванов"), QStringLiteral("3"), QStringLiteral("1,5")}});
    form().Button6->click();
    const QString name = f().path(QStringLiteral("statement.dat"));
    writeRecords(name, {}, generatedFile(7));
    const QStringList kept{QStringLiteral(".payroll-save-held0000.tmp"), QStringLiteral(".payroll-save-short.tmp"),
                           QStringLiteral(".payroll-save-abcdefgh.tmp.dat"),
                           QStringLiteral("payroll-save-abcdefgh.tmp")};
    for (const QString &file : kept + QStringList{QStringLiteral(".payroll-save-stale000.tmp")})
        writeRecords(f().path(file), {}, generatedFile(2));
    const int held = ::open(native(f().path(kept[0])).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QVERIFY(::flock(held, LOCK_EX) == 0); // as a Save running in another process holds it
    QStringList expected = kept;
    if (::geteuid() == 0) {
        const QString foreign = QStringLiteral(".payroll-save-foreign0.tmp");
        writeRecords(f().path(foreign), {}, generatedFile(2));
        QVERIFY(::chown(native(f().path(foreign)).constData(), Nobody, Nobody) == 0);
        expected << foreign;
    }
    f().chooseFile(name);
    form().Button5->click();
    ::close(held);

    QCOMPARE(f().notices, QStringList{Written});
    expected << QStringLiteral("statement.dat");
    expected.sort();
    QStringList entries = folderEntries();
    entries.sort();
    QCOMPARE(entries, expected);
}

void TestFaults::saveKilledPartWay_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("into an unnamed file") << true;
    QTest::newRow("into a named file, the file system taking no unnamed one") << false;
}

// A child saving 200 000 rows over a statement is killed at points spread over
// its Save: each time the file is the old statement or the whole new one. An
// unnamed new file leaves nothing behind; a named one is removed by the next Save.
void TestFaults::saveKilledPartWay()
{
    QFETCH(bool, unnamed);
    constexpr int rows = 200000;
    constexpr int kills = 20;
    loadStatement(rows);
    if (QTest::currentTestFailed())
        return;
    if (unnamed) {
        const int probe =
            ::open(native(f().path(QStringLiteral("."))).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (probe < 0)
            QSKIP(qPrintable(systemFailure("this file system makes no unnamed file")));
        ::close(probe);
    } else {
        PayRecordFile::SetOpenFunction([](const char *file, int flags, mode_t mode) {
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return ::open(file, flags, mode);
        });
    }
    QElapsedTimer clock;
    clock.start();
    const QByteArray fresh = referenceSave(QStringLiteral("reference.dat"));
    const qint64 saveNs = std::max<qint64>(clock.nsecsElapsed(), 1000000);
    QCOMPARE(fresh.size(), rows * 48);
    const QString name = f().path(QStringLiteral("statement.dat"));
    const QByteArray old = generatedFile(40);
    writeRecords(name, {}, old);
    const QStringList entries = folderEntries();

    int sawOld = 0, sawNew = 0, leftovers = 0;
    for (int step = 0; step < kills; ++step) {
        f().chooseFile(name);
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            form().Button5->click();
            ::_exit(0);
        }
        // Fork and the child's start take time of their own: the steps run past one Save.
        const timespec pause{0, long(saveNs * step * 3 / (2 * kills))};
        ::nanosleep(&pause, nullptr);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const QByteArray bytes = fileBytes(name);
        QVERIFY2(
            bytes == old || bytes == fresh,
            qPrintable(QStringLiteral("after a kill at step %1 the file holds %2 bytes").arg(step).arg(bytes.size())));
        (bytes == old ? sawOld : sawNew)++;
        if (bytes == fresh)
            writeRecords(name, {}, old);
        leftovers += int(folderEntries().size() - entries.size());
    }
    qInfo("killed %d Saves: %d left the old statement, %d the new one; %d temporary files were left", kills, sawOld,
          sawNew, leftovers);
    // Between naming the new file and the rename there are a few microseconds a kill might still hit.
    if (unnamed)
        QVERIFY2(leftovers <= 1, qPrintable(QString::number(leftovers)));
    f().chooseFile(name);
    form().Button5->click();
    QCOMPARE(fileBytes(name), fresh);
    QCOMPARE(folderEntries(), entries);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"

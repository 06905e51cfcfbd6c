/*
 * Checks how pay records are laid out in 48 bytes and how PayRecordFile reads and writes them, on
 * real files. A test names a file with Assign, opens it with Create or OpenExisting, moves records
 * one by one and ends with Close; scripted system calls bring about failures. Two ways of writing
 * are covered: a new file put in the old one's place at Close, and a write into the file itself
 * under a backup copy, which MendInterruptedWrite restores after a kill. The scripts are
 * process-wide, so cleanup removes them after a test.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/SafeReplace.h"
#include "statement/KeptVersions.h"
#include "statement/PayRecordFile.h"
#include "support/Files.h"
#include "support/Records.h"

namespace {

// The name is taken as raw bytes, not as UTF-8: callers pass Windows-1251 text such as
// "\xC0\xE1\xE2" unchanged.
TPayRecord makeRecord(std::int32_t number, std::string_view name = "A", std::int32_t grade = 5)
{
    // The braces matter: tests compare records byte for byte, so members start at zero rather than
    // with whatever the stack held.
    TPayRecord record{};
    record.Number = number;
    record.SetFullName(name);
    record.Grade = grade;
    record.RateCoef = 1.5;
    record.Accrued = 540000;
    return record;
}

QByteArray recordBytes(const TPayRecord &record)
{
    // The size is passed because a record holds zero bytes, at which a plain C string would end.
    // The bytes are copied, so the result may outlive the record, even a temporary one.
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
}

std::string path(const QTemporaryDir &dir, const char *name)
{
    // PayRecordFile takes names as bytes in the file system's encoding, Qt takes QString; this
    // goes one way and QFile::decodeName the other.
    return QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString();
}

// Makes the file or cuts an existing one to nothing first, so no tail of longer old content stays.
// The checks return from this helper only: the running test is marked failed but goes on after the
// call.
void writeBytes(const std::string &name, const QByteArray &content)
{
    QFile file(QFile::decodeName(name.c_str()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Scripted write calls for the writer's failure paths.
int writeCalls = 0;
// Counted from 1, so 0 fails no call: scriptedWrite raises the count before it compares.
int failingCall = 0;
// With 0 the failing call returns 0 bytes written instead of an error, the case in which errno has
// nothing to tell.
int failingErrno = 0;
ssize_t scriptedWrite(int fd, const void *data, size_t size)
{
    // Only the one call whose number matches fails; those before and after it reach the real
    // write. With failingCall 1 the first flush of the buffer is hit.
    if (++writeCalls == failingCall) {
        if (failingErrno == 0)
            return 0;
        errno = failingErrno;
        return -1;
    }
    return ::write(fd, data, size);
}
// Writes at most 10 bytes a call, as a slow device may.
ssize_t trickleWrite(int fd, const void *data, size_t size)
{
    // The writer has to come back for the rest: the 144 bytes of three records, handed over at
    // once, take 15 calls, 14 of 10 bytes and one of 4.
    return ::write(fd, data, size < 10 ? size : 10);
}

} // namespace

// A test that has rows runs once for each of them, and cleanup follows each run. Tests that list a
// folder's entries make a temporary folder of their own, as files left by other tests in the
// shared one would spoil the list.
class TestPayRecordFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void recordLayout();
    void nameField_data();
    void nameField();
    void writeThenReadBack();
    void recordCountFromSize_data();
    void recordCountFromSize();
    void readPastEndFails();
    void openFailures_data();
    void openFailures();
    void replaceOrKeep_data();
    void replaceOrKeep();
    void replacedFileKeepsItsPlace_data();
    void replacedFileKeepsItsPlace();
    void fileWithAttributesIsReplaced_data();
    void fileWithAttributesIsReplaced();
    void failingLinkReadNamesItsCause_data();
    void failingLinkReadNamesItsCause();
    void unnamedFileIsWrittenInPlace();
    void inPlaceWriteEndedEarly_data();
    void inPlaceWriteEndedEarly();
    void killedInPlaceWriteIsMended_data();
    void killedInPlaceWriteIsMended();
    void runningWriteIsLeftAlone();
    void changedVersionIsKept();
    void errnoMapping_data();
    void errnoMapping();
    void failedWrites_data();
    void failedWrites();
    void shortWritesAreCompleted();
    void fullDisk();
    void handlesAreReleased();

private:
    // Lives as long as the test object, so files written by one test are still there for the next.
    // Tests that use it therefore keep to different file names. The folder goes with its content
    // when the object is destroyed.
    QTemporaryDir m_dir;
};

// QtTest calls this after each test function and each data row, also when a check failed and the
// test returned early.
void TestPayRecordFile::cleanup()
{
    // The four functions are set for the class, not for one file object, so a script left in place
    // would make writes of later tests fail too.
    PayRecordFile::SetWriteFunction(nullptr);
    PayRecordFile::SetSyncFunction(nullptr);
    PayRecordFile::SetRenameFunction(nullptr);
    PayRecordFile::SetReadLinkFunction(nullptr);
    // The count has to start at 0 again, or the next row's failingCall of 1 would already be
    // passed. failingReadLinkErrno needs no reset, as only failingReadLink looks at it and its
    // test sets it first.
    writeCalls = failingCall = failingErrno = 0;
}

// Pins the bytes on disk, so a reordered field, another packing or another byte order shows here
// before it makes existing files unreadable.
void TestPayRecordFile::recordLayout()
{
    TPayRecord record;
    // Filled with a value that is not zero, so that a zero byte found below was written by an
    // assignment and did not just happen to be there.
    std::memset(&record, 0xAA, sizeof record);
    record.Number = 0x01020304;
    record.SetFullName("\xC8\xE2\xE0\xED\xEE\xE2"); // "Иванов" in Windows-1251
    record.Grade = -2;
    record.RateCoef = 1.5;
    // Negative zero equals zero in a comparison of numbers; only its bytes tell whether the sign
    // bit is kept.
    record.Accrued = -0.0;
    const QByteArray bytes = recordBytes(record);
    QCOMPARE(bytes.size(), 48);
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    QCOMPARE(bytes.mid(0, 4), QByteArray("\x04\x03\x02\x01", 4));
    // The length byte comes before the characters, as in a Pascal short string, so the six letters
    // start at offset 5.
    QCOMPARE(bytes.at(4), char(6));
    QCOMPARE(bytes.mid(5, 6), QByteArray("\xC8\xE2\xE0\xED\xEE\xE2"));
    // The 20 characters take offsets 5 to 24, and the 32-bit grade starts at the next multiple of
    // 4, which is 28. Offsets 25 to 27 are padding and are not checked.
    QCOMPARE(bytes.mid(28, 4), QByteArray("\xFE\xFF\xFF\xFF", 4));
    // 1.5 as a double is 0x3FF8000000000000, so its two bytes that are not zero come last.
    QCOMPARE(bytes.mid(32, 8), QByteArray("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8));
    QCOMPARE(bytes.mid(40, 8), QByteArray("\x00\x00\x00\x00\x00\x00\x00\x80", 8));
}

void TestPayRecordFile::nameField_data()
{
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("length 3 of a full field") << 3 << QByteArray("ABC");
    QTest::newRow("length 0") << 0 << QByteArray();
    QTest::newRow("length 20") << 20 << QByteArray("ABCDEFGHIJKLMNOPQRST");
    // A file may hold any byte as the length. With 200 a reader that took it at its word would run
    // past the name into the grade and the numbers after it.
    QTest::newRow("length above 20 reads the field only") << 200 << QByteArray("ABCDEFGHIJKLMNOPQRST");
}

void TestPayRecordFile::nameField()
{
    QFETCH(int, lengthByte);
    TPayRecord record{};
    // Exactly 20 characters go in, without the terminator of the literal: the field has no room
    // for one, and its length comes from FullNameLength alone.
    std::memcpy(record.FullNameChars, "ABCDEFGHIJKLMNOPQRST", 20);
    record.FullNameLength = std::uint8_t(lengthByte);
    const std::string_view name = record.FullName();
    // QTEST compares with the "expected" column of the row directly, so that column needs no
    // QFETCH.
    QTEST(QByteArray(name.data(), qsizetype(name.size())), "expected");

    record.SetFullName("0123456789012345678901234"); // 25 bytes keep their first 20
    QCOMPARE(int(record.FullNameLength), 20);
    QCOMPARE(QByteArray(record.FullName().data(), 20), QByteArray("01234567890123456789"));
}

void TestPayRecordFile::writeThenReadBack()
{
    // More records than one buffer holds, so refills and flushes are crossed.
    const int count = 3000;
    // The loop below varies number and grade, so a record lost, doubled or shifted where one
    // buffer ends and the next begins shows as a difference in bytes.
    const std::string name = path(m_dir, "roundtrip.dat");
    PayRecordFile file;
    file.Assign(name);
    file.Create();
    for (int i = 1; i <= count; ++i)
        file.WriteNext(makeRecord(i, "\xC0\xE1\xE2", i % 12));
    file.Close();
    // 3000 records of 48 bytes make 144000: the file holds records and nothing else, no header and
    // no trailer. The size is looked at after Close, as records may wait in the buffer until then.
    QCOMPARE(QFileInfo(QFile::decodeName(name.c_str())).size(), qint64(count) * 48);

    file.OpenExisting();
    TPayRecord record;
    for (int i = 1; i <= count; ++i) {
        // Asked before each read, also where a buffer has just been used up: an empty buffer is
        // not yet the end of the file.
        QVERIFY(!file.AtEnd());
        file.ReadNext(record);
        QCOMPARE(recordBytes(record), recordBytes(makeRecord(i, "\xC0\xE1\xE2", i % 12)));
    }
    QVERIFY(file.AtEnd());
    file.Close();
}

// The count of records is the size divided by 48 and rounded down: 100 bytes are two records and 4
// bytes that are passed over without an error.
void TestPayRecordFile::recordCountFromSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("records");

    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("less than a record") << 47 << 0;
    QTest::newRow("one record") << 48 << 1;
    QTest::newRow("two records and a piece") << 100 << 2;
}

void TestPayRecordFile::recordCountFromSize()
{
    QFETCH(int, size);
    QFETCH(int, records);
    QByteArray content;
    for (int i = 1; i <= 3; ++i)
        content += recordBytes(makeRecord(i));
    const std::string name = path(m_dir, "sized.dat");
    // The content is cut from three whole records, 144 bytes, so a piece at the end is the start
    // of a real record and not filler.
    writeBytes(name, content.left(size));

    PayRecordFile file;
    file.Assign(name);
    file.OpenExisting();
    int read = 0;
    TPayRecord record;
    while (!file.AtEnd()) {
        file.ReadNext(record);
        // Numbers run from 1 without a gap, so this checks the order as well as counting what was
        // read.
        QCOMPARE(record.Number, ++read);
    }
    QCOMPARE(read, records);
    file.Close();
}

void TestPayRecordFile::readPastEndFails()
{
    const std::string name = path(m_dir, "one.dat");
    // 48 bytes and 20 more: the second read finds some bytes, but too few for a record, and has to
    // fail instead of giving back half of one.
    writeBytes(name, recordBytes(makeRecord(1)) + QByteArray(20, 'x'));
    PayRecordFile file;
    file.Assign(name);
    file.OpenExisting();
    TPayRecord record;
    file.ReadNext(record);
    try {
        file.ReadNext(record);
        // QFAIL records the failure and returns; the catch below is for the reader's own
        // exception.
        QFAIL("read past the last whole record");
    } catch (const EInOutError &error) {
        QCOMPARE(error.ErrorCode, 100);
        QCOMPARE(QByteArray(error.what()), QByteArray("Read beyond end of file"));
    }
    // A failed read leaves the file open, unlike a failed write or Close, after which the tests
    // expect it closed.
    QVERIFY(file.IsOpen());
}

void TestPayRecordFile::openFailures_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");

    const QByteArray dir = QFile::encodeName(m_dir.path());
    // Stands in the middle of the path in the row "path through a file", where a folder would be
    // needed. It is made here because this function runs before the rows do.
    writeBytes(path(m_dir, "plain.dat"), QByteArray(48, '\0'));
    QTest::newRow("missing file") << dir + "/missing.dat" << false << 2 << QByteArray("File not found");
    QTest::newRow("directory") << dir << false << 5 << QByteArray("File access denied");
    QTest::newRow("create over a directory") << dir << true << 5 << QByteArray("File access denied");
    // A part of the path that is a file gives code 3, while a part that does not exist gives code
    // 2, as the row with the missing folder shows.
    QTest::newRow("path through a file") << dir + "/plain.dat/x.dat" << false << 3 << QByteArray("Invalid filename");
    QTest::newRow("empty name") << QByteArray() << true << 3 << QByteArray("Invalid filename");
    QTest::newRow("missing folder on create") << dir + "/no/such.dat" << true << 2 << QByteArray("File not found");
}

void TestPayRecordFile::openFailures()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, create);
    PayRecordFile file;
    file.Assign(name.toStdString());
    try {
        // Both calls report failure by throwing EInOutError; neither returns a value to look at.
        create ? file.Create() : file.OpenExisting();
        QFAIL("the file opened");
    } catch (const EInOutError &error) {
        QTEST(error.ErrorCode, "code");
        QTEST(QByteArray(error.what()), "message");
    }
    // A failed open leaves the object closed, so no descriptor waits for a Close.
    QVERIFY(!file.IsOpen());
}

void TestPayRecordFile::replaceOrKeep_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("closed") << QStringLiteral("close") << true;
    QTest::newRow("abandoned") << QStringLiteral("abandon") << false;
    QTest::newRow("destroyed unclosed") << QStringLiteral("destroy") << false;
    QTest::newRow("opened again unclosed") << QStringLiteral("open") << false;
    QTest::newRow("write failing") << QStringLiteral("write") << false;
    QTest::newRow("sync failing") << QStringLiteral("sync") << false;
    QTest::newRow("rename failing") << QStringLiteral("rename") << false;
}

// The old file stays whole until Close has put the new one in its place, and
// a write that ends any other way leaves nothing behind in the folder.
void TestPayRecordFile::replaceOrKeep()
{
    QFETCH(QString, ending);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    const std::string name = path(dir, "old.dat");
    const QByteArray old(480, 'x');
    writeBytes(name, old);
    // Counted before the file object exists; the same count at the end shows that neither the old
    // file nor the new one is still held open on any of the ways out.
    const int descriptors = openDescriptorCount();
    QByteArray written;
    {
        // The inner block ends the object's life before the folder and the descriptors are looked
        // at. For the row "destroy" the destructor is the ending under test.
        PayRecordFile file;
        file.Assign(name);
        file.Create();
        QVERIFY(!file.WritesInPlace());
        // Create has not cut the old file: the new bytes go elsewhere until Close.
        QCOMPARE(fileBytes(name), old);
        if (ending == QStringLiteral("write")) {
            ::failingCall = 1;
            ::failingErrno = EIO;
            // Set after Create, so that the failure hits the records and not the opening.
            PayRecordFile::SetWriteFunction(scriptedWrite);
        }
        if (ending == QStringLiteral("sync"))
            PayRecordFile::SetSyncFunction([](int) {
                errno = EIO;
                return -1;
            });
        if (ending == QStringLiteral("rename"))
            PayRecordFile::SetRenameFunction([](const char *, const char *) {
                // EXDEV is what rename gives across file systems. It differs from the EIO of the
                // other scripts, so the check in the catch tells which step failed.
                errno = EXDEV;
                return -1;
            });
        try {
            // More than one buffer: the first write goes out before Close.
            for (int i = 1; i <= 2000; ++i) {
                // 2000 records are 96000 bytes, so WriteNext has to flush on its own. The row
                // "write" throws from this loop, the rows "sync" and "rename" only from Close.
                file.WriteNext(makeRecord(i));
                written += recordBytes(makeRecord(i));
            }
            // Part of the new bytes is already on disk at this point, yet the old name still shows
            // the old content.
            QCOMPARE(fileBytes(name), old);
            if (ending == QStringLiteral("abandon"))
                file.Abandon();
            else if (ending == QStringLiteral("open"))
                file.OpenExisting();
            else if (ending != QStringLiteral("destroy"))
                file.Close();
        } catch (const EInOutError &error) {
            QCOMPARE(error.ErrorCode, ending == QStringLiteral("rename") ? EXDEV : EIO);
            QVERIFY(!file.IsOpen());
        }
    }
    // After a failure `written` may hold only some of the records; it is compared only in the row
    // that replaces the file.
    QCOMPARE(fileBytes(name), replaced ? written : old);
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("old.dat")});
    QCOMPARE(openDescriptorCount(), descriptors);
}

void TestPayRecordFile::replacedFileKeepsItsPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inPlace");

    QTest::newRow("mode 0600") << QStringLiteral("private") << false;
    QTest::newRow("mode 0640, another owner") << QStringLiteral("owned") << false;
    QTest::newRow("through a symbolic link") << QStringLiteral("symlink") << false;
    QTest::newRow("through a relative link to a link") << QStringLiteral("link chain") << false;
    QTest::newRow("link to a file not made yet") << QStringLiteral("dangling") << false;
    // The one kind written in place: a rename would give one name a new file and leave the other
    // name with the old bytes.
    QTest::newRow("a second hard link") << QStringLiteral("hard link") << true;
    QTest::newRow("new file") << QStringLiteral("new") << false;
}

// What other programs rely on stays: mode, owner, the link that names the file,
// the hard links that share it.
void TestPayRecordFile::replacedFileKeepsItsPlace()
{
    QFETCH(QString, kind);
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const std::string target = path(dir, "target.dat");
    std::string name = target;
    mode_t mode = 0644;
    if (kind != QStringLiteral("new") && kind != QStringLiteral("dangling"))
        writeBytes(target, QByteArray(96, 'x'));
    if (kind == QStringLiteral("private")) {
        mode = 0600;
    } else if (kind == QStringLiteral("owned")) {
        if (::geteuid() != 0)
            QSKIP("only root may give a file to another owner");
        mode = 0640;
        QVERIFY(::chown(target.c_str(), 65534, 65534) == 0);
    } else if (kind == QStringLiteral("symlink") || kind == QStringLiteral("dangling")) {
        name = path(dir, "link.dat");
        QVERIFY(::symlink(target.c_str(), name.c_str()) == 0);
    } else if (kind == QStringLiteral("link chain")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        // A relative link is read from the folder that holds it: first.dat leads from sub to
        // ../target.dat, and second.dat to first.dat beside it. Resolving either from the working
        // folder would miss the target.
        QVERIFY(::symlink("../target.dat", path(dir, "sub/first.dat").c_str()) == 0);
        name = path(dir, "sub/second.dat");
        QVERIFY(::symlink("first.dat", name.c_str()) == 0);
    } else if (kind == QStringLiteral("hard link")) {
        name = path(dir, "second-name.dat");
        QVERIFY(::link(target.c_str(), name.c_str()) == 0);
    } else if (kind == QStringLiteral("new")) {
        // umask can only be read by setting it, so it is set to 0 and put back at once. A mask of
        // 022 gives 0666 & ~022 = 0644 for a new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Set outright, since the mode writeBytes leaves depends on the umask. The kinds left out have
    // no target yet.
    if (kind != QStringLiteral("new") && kind != QStringLiteral("dangling"))
        QVERIFY(::chmod(target.c_str(), mode) == 0);
    struct stat before
    {
    };
    ::stat(target.c_str(), &before);

    PayRecordFile file;
    file.Assign(name);
    file.Create();
    // Has to be asked between Create, which chooses the way of writing, and Close.
    QCOMPARE(file.WritesInPlace(), inPlace);
    file.WriteNext(makeRecord(7));
    file.Close();

    const QByteArray expected = recordBytes(makeRecord(7));
    QCOMPARE(fileBytes(name), expected);
    // Read through both names: had the write replaced the link instead of the file behind it, the
    // target would still hold its 96 old bytes or be missing.
    QCOMPARE(fileBytes(target), expected);
    struct stat after
    {
    };
    QVERIFY(::stat(target.c_str(), &after) == 0);
    QCOMPARE(after.st_mode & 07777, mode);
    if (kind == QStringLiteral("owned")) {
        QCOMPARE(after.st_uid, uid_t(65534));
        QCOMPARE(after.st_gid, gid_t(65534));
    }
    if (kind == QStringLiteral("hard link")) {
        // The same inode and still two links: the bytes changed inside the shared file, and
        // neither name was cut off from the other.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(2));
    }
    struct stat link
    {
    };
    // lstat looks at the name itself, where stat would follow it. A symbolic link has to be one
    // still after the write; a hard link is a plain file under either name.
    QVERIFY(::lstat(name.c_str(), &link) == 0);
    QCOMPARE(S_ISLNK(link.st_mode), name != target && kind != QStringLiteral("hard link"));
}

void TestPayRecordFile::fileWithAttributesIsReplaced_data()
{
    addAttributeRows();
}

// Attributes the new file can take do not make a write go into the old one:
// the file is replaced, a new inode under the old name, and keeps them.
void TestPayRecordFile::fileWithAttributesIsReplaced()
{
    QFETCH(QByteArray, attribute);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    const std::string name = path(dir, "statement.dat");
    writeBytes(name, QByteArray(96, 'x'));
    // Not each file system or user may set such attributes; that says nothing about the writer, so
    // the row is skipped with the system's reason.
    if (::setxattr(name.c_str(), attribute.constData(), value.constData(), std::size_t(value.size()), 0) != 0)
        QSKIP(qPrintable(QStringLiteral("this file system keeps no %1: %2")
                             .arg(QString::fromLatin1(attribute), QString::fromLocal8Bit(std::strerror(errno)))));
    struct stat before
    {
    };
    QVERIFY(::stat(name.c_str(), &before) == 0);

    PayRecordFile file;
    file.Assign(name);
    file.Create();
    QVERIFY(!file.WritesInPlace());
    file.WriteNext(makeRecord(7));
    file.Close();

    struct stat after
    {
    };
    QVERIFY(::stat(name.c_str(), &after) == 0);
    // The old file still exists while the new one is written, so the new one cannot have been
    // given the same inode number; a different number proves the replacement.
    QVERIFY(after.st_ino != before.st_ino);
    QCOMPARE(fileBytes(name), recordBytes(makeRecord(7)));
    // getxattr adds no terminator, so its returned size marks the end of the value. A row with a
    // value longer than 256 bytes would fail here with ERANGE.
    char kept[256];
    const ssize_t size = ::getxattr(name.c_str(), attribute.constData(), kept, sizeof kept);
    QVERIFY2(size >= 0, std::strerror(errno));
    QCOMPARE(QByteArray(kept, int(size)), value);
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("statement.dat")});
}

namespace {
// Read at the time of the call, as a plain function pointer cannot carry the row's value with it.
int failingReadLinkErrno = 0;
ssize_t failingReadLink(const char *, char *, std::size_t)
{
    errno = failingReadLinkErrno;
    return -1;
}
} // namespace

void TestPayRecordFile::failingLinkReadNamesItsCause_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("permission denied") << EACCES << 5 << QByteArray("File access denied");
    QTest::newRow("not a directory") << ENOTDIR << 3 << QByteArray("Invalid filename");
    // EIO is 5 on Linux, the same number as the code for "File access denied", so only the message
    // tells the two apart.
    QTest::newRow("device error") << EIO << EIO << QByteArray("I/O error 5");
}

// Following the name's links fails: the write is refused with the system's
// cause, before anything changes.
void TestPayRecordFile::failingLinkReadNamesItsCause()
{
    QFETCH(int, error);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    const std::string name = path(dir, "statement.dat");
    const QByteArray old(96, 'x');
    writeBytes(name, old);
    failingReadLinkErrno = error;
    // The file is a plain one, so following its name would succeed without this script.
    PayRecordFile::SetReadLinkFunction(failingReadLink);
    const int descriptors = openDescriptorCount();

    PayRecordFile file;
    file.Assign(name);
    try {
        file.Create();
        QFAIL("the write was not refused");
    } catch (const EInOutError &failure) {
        QCOMPARE(failure.ErrorCode, code);
        QCOMPARE(QByteArray::fromStdString(failure.Message()), message);
    }
    QVERIFY(!file.IsOpen());
    QCOMPARE(fileBytes(name), old);
    // The refusal comes before a new file or a copy is made beside the old one.
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("statement.dat")});
    QCOMPARE(openDescriptorCount(), descriptors);
}

// A name that leads to a file by a way no rename can follow (the descriptor
// of a file whose name is gone) writes that file in place.
void TestPayRecordFile::unnamedFileIsWrittenInPlace()
{
    QTemporaryDir dir;
    const std::string name = path(dir, "gone.dat");
    writeBytes(name, QByteArray(96, 'x'));
    // This descriptor keeps the file alive once its last name is removed, and the test reads the
    // result through it.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(::unlink(name.c_str()) == 0);
    PayRecordFile file;
    // Opening this path reaches the file itself, though the link's text names a file that no
    // longer exists. It is a fresh open with its own access mode, so it does not matter that fd is
    // read-only.
    file.Assign("/proc/self/fd/" + std::to_string(fd));
    file.Create();
    QVERIFY(file.WritesInPlace());
    file.WriteNext(makeRecord(3));
    file.Close();
    char bytes[100];
    // 100 bytes are asked for and 48 come: the old 96 were cut, not just overwritten at the front.
    QCOMPARE(::pread(fd, bytes, sizeof bytes, 0), ssize_t(48));
    QCOMPARE(QByteArray(bytes, 48), recordBytes(makeRecord(3)));
    ::close(fd);
    QCOMPARE(folderEntries(dir.path()), QStringList());
}

void TestPayRecordFile::inPlaceWriteEndedEarly_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("abandoned") << QStringLiteral("abandon");
    QTest::newRow("destroyed unclosed") << QStringLiteral("destroy");
    QTest::newRow("opened again unclosed") << QStringLiteral("open");
    QTest::newRow("closed") << QStringLiteral("close");
}

// An in-place write keeps a copy of the old bytes beside the file while it
// runs; one that ends before Close puts them back, and the copy goes either way.
void TestPayRecordFile::inPlaceWriteEndedEarly()
{
    QFETCH(QString, ending);
    QTemporaryDir dir;
    const std::string name = path(dir, "shared.dat");
    QByteArray old;
    for (int i = 1; i <= 3000; ++i)
        old += recordBytes(makeRecord(i, "Old"));
    writeBytes(name, old);
    // The second link is what makes Create choose to write in place.
    QVERIFY(::link(name.c_str(), path(dir, "other.dat").c_str()) == 0);
    const int descriptors = openDescriptorCount();
    QByteArray written;
    {
        PayRecordFile file;
        file.Assign(name);
        file.Create();
        QVERIFY(file.WritesInPlace());
        const std::string backup = file.BackupName();
        // The copy has to lie in the folder of the file; section drops the last part of the path,
        // the copy's own name.
        QCOMPARE(QString::fromStdString(backup).section(QLatin1Char('/'), 0, -2), dir.path());
        // Only the start is compared, as the copy may hold more than the old bytes.
        QCOMPARE(fileBytes(backup).left(old.size()), old);
        for (int i = 1; i <= 2000; ++i) { // more than one buffer: the file is already cut and rewritten
            file.WriteNext(makeRecord(i, "New"));
            written += recordBytes(makeRecord(i, "New"));
        }
        // Unlike in replaceOrKeep, the file has changed before Close, so from here on only the
        // copy can bring the old bytes back.
        QVERIFY(fileBytes(name) != old);
        if (ending == QStringLiteral("abandon"))
            file.Abandon();
        else if (ending == QStringLiteral("open"))
            file.OpenExisting();
        else if (ending == QStringLiteral("close"))
            file.Close();
    }
    // The old content is 144000 bytes and the new one 96000, so a closed write has to leave the
    // file shorter, and one ended early has to make it long again.
    QCOMPARE(fileBytes(name), ending == QStringLiteral("close") ? written : old);
    // The old bytes have to return into the same file; putting the copy in place by a rename would
    // part the two names.
    QCOMPARE(fileBytes(path(dir, "other.dat")), fileBytes(name));
    QCOMPARE(folderEntries(dir.path()), (QStringList{QStringLiteral("other.dat"), QStringLiteral("shared.dat")}));
    QCOMPARE(openDescriptorCount(), descriptors);
}

void TestPayRecordFile::killedInPlaceWriteIsMended_data()
{
    using Stage = PayRecordFile::WriteStage;
    // An empty stage with a write number of 0 means no kill: that row lets the write run to its
    // end.
    QTest::addColumn<std::optional<Stage>>("stage");
    QTest::addColumn<int>("writes");          // the write call the kill ends, when above 0
    QTest::addColumn<QString>("interrupted"); // what the kept interrupted file holds: none, empty, part, all
    QTest::addColumn<bool>("throughOtherLink");

    // In the first three rows the file has not been cut yet and holds its old bytes, so nothing is
    // reported as mended; the copy only has to go.
    QTest::newRow("copy being made") << std::optional(Stage::BackupCopied) << 0 << QStringLiteral("none") << false;
    QTest::newRow("copy synced, not yet named whole")
        << std::optional(Stage::BackupSynced) << 0 << QStringLiteral("none") << false;
    QTest::newRow("copy whole, file not yet cut")
        << std::optional(Stage::BackupComplete) << 0 << QStringLiteral("none") << false;
    QTest::newRow("file cut") << std::optional(Stage::TargetCut) << 0 << QStringLiteral("empty") << false;
    QTest::newRow("part of the new bytes written") << std::optional<Stage>() << 3 << QStringLiteral("part") << false;
    QTest::newRow("part written, opened through the other link")
        << std::optional<Stage>() << 3 << QStringLiteral("part") << true;
    // Even with the new bytes synced the old ones come back: while the copy is there the write
    // does not count as done, and its whole result is kept in the interrupted file.
    QTest::newRow("new bytes synced, copy not yet removed")
        << std::optional(Stage::TargetSynced) << 0 << QStringLiteral("all") << false;
    QTest::newRow("not killed") << std::optional<Stage>() << 0 << QStringLiteral("none") << false;
}

// A write into the file itself killed at any moment: the next look puts the
// old bytes back and keeps what the write had left, or finds nothing to mend;
// either way the folder holds no copy afterwards.
void TestPayRecordFile::killedInPlaceWriteIsMended()
{
    QFETCH(std::optional<PayRecordFile::WriteStage>, stage);
    QFETCH(int, writes);
    QFETCH(QString, interrupted);
    QFETCH(bool, throughOtherLink);
    QTemporaryDir dir;
    const std::string name = path(dir, "shared.dat");
    QByteArray old;
    for (int i = 1; i <= 5000; ++i)
        old += recordBytes(makeRecord(i, "Old"));
    writeBytes(name, old);
    QVERIFY(::link(name.c_str(), path(dir, "other.dat").c_str()) == 0);
    std::vector<TPayRecord> records;
    QByteArray written;
    for (int i = 1; i <= 4000; ++i) {
        records.push_back(makeRecord(i, "New"));
        written += recordBytes(records.back());
    }
    // 5000 old records against 4000 new ones, 240000 and 192000 bytes, so old and new content
    // cannot be mixed up by size either.
    QVERIFY(killedInPlaceWrite(QFile::decodeName(name.c_str()), records, stage, writes));
    const QStringList links{QStringLiteral("other.dat"), QStringLiteral("shared.dat")};
    if (stage || writes > 0)
        QCOMPARE(folderEntries(dir.path()).size(), 3); // the copy, whole or not

    // The write went through shared.dat. When the file is then opened as other.dat, the copy still
    // has to be found, and the kept file takes its name from the one opened.
    const std::string opened = throughOtherLink ? path(dir, "other.dat") : name;
    const std::optional<MendedWrite> mended = MendInterruptedWrite(opened);
    // The new bytes stay only in the row without a kill.
    QCOMPARE(fileBytes(name), stage || writes > 0 ? old : written);
    QCOMPARE(fileBytes(path(dir, "other.dat")), fileBytes(name));
    if (interrupted == QStringLiteral("none")) {
        QVERIFY(!mended);
        QCOMPARE(folderEntries(dir.path()), links);
        return;
    }
    QVERIFY(mended);
    QCOMPARE(mended->Statement, opened);
    // The name ends in eight digits, a hyphen and six digits. The path is escaped, as its dots
    // would otherwise match any character.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1\\.interrupted-\\d{8}-\\d{6}$")
                                    .arg(QRegularExpression::escape(QString::fromStdString(opened))))
                 .match(QString::fromStdString(mended->Interrupted))
                 .hasMatch(),
             mended->Interrupted.c_str());
    const QByteArray left = fileBytes(mended->Interrupted);
    if (interrupted == QStringLiteral("empty"))
        QCOMPARE(left, QByteArray());
    else if (interrupted == QStringLiteral("all"))
        QCOMPARE(left, written);
    else
        QCOMPARE(left, written.left(2 * 1000 * 48)); // the calls before the killed one
    // The copy itself is not in this list: mending removes it and leaves the two links and the
    // interrupted file. Sorted to match the order in which folderEntries is compared.
    QStringList entries = links + QStringList{QString::fromStdString(BaseOf(mended->Interrupted))};
    entries.sort();
    QCOMPARE(folderEntries(dir.path()), entries);
    QVERIFY(!MendInterruptedWrite(opened)); // mended once
}

// The copy of a write that still runs is no interrupted write's: it stays, and
// the write ends as it would have.
void TestPayRecordFile::runningWriteIsLeftAlone()
{
    QTemporaryDir dir;
    const std::string name = path(dir, "shared.dat");
    const QByteArray old = recordBytes(makeRecord(1, "Old"));
    writeBytes(name, old);
    QVERIFY(::link(name.c_str(), path(dir, "other.dat").c_str()) == 0);
    PayRecordFile file;
    file.Assign(name);
    file.Create();
    QVERIFY(file.WritesInPlace());
    // The writer is open and has written nothing yet, so the file is cut or about to be and its
    // copy is whole: just what a killed write leaves, except that this one still runs.
    QVERIFY(!MendInterruptedWrite(name));
    QCOMPARE(fileBytes(file.BackupName()).left(old.size()), old);
    file.WriteNext(makeRecord(2, "New"));
    file.Close();
    QCOMPARE(fileBytes(name), recordBytes(makeRecord(2, "New")));
    QCOMPARE(folderEntries(dir.path()), (QStringList{QStringLiteral("other.dat"), QStringLiteral("shared.dat")}));
}

// A version another program wrote after this one read the file is copied
// beside it before it is replaced: to NAME~, then to numbered copies.
void TestPayRecordFile::changedVersionIsKept()
{
    QTemporaryDir dir;
    const std::string name = path(dir, "s.dat");
    writeBytes(name, "read");
    const std::optional<FileIdentity> seen = IdentityOf(name);
    QVERIFY(seen);
    // An empty result means that no copy was made. A file that is gone gives the same, as there is
    // nothing left to keep.
    QCOMPARE(KeepChangedVersion(name, *seen), std::string()); // unchanged
    QCOMPARE(KeepChangedVersion(path(dir, "gone.dat"), *seen), std::string());

    // The same size and the same second: only the nanoseconds tell.
    writeBytes(name, "othr");
    // UTIME_OMIT leaves the access time alone; the second entry sets the time of change one
    // nanosecond after the one seen.
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seen->Seconds), seen->Nanoseconds + 1}};
    // Nanoseconds run to 999999999, and utimensat refuses more, so 999999999 + 1 becomes the next
    // second with 0.
    if (times[1].tv_nsec > 999999999)
        times[1] = {static_cast<time_t>(seen->Seconds + 1), 0};
    QVERIFY(::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0);
    QCOMPARE(KeepChangedVersion(name, *seen), name + "~");
    QCOMPARE(fileBytes(name + "~"), QByteArray("othr"));
    writeBytes(name, "third");
    QCOMPARE(KeepChangedVersion(name, *seen), name + ".~1~");
    // `seen` is still the first version, so the unchanged "third" counts as changed again and gets
    // the next free number. Earlier copies are not overwritten, as the checks below show.
    QCOMPARE(KeepChangedVersion(name, *seen), name + ".~2~");
    QCOMPARE(fileBytes(name + "~"), QByteArray("othr"));
    QCOMPARE(fileBytes(name + ".~1~"), QByteArray("third"));
}

// Errors that have a code of their own give it with its text; others keep the errno as the code
// and name it in the message.
void TestPayRecordFile::errnoMapping_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("ENOENT") << ENOENT << 2 << QByteArray("File not found");
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << 3 << QByteArray("Invalid filename");
    QTest::newRow("EMFILE") << EMFILE << 4 << QByteArray("Too many open files");
    QTest::newRow("ENFILE") << ENFILE << 4 << QByteArray("Too many open files");
    QTest::newRow("EACCES") << EACCES << 5 << QByteArray("File access denied");
    QTest::newRow("EROFS") << EROFS << 5 << QByteArray("File access denied");
    QTest::newRow("ENOSPC") << ENOSPC << 101 << QByteArray("Disk full");
    // EIO's own number is 5: the system's cause is told, not the table's.
    QTest::newRow("EIO keeps its own text") << EIO << EIO << QByteArray("I/O error 5");
    QTest::newRow("EFBIG") << EFBIG << EFBIG << QByteArray("I/O error 27");
}

void TestPayRecordFile::errnoMapping()
{
    QFETCH(int, error);
    const EInOutError failure = InOutErrorFromErrno(error);
    QTEST(failure.ErrorCode, "code");
    QTEST(QByteArray(failure.what()), "message");
}

void TestPayRecordFile::failedWrites_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<int>("failingErrno");
    QTest::addColumn<bool>("failsInWrite"); // else in Close
    QTest::addColumn<int>("code");

    QTest::newRow("no space at close") << 3 << 1 << ENOSPC << false << 101;
    // A write that takes nothing and sets no errno is reported as a full disk; trying again
    // without end would hang the program.
    QTest::newRow("nothing written at close") << 3 << 1 << 0 << false << 101;
    QTest::newRow("device error at close") << 3 << 1 << EIO << false << EIO;
    // 25000 records are 1200000 bytes, more than the buffer holds, so the first write call comes
    // from WriteNext. Three records, 144 bytes, wait until Close.
    QTest::newRow("no space when the buffer fills") << 25000 << 1 << ENOSPC << true << 101;
}

void TestPayRecordFile::failedWrites()
{
    QFETCH(int, records);
    QFETCH(bool, failsInWrite);
    // QFETCH declares a local with the name of the global that scriptedWrite reads, so the ::
    // below is needed to reach the global.
    QFETCH(int, failingErrno);
    ::failingErrno = failingErrno;
    QFETCH(int, failingCall);
    ::failingCall = failingCall;
    PayRecordFile::SetWriteFunction(scriptedWrite);

    PayRecordFile file;
    file.Assign(path(m_dir, "failing.dat"));
    file.Create();
    // Starts as true and turns false only once the loop has ended, so an exception from WriteNext
    // leaves it true and one from Close finds it false.
    bool failedInWrite = true;
    try {
        for (int i = 1; i <= records; ++i)
            file.WriteNext(makeRecord(i));
        failedInWrite = false;
        file.Close();
        QFAIL("no failure reported");
    } catch (const EInOutError &error) {
        QTEST(error.ErrorCode, "code");
    }
    QCOMPARE(failedInWrite, failsInWrite);
    // The object closes itself on failure, also when WriteNext was what failed, so a caller need
    // not call Close after catching.
    QVERIFY(!file.IsOpen());
    // The write was of a new file: none is left behind.
    QVERIFY(!QFile::exists(QFile::decodeName(path(m_dir, "failing.dat").c_str())));
}

void TestPayRecordFile::shortWritesAreCompleted()
{
    PayRecordFile::SetWriteFunction(trickleWrite);
    const std::string name = path(m_dir, "trickle.dat");
    PayRecordFile file;
    file.Assign(name);
    file.Create();
    for (int i = 1; i <= 3; ++i)
        file.WriteNext(makeRecord(i));
    file.Close();
    QFile written(QFile::decodeName(name.c_str()));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Read back with QFile and not with PayRecordFile, so that an error in its reading cannot hide
    // one in its writing.
    QCOMPARE(written.readAll(), recordBytes(makeRecord(1)) + recordBytes(makeRecord(2)) + recordBytes(makeRecord(3)));
}

void TestPayRecordFile::fullDisk()
{
    // Writes to this Linux device fail with ENOSPC, which gives the real error without a script or
    // a filled disk.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("/dev/full is missing here");
    PayRecordFile file;
    file.Assign("/dev/full");
    file.Create();
    // Succeeds, as the record only goes into the buffer; the device is first written to in Close.
    file.WriteNext(makeRecord(1));
    try {
        file.Close();
        QFAIL("a full disk took the record");
    } catch (const EInOutError &error) {
        QCOMPARE(error.ErrorCode, 101);
        QCOMPARE(QByteArray(error.what()), QByteArray("Disk full"));
    }
    QVERIFY(!file.IsOpen());
}

void TestPayRecordFile::handlesAreReleased()
{
    const std::string name = path(m_dir, "handles.dat");
    writeBytes(name, recordBytes(makeRecord(1)));
    const int before = openDescriptorCount();
    {
        PayRecordFile file;
        file.Assign(name);
        file.OpenExisting();
        file.OpenExisting(); // reopening closes the first handle
        // One more than before, not two, after two opens without a Close between them. The end of
        // the block then releases the last one through the destructor.
        QCOMPARE(openDescriptorCount(), before + 1);
    }
    QCOMPARE(openDescriptorCount(), before);
}

// Runs the tests without an application object; they work on files and need neither a window nor
// an event loop.
QTEST_APPLESS_MAIN(TestPayRecordFile)
#include "tst_payrecordfile.moc"

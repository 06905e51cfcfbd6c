// payroll-statement run as a process on files the tests write, and its round
// trips with the window.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/CsvStatement.h"
#include "support/FormFixture.h"
#include "support/LocaleBuilder.h"
#include "statement/Parallel.h"
#include "statement/PayRecordFile.h"
#include "tool/StatementTool.h"

namespace {

// Runs the payroll-statement program as a child process on files written for each case and
// compares its exit status, standard output, standard error and the bytes of the files it leaves.
// Statements are built in memory as raw records, by name in fixture() or at random, and most
// comparisons go through meaningful(), which drops the bytes that carry nothing. Several tests
// drive the window through FormFixture on the same file and require the same numbers or bytes from
// both. One temporary folder serves the whole run, so files left by an earlier test or row are
// still there: tests remove their output first or pass --force. Most functions ending in _data
// hold the rows for the test they are named after.
struct Result
{
    // Stays -1 when the tool did not start, ran out of time or crashed. No exit code is negative
    // here, so such a run cannot pass for one that ended by itself.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The file, made or emptied, holding `bytes`; its name.
QString writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    // A short write counts as a failure too. qFatal ends the run, since a test on a half-written
    // input would report nonsense.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(fileName));
    // Returning the name lets a call stand where a file name is needed, as in the argument list of
    // a run.
    return fileName;
}

// A statement file is the records' memory one after another, 48 bytes each, with no header. The
// gap and the unused end of the name go into the file as they are, so records should be zeroed
// before use if whole files are to be compared.
QByteArray bytesOf(const std::vector<TPayRecord> &records)
{
    return QByteArray(reinterpret_cast<const char *>(records.data()), qsizetype(records.size() * sizeof(TPayRecord)));
}

double signallingNaN()
{
    // The exponent bits are all ones and the fraction is not zero, which makes it a NaN; the
    // fraction's top bit is clear, which makes it a signalling one. It is built from its bits
    // because arithmetic would turn it into a quiet NaN.
    return std::bit_cast<double>(std::uint64_t{0x7FF0000000000001});
}

// The bytes of a record that carry meaning: all but the name beyond its length and the gap.
QByteArray meaningful(const TPayRecord &record)
{
    QByteArray bytes;
    // Appends a field's bytes as they lie in memory, so reals compare bit for bit and a NaN equals
    // itself.
    auto add = [&](const auto &field) { bytes.append(reinterpret_cast<const char *>(&field), sizeof field); };
    add(record.Number);
    // The length byte itself is kept, so a record with length 25 differs from one cut to 20 though
    // both show the same name.
    add(record.FullNameLength);
    bytes.append(record.FullName().data(), qsizetype(record.FullName().size()));
    add(record.Grade);
    add(record.RateCoef);
    add(record.Accrued);
    return bytes;
}

// Takes whole records and passes over a shorter piece at the end: 100 bytes give the two records
// of the first 96, and the last 4 are dropped.
QByteArray meaningful(const QByteArray &file)
{
    QByteArray bytes;
    for (qsizetype at = 0; at + qsizetype(sizeof(TPayRecord)) <= file.size(); at += sizeof(TPayRecord)) {
        TPayRecord record;
        // Copied out instead of cast in place: the bytes of a QByteArray are not promised the
        // alignment that a record with doubles needs.
        std::memcpy(&record, file.constData() + at, sizeof record);
        bytes += meaningful(record);
    }
    return bytes;
}

// Statements to test with, by name.
// The lines process ends with: each table's total (nbsp between the groups) and count.
QByteArray totals(const QByteArray &statementSum, int records, const QByteArray &selectionSum, int selected,
                  const QByteArray &statementLeftOut = {})
{
    // The numbers in the tests are typed with plain spaces and turned into the two UTF-8 bytes of
    // a no-break space, which the tool prints between groups of digits.
    const auto grouped = [](QByteArray sum) { return sum.replace(' ', "\xC2\xA0"); };
    // Six lines in all, three for each table. The tests that split the output by lines count on
    // that number. The note on rows left out belongs to the statement's sum alone.
    return "Ведомость:\nИтого начислено: " + grouped(statementSum) + " руб." + statementLeftOut +
           "\nКоличество записей: " + QByteArray::number(records) +
           "\nВыборка:\nИтого начислено: " + grouped(selectionSum) +
           " руб.\nКоличество записей: " + QByteArray::number(selected) + "\n";
}

// The names double as row labels in the data tables. A statement is built anew at each call, so a
// test may change what it gets.
QByteArray fixture(const QString &name)
{
    const TPayRecord ivanov = payRecord(1, QStringLiteral("Иванов И.И."), 5, 2.5, 900000);
    // The stored pay is 12 x 72000 x 1.26 = 1088640. Processing uses the coefficient as shown,
    // 1.3, and gives 1123200, so this record tells a stored pay from a recomputed one.
    const TPayRecord petrov = payRecord(2, QStringLiteral("Петров"), 12, 1.26, 1088640);
    if (name == QLatin1String("good"))
        return bytesOf({ivanov, petrov});
    if (name == QLatin1String("empty"))
        return {};
    if (name == QLatin1String("trailing piece"))
        return bytesOf({ivanov}) + QByteArray("abcd");
    // Three records: a good one, one with a quiet NaN coefficient and one with a signalling NaN
    // pay. Both damaged ones keep number 2, so check also reports a duplicate. The quiet one comes
    // first, and a test that wants it alone cuts the file after 96 bytes.
    if (name == QLatin1String("NaN and signalling NaN")) {
        TPayRecord quiet = petrov, signalling = petrov;
        quiet.RateCoef = std::numeric_limits<double>::quiet_NaN();
        signalling.Accrued = signallingNaN();
        return bytesOf({ivanov, quiet, signalling});
    }
    if (name == QLatin1String("length byte 25")) {
        // The 19 letters leave the last of the 20 places free for the X. With the length byte at
        // 25 a reader that trusted it would run five bytes past the name.
        TPayRecord record = payRecord(3, QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТ"), 1, 1, 72000);
        record.FullNameChars[19] = 'X';
        record.FullNameLength = 25;
        return bytesOf({record});
    }
    if (name == QLatin1String("name with ; and \""))
        return bytesOf({payRecord(4, QStringLiteral("ООО \"Рога\"; и к"), 3, 4, 864000)});
    // Record 2 has an infinite pay and record 3 a coefficient of minus infinity. The third is also
    // renumbered to 2, which makes the duplicate.
    if (name == QLatin1String("infinities and a duplicate")) {
        TPayRecord plus = petrov, minus = ivanov;
        plus.Accrued = std::numeric_limits<double>::infinity();
        minus.RateCoef = -std::numeric_limits<double>::infinity();
        minus.Number = 2;
        return bytesOf({ivanov, plus, minus});
    }
    // Byte 0x98 has no character in Windows-1251, so no text could produce it. The record is made
    // with "A\tB" and those bytes are replaced by three others; the same length keeps the record
    // at 48 bytes.
    if (name == QLatin1String("name bytes not text"))
        return bytesOf({payRecord(5, QString::fromLatin1("A\tB"), 1, 1, 0)})
            .replace("A\tB", QByteArray("A\x98\x1B", 3));
    // A misspelt name ends the run instead of giving an empty statement, which would be a valid
    // input of its own.
    qFatal("no fixture %s", qPrintable(name));
}

// Nothing on stderr when nothing is expected there; else the expected text within it.
void verifyErr(const QByteArray &err, const QByteArray &expected)
{
    // A failed check returns from this helper only. The failure is recorded, and the calling test
    // continues with its next line.
    if (expected.isEmpty())
        QCOMPARE(err, QByteArray());
    else
        QVERIFY2(err.contains(expected), err.constData());
}

} // namespace

// Qt Test runs the slots in this order, and all of them share one object and its folder. A test
// that needs a file absent has to see to that itself.
class TestTool : public QObject
{
    Q_OBJECT

private slots:
    void linksNoQt();
    void conventions_data();
    void conventions();
    void fileErrors_data();
    void fileErrors();
    void outputIsNeverReplacedWithoutForce();
    void standardStreams();

    void show_data();
    void show();
    void showUsesLocaleSeparator();
    void exportCsv_data();
    void exportCsv();
    void import_data();
    void import();
    void process_data();
    void process();
    void processWrite();
    void check_data();
    void check();

    void exportImportRoundTrip();
    void realWorldFiles_data();
    void realWorldFiles();
    void importOfNothingLeavesTargetAlone_data();
    void importOfNothingLeavesTargetAlone();
    void exportEncodings();
    void exportProtectsFormulaNames();
    void calcRoundTripKeepsNamesText();
    void longStatementsKeepRecordOrder();
    void longCsvKeepsLineNumbers();
    void processMatchesWindow();
    void processAndSaveMatchWindowOnALargeFile_data();
    void processAndSaveMatchWindowOnALargeFile();
    void interruptedWriteIsMended_data();
    void interruptedWriteIsMended();
    void processWriteKeepsAChangeMeanwhile_data();
    void processWriteKeepsAChangeMeanwhile();
    void windowSaveKeepsWhatImportWrote();

    void importSpreadsheets_data();
    void importSpreadsheets();
    void importOfTheWrongKind_data();
    void importOfTheWrongKind();
    void importTextEncodings_data();
    void importTextEncodings();
    void importWithBaseMatchesProcess();
    void exportSheets_data();
    void exportSheets();
    void exportTooLargeForASheet();
    void calcReadsSheetExports();
    void failingOutputEndsWithWriteError_data();
    void failingOutputEndsWithWriteError();
    void closedPipeDoesNotStopTheWrite();

private:
    Result run(const QStringList &args, const QByteArray &input = {}, const QProcessEnvironment &env = {});
    QString write(const QString &name, const QByteArray &bytes);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Removed with the test object at the end of the run. It is also the tool's working directory,
    // so the tests may give relative names and expect them in messages as typed.
    QTemporaryDir m_dir;
};

// Runs the tool to its end, with `input` on its standard input. An environment that is given is
// used as it is; without one the tool gets the system's with LC_ALL set to C.UTF-8. A default
// Result, with status -1, stands for a tool that did not start, end in time or end normally.
Result TestTool::run(const QStringList &args, const QByteArray &input, const QProcessEnvironment &env)
{
    QProcess tool;
    QProcessEnvironment environment = env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
    // Makes the decimal separator a point and the text UTF-8 whatever the user's locale is. A
    // caller that passes its own environment has to set the locale itself.
    if (env.isEmpty())
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    tool.setProcessEnvironment(environment);
    tool.setWorkingDirectory(m_dir.path());
    tool.start(QStringLiteral(PAYROLL_TOOL), args);
    if (!tool.waitForStarted())
        return {};
    tool.write(input);
    // Gives the tool the end of its input. Without it a command that reads "-" would wait for more
    // until the time limit.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
        return {};
    return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

QString TestTool::write(const QString &name, const QByteArray &bytes)
{
    return writeFile(path(name), bytes);
}

void TestTool::linksNoQt()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(PAYROLL_TOOL)});
    QVERIFY(ldd.waitForFinished());
    const QByteArray libraries = ldd.readAllStandardOutput();
    // Shows that ldd ran and listed something. On its own, the next check would pass on empty
    // output as well.
    QVERIFY(libraries.contains("libc.so"));
    QVERIFY2(!libraries.contains("Qt"), libraries.constData());
}

// Status 0 goes with text on standard output and an empty stderr; a mistake in the arguments gives
// status 2 and a message. The rows with mistakes name files such as a.dat that are never made, so
// the arguments must be judged before any file is opened.
void TestTool::conventions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                          << QByteArray("Usage: payroll-statement COMMAND") << QByteArray();
    // Each command's own help must begin with its usage line.
    for (const char *command : {"show", "export", "import", "process", "check"})
        QTest::addRow("%s --help", command) << QStringList{QString::fromLatin1(command), QStringLiteral("--help")} << 0
                                            << QByteArray("Usage: payroll-statement ") + command << QByteArray();
    QTest::newRow("help COMMAND") << QStringList{QStringLiteral("help"), QStringLiteral("import")} << 0
                                  << QByteArray("Usage: payroll-statement import") << QByteArray();
    QTest::newRow("help of an unknown command") << QStringList{QStringLiteral("help"), QStringLiteral("frobnicate")}
                                                << 2 << QByteArray() << QByteArray("unknown command 'frobnicate'");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QByteArray("payroll-statement 1.")
                             << QByteArray();
    // The name of the program alone stands before the message here; once a command is known,
    // messages name it too, as in "show: unknown option".
    QTest::newRow("no command") << QStringList{} << 2 << QByteArray()
                                << QByteArray("payroll-statement: a command is missing\n");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2 << QByteArray()
                                     << QByteArray("unknown command 'frobnicate'");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("show"), QStringLiteral("--fast"),
                                                   QStringLiteral("a.dat")}
                                    << 2 << QByteArray() << QByteArray("show: unknown option '--fast'");
    QTest::newRow("missing file") << QStringList{QStringLiteral("check")} << 2 << QByteArray()
                                  << QByteArray("check: a file name is missing");
    QTest::newRow("import without output") << QStringList{QStringLiteral("import"), QStringLiteral("a.csv")} << 2
                                           << QByteArray() << QByteArray("give it with -o");
    QTest::newRow("separator of two characters") << QStringList{QStringLiteral("show"), QStringLiteral("--separator"),
                                                                QStringLiteral(",,"), QStringLiteral("a.dat")}
                                                 << 2 << QByteArray() << QByteArray("one character");
    // The selected rows go to standard output, so the statement itself may not be sent there as
    // well.
    QTest::newRow("process writing to standard output")
        << QStringList{QStringLiteral("process"), QStringLiteral("--write"), QStringLiteral("-o"), QStringLiteral("-"),
                       QStringLiteral("a.dat")}
        << 2 << QByteArray() << QByteArray("the statement cannot: give -o FILE");
    // A space between groups of digits is how the tool prints sums, but it is not accepted in a
    // base amount.
    QTest::newRow("base that is not a number")
        << QStringList{QStringLiteral("process"), QStringLiteral("--base"), QStringLiteral("72 000"),
                       QStringLiteral("a.dat")}
        << 2 << QByteArray() << QByteArray("the base amount '72 000' is not a number");
}

void TestTool::conventions()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const Result result = run(args);
    QCOMPARE(result.status, status);
    // The beginning is compared, not the whole: the help after its usage line and the version
    // after "1." may change without a change here.
    QVERIFY2(result.out.startsWith(out), result.out.constData());
    verifyErr(result.err, err);
}

void TestTool::fileErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("not found") << QStringList{QStringLiteral("show"), QStringLiteral("missing.dat")}
                               << QByteArray("payroll-statement: missing.dat: File not found\n");
    // A folder can be named like a file but not read as a statement; it gives the message for
    // denied access, not the one for a missing file.
    QTest::newRow("a folder") << QStringList{QStringLiteral("check"), QStringLiteral(".")}
                              << QByteArray("payroll-statement: .: File access denied\n");
    QTest::newRow("output in a missing folder") << QStringList{QStringLiteral("export"), QStringLiteral("good.dat"),
                                                               QStringLiteral("-o"), QStringLiteral("no/such/out.csv")}
                                                << QByteArray("payroll-statement: no/such/out.csv: File not found\n");
    QTest::newRow("import into a missing folder")
        << QStringList{QStringLiteral("import"), QStringLiteral("good.csv"), QStringLiteral("-o"),
                       QStringLiteral("no/such/out.dat")}
        << QByteArray("payroll-statement: no/such/out.dat: File not found\n");
}

void TestTool::fileErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    // Both good inputs are written for every row, so that in the rows on output the missing folder
    // is the one thing wrong.
    write(QStringLiteral("good.dat"), fixture(QStringLiteral("good")));
    write(QStringLiteral("good.csv"), "1,A,1,1,1\n");
    const Result result = run(args);
    QCOMPARE(result.status, 2);
    // Compared whole, unlike the messages in conventions: exactly one line, with the name as it
    // was given.
    QCOMPARE(result.err, err);
}

void TestTool::outputIsNeverReplacedWithoutForce()
{
    const QString statement = write(QStringLiteral("good.dat"), fixture(QStringLiteral("good")));
    const QString csv = write(QStringLiteral("old.csv"), "precious");
    const QString dat = write(QStringLiteral("old.dat"), "precious");
    write(QStringLiteral("in.csv"), "1,A,1,1,1\n");
    const QStringList exportArgs{QStringLiteral("export"), statement, QStringLiteral("-o"), csv};
    const QStringList importArgs{QStringLiteral("import"), QStringLiteral("in.csv"), QStringLiteral("-o"), dat};

    // Export and import share the rule: without --force an existing output gives status 2 and a
    // message that names the option.
    for (const QStringList &args : {exportArgs, importArgs}) {
        const Result refused = run(args);
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.contains("the file exists; give --force to replace it"), refused.err.constData());
    }
    // Checked before the forced runs below replace both files. A refusal that had already emptied
    // the target would show here.
    QCOMPARE(fileBytes(csv), QByteArray("precious"));
    QCOMPARE(fileBytes(dat), QByteArray("precious"));

    QCOMPARE(run(exportArgs + QStringList{QStringLiteral("--force")}).status, 0);
    QVERIFY(fileBytes(csv).startsWith("№,ФИО"));
    QCOMPARE(run(importArgs + QStringList{QStringLiteral("--force")}).status, 0);
    // The one line of in.csv makes one record of 48 bytes, so nothing of the old eight bytes is
    // left.
    QCOMPARE(fileBytes(dat).size(), 48);
}

void TestTool::standardStreams()
{
    const QByteArray good = fixture(QStringLiteral("good"));
    // Without -o the export goes to standard output.
    const Result exported = run({QStringLiteral("export"), QStringLiteral("-")}, good);
    QCOMPARE(exported.status, 0);
    // The exported CSV is fed straight back, with "-" for both ends. This also shows that nothing
    // but the data is written to standard output, since an extra byte would spoil the records.
    const Result imported =
        run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("-o"), QStringLiteral("-")}, exported.out);
    QCOMPARE(imported.status, 0);
    QCOMPARE(meaningful(imported.out), meaningful(good));
    // 96 bytes and one more: two records and a piece of one byte. The message says "standard
    // input" where a file would be named.
    const Result checked = run({QStringLiteral("check"), QStringLiteral("-")}, good + "x");
    QCOMPARE(checked.status, 1);
    QVERIFY2(checked.out.startsWith("standard input: 2 records, and a trailing piece of 1 bytes"),
             checked.out.constData());
}

void TestTool::show_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // The columns are as wide as their longest text, so this header fits the rows with "Иванов
    // И.И." and other fixtures need other spacing.
    const QByteArray header = "№  ФИО          Разряд  Коэф. ставки  Начислено\n";
    QTest::newRow("good") << QStringLiteral("good") << 0
                          << header + "1  Иванов И.И.       5           2.5     900000\n"
                                      "2  Петров           12           1.3    1088640\n"
                          << QByteArray();
    // With no rows the columns shrink to their headings.
    QTest::newRow("empty") << QStringLiteral("empty") << 0 << QByteArray("№  ФИО  Разряд  Коэф. ставки  Начислено\n")
                           << QByteArray();
    // An incomplete last record is passed over without a word by show; check is the command that
    // reports it.
    QTest::newRow("trailing piece") << QStringLiteral("trailing piece") << 0
                                    << header.left(header.indexOf("ФИО")) +
                                           "ФИО          Разряд  Коэф. ставки  Начислено\n"
                                           "1  Иванов И.И.       5           2.5     900000\n"
                                    << QByteArray();
    // Both NaN rows are printed, and the signalling one is reported as well, which makes the
    // status 1. The quiet NaN alone is no reason for a message.
    QTest::newRow("NaN and signalling NaN")
        << QStringLiteral("NaN and signalling NaN") << 1
        << header + "1  Иванов И.И.       5           2.5     900000\n"
                    "2  Петров           12           NAN    1088640\n"
                    "2  Петров           12           1.3        NAN\n"
        << QByteArray(
               "record 3: a signalling NaN, which the window refuses to open (Invalid floating point operation)");
    // The length byte is 25, but the name ends after the 20 bytes there are.
    QTest::newRow("length byte 25") << QStringLiteral("length byte 25") << 0
                                    << QByteArray("№  ФИО                   Разряд  Коэф. ставки  Начислено\n"
                                                  "3  АБВГДЕЖЗИЙКЛМНОПРСТX       1           1.0      72000\n")
                                    << QByteArray();
    QTest::newRow("name with ; and \"") << QStringLiteral("name with ; and \"") << 0
                                        << QByteArray("№  ФИО              Разряд  Коэф. ставки  Начислено\n"
                                                      "4  ООО \"Рога\"; и к       3           4.0     864000\n")
                                        << QByteArray();
    // Byte 0x98 is shown as the replacement character and 0x1B as the visible sign for Escape, so
    // a name cannot send control codes to the terminal.
    QTest::newRow("control bytes made visible") << QStringLiteral("name bytes not text") << 0
                                                << QByteArray("№  ФИО  Разряд  Коэф. ставки  Начислено\n"
                                                              "5  A�␛       1           1.0          0\n")
                                                << QByteArray();
}

void TestTool::show()
{
    QFETCH(QString, fixture);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // The fetched variable has the name of the function that builds the statement, hence the ::
    // before the call.
    const Result result = run({QStringLiteral("show"), write(QStringLiteral("in.dat"), ::fixture(fixture))});
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, out);
    verifyErr(result.err, err);
}

void TestTool::showUsesLocaleSeparator()
{
    QTemporaryDir localeDir;
    // The locale is built for the test, as the system may lack it; when that cannot be done the
    // test is skipped with the reason.
    if (const QString whyNot = buildUtf8Locale(localeDir.path(), QStringLiteral("ru_RU")); !whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));

    // An environment passed to run() replaces its default, so the Russian locale stays in force.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCPATH"), localeDir.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    const QString statement = write(QStringLiteral("good.dat"), fixture(QStringLiteral("good")));
    const Result russian = run({QStringLiteral("show"), statement}, {}, env);
    QCOMPARE(russian.status, 0);
    // The spaces around the number make it the whole cell and not a part of another one.
    QVERIFY2(russian.out.contains("  2,5  "), russian.out.constData());
    // An option on the command line wins over the locale.
    const Result overridden =
        run({QStringLiteral("show"), QStringLiteral("--separator"), QStringLiteral("."), statement}, {}, env);
    QVERIFY2(overridden.out.contains("  2.5  "), overridden.out.constData());
}

void TestTool::exportCsv_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("csv");

    // Lines end with CR LF, the header included, and an empty statement still gives the header.
    const QByteArray header = "№,ФИО,Разряд,Коэф. ставки,Начислено\r\n";
    // Export gives the coefficient in full, 1.26, where show prints 1.3; rounding here would lose
    // data on the way back.
    QTest::newRow("good") << QStringLiteral("good") << QStringList{} << 0
                          << header + "1,Иванов И.И.,5,2.5,900000\r\n2,Петров,12,1.26,1088640\r\n";
    QTest::newRow("empty") << QStringLiteral("empty") << QStringList{} << 0 << header;
    QTest::newRow("semicolons and a comma separator")
        << QStringLiteral("good")
        << QStringList{QStringLiteral("--delimiter"), QStringLiteral(";"), QStringLiteral("--separator"),
                       QStringLiteral(",")}
        << 0
        << QByteArray(
               "№;ФИО;Разряд;Коэф. ставки;Начислено\r\n1;Иванов И.И.;5;2,5;900000\r\n2;Петров;12;1,26;1088640\r\n");
    // With a comma for both purposes a real must be quoted, or 2,5 would fall into two fields.
    QTest::newRow("comma separator quoted in comma CSV")
        << QStringLiteral("good")
        << QStringList{QStringLiteral("--separator"), QStringLiteral(","), QStringLiteral("--delimiter"),
                       QStringLiteral(",")}
        << 0 << header + "1,Иванов И.И.,5,\"2,5\",900000\r\n2,Петров,12,\"1,26\",1088640\r\n";
    // Without --delimiter the choice follows the separator: a decimal comma brings semicolons, so
    // no quoting is needed.
    QTest::newRow("comma separator: semicolons by default")
        << QStringLiteral("good") << QStringList{QStringLiteral("--separator"), QStringLiteral(",")} << 0
        << QByteArray(
               "№;ФИО;Разряд;Коэф. ставки;Начислено\r\n1;Иванов И.И.;5;2,5;900000\r\n2;Петров;12;1,26;1088640\r\n");
    // The name holds both the delimiter and quotes, so the field is quoted and each inner quote
    // doubled. The option is also given in its form with "=".
    QTest::newRow("name with ; and \"") << QStringLiteral("name with ; and \"")
                                        << QStringList{QStringLiteral("--delimiter=;")} << 0
                                        << QByteArray("№;ФИО;Разряд;Коэф. ставки;Начислено\r\n"
                                                      "4;\"ООО \"\"Рога\"\"; и к\";3;4;864000\r\n");
    // The file is written in full even so; the status 1 and a message tell that import would not
    // take these rows.
    QTest::newRow("NaN, which import refuses") << QStringLiteral("NaN and signalling NaN") << QStringList{} << 1
                                               << header + "1,Иванов И.И.,5,2.5,900000\r\n2,Петров,12,NAN,1088640\r\n"
                                                           "2,Петров,12,1.26,NAN\r\n";
    QTest::newRow("length byte 25 gives the 20 bytes")
        << QStringLiteral("length byte 25") << QStringList{} << 0 << header + "3,АБВГДЕЖЗИЙКЛМНОПРСТX,1,1,72000\r\n";
}

void TestTool::exportCsv()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, csv);
    const QString statement = write(QStringLiteral("in.dat"), ::fixture(fixture));
    const QString out = path(QStringLiteral("out.csv"));
    // The rows share one output name, and export refuses to replace a file, so each row starts
    // without it.
    QFile::remove(out);
    const Result result = run(QStringList{QStringLiteral("export"), statement, QStringLiteral("-o"), out} + options);
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(fileBytes(out), csv);
    // Holds both ways: a message whenever the status is not 0, and silence when it is.
    QCOMPARE(result.err.isEmpty(), status == 0);
}

void TestTool::import_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("records"); // meaningful bytes
    QTest::addColumn<QByteArray>("err");

    const TPayRecord ivanov = payRecord(1, QStringLiteral("Иванов И.И."), 5, 2.5, 900000);
    const TPayRecord petrov = payRecord(2, QStringLiteral("Петров"), 12, 1.26, 1088640);
    // Compared without the gap and the unused end of the name, which a CSV does not carry.
    const QByteArray both = meaningful(ivanov) + meaningful(petrov);
    const QByteArray header = "№,ФИО,Разряд,Коэф. ставки,Начислено";

    QTest::newRow("LF lines with a header") << header + "\n1,Иванов И.И.,5,2.5,900000\n2,Петров,12,1.26,1088640\n"
                                            << QStringList{} << 0 << both << QByteArray();
    QTest::newRow("CRLF lines, no header, no final line break")
        << QByteArray("1,Иванов И.И.,5,2.5,900000\r\n2,Петров,12,1.26,1088640") << QStringList{} << 0 << both
        << QByteArray();
    // Neither the byte order mark nor the semicolons are announced by an option; with the mark
    // left in, the first heading would not be recognised.
    QTest::newRow("BOM and semicolons detected with a comma separator")
        << QByteArray("\xEF\xBB\xBF№;ФИО;Разряд;Коэф. ставки;Начислено\r\n"
                      "1;Иванов И.И.;5;2,5;900000\r\n2;Петров;12;1,26;1088640\r\n")
        << QStringList{QStringLiteral("--separator"), QStringLiteral(",")} << 0 << both << QByteArray();
    QTest::newRow("quotes and semicolon in a quoted name")
        << QByteArray("4,\"ООО \"\"Рога\"\"; и к\",3,4,864000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 0
        << meaningful(payRecord(4, QStringLiteral("ООО \"Рога\"; и к"), 3, 4, 864000)) + meaningful(petrov)
        << QByteArray();
    // The quoted field is read whole, line break included, and then refused as a name. The record
    // on the line after it must still be read.
    QTest::newRow("line break in a quoted name refused")
        << QByteArray("4,\"ООО\nи к\",3,4,864000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1
        << meaningful(petrov)
        << QByteArray("line 1, column 2: the name holds the byte 0x0A, a control character, which a name cannot hold");
    QTest::newRow("tab in a name refused")
        << QByteArray("4,А\tБ,3,4,864000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1 << meaningful(petrov)
        << QByteArray("line 1, column 2: the name holds the byte 0x09");
    // Counted in characters, not in UTF-8 bytes: 19 letters, a space and 9 letters make 29.
    QTest::newRow("long name refused")
        << QByteArray("7,Константинопольский Александр,1,1,72000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1
        << meaningful(petrov)
        << QByteArray("line 1, column 2: the name 'Константинопольский Александр' has 29 characters, above 20");
    // The cut falls after the 20th character, which is the space. The change is reported, yet the
    // status stays 0 because the record is written.
    QTest::newRow("long name cut with --truncate-names")
        << QByteArray("7,Константинопольский Александр,1,1,72000\n") << QStringList{QStringLiteral("--truncate-names")}
        << 0 << meaningful(payRecord(7, QStringLiteral("Константинопольский "), 1, 1, 72000))
        << QByteArray("line 1, column 2: the name 'Константинопольский Александр' is cut to 'Константинопольский '");
    QTest::newRow("a name of 20 Cyrillic letters is whole")
        << QByteArray("7,АБВГДЕЖЗИЙКЛМНОПРСТ,1,1,72000\n") << QStringList{} << 0
        << meaningful(payRecord(7, QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТ"), 1, 1, 72000)) << QByteArray();
    // Programs that keep whole numbers as reals write 1.0 or 5.0. Such a text is taken when its
    // value is whole: 1.2e1 is 12.
    QTest::newRow("integral reals in integer fields")
        << QByteArray("1.0,Иванов И.И.,5.0,2.5,900000\n2,Петров,1.2e1,1.26,1088640\n") << QStringList{} << 0 << both
        << QByteArray();
    QTest::newRow("integral reals with a comma separator")
        << QByteArray("1;Иванов И.И.;5,0;2,5;900000\n2;Петров;12;1,26;1088640\n")
        << QStringList{QStringLiteral("--separator"), QStringLiteral(",")} << 0 << both << QByteArray();
    QTest::newRow("a fraction in an integer field")
        << QByteArray("1,Иванов И.И.,5.5,2.5,900000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1
        << meaningful(petrov) << QByteArray("line 1, column 3: '5.5' is not a valid integer value");
    // 3e9 is whole but above 2147483647, so it is refused like a fraction and not wrapped around.
    QTest::newRow("an integral real beyond 32 bits")
        << QByteArray("1,Иванов И.И.,3e9,2.5,900000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1
        << meaningful(petrov) << QByteArray("line 1, column 3: '3e9' is not a valid integer value");
    QTest::newRow("bad number") << QByteArray("1,Иванов И.И.,5,2.5x,900000\n2,Петров,12,1.26,1088640\n")
                                << QStringList{} << 1 << meaningful(petrov)
                                << QByteArray("line 1, column 4: '2.5x' is not a valid floating point value");
    // Under a decimal point, 2,5 must not be read as 2 or 25; the line is refused, and the next
    // one, with 1.26, is kept.
    QTest::newRow("comma where the separator is a point")
        << QByteArray("1;Иванов И.И.;5;2,5;900000\n2;Петров;12;1.26;1088640\n") << QStringList{} << 1
        << meaningful(petrov) << QByteArray("line 1, column 4: '2,5' is not a valid floating point value");
    QTest::newRow("missing column") << header + "\n1,Иванов И.И.,5,2.5,900000\n2,Петров,12,1.26\n"
                                    << QStringList{} << 1 << meaningful(ivanov)
                                    << QByteArray(
                                           "line 3, column 5: the column Начислено is missing; the line is left out");
    // One more than the greatest 32-bit integer.
    QTest::newRow("grade out of range") << QByteArray("1,A,2147483648,1,1\n2,Петров,12,1.26,1088640\n") << QStringList{}
                                        << 1 << meaningful(petrov)
                                        << QByteArray("line 1, column 3: '2147483648' is not a valid integer value");
    QTest::newRow("real beyond a double")
        << QByteArray("1,A,1,1E400,1\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1 << meaningful(petrov)
        << QByteArray("line 1, column 4: '1E400' is beyond the range of a double");
    // The first character that does not fit is named, here ü; the Chinese one after it is not
    // reached.
    QTest::newRow("character Windows-1251 cannot hold")
        << QByteArray("1,Müller 中,5,2.5,900000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1
        << meaningful(petrov) << QByteArray("line 1, column 2: the character U+00FC cannot be stored in Windows-1251");
    // With the encoding given there is no guessing: the bad line is refused at its first malformed
    // byte, and the good one is read.
    QTest::newRow("malformed UTF-8 when UTF-8 is given")
        << QByteArray("1,\xC0\xC1,5,2.5,900000\n2,Петров,12,1.26,1088640\n")
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("utf-8")} << 1 << meaningful(petrov)
        << QByteArray("line 1, column 2: malformed UTF-8 at byte 1 of the field");
    // The same first line as in the row before, but without the option: bytes that are not valid
    // UTF-8 make the whole file be read as Windows-1251.
    QTest::newRow("Windows-1251 found by auto")
        << QByteArray("1,\xC0\xC1,5,2.5,900000\n2,\xCF\xE5\xF2\xF0\xEE\xE2,12,1.26,1088640\n") << QStringList{} << 0
        << meaningful(payRecord(1, QStringLiteral("АБ"), 5, 2.5, 900000)) + meaningful(petrov) << QByteArray();
    QTest::newRow("Windows-1251 unassigned byte 0x98 refused")
        << QByteArray("1,\xC0\x98,5,2.5,900000\n2,\xCF\xE5\xF2\xF0\xEE\xE2,12,1.26,1088640\n") << QStringList{} << 1
        << meaningful(petrov)
        << QByteArray("line 1, column 2: the name holds the byte 0x98, which Windows-1251 leaves");
    // The refusal is of one line only. Reading picks up again at the next line, so one stray quote
    // does not cost the rest of the file.
    QTest::newRow("text after a closing quote, then lines go on")
        << QByteArray("1,\"A\"B,5,2.5,900000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1 << meaningful(petrov)
        << QByteArray("line 1, column 2: a quoted field goes on after its closing quote");
    QTest::newRow("quote never closed") << QByteArray("2,Петров,12,1.26,1088640\n3,\"A,1,1,1\n4,B,1,1,1\n")
                                        << QStringList{} << 1 << meaningful(petrov)
                                        << QByteArray("line 2, column 2: a quoted field is not closed");
    // A sixth field is refused rather than dropped, since it may mean that the columns have
    // shifted.
    QTest::newRow("an extra field") << QByteArray("1,A,1,1,1,surplus\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1
                                    << meaningful(petrov)
                                    << QByteArray("line 1, column 6: there is no column 6 in a statement");
    QTest::newRow("tab delimiter given") << QByteArray("2\tПетров\t12\t1.26\t1088640\n")
                                         << QStringList{QStringLiteral("--delimiter"), QStringLiteral("tab")} << 0
                                         << meaningful(petrov) << QByteArray();
}

void TestTool::import()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, records);
    QFETCH(QByteArray, err);
    const QString in = write(QStringLiteral("in.csv"), csv);
    const QString out = path(QStringLiteral("out.dat"));
    // Import refuses to replace a file without --force, and these rows do not give it, so the
    // output of the row before has to go.
    QFile::remove(out);
    const Result result = run(QStringList{QStringLiteral("import"), in, QStringLiteral("-o"), out} + options);
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(meaningful(fileBytes(out)), records);
    // Whatever was refused, the output holds whole records. meaningful() would pass over a piece
    // at the end, so the size is checked apart.
    QCOMPARE(fileBytes(out).size() % 48, 0);
    // A message begins with the input's name as given, then the line and the column.
    if (err.isEmpty())
        QCOMPARE(result.err, QByteArray());
    else
        QVERIFY2(result.err.contains(in.toUtf8() + ": " + err), result.err.constData());
}

void TestTool::process_data()
{
    QTest::addColumn<QByteArray>("statement");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // Grade 12 at 1.26, shown as 1.3: 12 x 72000 x 1.3 = 1123200, not 1088640.
    const QByteArray good = fixture(QStringLiteral("good"));
    // The statement's total is 900000 + 1123200 = 2023200; the selection holds the second pay
    // alone. The stored 1088640 appears nowhere, as the pay is computed again.
    QTest::newRow("default base and threshold") << good << QStringList{} << 0
                                                << QByteArray("№  ФИО     Разряд  Коэф. ставки  Начислено\n"
                                                              "2  Петров      12           1.3    1123200\n"
                                                              "Количество записей в выборке: 1\n" +
                                                              totals("2 023 200.00", 2, "1 123 200.00", 1))
                                                << QByteArray();
    // The threshold is inclusive: a pay of exactly 900000 is selected.
    QTest::newRow("threshold equal to a pay selects it")
        << good << QStringList{QStringLiteral("--threshold"), QStringLiteral("900000")} << 0
        << QByteArray("№  ФИО          Разряд  Коэф. ставки  Начислено\n"
                      "1  Иванов И.И.       5           2.5     900000\n"
                      "2  Петров           12           1.3    1123200\n"
                      "Количество записей в выборке: 2\n" +
                      totals("2 023 200.00", 2, "2 023 200.00", 2))
        << QByteArray();
    // 5 x 1.5 x 2.5 = 18.75 and 12 x 1.5 x 1.3 = 23.4, together 42.15. The separator holds for the
    // option's value and for the printed sums alike.
    QTest::newRow("nothing selected, with a comma separator")
        << good
        << QStringList{QStringLiteral("--base"), QStringLiteral("1,5"), QStringLiteral("--separator"),
                       QStringLiteral(",")}
        << 0
        << QByteArray("№  ФИО  Разряд  Коэф. ставки  Начислено\n"
                      "Количество записей в выборке: 0\n" +
                      totals("42,15", 2, "0,00", 0))
        << QByteArray();
    QTest::newRow("empty file") << QByteArray() << QStringList{} << 0
                                << QByteArray("№  ФИО  Разряд  Коэф. ставки  Начислено\n"
                                              "Количество записей в выборке: 0\n" +
                                              totals("0.00", 0, "0.00", 0))
                                << QByteArray();
    // 1 x 72000.37 x 1.5 = 108000.555, rounded half away from zero to 108000.56; a negative
    // pay; and one beyond 10^15 that the sum leaves out.
    QTest::newRow("kopecks, negative and beyond the limit")
        << bytesOf({payRecord(1, QStringLiteral("А"), 1, 1.5, 0), payRecord(2, QStringLiteral("Б"), -2, 1.0, 0),
                    payRecord(3, QStringLiteral("В"), 2000000000, 9.9, 0)})
        << QStringList{QStringLiteral("--base"), QStringLiteral("72000.37"), QStringLiteral("--threshold"),
                       QStringLiteral("1E300")}
        << 0
        << QByteArray("№  ФИО  Разряд  Коэф. ставки  Начислено\n"
                      "Количество записей в выборке: 0\n" +
                      totals("-36 000.18", 3, "0.00", 0, " (без 1 строки без начисления)"))
        << QByteArray();
    // The first 96 bytes are the good record and the one with the quiet NaN, without the
    // signalling one. The file therefore opens, and it is processing that stops at record 2.
    QTest::newRow("NaN coefficient stops processing")
        << fixture(QStringLiteral("NaN and signalling NaN")).left(96) << QStringList{} << 1 << QByteArray()
        << QByteArray("record 2: the rate coefficient 'NAN' cannot be processed");
    // With the third record present the reading itself fails, before processing gets to the quiet
    // NaN in record 2, so record 3 is the one reported.
    QTest::newRow("signalling NaN stops Open") << fixture(QStringLiteral("NaN and signalling NaN")) << QStringList{}
                                               << 1 << QByteArray() << QByteArray("record 3: a signalling NaN");
    // 2147483647 x 72000 x 1e300 is about 1.5 x 10^314, above the greatest double, about 1.8 x
    // 10^308. The result is refused, not stored as an infinity.
    QTest::newRow("pay beyond a double") << bytesOf({payRecord(1, QStringLiteral("A"), 2147483647, 1e300, 0)})
                                         << QStringList{} << 1 << QByteArray()
                                         << QByteArray("record 1: the pay is beyond the range of a double");
}

void TestTool::process()
{
    QFETCH(QByteArray, statement);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const QString in = write(QStringLiteral("in.dat"), statement);
    const Result result = run(QStringList{QStringLiteral("process"), in} + options);
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, out);
    verifyErr(result.err, err);
    // Without --write the statement must stay byte for byte as it was, in the failing rows too.
    QCOMPARE(fileBytes(in), statement);
}

void TestTool::processWrite()
{
    // A record with three things for Save to change: the coefficient 0.04 is shown as 0.0, the pay
    // follows it to 0, and the length byte 25 becomes 20.
    TPayRecord longName = payRecord(9, QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТ"), 1, 0.04, 5);
    longName.FullNameLength = 25;
    // Four bytes at the end that make no record; they must not reach the output.
    const QByteArray statement = fixture(QStringLiteral("good")) + bytesOf({longName}) + "tail";
    const QString in = write(QStringLiteral("in.dat"), statement);
    const QString copy = path(QStringLiteral("copy.dat"));
    QFile::remove(copy);

    // What Save stores after Open and processing: the coefficient as shown and the pay as shown.
    QByteArray expected = meaningful(payRecord(1, QStringLiteral("Иванов И.И."), 5, 2.5, 900000)) +
                          meaningful(payRecord(2, QStringLiteral("Петров"), 12, 1.3, 1123200));
    // What is expected of the third record. The coefficient is stored as shown, so 0.04 comes back
    // as 0 and its pay as 1 x 72000 x 0 = 0.
    TPayRecord cut = longName;
    cut.FullNameLength = 20;
    cut.RateCoef = 0;
    cut.Accrued = 0;
    expected += meaningful(cut);

    const Result toCopy = run({QStringLiteral("process"), in, QStringLiteral("--write"), QStringLiteral("-o"), copy});
    QCOMPARE(toCopy.status, 0);
    QCOMPARE(meaningful(fileBytes(copy)), expected);
    // Three records of 48 bytes: the piece at the end is gone.
    QCOMPARE(fileBytes(copy).size(), 144);
    QCOMPARE(fileBytes(in), statement);
    // The same command again finds the copy it made and refuses it.
    QCOMPARE(run({QStringLiteral("process"), in, QStringLiteral("--write"), QStringLiteral("-o"), copy}).status, 2);

    // Without -o the statement itself is replaced, and --force is not needed: --write already asks
    // for that.
    const Result inPlace = run({QStringLiteral("process"), in, QStringLiteral("--write")});
    QCOMPARE(inPlace.status, 0);
    // Whole files this time, the gap included: writing in place and to a copy must give the same
    // bytes.
    QCOMPARE(fileBytes(in), fileBytes(copy));
}

void TestTool::check_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("good") << QStringLiteral("good") << 0 << QByteArray("in.dat: 2 records; no problems found\n");
    QTest::newRow("empty") << QStringLiteral("empty") << 0 << QByteArray("in.dat: 0 records; no problems found\n");
    // The piece counts as a problem, so the status is 1 although the record before it is good.
    QTest::newRow("trailing piece")
        << QStringLiteral("trailing piece") << 1
        << QByteArray("in.dat: 1 record, and a trailing piece of 4 bytes that is not a record; problems: 1\n");
    // Two reals that are not finite and one number used twice make three problems. Record 3 has
    // two of them, each with its own line, and the duplicate names the record that had the number
    // first.
    QTest::newRow("NaN and signalling NaN")
        << QStringLiteral("NaN and signalling NaN") << 1
        << QByteArray("in.dat: record 2: the rate coefficient is NaN\n"
                      "in.dat: record 3: the accrued pay is a signalling NaN, which the window refuses to open\n"
                      "in.dat: record 3: the number 2 is also that of record 2\n"
                      "in.dat: 3 records; problems: 3 (real not finite: 2) (duplicate number: 1)\n");
    QTest::newRow("length byte 25") << QStringLiteral("length byte 25") << 1
                                    << QByteArray("in.dat: record 1: the name length byte is 25, above 20\n"
                                                  "in.dat: 1 record; problems: 1 (name length above 20: 1)\n");
    // Quotes and semicolons matter to CSV but are ordinary text in a name.
    QTest::newRow("name with ; and \" is clean")
        << QStringLiteral("name with ; and \"") << 0 << QByteArray("in.dat: 1 record; no problems found\n");
    QTest::newRow("infinities and a duplicate")
        << QStringLiteral("infinities and a duplicate") << 1
        << QByteArray("in.dat: record 2: the accrued pay is INF\n"
                      "in.dat: record 3: the rate coefficient is -INF\n"
                      "in.dat: record 3: the number 2 is also that of record 2\n"
                      "in.dat: 3 records; problems: 3 (real not finite: 2) (duplicate number: 1)\n");
    // Two bad bytes in one name are listed together and count as one problem.
    QTest::newRow("name bytes not text")
        << QStringLiteral("name bytes not text") << 1
        << QByteArray("in.dat: record 1: the name holds bytes that are not Windows-1251 text: 0x98, 0x1B\n"
                      "in.dat: 1 record; problems: 1 (name not Windows-1251 text: 1)\n");
}

void TestTool::check()
{
    QFETCH(QString, fixture);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    write(QStringLiteral("in.dat"), ::fixture(fixture));
    // The relative name works because the tool runs in the test's folder, and it keeps the
    // expected messages free of the folder's changing path.
    const Result result = run({QStringLiteral("check"), QStringLiteral("in.dat")});
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, out);
    // The findings are the command's result and go to standard output; stderr stays empty even at
    // status 1.
    QCOMPARE(result.err, QByteArray());
}

void TestTool::exportImportRoundTrip()
{
    // Every real a file can hold but the non-finite ones, every byte a name may hold, every length.
    std::mt19937_64 random(11);
    // The generator has a fixed seed, so each run tests the same records and a failure can be
    // repeated.
    std::vector<TPayRecord> records(100000);
    for (TPayRecord &record : records) {
        record = TPayRecord{};
        record.Number = std::int32_t(random());
        // Lengths 0 to 20: an empty name and a full one both occur.
        record.FullNameLength = std::uint8_t(random() % 21);
        // Fills all 20 places whatever the length is. Bytes that import refuses in a name are
        // drawn again, as one of them would leave the line out and fail the comparison.
        for (char &c : record.FullNameChars)
            do
                c = char(random());
            while (IsBadNameByte(static_cast<unsigned char>(c)));
        record.Grade = std::int32_t(random());
        // Draws the 64 bits, not a value, so very large, very small and negative reals turn up
        // alike. Infinities and NaN are drawn again, since import refuses them.
        for (double *x : {&record.RateCoef, &record.Accrued}) {
            do
                *x = std::bit_cast<double>(std::uint64_t(random()));
            while (!std::isfinite(*x));
        }
    }
    // Four values random bits are unlikely to give: a plain decimal fraction, a negative zero, the
    // least positive double and the greatest one.
    records[0].RateCoef = 1.26;
    records[1].Accrued = -0.0;
    records[2].RateCoef = std::numeric_limits<double>::denorm_min();
    records[3].Accrued = std::numeric_limits<double>::max();
    const QString statement = write(QStringLiteral("random.dat"), bytesOf(records));

    // The sheets too, whose numbers are the doubles themselves.
    for (const char *sheet : {"random.xlsx", "random.ods"}) {
        const QString file = path(QString::fromLatin1(sheet));
        const QString back = path(QStringLiteral("back.dat"));
        const Result exported =
            run({QStringLiteral("export"), statement, QStringLiteral("-o"), file, QStringLiteral("--force")});
        QVERIFY2(exported.status == 0, exported.err.left(2000).constData());
        const Result imported =
            run({QStringLiteral("import"), file, QStringLiteral("-o"), back, QStringLiteral("--force")});
        QVERIFY2(imported.status == 0, imported.err.left(2000).constData());
        // The gap and the name's bytes beyond its length are random leftovers or zeros that no
        // sheet carries, so both sides are reduced to what has meaning.
        QVERIFY(meaningful(fileBytes(back)) == meaningful(bytesOf(records)));
    }
    for (const char *separator : {".", ","}) {
        const QString csv = path(QStringLiteral("random.csv"));
        const QString back = path(QStringLiteral("back.dat"));
        // Both commands get the same delimiter and separator. With semicolons between the fields,
        // a decimal comma needs no quotes.
        const QStringList common{QStringLiteral("--force"), QStringLiteral("--delimiter"), QStringLiteral(";"),
                                 QStringLiteral("--separator"), QString::fromLatin1(separator)};
        const Result exported =
            run(QStringList{QStringLiteral("export"), statement, QStringLiteral("-o"), csv} + common);
        QCOMPARE(exported.status, 0);
        const Result imported = run(QStringList{QStringLiteral("import"), csv, QStringLiteral("-o"), back} + common);
        // The message is cut to 2000 bytes: a failure of many records would flood the log.
        QVERIFY2(imported.status == 0, imported.err.left(2000).constData());
        QVERIFY(meaningful(fileBytes(back)) == meaningful(bytesOf(records)));
    }
}

// Files as Excel, pandas, scripts and old Macs write them (tests/data/make_data.py
// made them), each against the plain statement.csv, less the lines refused.
void TestTool::realWorldFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<int>>("refused"); // numbers of the rows left out
    QTest::addColumn<QByteArrayList>("err"); // texts stderr holds: refusals, the hint

    const QStringList comma{QStringLiteral("--separator"), QStringLiteral(",")};
    // The rows of statement.csv are numbered from 1, and this list stands for a file of which
    // nothing can be read.
    const QList<int> all{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    QTest::newRow("Excel-ru, Windows-1251, ';', decimal commas")
        << QStringLiteral("excel-ru-cp1251.csv") << comma << 0 << QList<int>{} << QByteArrayList{};
    // Under a decimal point no line can be read: ten are reported, the other 20 are summed up, and
    // the hint names the option to give. With no records the output is not written.
    QTest::newRow("Excel-ru read with decimal points")
        << QStringLiteral("excel-ru-cp1251.csv") << QStringList{} << 1 << all
        << QByteArrayList{"line 2, column 4: '1,0' is not a valid floating point value", "and 20 more lines left out",
                          "hint: the reals are written with ',' as the decimal separator: give --separator ,",
                          "30 lines read, 0 records written, 30 lines left out; ", "out.dat is not written"};
    QTest::newRow("UTF-8 with a BOM") << QStringLiteral("utf8-bom.csv") << QStringList{} << 0 << QList<int>{}
                                      << QByteArrayList{};
    // The index makes six columns, so every line fails in column 6; the hint recognises the cause.
    QTest::newRow("pandas with its index")
        << QStringLiteral("pandas-index.csv") << QStringList{} << 1 << all
        << QByteArrayList{"line 2, column 6: there is no column 6 in a statement",
                          "hint: the first column looks like a row index, as pandas writes one: give --skip-columns 1"};
    QTest::newRow("pandas with its index skipped")
        << QStringLiteral("pandas-index.csv") << QStringList{QStringLiteral("--skip-columns"), QStringLiteral("1")} << 0
        << QList<int>{} << QByteArrayList{};
    QTest::newRow("pandas with 5.0 grades and a gap")
        << QStringLiteral("pandas-float-grades.csv") << QStringList{} << 1 << QList<int>{5}
        << QByteArrayList{"line 6, column 3: '' is not a valid integer value; the line is left out",
                          "30 lines read, 29 records written, 1 line left out"};
    // The opposite of the Excel case: points in the file while a comma is asked for.
    QTest::newRow("decimal points under ru")
        << QStringLiteral("decimal-points.csv") << comma << 1 << all
        << QByteArrayList{"hint: the reals are written with '.' as the decimal separator: give --separator ."};
    QTest::newRow("CR only") << QStringLiteral("cr-only.csv") << QStringList{} << 0 << QList<int>{} << QByteArrayList{};
    QTest::newRow("CRLF") << QStringLiteral("crlf.csv") << QStringList{} << 0 << QList<int>{} << QByteArrayList{};
    QTest::newRow("mixed line ends") << QStringLiteral("mixed-ends.csv") << QStringList{} << 0 << QList<int>{}
                                     << QByteArrayList{};
    QTest::newRow("a name over 20 characters")
        << QStringLiteral("long-name.csv") << QStringList{} << 1 << QList<int>{3}
        << QByteArrayList{"line 4, column 2: the name 'Константинопольский Александр Петрович' has 38 characters"};
    QTest::newRow("a line break in a quoted name")
        << QStringLiteral("quoted-line-break.csv") << QStringList{} << 1 << QList<int>{5}
        << QByteArrayList{"line 6, column 2: the name holds the byte 0x0A, a control character"};
    // A delimiter given on the command line is not second-guessed: the lines are refused, and a
    // hint says why.
    QTest::newRow("a field delimiter that is not the file's")
        << QStringLiteral("statement.csv") << QStringList{QStringLiteral("--delimiter"), QStringLiteral(";")} << 1
        << all << QByteArrayList{"hint: the lines do not split into the 5 columns of a statement at ';'"};
    QTest::newRow("Windows-1251 read as UTF-8")
        << QStringLiteral("excel-ru-cp1251.csv")
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("utf-8")} + comma << 1 << all
        << QByteArrayList{"hint: the file is not UTF-8; it may be Windows-1251: give --encoding cp1251"};
}

void TestTool::realWorldFiles()
{
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QList<int>, refused);
    QFETCH(QByteArrayList, err);
    const QString data = QStringLiteral(PAYROLL_TEST_DATA "/");
    const QString plain = path(QStringLiteral("plain.dat"));
    // The plain file is imported first, and its records are what the other files are measured
    // against, so a fault in the plain import would be caught by the tests above and not here.
    QCOMPARE(run({QStringLiteral("import"), data + QStringLiteral("statement.csv"), QStringLiteral("-o"), plain,
                  QStringLiteral("--force")})
                 .status,
             0);
    QByteArray expected;
    const QByteArray all = fileBytes(plain);
    QCOMPARE(all.size(), 30 * 48);
    // Builds the expected statement from the plain one by leaving out the refused rows. k counts
    // from 0 and the row numbers from 1.
    for (int k = 0; k < 30; ++k)
        if (!refused.contains(k + 1))
            expected += all.mid(k * 48, 48);

    const QString out = path(QStringLiteral("out.dat"));
    QFile::remove(out);
    const Result result = run(QStringList{QStringLiteral("import"), data + file, QStringLiteral("-o"), out} + options);
    QCOMPARE(result.status, status);
    QCOMPARE(meaningful(fileBytes(out)), meaningful(expected));
    // The output exists exactly when a record was read.
    QCOMPARE(QFile::exists(out), !expected.isEmpty());
    for (const QByteArray &text : err)
        QVERIFY2(result.err.contains(text), result.err.constData());
    if (err.isEmpty())
        QCOMPARE(result.err, QByteArray());
}

void TestTool::importOfNothingLeavesTargetAlone_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("options");

    QTest::newRow("an empty file") << QByteArray() << QStringList{};
    QTest::newRow("a header alone") << QByteArray("№,ФИО,Разряд,Коэф. ставки,Начислено\r\n") << QStringList{};
    // The reals are written with a point while a comma is asked for, so no line gives a record.
    QTest::newRow("every line refused") << QByteArray("1,A,1,1.5,1\n2,B,1,2.5,1\n")
                                        << QStringList{QStringLiteral("--separator"), QStringLiteral(",")};
    // The input is good here and would give a record; it is the option that keeps the target as it
    // is.
    QTest::newRow("a dry run") << QByteArray("1,A,1,1,1\n") << QStringList{QStringLiteral("--dry-run")};
}

void TestTool::importOfNothingLeavesTargetAlone()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, options);
    const QString in = write(QStringLiteral("in.csv"), csv);
    const QString target = write(QStringLiteral("target.dat"), fixture(QStringLiteral("good")));
    const bool dryRun = options.contains(QStringLiteral("--dry-run"));
    // With --force and without it the outcome must be the same: an import that yields nothing has
    // no right to replace the good statement there.
    for (const QString &force : {QString(), QStringLiteral("--force")}) {
        QStringList args{QStringLiteral("import"), in, QStringLiteral("-o"), target};
        if (!force.isEmpty())
            args << force;
        const Result result = run(args + options);
        // Status 1, not 2, although the target exists: what is reported is that nothing was read.
        // A dry run of good input ends with 0.
        QCOMPARE(result.status, dryRun ? 0 : 1);
        QCOMPARE(fileBytes(target), fixture(QStringLiteral("good")));
        QVERIFY2(result.err.contains(dryRun ? "(a dry run: nothing is written)" : "target.dat is not written"),
                 result.err.constData());
    }
    // The same input with a name that does not exist yet: no empty file may appear.
    const QString fresh = path(QStringLiteral("fresh.dat"));
    QFile::remove(fresh);
    run(QStringList{QStringLiteral("import"), in, QStringLiteral("-o"), fresh} + options);
    QVERIFY(!QFile::exists(fresh));
}

void TestTool::exportEncodings()
{
    const QString statement = write(QStringLiteral("good.dat"), fixture(QStringLiteral("good")));
    const Result cp1251 =
        run({QStringLiteral("export"), statement, QStringLiteral("--encoding"), QStringLiteral("cp1251")});
    QCOMPARE(cp1251.status, 0);
    QVERIFY(cp1251.out.startsWith("\xB9,\xD4\xC8\xCE,"));                     // №,ФИО
    QVERIFY(cp1251.out.contains("1,\xC8\xE2\xE0\xED\xEE\xE2 \xC8.\xC8.,5,")); // Иванов И.И.
    const Result bom = run({QStringLiteral("export"), statement, QStringLiteral("--bom")});
    QVERIFY(bom.out.startsWith("\xEF\xBB\xBF№,ФИО"));
    // Neither import is told the encoding. The Windows-1251 text is recognised by its bytes, and
    // the byte order mark is taken off before the header is compared.
    for (const Result &exported : {cp1251, bom}) {
        const Result imported = run(
            {QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("-o"), QStringLiteral("-")}, exported.out);
        QCOMPARE(imported.status, 0);
        QCOMPARE(meaningful(imported.out), meaningful(fixture(QStringLiteral("good"))));
    }
    // Windows-1251 has no byte order mark, so the two options together are a mistake in the
    // arguments.
    QCOMPARE(run({QStringLiteral("export"), statement, QStringLiteral("--encoding"), QStringLiteral("cp1251"),
                  QStringLiteral("--bom")})
                 .status,
             2);
}

namespace {

// Names a spreadsheet would take for formulas, a name that looks protected
// already, and negative reals, which are numbers and stay as they are.
QByteArray formulaStatement()
{
    // A name that already begins with an apostrophe and a formula sign. It shows whether export
    // adds a mark of its own, so that import can take off one and leave the original.
    TPayRecord quoted = payRecord(6, QStringLiteral("x"), 1, 1, 1);
    quoted.SetFullName("'=1");
    // The first record also has negative reals: they start with a minus like the third name, but
    // are numbers and must stay numbers.
    return bytesOf({payRecord(1, QStringLiteral("=СУММ(A1)"), 5, -2.5, -900000),
                    payRecord(2, QStringLiteral("+Петров"), 12, 1.26, 1088640),
                    payRecord(3, QStringLiteral("-Сидоров"), 1, 1, 72000),
                    payRecord(4, QStringLiteral("@Кузнецов"), 1, 1, 72000),
                    payRecord(5, QStringLiteral("=HYPERLINK(\"x\")"), 1, 1, 72000), quoted});
}

// Each name with one apostrophe more than it has in the statement; "'=1" becomes "''=1". Adding
// none to the last would make it the same as an exported "=1".
const QStringList ShownNames{QStringLiteral("'=СУММ(A1)"),         QStringLiteral("'+Петров"),
                             QStringLiteral("'-Сидоров"),          QStringLiteral("'@Кузнецов"),
                             QStringLiteral("'=HYPERLINK(\"x\")"), QStringLiteral("''=1")};

} // namespace

// What a script reading the export with Python's csv sees, and the way back.
void TestTool::exportProtectsFormulaNames()
{
    const QString statement = write(QStringLiteral("formulas.dat"), formulaStatement());
    const QString csv = path(QStringLiteral("formulas.csv"));
    QCOMPARE(run({QStringLiteral("export"), statement, QStringLiteral("-o"), csv, QStringLiteral("--force")}).status,
             0);

    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, sys\n"
                                 "for row in csv.reader(open(sys.argv[1], encoding='utf-8')):\n"
                                 "    print(row[1], row[3], row[4], sep='|')\n"),
                  csv});
    // Python is a tool of the test, not of the program, so its absence skips the check.
    if (!python.waitForStarted())
        QSKIP("python3 is not installed");
    QVERIFY(python.waitForFinished());
    const QStringList rows = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Six names, the header row and the empty piece after the last line break.
    QCOMPARE(rows.size(), 6 + 2);
    for (int k = 0; k < 6; ++k)
        QCOMPARE(rows[k + 1].section(QLatin1Char('|'), 0, 0), ShownNames[k]);
    // The name is marked, while the negative coefficient and pay stand as plain numbers.
    QCOMPARE(rows[1], QStringLiteral("'=СУММ(A1)|-2.5|-900000"));

    const QString back = path(QStringLiteral("back.dat"));
    QCOMPARE(run({QStringLiteral("import"), csv, QStringLiteral("-o"), back, QStringLiteral("--force")}).status, 0);
    // Import takes the mark off again, so the way there and back changes nothing.
    QCOMPARE(meaningful(fileBytes(back)), meaningful(formulaStatement()));

    // --raw on both sides: the bytes as they are.
    const Result raw = run({QStringLiteral("export"), statement, QStringLiteral("--raw")});
    QVERIFY(raw.out.contains("\n1,=СУММ(A1),5,"));
    // The option is needed here as well: without it import would take the apostrophe off "'=1",
    // which the raw export wrote as it is.
    const Result rawBack = run({QStringLiteral("import"), QStringLiteral("-"), QStringLiteral("-o"),
                                QStringLiteral("-"), QStringLiteral("--raw")},
                               raw.out);
    QCOMPARE(meaningful(rawBack.out), meaningful(formulaStatement()));
}

namespace {
// Why the checks by LibreOffice Calc do not run here, or null with `soffice` found.
const char *calcMissing(QString &soffice)
{
    // Filled in for the caller even when a reason is returned, so it is to be used only after a
    // null result.
    soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return "LibreOffice (soffice) is not installed";
    // A variable that is not set reads as 0, so an ordinary run is not skipped.
    if (qEnvironmentVariableIntValue("PAYROLL_WORKERS") > 1)
        return "Calc's reading is checked in the one-worker run; our reader checks this run's values";
    return nullptr;
}
} // namespace

// LibreOffice Calc opens the export with names as text cells, never formulas,
// shown behind the mark; the CSV it saves imports to the original names.
void TestTool::calcRoundTripKeepsNamesText()
{
    QString soffice;
    // The reason doubles as the message of the skipped test; null means go on.
    if (const char *why = calcMissing(soffice))
        QSKIP(why);
    const QString statement = write(QStringLiteral("formulas.dat"), formulaStatement());
    const QString csv = path(QStringLiteral("formulas.csv"));
    QCOMPARE(run({QStringLiteral("export"), statement, QStringLiteral("-o"), csv, QStringLiteral("--force")}).status,
             0);
    // Converts the exported CSV with LibreOffice, running without a window, into the given folder;
    // gives false on a timeout or a failed conversion.
    auto calc = [&](const QString &filter, const QString &folder) {
        QProcess office;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A home folder of its own gives LibreOffice a fresh profile, so neither the user's
        // settings nor an office already running can change the result.
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("office-home")));
        office.setProcessEnvironment(env);
        // CSV in: comma, quote, UTF-8 (76), from line 1.
        office.start(soffice, {QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:44,34,76,1"),
                               QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"), path(folder), csv});
        return office.waitForFinished(120000) && office.exitCode() == 0;
    };
    QVERIFY(calc(QStringLiteral("fods"), QStringLiteral("fods")));
    const QByteArray sheet = fileBytes(path(QStringLiteral("fods/formulas.fods")));
    // The flat format is plain XML, so its text can be searched for formula attributes and cells.
    QVERIFY2(!sheet.contains("table:formula"), sheet.constData());
    // toHtmlEscaped() leaves the apostrophe alone while the XML writes it as &apos;, so it is
    // replaced afterwards, when the ampersand it brings can no longer be escaped itself.
    for (const QString &name : ShownNames)
        QVERIFY2(sheet.contains("<text:p>" +
                                name.toHtmlEscaped().replace(QLatin1String("'"), QLatin1String("&apos;")).toUtf8() +
                                "</text:p>"),
                 qPrintable(name));

    QVERIFY(calc(QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("back")));
    const QString back = path(QStringLiteral("back.dat"));
    // The marks went through Calc as text, and import takes them off as it does from the tool's
    // own export.
    const Result imported = run({QStringLiteral("import"), path(QStringLiteral("back/formulas.csv")),
                                 QStringLiteral("-o"), back, QStringLiteral("--force")});
    QVERIFY2(imported.status == 0, imported.err.constData());
    QCOMPARE(meaningful(fileBytes(back)), meaningful(formulaStatement()));
}

// Long enough that show and export make it in several rounds of parts at once.
void TestTool::longStatementsKeepRecordOrder()
{
    constexpr int Count = 300000;
    std::vector<TPayRecord> records;
    for (int i = 0; i < Count; ++i)
        records.push_back(payRecord(i + 1, QStringLiteral("Петров"), 1 + i % 12, 1.5, 72000));
    // Record numbers from 1: the two ends and places beside multiples of 32768, where 131072 is
    // four times and 262144 eight times that. Reports mixed up at the limits between parts would
    // show here.
    const std::vector<int> signalling = {1, 32768, 32769, 131073, 262145, Count};
    // The vector counts from 0 and the reports from 1, hence the minus one.
    for (const int record : signalling)
        records[std::size_t(record - 1)].Accrued = signallingNaN();
    const QString statement = write(QStringLiteral("long.dat"), bytesOf(records));

    for (const char *command : {"show", "export"}) {
        const Result result = run({QString::fromLatin1(command), statement});
        QCOMPARE(result.status, 1);
        const QList<QByteArray> lines = result.out.split('\n');
        // Every record has its line even if its pay is a signalling NaN: 300000 rows, the header
        // and the empty piece.
        QCOMPARE(lines.size(), Count + 2); // the header and the empty piece after the last line
        // A step of 997 samples about 300 rows, at places that shift from part to part, without
        // checking each line.
        for (int i = 0; i < Count; i += 997) {
            const QByteArray row = lines[i + 1].trimmed();
            // show follows the number with spaces and export with a comma. trimmed() above removes
            // the padding that show puts before short numbers.
            QVERIFY2(row.startsWith(QByteArray::number(i + 1) + (command[0] == 's' ? " " : ",")), row.constData());
        }
        // The reports come in record order however the work was shared out, and there is nothing
        // else on stderr.
        const QList<QByteArray> reports = result.err.trimmed().split('\n');
        QCOMPARE(reports.size(), qsizetype(signalling.size()));
        for (std::size_t k = 0; k < signalling.size(); ++k) {
            const QByteArray where = ": record " + QByteArray::number(signalling[k]) + ": ";
            QVERIFY2(reports[qsizetype(k)].contains(where), reports[qsizetype(k)].constData());
        }
    }
}

// Long enough that import reads it in several pieces at once: every kind of
// line end, blank lines before the header, and lines left out all along.
void TestTool::longCsvKeepsLineNumbers()
{
    QByteArray csv = "\n\r\n\r№,ФИО,Разряд,Коэф. ставки,Начислено\r\n";
    std::size_t line = 5;
    std::vector<std::size_t> badLines;
    std::vector<std::int32_t> numbers;
    // The last one ends the line and adds a blank one, which counts in the line numbers but is not
    // a record.
    const char *const ends[] = {"\n", "\r\n", "\r", "\n\n"};
    for (int i = 0; i < 100000; ++i) {
        // Eleven multiples of 9973, from 0 to 99730, and the very last line: 12 bad lines spread
        // over the whole input, so errors turn up in its first piece and its last.
        const bool bad = i % 9973 == 0 || i == 99999;
        csv += QByteArray::number(i + 1) + ",Иванов," + (bad ? "x" : "3") + ",1.5,216000" + ends[i % 4];
        if (bad)
            badLines.push_back(line);
        else
            numbers.push_back(i + 1);
        // Two after the double line end, else one; this keeps pace with the numbers import has to
        // report.
        line += i % 4 == 3 ? 2 : 1;
    }
    const QString in = write(QStringLiteral("long.csv"), csv);
    const QString out = path(QStringLiteral("long.dat"));
    const Result result = run({QStringLiteral("import"), in, QStringLiteral("-o"), out, QStringLiteral("--force")});
    QCOMPARE(result.status, 1);
    QByteArray expectedErr;
    const QByteArray prefix = "payroll-statement: " + in.toUtf8() + ": ";
    // The first ten refusals are printed in full, in file order, even when a later piece is
    // finished first.
    for (std::size_t k = 0; k < 10; ++k)
        expectedErr += prefix + "line " + QByteArray::number(qulonglong(badLines[k])) +
                       ", column 3: 'x' is not a valid integer value; the line is left out\n";
    // 12 bad lines less the 10 printed leave 2.
    expectedErr += prefix + "and " + QByteArray::number(qulonglong(badLines.size() - 10)) + " more lines left out\n";
    // Blank lines and the header are not counted as lines read: 100000 read, 99988 written, 12
    // left out.
    expectedErr += prefix + "100000 lines read, " + QByteArray::number(qulonglong(numbers.size())) +
                   " records written, " + QByteArray::number(qulonglong(badLines.size())) + " lines left out\n";
    // The whole text is compared, so the order of the messages matters and no hint may be added.
    QCOMPARE(result.err, expectedErr);
    const QByteArray written = fileBytes(out);
    QCOMPARE(written.size(), qsizetype(numbers.size() * sizeof(TPayRecord)));
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        TPayRecord record;
        // Copied for the same reason as in meaningful(): the bytes may not be aligned for a
        // record.
        std::memcpy(&record, written.constData() + k * sizeof record, sizeof record);
        QCOMPARE(record.Number, numbers[k]);
    }
}

void TestTool::processMatchesWindow()
{
    FormFixture f;
    // The reals are typed with a comma, the separator the fixture works with. The rows include a
    // negative grade and a coefficient of many digits, whose pay depends on its being rounded as
    // shown.
    fillStatement(f.form(), {{QStringLiteral("Иванов"), QStringLiteral("5"), QStringLiteral("2,5")},
                             {QStringLiteral("Петров"), QStringLiteral("12"), QStringLiteral("1,26")},
                             {QStringLiteral("Сидоров"), QStringLiteral("-3"), QStringLiteral("0,15")},
                             {QStringLiteral("Кузнецов"), QStringLiteral("7"), QStringLiteral("1,9841269841")}});
    f.form().Edit2->setText(QStringLiteral("999999"));
    f.form().Run(&TForm1::Button6Click);
    f.chooseFile(QStringLiteral("saved.dat"));
    f.form().Run(&TForm1::Button5Click);
    // The file just saved is opened again, so the window shows what it makes of the very bytes the
    // tool will read.
    f.chooseFile(QStringLiteral("saved.dat"));
    f.form().Run(&TForm1::Button4Click);
    QCOMPARE(f.form().RecordCount, 4);

    const QString saved = f.path(QStringLiteral("saved.dat"));
    const QStringList separator{QStringLiteral("--separator"), QStringLiteral(",")};
    // With a threshold every pay reaches, every row is printed with the pay the window shows.
    const Result all =
        run(QStringList{QStringLiteral("process"), saved, QStringLiteral("--threshold"), QStringLiteral("-1E300")} +
            separator);
    QCOMPARE(all.status, 0);
    // Four rows, then the header, the line with the count and the empty last piece, then the six
    // lines of totals.
    const QList<QByteArray> lines = all.out.split('\n');
    QCOMPARE(lines.size(), 4 + 3 + 6);
    for (int r = 1; r <= 4; ++r) {
        // simplified() turns the padding into single spaces. Counting from the end finds the pay
        // and the coefficient whatever spaces the name may hold.
        const QList<QByteArray> fields = lines[r].simplified().split(' ');
        QCOMPARE(QString::fromUtf8(fields.constLast()), cell(f.statement(), 4, r));
        QCOMPARE(QString::fromUtf8(fields[fields.size() - 2]), cell(f.statement(), 3, r));
    }
    const Result selected =
        run(QStringList{QStringLiteral("process"), saved, QStringLiteral("--threshold"), QStringLiteral("999999")} +
            separator);
    QVERIFY2(selected.out.contains("\nКоличество записей в выборке: " + f.form().Label7->Caption() + "\nВедомость:\n"),
             selected.out.constData());
    // Row 0 of the window's table holds the headings, so its records are one fewer than its rows.
    for (int r = 1; r <= f.selection().RowCount() - 1; ++r)
        QVERIFY(selected.out.contains(cell(f.selection(), 4, r).toUtf8() + "\n"));
}

void TestTool::processAndSaveMatchWindowOnALargeFile_data()
{
    QTest::addColumn<QString>("workers");
    // Text, not a number: the value goes into an environment variable and into file names as well
    // as to SetWorkers.
    QTest::newRow("1 worker") << QStringLiteral("1");
    QTest::newRow("4 workers") << QStringLiteral("4");
}

// 100 000 random records, names of every length byte: the tool's process and
// the window's Open (with its processing) and Save give the same selection and
// the same bytes, at either number of workers.
void TestTool::processAndSaveMatchWindowOnALargeFile()
{
    QFETCH(QString, workers);
    // A fixed seed, so both rows of the table work on the same records.
    std::mt19937 random(2026);
    std::vector<TPayRecord> records(100000);
    for (TPayRecord &record : records) {
        // Clears every byte, unnamed ones included, because whole files are compared at the end.
        std::memset(&record, 0, sizeof record);
        record.Number = static_cast<std::int32_t>(random());
        // Any value from 0 to 255, so most lengths are above 20 and both writers have to cut them
        // alike.
        record.FullNameLength = static_cast<std::uint8_t>(random());
        // 0xC0 to 0xFF are the Russian letters from А to я in Windows-1251, so the names hold
        // neither spaces nor bad bytes and do not disturb the splitting into fields below.
        for (char &c : record.FullNameChars)
            c = static_cast<char>(0xC0 + random() % 64);
        // A byte outside every field: the window and the tool must treat it in the same way for
        // the files to match.
        record.Gap[0] = static_cast<char>(random());
        // Grades from -1 to 12, so there are negative and zero pays among them.
        record.Grade = static_cast<std::int32_t>(random() % 14) - 1;
        record.RateCoef = static_cast<double>(random() % 2000000) / 999983.0;
        // Two draws fill the 64 bits. An infinity or a NaN is replaced, as a signalling NaN would
        // make Open refuse the file. Processing computes the pay again, so the stored value should
        // leave no trace.
        record.Accrued = std::bit_cast<double>(static_cast<std::uint64_t>(random()) << 32 | random());
        if (!std::isfinite(record.Accrued))
            record.Accrued = 0.25;
    }
    const QString input = write(QStringLiteral("large.dat"), bytesOf(records));

    // The number of workers is state of this whole process. The guard sets it back to 0 even when
    // a failed check leaves the function early.
    SetWorkers(workers.toUInt());
    auto restore = qScopeGuard([] { SetWorkers(0); });
    FormFixture f;
    f.chooseFile(input);
    f.form().Run(&TForm1::Button4Click);
    QCOMPARE(f.form().RecordCount, 100000);
    f.chooseFile(path(QStringLiteral("window-%1.dat").arg(workers)));
    f.form().Run(&TForm1::Button5Click);
    QVERIFY(f.errorReports.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // run() adds nothing to an environment it is given, so the locale is set here again.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The tool is another process, which SetWorkers above does not reach; it learns the number
    // from this variable.
    environment.insert(QStringLiteral("PAYROLL_WORKERS"), workers);
    const Result result = run({QStringLiteral("process"), input, QStringLiteral("--write"), QStringLiteral("-o"),
                               path(QStringLiteral("tool-%1.dat").arg(workers))},
                              {}, environment);
    QCOMPARE(result.status, 0);
    // Byte for byte, the gap and the ends of the names included, not only the fields with meaning.
    QCOMPARE(fileBytes(path(QStringLiteral("tool-%1.dat").arg(workers))),
             fileBytes(path(QStringLiteral("window-%1.dat").arg(workers))));
    QVERIFY(result.out.contains("\nКоличество записей в выборке: " + f.form().Label7->Caption() + "\nВедомость:\n"));
    const QList<QByteArray> lines = result.out.split('\n');
    const int selected = f.selection().RowCount() - 1;
    // Keeps the comparison from passing on a selection that is empty or nearly so.
    QVERIFY(selected > 100);
    QCOMPARE(lines.size(), selected + 3 + 6);
    for (int r = 1; r <= selected; ++r) {
        // The number and the pay are compared, but not the coefficient: the tool runs with a
        // decimal point here and the window with a comma.
        const QList<QByteArray> fields = lines[r].simplified().split(' ');
        QCOMPARE(QString::fromUtf8(fields.constFirst()), cell(f.selection(), 0, r));
        QCOMPARE(QString::fromUtf8(fields.constLast()), cell(f.selection(), 4, r));
    }
}

// The options come before the file's name, which is known only once the test has made its folder.
void TestTool::interruptedWriteIsMended_data()
{
    QTest::addColumn<QStringList>("args"); // before the file's name
    QTest::newRow("show") << QStringList{QStringLiteral("show")};
    QTest::newRow("export") << QStringList{QStringLiteral("export"), QStringLiteral("-o"), QStringLiteral("-")};
    QTest::newRow("check") << QStringList{QStringLiteral("check")};
    QTest::newRow("process") << QStringList{QStringLiteral("process")};
    QTest::newRow("process --write") << QStringList{QStringLiteral("process"), QStringLiteral("--write")};
}

// A Save into a hard-linked statement killed part way: whichever command
// reads it next puts the old statement back first, keeps what the killed
// write left, and names both on stderr.
void TestTool::interruptedWriteIsMended()
{
    QFETCH(QStringList, args);
    // A folder of its own, since the files in it are counted below.
    QTemporaryDir dir;
    const QByteArray old = fixture(QStringLiteral("good"));
    const QString name = writeFile(dir.filePath(QStringLiteral("s.dat")), old);
    // A second name for the same file. Replacing the file by a rename would part the two names, so
    // a statement like this is written in place, and a write in place can be cut short.
    QVERIFY(::link(QFile::encodeName(name).constData(), QFile::encodeName(dir.filePath(QStringLiteral("t.dat")))) == 0);
    // 3000 records against the 2 of the old statement, so the two versions cannot be confused.
    std::vector<TPayRecord> killed(3000, payRecord(1, QStringLiteral("Killed"), 1, 1, 0));
    // Leaves the folder as a process killed at that stage of the write would leave it.
    QVERIFY(killedInPlaceWrite(name, killed, PayRecordFile::WriteStage::TargetSynced));

    const Result result = run(args + QStringList{name});
    QCOMPARE(result.status, 0);
    // Hidden files are listed too: with s.dat, the kept copy and t.dat making three, nothing else
    // that the recovery used may be left behind.
    const QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(entries.size(), 3);
    // The list is sorted by name, so the kept copy stands between s.dat and t.dat. The rest of its
    // name varies and is taken from the folder.
    const QString interrupted = dir.filePath(entries[1]);
    QVERIFY2(entries[1].startsWith(QStringLiteral("s.dat.interrupted-")), qPrintable(entries.join(u' ')));
    QCOMPARE(fileBytes(interrupted), bytesOf(killed));
    // The whole message, once: the recovery must not be reported again by a later step of the same
    // command.
    QCOMPARE(QString::fromUtf8(result.err),
             QStringLiteral("payroll-statement: %1: a write into it was interrupted; its earlier bytes are back in "
                            "%1, and what the interrupted write left is kept in %2\n")
                 .arg(name, interrupted));
    // process --write goes on to store its own result, so the old bytes are there only after the
    // other commands.
    if (!args.contains(QStringLiteral("--write")))
        QCOMPARE(fileBytes(name), old);
    // Both names still lead to the same content after the recovery and after a write: the link was
    // not broken.
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("t.dat"))), fileBytes(name));
}

namespace {
// A variable at file level because the hook below is a plain function pointer and can carry no
// state of its own.
std::string changedMeanwhile; // the file another program rewrites at the tool's first open after reading it
int plainOpen(const char *name, int flags, mode_t mode)
{
    // Acts at the first open of that name through this function, then clears the name. The change
    // thus happens once, and a test can tell from the empty string that it did happen.
    if (!changedMeanwhile.empty() && changedMeanwhile == name) {
        changedMeanwhile.clear();
        // Appends six bytes, as another program would between the tool's read and its write. The
        // old content stays in front, so the kept version can be recognised.
        const int fd = ::open(name, O_WRONLY | O_APPEND);
        if (fd < 0 || ::write(fd, "theirs", 6) != 6)
            return -1;
        ::close(fd);
    }
    // Then the open that was asked for goes ahead, so the caller notices nothing but the changed
    // file.
    return ::open(name, flags, mode);
}
} // namespace

void TestTool::processWriteKeepsAChangeMeanwhile_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("changed between the read and the write") << true;
    QTest::newRow("unchanged") << false;
}

// process --write keeps another program's version of the file, written after
// the tool read it, as the window's Save does.
void TestTool::processWriteKeepsAChangeMeanwhile()
{
    QFETCH(bool, changed);
    QTemporaryDir dir;
    const QByteArray old = fixture(QStringLiteral("good"));
    const QString name = writeFile(dir.filePath(QStringLiteral("s.dat")), old);
    // The tool's function takes file names as the system's bytes, not as QString.
    const std::string native = QFile::encodeName(name).toStdString();
    // The tool runs inside the test process here, since the open hook could not be placed in a
    // child. Its output and messages go to two files through descriptors of their own.
    const int out = ::open(QFile::encodeName(dir.filePath(QStringLiteral("out"))), O_WRONLY | O_CREAT, 0600);
    const int err = ::open(QFile::encodeName(dir.filePath(QStringLiteral("err"))), O_WRONLY | O_CREAT, 0600);
    QVERIFY(out >= 0 && err >= 0);
    changedMeanwhile = changed ? native : std::string();
    // Holds for the whole process, so it is taken back right after the call, before any check can
    // leave the function.
    PayRecordFile::SetOpenFunction(plainOpen);
    const int status = RunStatementTool({"process", native, "--write"}, ',', {0, out, err});
    PayRecordFile::SetOpenFunction(nullptr);
    ::close(out);
    ::close(err);
    QCOMPARE(status, 0);
    // In the changed row this proves that the hook was reached; otherwise the test would say
    // nothing about a change.
    QVERIFY(changedMeanwhile.empty());
    const QByteArray messages = fileBytes(dir.filePath(QStringLiteral("err")));
    if (changed) {
        // The kept file is the other program's version in full, the old 96 bytes and the six added
        // ones.
        QCOMPARE(fileBytes(name + u'~'), old + "theirs");
        QCOMPARE(messages, "payroll-statement: " + QFile::encodeName(name) +
                               ": changed after it was read; that version is kept in " + QFile::encodeName(name) +
                               "~\n");
    } else {
        QVERIFY(!QFile::exists(name + u'~'));
        QCOMPARE(messages, QByteArray());
    }
    // The statement itself holds the two processed records and nothing of the addition.
    QCOMPARE(fileBytes(name).size(), old.size());
}

// The window read the file, then import --force rewrote it: the window's Save
// keeps the import's version beside it and says where.
void TestTool::windowSaveKeepsWhatImportWrote()
{
    FormFixture f;
    const QString name = write(QStringLiteral("shared.dat"), fixture(QStringLiteral("good")));
    // A kept version from elsewhere must not be there at the start, as its presence is what is
    // tested.
    QFile::remove(name + u'~');
    f.chooseFile(name);
    // The window now remembers the file as it is at this moment; the import below changes it
    // behind its back.
    f.form().Run(&TForm1::Button4Click);
    QCOMPARE(f.form().RecordCount, 2);

    const QString csv = path(QStringLiteral("import.csv"));
    const QString other =
        write(QStringLiteral("other.dat"), bytesOf({payRecord(5, QStringLiteral("Другой"), 3, 1, 0)}));
    // The other statement is turned into CSV and imported over the shared file, so the change is
    // made by the tool itself, in a process of its own.
    QCOMPARE(run({QStringLiteral("export"), other, QStringLiteral("-o"), csv, QStringLiteral("--force")}).status, 0);
    QCOMPARE(run({QStringLiteral("import"), csv, QStringLiteral("-o"), name, QStringLiteral("--force")}).status, 0);
    const QByteArray imported = fileBytes(name);
    QCOMPARE(imported.size(), 48);

    // Forgets the notices from opening, so that the list below holds those of the save alone.
    f.notices.clear();
    f.chooseFile(name);
    f.form().Run(&TForm1::Button5Click);
    QVERIFY(f.errorReports.isEmpty());
    // The version the window had not seen is kept whole, while the save goes through and stores
    // the window's two records over the import's one.
    QCOMPARE(fileBytes(name + u'~'), imported);
    QCOMPARE(fileBytes(name).size(), 2 * 48);
    // Two notices in this order: the usual one that the save succeeded, then the one that names
    // the file and where its other version went.
    QCOMPARE(f.notices, (QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!"),
                                     QStringLiteral("Файл %1 был изменён другой программой после того, как его "
                                                    "открыли или записали здесь. Та его версия сохранена в файле %2.")
                                         .arg(name, name + u'~')}));
}

namespace {

QString sheetData(const char *name)
{
    return QStringLiteral(PAYROLL_TEST_DATA "/sheets/") + QString::fromLatin1(name);
}

// Statements of `count` records of varied values, large enough for several blocks of every worker.
QByteArray manyRecords(std::size_t count)
{
    std::vector<TPayRecord> records;
    records.reserve(count);
    // Grades run from 1 to 20 and coefficients from 1.25 to 7.25, so pays are positive and a
    // threshold of 0 selects every record.
    for (std::size_t k = 0; k < count; ++k)
        records.push_back(payRecord(std::int32_t(k + 1), QStringLiteral("Сотрудник"), std::int32_t(k % 20 + 1),
                                    1.25 + double(k % 7), 900000 + double(k)));
    return bytesOf(records);
}

} // namespace

void TestTool::importSpreadsheets_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<QByteArray>>("err");

    const QByteArray date = "лист «Ведомость», ячейка D6: the cell holds a date or a time";
    // Eight rows: five written and three left out. The sheet is named after the file, as the place
    // of a refusal is. This variable hides the function of the same name.
    const QByteArray totals = ", лист «Ведомость»: 8 rows read, 5 records written, 3 rows left out\n";
    QTest::newRow("xlsx") << sheetData("statement.xlsx") << QStringList{} << 5
                          << QList<QByteArray>{
                                 date, "ячейка E7: the cell holds the error value #N/A; the row is left out", totals};
    // The same records and refusals as from the .xlsx; only two of the texts are looked for.
    QTest::newRow("ods") << sheetData("statement.ods") << QStringList{} << 5 << QList<QByteArray>{date, totals};
    // Formulas cannot be seen in this format, so the message gives both possible reasons, and two
    // records are left of five.
    QTest::newRow("xls: formulas unseen") << sheetData("statement.xls") << QStringList{} << 2
                                          << QList<QByteArray>{"ячейка E3: the cell is empty, or holds a formula"};
    QTest::newRow("the second sheet") << sheetData("statement.ods")
                                      << QStringList{QStringLiteral("--sheet"), QStringLiteral("Другой")} << 1
                                      << QList<QByteArray>{};
    // A text file saved as the cells look: pays come with their groups of digits and must still be
    // read, while the date is refused as a number.
    QTest::newRow("Calc's CSV as shown: grouped pays")
        << sheetData("statement-shown.csv") << QStringList{QStringLiteral("--separator"), QStringLiteral(",")} << 5
        << QList<QByteArray>{"line 6, column 4: '15.1.2024'"};
}

void TestTool::importSpreadsheets()
{
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    QFETCH(int, records);
    QFETCH(QList<QByteArray>, err);
    const QString out = path(QStringLiteral("sheet.dat"));
    const Result result = run(
        QStringList{QStringLiteral("import"), file, QStringLiteral("-o"), out, QStringLiteral("--force")} + options);
    // The rows with no expected text are those where nothing is refused, so the list also decides
    // the status.
    QCOMPARE(result.status, err.isEmpty() ? 0 : 1);
    for (const QByteArray &expected : err)
        QVERIFY2(result.err.contains(expected), result.err.constData());
    QCOMPARE(fileBytes(out).size(), qsizetype(records * sizeof(TPayRecord)));
    // The count of five marks the files made from the same sheet; their first two records must
    // agree whatever the format was.
    if (records == 5) { // the same records from every kind of file
        const QByteArray first = meaningful(payRecord(1, QStringLiteral("Иванов И.И."), 5, 2.5, 900000)) +
                                 meaningful(payRecord(2, QStringLiteral("Петров"), 12, 1.26, 1088640));
        QCOMPARE(meaningful(fileBytes(out)).left(first.size()), first);
    }
}

void TestTool::importOfTheWrongKind_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("PDF") << QByteArray("%PDF-1.4\n1 0 obj") << QByteArray("a PDF document");
    QTest::newRow("docx") << fileBytes(sheetData("not-a-sheet.docx")) << QByteArray("a word processor's document");
    // Cut after 3000 bytes the archive has lost its directory at the end, but is still recognised
    // by its beginning.
    QTest::newRow("damaged xlsx") << fileBytes(sheetData("statement.xlsx")).left(3000)
                                  << QByteArray("a damaged ZIP archive");
}

// One line that says what the file is and that nothing is written; the target stays as it was.
void TestTool::importOfTheWrongKind()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, says);
    // The name says .xlsx in each row, so the kind must be told from the bytes.
    const QString in = write(QStringLiteral("wrong.xlsx"), bytes);
    const QString out = write(QStringLiteral("kept.dat"), ::fixture(QStringLiteral("good")));
    const Result result = run({QStringLiteral("import"), in, QStringLiteral("-o"), out, QStringLiteral("--force")});
    // Status 2, that of a file that cannot be used, and not 1, which stands for lines left out.
    // --force is given, and yet the good statement must stay.
    QCOMPARE(result.status, 2);
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY2(result.err.contains(says) && result.err.contains("kept.dat is not written"), result.err.constData());
    QCOMPARE(fileBytes(out), ::fixture(QStringLiteral("good")));
}

void TestTool::importTextEncodings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("--encoding windows-1251")
        << QByteArray("1,\xC8\xE2\xE0\xED\xEE\xE2,5,2.5,900000\n")
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("windows-1251")} << 0 << QByteArray();
    // Five of nine lines give records, hence the status 1 with the right encoding too.
    QTest::newRow("--encoding utf-16 on Calc's Unicode text")
        << fileBytes(sheetData("statement-utf16.txt"))
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("utf-16"), QStringLiteral("--separator"),
                       QStringLiteral(",")}
        << 1 << QByteArray("9 lines read, 5 records written");
    // Valid UTF-8 with a 4-byte character: read as UTF-8, so the character is what is refused.
    QTest::newRow("U+1F600 in UTF-8") << QByteArray("1,Иванов \xF0\x9F\x98\x80,5,2.5,900000\n2,Петров,1,1,1\n")
                                      << QStringList{} << 1
                                      << QByteArray("line 1, column 2: the character U+1F600 cannot be stored");
    // The first two bytes, the mark, are cut off. The text can then not be read, but stderr names
    // the encoding to give.
    QTest::newRow("UTF-16LE without a BOM: the hint says so")
        << fileBytes(sheetData("statement-utf16.txt")).mid(2) << QStringList{} << 1 << QByteArray("UTF-16LE");
    // The first line is no valid UTF-8, so the file is taken for Windows-1251. The second would
    // then give a garbled name of twice the length; it is refused with the reason instead.
    QTest::newRow("mixed encodings: the UTF-8 line is refused")
        << QByteArray("1,\xC8\xE2\xE0\xED\xEE\xE2,5,2.5,900000\n2,Петров,12,1.26,1088640\n") << QStringList{} << 1
        << QByteArray("line 2, column 2: the line is in UTF-8");
}

void TestTool::importTextEncodings()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, err);
    const QString in = write(QStringLiteral("text.txt"), text);
    const QString out = path(QStringLiteral("text.dat"));
    const Result result =
        run(QStringList{QStringLiteral("import"), in, QStringLiteral("-o"), out, QStringLiteral("--force")} + options);
    QCOMPARE(result.status, status);
    verifyErr(result.err, err);
    // Holds for a single row of the table; a further row that ends with 0 would need this same
    // record.
    if (status == 0)
        QCOMPARE(meaningful(fileBytes(out)), meaningful(payRecord(1, QStringLiteral("Иванов"), 5, 2.5, 900000)));
}

// An HR list without pays, imported with --base, is what process --write makes of it.
void TestTool::importWithBaseMatchesProcess()
{
    // The header has four columns and no pay at all, which is accepted because --base says how to
    // compute it.
    const QString in = write(QStringLiteral("hr.csv"), "№,ФИО,Разряд,Коэф. ставки\n1,Иванов,5,2.54\n2,Петров,12,1.26\n"
                                                       "3,Сидоров,3,0.05\n");
    const QString imported = path(QStringLiteral("hr.dat"));
    // The first pay is 5 x 80000 x 2.5 = 1000000, with 2.54 taken as shown.
    const Result result = run({QStringLiteral("import"), in, QStringLiteral("-o"), imported, QStringLiteral("--base"),
                               QStringLiteral("80000"), QStringLiteral("--force")});
    QVERIFY2(result.status == 0, result.err.constData());
    const QString processed = path(QStringLiteral("processed.dat"));
    QCOMPARE(run({QStringLiteral("process"), imported, QStringLiteral("--base"), QStringLiteral("80000"),
                  QStringLiteral("--write"), QStringLiteral("-o"), processed, QStringLiteral("--force")})
                 .status,
             0);
    // Processing the imported file again must change nothing: import has already stored the
    // coefficient as shown and the pay that goes with it.
    QCOMPARE(fileBytes(imported), fileBytes(processed));
    // Compares the first record only. With a name of 6 letters its meaningful bytes are 4 + 1 + 6
    // + 4 + 8 + 8 = 31.
    QCOMPARE(meaningful(fileBytes(imported))
                 .left(int(meaningful(payRecord(1, QStringLiteral("Иванов"), 5, 2.5, 1e6)).size())),
             meaningful(payRecord(1, QStringLiteral("Иванов"), 5, 2.5, 1e6)));
    // Without --base the empty pays are refused, as before.
    QCOMPARE(run({QStringLiteral("import"), in, QStringLiteral("--dry-run")}).status, 1);
}

void TestTool::exportSheets_data()
{
    QTest::addColumn<QStringList>("options");
    // The first bytes of the output: those of a ZIP archive for the sheets, the header's text for
    // CSV.
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("xlsx by extension") << QStringList{QStringLiteral("-o"), QStringLiteral("out.xlsx")}
                                       << QByteArray("PK\x03\x04");
    // The extension is compared without regard to case.
    QTest::newRow("ods by extension, in capitals")
        << QStringList{QStringLiteral("-o"), QStringLiteral("out.ODS")} << QByteArray("PK\x03\x04");
    QTest::newRow("--format xlsx to a name without extension")
        << QStringList{QStringLiteral("--format"), QStringLiteral("xlsx"), QStringLiteral("-o"),
                       QStringLiteral("out.sheet")}
        << QByteArray("PK\x03\x04");
    // The option wins over the extension, so a CSV stands under the name out.xlsx; import must
    // still read it, going by the content.
    QTest::newRow("--format csv over the extension") << QStringList{QStringLiteral("--format"), QStringLiteral("csv"),
                                                                    QStringLiteral("-o"), QStringLiteral("out.xlsx")}
                                                     << QByteArray("№,ФИО");
}

void TestTool::exportSheets()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, magic);
    const QString statement = write(QStringLiteral("in.dat"), ::fixture(QStringLiteral("good")));
    // The output's name has to come last in a row's options for this line to find it.
    const QString out = path(options.last());
    QFile::remove(out);
    const Result result = run(QStringList{QStringLiteral("export"), statement} + options);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    QVERIFY(fileBytes(out).startsWith(magic));
    const QString back = path(QStringLiteral("back.dat"));
    // Import is not told the format, not even for out.sheet, whose extension says nothing.
    QCOMPARE(run({QStringLiteral("import"), out, QStringLiteral("-o"), back, QStringLiteral("--force")}).status, 0);
    QCOMPARE(meaningful(fileBytes(back)), meaningful(::fixture(QStringLiteral("good"))));
    // A second export is refused without --force, the file kept.
    QCOMPARE(run(QStringList{QStringLiteral("export"), statement} + options).status, 2);
}

// One record more than a sheet holds: refused, with the limit and CSV named, before anything is written.
void TestTool::exportTooLargeForASheet()
{
    // 1048576 records of zero bytes, about 50 million bytes in all. A sheet has that many rows,
    // but the header takes one.
    QByteArray statement(qsizetype(1048576 * sizeof(TPayRecord)), '\0');
    const QString in = write(QStringLiteral("huge.dat"), statement);
    const Result result = run({QStringLiteral("export"), in, QStringLiteral("-o"), QStringLiteral("huge.xlsx")});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains("1048576 records are more than a sheet holds (1048575 rows under the header): "
                                 "export to CSV instead"),
             result.err.constData());
    // The refusal comes before the output is made, so no empty or partial file is left.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("huge.xlsx"))));
}

// Calc reads the sheets written: the same values, numbers as numbers, names as text.
void TestTool::calcReadsSheetExports()
{
    QString soffice;
    if (const char *why = calcMissing(soffice))
        QSKIP(why);
    // Six names with formula signs and two ordinary records: text that must stay text beside
    // numbers that must stay numbers.
    const QByteArray records = formulaStatement() + ::fixture(QStringLiteral("good"));
    const QString statement = write(QStringLiteral("calc.dat"), records);
    for (const QString &format : {QStringLiteral("xlsx"), QStringLiteral("ods")}) {
        const QString sheet = path(QStringLiteral("calc.") + format);
        QCOMPARE(
            run({QStringLiteral("export"), statement, QStringLiteral("-o"), sheet, QStringLiteral("--force")}).status,
            0);
        // Like the helper in calcRoundTripKeepsNamesText, but with no input filter: Calc has to
        // recognise the file by itself.
        auto calc = [&](const QString &filter, const QString &folder) {
            QProcess office;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), path(QStringLiteral("office-home")));
            office.setProcessEnvironment(env);
            office.start(soffice, {QStringLiteral("--headless"), QStringLiteral("--convert-to"), filter,
                                   QStringLiteral("--outdir"), path(folder), sheet});
            return office.waitForFinished(120000) && office.exitCode() == 0;
        };
        const QString folder = QStringLiteral("calc-") + format;
        QVERIFY(calc(QStringLiteral("fods"), folder));
        const QByteArray flat = fileBytes(path(folder + QStringLiteral("/calc.fods")));
        QVERIFY2(!flat.contains("table:formula"), flat.left(4000).constData());
        // The pay and the coefficient of "Петров" as number cells with their full values: 1.26,
        // though the cell's format shows one digit.
        QVERIFY(flat.contains("office:value-type=\"float\" office:value=\"1088640\""));
        QVERIFY(flat.contains("office:value-type=\"float\" office:value=\"1.26\""));
        // In a sheet the name carries no apostrophe: the type of the cell already keeps it from
        // being a formula.
        QVERIFY(flat.contains("<text:p>=СУММ(A1)</text:p>"));
        // Its CSV of the full values (not as shown) imports to the same records, the names raw.
        QVERIFY(calc(QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false"), folder));
        const QString back = path(QStringLiteral("calc-back.dat"));
        // Given --raw because the sheet's names were not marked; without it the apostrophe of
        // "'=1" would be taken for a mark and lost.
        const Result imported = run({QStringLiteral("import"), path(folder + QStringLiteral("/calc.csv")),
                                     QStringLiteral("-o"), back, QStringLiteral("--force"), QStringLiteral("--raw")});
        QVERIFY2(imported.status == 0, imported.err.constData());
        QCOMPARE(meaningful(fileBytes(back)), meaningful(records));
    }
}

void TestTool::failingOutputEndsWithWriteError_data()
{
    QTest::addColumn<QStringList>("args");
    // /dev/full can be opened, but each write to it fails as on a full disk. It exists, so --force
    // is needed to get as far as writing.
    QTest::newRow("export csv") << QStringList{QStringLiteral("export"), QStringLiteral("many.dat"),
                                               QStringLiteral("-o"), QStringLiteral("/dev/full"),
                                               QStringLiteral("--force")};
    QTest::newRow("export xlsx") << QStringList{
        QStringLiteral("export"), QStringLiteral("many.dat"),  QStringLiteral("--format"), QStringLiteral("xlsx"),
        QStringLiteral("-o"),     QStringLiteral("/dev/full"), QStringLiteral("--force")};
    // Without -o the sheet goes to standard output, which the test connects to /dev/full.
    QTest::newRow("export ods to standard output") << QStringList{QStringLiteral("export"), QStringLiteral("many.dat"),
                                                                  QStringLiteral("--format"), QStringLiteral("ods")};
    QTest::newRow("process --write") << QStringList{QStringLiteral("process"),   QStringLiteral("many.dat"),
                                                    QStringLiteral("--write"),   QStringLiteral("-o"),
                                                    QStringLiteral("/dev/full"), QStringLiteral("--force")};
    // The threshold 0 selects every record, so the printed table is long enough to fail while it
    // is being written.
    QTest::newRow("process printing") << QStringList{QStringLiteral("process"), QStringLiteral("many.dat"),
                                                     QStringLiteral("--threshold"), QStringLiteral("0")};
}

// Output that fails mid-write (more than a block of every worker) ends with the
// write error and status 2, never an abort; this runs at 1 and at 4 workers.
void TestTool::failingOutputEndsWithWriteError()
{
    QFETCH(QStringList, args);
    // 4 x 32768 + 1000 = 132072 records, so there is still work to do when the first write fails.
    write(QStringLiteral("many.dat"), manyRecords(4 * (1 << 15) + 1000));
    // Not through run(), which reads standard output from a pipe; here it has to be the full
    // device.
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    tool.setProcessEnvironment(environment);
    tool.setWorkingDirectory(m_dir.path());
    tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    tool.start(QStringLiteral(PAYROLL_TOOL), args);
    QVERIFY(tool.waitForFinished(60000));
    // An abort or a crash in one of the workers would end the process otherwise than by its own
    // exit.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QByteArray err = tool.readAllStandardError();
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY2(err.contains("Disk full"), err.constData());
}

// `process --write s.dat | head -1`: the closed pipe does not stop the write;
// the status and stderr tell what happened to the printed part.
void TestTool::closedPipeDoesNotStopTheWrite()
{
    const QByteArray statement = manyRecords(50000); // far more output than a pipe holds
    write(QStringLiteral("s.dat"), statement);
    const QString expected = path(QStringLiteral("expected.dat"));
    // The same processing with its output read to the end gives the file to compare with. It goes
    // to another name, so s.dat is still unprocessed for the run below.
    QCOMPARE(run({QStringLiteral("process"), QStringLiteral("s.dat"), QStringLiteral("--threshold"),
                  QStringLiteral("0"), QStringLiteral("--write"), QStringLiteral("-o"), expected})
                 .status,
             0);
    QProcess shell;
    shell.setWorkingDirectory(m_dir.path());
    // "$0" is the tool's path, handed over as an argument so that the shell does not split it. A
    // pipeline ends with the status of head, so the tool's own is written to a file.
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral("(\"$0\" process s.dat --threshold 0 --write 2>err.txt; "
                                                      "echo $? >status.txt) | head -1"),
                                       QStringLiteral(PAYROLL_TOOL)});
    QVERIFY(shell.waitForFinished(60000));
    // head takes the first line and closes the pipe while the tool still has output to print.
    QCOMPARE(shell.readAllStandardOutput().count('\n'), 1);
    // Status 2 tells of the lost output; the statement is written all the same, as the last
    // comparison shows.
    QCOMPARE(fileBytes(path(QStringLiteral("status.txt"))), QByteArray("2\n"));
    const QByteArray err = fileBytes(path(QStringLiteral("err.txt")));
    QVERIFY2(err.contains("standard output: the reader closed the pipe; the selected rows are not all printed, and "
                          "s.dat is written"),
             err.constData());
    QCOMPARE(fileBytes(path(QStringLiteral("s.dat"))), fileBytes(expected));
}

// Makes the application object that the window in FormFixture needs; the sheet tests do without
// one.
QTEST_MAIN(TestTool)
#include "tst_tool.moc"

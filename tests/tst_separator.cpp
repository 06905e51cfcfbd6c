// The window and payroll-statement take the decimal separator by one rule, in
// every locale environment: with and without the C library's data for the
// language, and with LC_NUMERIC apart from LANG. Each side runs in a child
// process of its own, as a user starts it.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "support/FormFixture.h"
#include "support/LocaleBuilder.h"

namespace {

constexpr const char *ChildVariable = "PAYROLL_SEPARATOR_WINDOW";

// In the child: the coefficient cell the window shows after opening the file.
int windowChild(int argc, char *argv[], const QString &statement)
{
    QApplication application(argc, argv);
    FormFixture f;
    // The fixture sets its own separator after the form read the system's: the
    // form reads it again as it does on a change of the regional settings.
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(&f.form(), &change);
    f.chooseFile(statement);
    f.form().Run(&TForm1::Button4Click);
    std::fputs(cell(f.statement(), 3, 1).toUtf8().constData(), stdout);
    return 0;
}

QByteArray runChild(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, args);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return "(did not finish)";
    return child.readAllStandardOutput();
}

} // namespace

class TestSeparator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowAndToolAgree_data();
    void windowAndToolAgree();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_locales;
    QString m_whyNoLocale;
};

void TestSeparator::initTestCase()
{
    m_whyNoLocale = buildUtf8Locale(m_locales.path(), QStringLiteral("ru_RU"));
    QFile file(m_dir.filePath(QStringLiteral("one.dat")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const TPayRecord record = payRecord(1, QStringLiteral("Иванов"), 5, 1.3, 468000);
    file.write(reinterpret_cast<const char *>(&record), sizeof record);
}

void TestSeparator::windowAndToolAgree_data()
{
    QTest::addColumn<bool>("localeData"); // the C library's ru_RU is there
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("numeric"); // LC_NUMERIC, or none
    QTest::addColumn<QByteArray>("shown");

    for (const bool data : {true, false}) {
        const char *with = data ? "with ru_RU data" : "without ru_RU data";
        QTest::addRow("LANG ru, %s", with) << data << QStringLiteral("ru_RU.UTF-8") << QString() << QByteArray("1,3");
        QTest::addRow("LANG en, LC_NUMERIC ru, %s", with)
            << data << QStringLiteral("en_US.UTF-8") << QStringLiteral("ru_RU.UTF-8") << QByteArray("1,3");
        QTest::addRow("LANG ru, LC_NUMERIC C, %s", with)
            << data << QStringLiteral("ru_RU.UTF-8") << QStringLiteral("C.UTF-8") << QByteArray("1.3");
    }
    QTest::newRow("LANG C") << false << QStringLiteral("C") << QString() << QByteArray("1.3");
    QTest::newRow("LANG de, no data") << false << QStringLiteral("de_DE.UTF-8") << QString() << QByteArray("1,3");
}

void TestSeparator::windowAndToolAgree()
{
    QFETCH(bool, localeData);
    QFETCH(QString, lang);
    QFETCH(QString, numeric);
    QFETCH(QByteArray, shown);
    if (localeData && !m_whyNoLocale.isEmpty())
        QSKIP(qPrintable(m_whyNoLocale));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_NUMERIC", "LANG", "LANGUAGE", "LOCPATH"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), lang);
    if (!numeric.isEmpty())
        env.insert(QStringLiteral("LC_NUMERIC"), numeric);
    // An empty folder of locales stands for a system without the data.
    QTemporaryDir none;
    env.insert(QStringLiteral("LOCPATH"), localeData ? m_locales.path() : none.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const QString statement = m_dir.filePath(QStringLiteral("one.dat"));
    QProcessEnvironment windowEnv = env;
    windowEnv.insert(QString::fromLatin1(ChildVariable), statement);
    const QByteArray window = runChild(QCoreApplication::applicationFilePath(), {}, windowEnv);
    const QByteArray tool = runChild(QStringLiteral(PAYROLL_TOOL), {QStringLiteral("show"), statement}, env);
    QCOMPARE(window, shown);
    QVERIFY2(tool.contains(" " + shown + " "), tool.constData());
}

int main(int argc, char *argv[])
{
    if (const QByteArray statement = qgetenv(ChildVariable); !statement.isEmpty())
        return windowChild(argc, argv, QFile::decodeName(statement));
    QCoreApplication application(argc, argv);
    TestSeparator test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_separator.moc"

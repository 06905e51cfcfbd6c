/*
 * Checks which language the dialogs speak: Qt's own texts follow the system locale, while texts
 * set by the program stay as designed. The helpers open real modal windows, read their buttons
 * from a zero timer that fires inside the window's own event loop, and close them so the blocked
 * call can return. main prepares the environment, then creates the application and loads the
 * translations, and this order is what lets the tests see a Russian system. The data-driven test
 * swaps the application's translators for one language at a time and puts them back before it
 * compares.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <memory>
#include <stdexcept>

#include "support/FormFixture.h"
#include "support/LocaleBuilder.h"
#include "window/MessageBoxes.h"
#include "window/QtTranslations.h"
#include "statement/SystemDecimalSeparator.h"
#include "window/RegionalSettings.h"

namespace {
struct DialogTexts
{
    QString accept;
    QString cancel;
};

// Shows the form's real open dialog and reads its buttons from inside its own event loop.
DialogTexts openDialogTexts(TForm1 &form)
{
    // Both texts stay empty if no file dialog shows up, so a caller's comparison then fails.
    DialogTexts texts;
    TFileDialog::SetChooser({});
    // Queued before Execute, which returns only once the dialog closes; capturing texts by
    // reference is sound because this frame is still waiting then.
    QTimer::singleShot(0, &form, [&texts] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>()) {
            texts.accept = buttons->button(QDialogButtonBox::Open)->text();
            texts.cancel = buttons->button(QDialogButtonBox::Cancel)->text();
        }
        dialog->reject();
    });
    form.OpenDialog1.Execute();
    return texts;
}

// Shows the real notice and error report and reads the caption of their one button.
QStringList noticeButtons()
{
    MessageBoxes::SetNoticeSink({});
    MessageBoxes::SetErrorReportSink({});
    QStringList buttons;
    const auto pressOk = [&buttons] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            buttons << box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        }
    };
    // One timer serves one box, since ShowNotice blocks until OK is clicked; the second box needs
    // its own.
    QTimer::singleShot(0, pressOk);
    MessageBoxes::ShowNotice(QStringLiteral("Некорректные данные в таблице!"));
    QTimer::singleShot(0, pressOk);
    MessageBoxes::ShowErrorReport(std::runtime_error("File not found"));
    return buttons;
}

// One Cyrillic letter is enough, so a mixed text passes; an empty or purely Latin text gives
// false.
bool hasCyrillic(const QString &text)
{
    for (const QChar ch : text)
        if (ch.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}
} // namespace

// Runs under a Russian system locale, set up by main before the application starts.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fixture = std::make_unique<FormFixture>(); }
    void cleanup() { m_fixture.reset(); }

    void qtSpeaksTheSystemLanguage();
    void programTextsStayAsDesigned();
    void otherLanguages_data();
    void otherLanguages();

private:
    TForm1 &form() { return m_fixture->form(); }
    std::unique_ptr<FormFixture> m_fixture;
};

void TestTranslations::qtSpeaksTheSystemLanguage()
{
    QCOMPARE(QLocale::system().language(), QLocale::Russian);
    QCOMPARE(SystemDecimalSeparator(), ',');

    const DialogTexts texts = openDialogTexts(form());
    // The ampersand marks the shortcut letter and is part of what text() returns.
    QCOMPARE(texts.accept, QStringLiteral("&Открыть"));
    QCOMPARE(texts.cancel, QStringLiteral("Отмена"));

    // The caller owns the menu that createStandardContextMenu returns.
    const std::unique_ptr<QMenu> menu(form().Edit1->createStandardContextMenu());
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            QVERIFY2(hasCyrillic(action->text()), qPrintable(action->text()));
}

void TestTranslations::programTextsStayAsDesigned()
{
    QCOMPARE(form().OpenDialog1.Title, QStringLiteral("Открыть файл ведомости."));
    QCOMPARE(form().Button4->text(), QStringLiteral("Открыть файл"));
    QCOMPARE(noticeButtons(), (QStringList{QStringLiteral("OK"), QStringLiteral("OK")}));
}

void TestTranslations::otherLanguages_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("accept");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("Öffnen");
    QTest::newRow("Ukrainian") << QLocale(QLocale::Ukrainian, QLocale::Ukraine) << QStringLiteral("Відкрити");
    // Qt's Bulgarian and Chinese name the OK button otherwise.
    QTest::newRow("Bulgarian") << QLocale(QLocale::Bulgarian, QLocale::Bulgaria) << QStringLiteral("Отваряне");
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China) << QStringLiteral("打开");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("Open");
}

void TestTranslations::otherLanguages()
{
    QFETCH(QLocale, locale);
    // Only the language under test speaks: the system's translator is taken out for the while.
    const QList<QTranslator *> system = QCoreApplication::instance()->findChildren<QTranslator *>();
    for (QTranslator *translator : system)
        QCoreApplication::removeTranslator(translator);
    std::unique_ptr<QTranslator> loaded(LoadQtTranslations(locale));
    // Results are only gathered here: a failing QCOMPARE returns at once and would leave the
    // system's translators out for later tests.
    const QString accept = openDialogTexts(form()).accept;
    const QStringList buttons = noticeButtons();
    // Destroying a QTranslator also removes it from the application.
    loaded.reset();
    for (QTranslator *translator : system)
        QCoreApplication::installTranslator(translator);

    QTEST(accept, "accept");
    QCOMPARE(buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("OK")}));
}

int main(int argc, char *argv[])
{
    // A Russian desktop: the C library's locale exists, and the environment names it.
    QTemporaryDir localeDir;
    const QString whyNot = buildUtf8Locale(localeDir.path(), QStringLiteral("ru_RU"));
    if (whyNot.isEmpty())
        qputenv("LOCPATH", QFile::encodeName(localeDir.path()));
    else
        qInfo("%s: Qt reads the language from the environment all the same", qPrintable(whyNot));
    // LC_ALL overrides the other locale variables, and LANGUAGE is cleared because it could still
    // name another language for texts.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    qunsetenv("LANGUAGE");

    QApplication application(argc, argv);
    LoadQtTranslations();
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"

/*
 * Starts the program in one of three ways: a PDF print command whose result is the exit code, a
 * text-only answer to help and version options, or the window with its event loop. The window path
 * creates the application object, then parses the arguments, builds the form, and applies the
 * arguments once the form is shown.
 */
#include <QApplication>
#include <QIcon>

#include <cstring>

#include "window/PaintThreads.h"
#include "window/QtTranslations.h"
#include "window/SessionEnd.h"
#include "window/StartArguments.h"
#include "window/StatementPrint.h"
#include "window/Unit1.h"

namespace {
// A file named on the command line, or --recover, once the window shows.
void startFromArguments(TForm1 &form, const StartArguments &start)
{
    start.Apply(form);
}

// Compares whole arguments, from index 1 because argv[0] is the program's name: "-v" matches,
// "-vh" does not.
bool asksForTextOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    if (StatementPrint::IsPrintPdfCommand(argc, argv))
        return StatementPrint::RunPrintPdf(argc, argv);
    if (asksForTextOnly(argc, argv)) {
        // Help and the version need no display, so no window platform is started.
        QCoreApplication arguments(argc, argv);
        // This application object ends with the block: Qt allows one at a time, and QApplication
        // follows.
        QCoreApplication::setApplicationVersion(QStringLiteral(PAYROLL_VERSION));
        StartArguments::Parse(QCoreApplication::arguments());
    }
    QApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(PAYROLL_VERSION));
    LoadQtTranslations();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/payroll-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.payroll.Statement"));
    // Read after QApplication has taken out the options it handles itself, such as -platform.
    const StartArguments start = StartArguments::Parse(QCoreApplication::arguments());
    PaintThreads::KeepStarted();
    TForm1 Form1;
    SessionEnd::Install(Form1);
    Form1.show();
    startFromArguments(Form1, start);
    return application.exec();
}

#include <QApplication>
#include <QIcon>

#include "window/QtTranslations.h"
#include "window/StartArguments.h"
#include "window/Unit1.h"

namespace {
// A file named on the command line, or --recover, once the window shows.
void startFromArguments(TForm1 &form, const StartArguments &start)
{
    start.Apply(form);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(PAYROLL_VERSION));
    LoadQtTranslations();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/payroll-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.payroll.Statement"));
    const StartArguments start = StartArguments::Parse(QCoreApplication::arguments());
    TForm1 Form1;
    Form1.show();
    startFromArguments(Form1, start);
    return application.exec();
}

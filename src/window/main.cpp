#include <QApplication>
#include <QIcon>

#include "window/QtTranslations.h"
#include "window/StatementPrint.h"
#include "window/Unit1.h"

int main(int argc, char *argv[])
{
    if (StatementPrint::IsPrintPdfCommand(argc, argv))
        return StatementPrint::RunPrintPdf(argc, argv);
    QApplication application(argc, argv);
    LoadQtTranslations();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/payroll-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.payroll.Statement"));
    TForm1 Form1;
    Form1.show();
    return application.exec();
}

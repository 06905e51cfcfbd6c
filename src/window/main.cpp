#include <QApplication>

#include "window/MessageBoxes.h"
#include "window/Unit1.h"

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(MessageBoxes::ApplicationTitle(QCoreApplication::applicationFilePath()));
    TForm1 Form1;
    Form1.show();
    return application.exec();
}

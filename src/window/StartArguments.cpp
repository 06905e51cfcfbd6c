#include "window/StartArguments.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "window/Unit1.h"

StartArguments StartArguments::Parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Payroll accrual statement\n\n"
                       "payroll --print-pdf [DETAILS] OUT.pdf [--selection BASE THRESHOLD] FILE.dat\n"
                       "  writes the PDF of FILE's statement (or selection) without a window.\n"
                       "  DETAILS, anywhere before FILE, override the stored «Реквизиты для печати»:\n"
                       "  --organisation TEXT, --department TEXT, --period TEXT,\n"
                       "  --prepared-by NAME, --chief-accountant NAME."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption recover(QStringLiteral("recover"),
                                     QStringLiteral("Open the newest recovery copy of unsaved work."));
    parser.addOption(recover);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A statement file to open."),
                                 QStringLiteral("[file]"));
    parser.process(arguments);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1 || (parser.isSet(recover) && !files.isEmpty())) {
        std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("payroll: give one file, or --recover")));
        std::exit(2);
    }
    StartArguments start;
    start.recover = parser.isSet(recover);
    if (!files.isEmpty())
        start.fileName = files.front();
    return start;
}

void StartArguments::Apply(TForm1 &form) const
{
    if (recover)
        form.RecoverLatestCopy();
    else if (!fileName.isEmpty())
        form.OpenFile(fileName);
    else
        form.OfferRecovery();
}

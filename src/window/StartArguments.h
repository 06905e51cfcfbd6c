#pragma once

#include <QString>
#include <QStringList>

class TForm1;

// What payroll is asked to do at start: open a statement file, or the newest
// recovery copy; with neither, the window starts as designed, after offering
// the recovery copies of earlier work if there are any.
struct StartArguments
{
    QString fileName;
    bool recover = false;

    // Reads the program's arguments; --help, --version and a usage error print
    // their text and end the process, as Qt's parser does.
    static StartArguments Parse(const QStringList &arguments);
    // Does it on the form just made: the file opens exactly as Open opens it.
    void Apply(TForm1 &form) const;
};

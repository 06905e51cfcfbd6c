#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "statement/PayRecord.h"
#include "support/Files.h"
#include "support/Records.h"
#include "window/Unit1.h"

// A fresh TForm1 with its modal boxes and file dialogs scripted: notices and
// error reports are recorded, and each Execute takes the next queued answer.
// XDG_STATE_HOME is the folder "state" in the fixture's temporary folder,
// XDG_CONFIG_HOME its folder "config", HOME its "home"; XDG_RUNTIME_DIR is a
// temporary folder of its own, since Qt makes it where missing.
class FormFixture
{
public:
    FormFixture();
    ~FormFixture();

    TForm1 &form() { return *m_form; }
    // The form goes and a fresh one takes its place (as a new start of the program).
    void restart();
    TStringGrid &statement() { return *m_form->StringGrid1; }
    TStringGrid &selection() { return *m_form->StringGrid2; }

    // Queues the dialog's next answer: a name in the temporary folder, an absolute path, or a cancel.
    void chooseFile(const QString &name);
    void cancelDialog();
    QString path(const QString &name) const;
    QString runtimeFolder() const { return m_runtime.path(); }

    QStringList notices;
    QStringList errorReports;
    QStringList dialogTitles;

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    std::deque<QString> m_answers; // a null string cancels
    std::unique_ptr<TForm1> m_form;
};

// Windows-1251 bytes of a text, as cells and files hold it.
std::string ansi(const QString &text);
QString cell(const TStringGrid &grid, int col, int row);
void setCell(TStringGrid &grid, int col, int row, const QString &text);
// Fills statement rows 1.. with (name, grade, coefficient), adding rows as a user does.
void fillStatement(TForm1 &form, const std::vector<std::vector<QString>> &rows);

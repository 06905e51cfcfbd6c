/*
 * Runs a real form without anyone at the screen. Notices and error reports are collected in lists,
 * file dialogs take their answers from a queue in the order queued, and the environment points
 * into temporary folders. Helpers beside the fixture move text between QString and the grids'
 * Cp1251 strings.
 */
#include "FormFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "statement/TextConversions.h"
#include "commands/Cp1251.h"
#include "window/MessageBoxes.h"
#include "window/TFileDialog.h"

FormFixture::FormFixture()
{
    MessageBoxes::SetNoticeSink([this](const QString &text) { notices << text; });
    MessageBoxes::SetErrorReportSink([this](const QString &text) { errorReports << text; });
    TFileDialog::SetChooser([this](const TFileDialog &dialog) -> std::optional<QString> {
        dialogTitles << dialog.Title;
        // An empty queue counts as a cancelled dialog, so a test that forgot an answer goes on
        // with a warning instead of waiting.
        if (m_answers.empty()) {
            qWarning("a file dialog was shown with no answer queued");
            return std::nullopt;
        }
        const QString answer = m_answers.front();
        m_answers.pop_front();
        // A null string is the cancel mark that cancelDialog queues.
        if (answer.isNull())
            return std::nullopt;
        return answer;
    });
    // Recovery copies go into the temporary folder, never the user's own: the
    // folders tried after the state folder too.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
    // So are the details printouts carry: no test reads or writes the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    // Built last, because its constructor already runs a command and creates the recovery keeper,
    // which must meet the sinks and folders set above.
    m_form = std::make_unique<TForm1>();
    // After the form, which reads the system's: the tests work as under Russian settings.
    SetDecimalSeparator(',');
}

FormFixture::~FormFixture()
{
    // The form goes first, while the sinks, which capture this fixture, can still take what it
    // reports.
    m_form.reset();
    MessageBoxes::SetNoticeSink({});
    MessageBoxes::SetErrorReportSink({});
    TFileDialog::SetChooser({});
    SetDecimalSeparator('.');
}

void FormFixture::restart()
{
    // Assignment alone would build the new form while the old one still lived.
    m_form.reset();
    m_form = std::make_unique<TForm1>();
    SetDecimalSeparator(',');
}

QString FormFixture::path(const QString &name) const
{
    return QDir::isAbsolutePath(name) ? name : m_dir.filePath(name);
}

void FormFixture::chooseFile(const QString &name)
{
    m_answers.emplace_back(path(name));
}

void FormFixture::cancelDialog()
{
    m_answers.emplace_back();
}

std::string ansi(const QString &text)
{
    return Cp1251::FromUnicode(text);
}

QString cell(const TStringGrid &grid, int col, int row)
{
    return Cp1251::ToUnicode(grid.Cells(col, row));
}

void setCell(TStringGrid &grid, int col, int row, const QString &text)
{
    grid.SetCells(col, row, Cp1251::FromUnicode(text));
}

void fillStatement(TForm1 &form, const std::vector<std::vector<QString>> &rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Grid row 0 and column 0 are left alone: rows[2][0] lands in column 1, row 3. Row 1 is
        // taken as present, so three rows click Button1 twice.
        const int row = int(i) + 1;
        if (row > 1)
            form.Button1->click();
        for (std::size_t col = 0; col < rows[i].size(); ++col)
            setCell(*form.StringGrid1, int(col) + 1, row, rows[i][col]);
    }
}

/*
 * Carries out what commands ask of the form by forwarding each call to TForm1's grids, edits,
 * labels, dialogs and history. Two adapters in the unnamed namespace put TableChange and
 * CommandProgress behind the commands' own interfaces; BeginStep and StartProgress hand them out,
 * and the caller's unique_ptr decides when they end. The three Ask functions choose a starting
 * folder from the form's StatementName and m_lastFolder, which usedFile keeps current.
 */
#include "window/FormSurface.h"

#include <QFileInfo>

#include "window/CommandProgress.h"
#include "window/GridItemModel.h"
#include "window/MemoryReserve.h"
#include "window/MessageBoxes.h"
#include "window/RecoveryKeeper.h"
#include "window/TableHistory.h"
#include "window/Unit1.h"

namespace {
// Everything but Statement falls to StringGrid2, so a further FormTable value would need a case
// here.
TStringGrid *control(TForm1 &form, FormTable table)
{
    return table == FormTable::Statement ? form.StringGrid1 : form.StringGrid2;
}

// Holds its TableChange by value, so the change is constructed and destroyed together with the
// step.
class WindowStep : public TableStep
{
public:
    WindowStep(TForm1 &form, const QString &text) : m_form(form), m_change(form, text) {}
    void Cells(FormTable table, int firstCol, int lastCol, int firstRow, int lastRow) override
    {
        m_change.Cells(control(m_form, table), firstCol, lastCol, firstRow, lastRow);
    }
    void Replace(FormTable table) override { m_change.Replace(control(m_form, table)); }
    void ShiftUp(FormTable table, int row, int last) override { m_change.ShiftUp(control(m_form, table), row, last); }
    void Pays(FormTable table, int firstRow, int lastRow) override
    {
        m_change.Pays(control(m_form, table), firstRow, lastRow);
    }

private:
    TForm1 &m_form;
    TableChange m_change;
};

// Destroying this runs ~CommandProgress, which makes the outer progress the innermost again, so
// nested ones must end in reverse order of their creation.
class WindowSteps : public CommandSteps
{
public:
    WindowSteps(QWidget *form, const QString &text, long long total) : m_progress(form, text, total) {}
    bool Due(long long done) const override { return m_progress.Due(done); }
    void Step(long long done) override { m_progress.Step(done); }
    void Await(const std::atomic<long long> &done, const std::function<void()> &work) override
    {
        m_progress.Await(done, work);
    }
    // Calling this before destruction is harmless: the first call clears m_ownsDialog, and the
    // destructor's call then does nothing. A nested progress that borrowed the outer dialog leaves
    // it showing.
    void Finish() override { m_progress.Finish(); }

private:
    CommandProgress m_progress;
};
} // namespace

GridModel &FormSurface::Grid(FormTable table)
{
    return control(m_form, table)->Model();
}

void FormSurface::GrowRows(FormTable table, int rows, const std::function<void()> &between)
{
    control(m_form, table)->GrowRows(rows, between);
}

QRect FormSurface::SelectedCells() const
{
    return m_form.StringGrid1->SelectedCells();
}

bool FormSurface::WholeRowsSelected() const
{
    return m_form.StringGrid1->WholeRowsSelected();
}

void FormSurface::TypeCell(int col, int row, const QString &text)
{
    GridItemModel &items = *m_form.StringGrid1->ItemModel();
    // Takes the same path as a user's edit, so cellEdited is emitted. With one fixed row and
    // column, grid cell (1, 1) is model index (0, 0); a fixed cell gives an invalid index. setData
    // then refuses, as it does text outside Windows-1251, and the cell keeps its text.
    items.setData(items.IndexOf(col, row), text, Qt::EditRole);
}

std::string FormSurface::BaseAmountText() const
{
    return m_form.Edit1->Text();
}

std::string FormSurface::ThresholdText() const
{
    return m_form.Edit2->Text();
}

// Hands out the form's own counter: writing to it leaves the caption in Label4 as it was until
// SetRecordCountCaption is called.
std::int32_t &FormSurface::RecordCount()
{
    return m_form.RecordCount;
}

void FormSurface::SetRecordCountCaption(std::string_view caption)
{
    m_form.Label4->SetCaption(caption);
}

void FormSurface::SetSelectedCountCaption(std::string_view caption)
{
    m_form.Label7->SetCaption(caption);
}

PayRecordFile &FormSurface::StatementFile()
{
    return m_form.StatementFile;
}

TPayRecord &FormSurface::LastRecord()
{
    return m_form.PayRecord;
}

void FormSurface::SetStatementName(const QString &fileName)
{
    m_form.StatementName = fileName;
    // An empty name leaves m_lastFolder alone, so the next dialog still starts in the folder used
    // before.
    if (!fileName.isEmpty())
        usedFile(fileName);
}

void FormSurface::usedFile(const QString &fileName)
{
    m_lastFolder = QFileInfo(fileName).absolutePath();
}

void FormSurface::SetSelectionThreshold(const QString &threshold)
{
    m_form.SelectionThreshold = threshold;
}

std::optional<QString> FormSurface::AskOpenName()
{
    TOpenDialog &dialog = m_form.OpenDialog1;
    dialog.InitialDir = m_lastFolder;
    // The dialog belongs to the form and is used again, so a name left from an earlier call is
    // cleared.
    dialog.SetFileName({});
    if (!dialog.Execute())
        return std::nullopt;
    // The folder is remembered as soon as a file is chosen, whatever comes of opening it;
    // StatementName is not touched here.
    usedFile(dialog.FileName());
    return dialog.FileName();
}

std::optional<QString> FormSurface::AskSaveName()
{
    // The file last opened or saved, so that Save writes it again unless the user says otherwise;
    // a new table gets the folder alone.
    TSaveDialog &dialog = m_form.SaveDialog1;
    dialog.InitialDir = m_form.StatementName.isEmpty() ? m_lastFolder : QFileInfo(m_form.StatementName).absolutePath();
    dialog.SetFileName(m_form.StatementName);
    if (!dialog.Execute())
        return std::nullopt;
    usedFile(dialog.FileName());
    return dialog.FileName();
}

std::optional<QString> FormSurface::AskExportName()
{
    TSaveDialog dialog(&m_form);
    dialog.Title = QStringLiteral("Экспорт в таблицу");
    dialog.Filter = QStringLiteral("Книга Excel (*.xlsx)|*.xlsx|Таблица OpenDocument (*.ods)|*.ods|Текст CSV "
                                   "(*.csv)|*.csv");
    dialog.DefaultExt = QStringLiteral("xlsx");
    // Beside the statement, under its name: the same statement in another form.
    const QFileInfo statement(m_form.StatementName);
    dialog.InitialDir = m_form.StatementName.isEmpty() ? m_lastFolder : statement.absolutePath();
    // completeBaseName drops only the last suffix: /data/pay.v2.dat is offered as
    // /data/pay.v2.xlsx.
    if (!m_form.StatementName.isEmpty())
        dialog.SetFileName(statement.absolutePath() + QLatin1Char('/') + statement.completeBaseName() +
                           QStringLiteral(".xlsx"));
    if (!dialog.Execute())
        return std::nullopt;
    // Unlike the other two dialogs, this one does not call usedFile, so an export folder does not
    // become the next starting folder.
    return dialog.FileName();
}

// Once the box closes, Rearm tries to take the reserve back, halving the size until a mapping
// succeeds or it falls below 2 MiB.
void FormSurface::ShowNotice(const QString &text)
{
    const MemoryReserve::ForQt room; // a box with an event loop of its own, inside a command
    MessageBoxes::ShowNotice(text);
}

std::unique_ptr<CommandSteps> FormSurface::StartProgress(const QString &text, long long total)
{
    // A total of 0 is allowed: CommandProgress raises it to 1 before dividing by it.
    return std::make_unique<WindowSteps>(&m_form, text, total);
}

std::unique_ptr<TableStep> FormSurface::BeginStep(const QString &text)
{
    return std::make_unique<WindowStep>(m_form, text);
}

int FormSurface::ShownRowsLimit() const
{
    return TStringGrid::ShownRowsLimit();
}

std::uint64_t FormSurface::ViewBytes(long long rows) const
{
    // 2 MiB plus 32 bytes a row: 100000 rows give 2097152 + 3200000 = 5297152 bytes.
    return MemoryReserve::ForRows(rows);
}

bool FormSurface::SetAsideForViews(std::uint64_t bytes)
{
    // Replaces whatever was held before; after a false result nothing is held.
    return MemoryReserve::Hold(bytes);
}

void FormSurface::MarkClean()
{
    m_form.History->MarkClean();
}

// Goes further than MarkClean by also removing recovery copies, so call it only once the file has
// been written.
void FormSurface::StatementSaved()
{
    m_form.History->MarkClean();
    m_form.Recovery().RemoveCopies(true);
}

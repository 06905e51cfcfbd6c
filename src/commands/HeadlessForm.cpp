/*
 * Answers what a command asks of its form from plain members, so it runs to its end without a
 * user. A caller queues file names and sets fields first, then reads tables, captions and notices
 * afterwards. Progress and undo are objects that do nothing, except that awaited work is run at
 * once.
 */
#include "commands/HeadlessForm.h"

#include <limits>

#include "commands/Cp1251.h"

namespace {
class NoSteps : public CommandSteps
{
public:
    bool Due(long long) const override { return false; }
    void Step(long long) override {}
    // Runs on the calling thread, so an exception from the work reaches the caller directly and
    // the counter needs no watching.
    void Await(const std::atomic<long long> &, const std::function<void()> &work) override { work(); }
    void Finish() override {}
};

class NoUndo : public TableStep
{
public:
    void Cells(FormTable, int, int, int, int) override {}
    void Replace(FormTable) override {}
    void ShiftUp(FormTable, int, int) override {}
    void Pays(FormTable, int, int) override {}
};

// Names leave in the order queued; nullopt from an empty queue makes Open or Save return early.
std::optional<QString> takeFirst(std::deque<QString> &names)
{
    if (names.empty())
        return std::nullopt;
    QString name = std::move(names.front());
    names.pop_front();
    return name;
}
} // namespace

GridModel &HeadlessForm::Grid(FormTable table)
{
    return Tables[table == FormTable::Statement ? 0 : 1];
}

void HeadlessForm::GrowRows(FormTable table, int rows, const std::function<void()> &)
{
    // The rows are added in one call, so the callback meant to run between pieces is never called.
    Grid(table).SetRowCount(rows);
}

QRect HeadlessForm::SelectedCells() const
{
    return Selected;
}

bool HeadlessForm::WholeRowsSelected() const
{
    return false;
}

void HeadlessForm::TypeCell(int col, int row, const QString &text)
{
    // Index 0 is the statement table, as in Grid.
    Tables[0].SetCells(col, row, Cp1251::FromUnicode(text));
}

std::string HeadlessForm::BaseAmountText() const
{
    return BaseAmount;
}

std::string HeadlessForm::ThresholdText() const
{
    return Threshold;
}

std::int32_t &HeadlessForm::RecordCount()
{
    // Handed out by reference because commands also set the count through it.
    return Records;
}

void HeadlessForm::SetRecordCountCaption(std::string_view caption)
{
    RecordCountCaption = caption;
}

void HeadlessForm::SetSelectedCountCaption(std::string_view caption)
{
    SelectedCountCaption = caption;
}

PayRecordFile &HeadlessForm::StatementFile()
{
    return File;
}

TPayRecord &HeadlessForm::LastRecord()
{
    return Last;
}

void HeadlessForm::SetStatementName(const QString &fileName)
{
    StatementName = fileName;
}

void HeadlessForm::SetSelectionThreshold(const QString &threshold)
{
    SelectionThreshold = threshold;
}

std::optional<QString> HeadlessForm::AskOpenName()
{
    return takeFirst(OpenNames);
}

std::optional<QString> HeadlessForm::AskSaveName()
{
    return takeFirst(SaveNames);
}

std::optional<QString> HeadlessForm::AskExportName()
{
    return takeFirst(ExportNames);
}

void HeadlessForm::ShowNotice(const QString &text)
{
    Notices << text;
}

std::unique_ptr<CommandSteps> HeadlessForm::StartProgress(const QString &, long long)
{
    return std::make_unique<NoSteps>();
}

std::unique_ptr<TableStep> HeadlessForm::BeginStep(const QString &)
{
    return std::make_unique<NoUndo>();
}

std::uint64_t HeadlessForm::ViewBytes(long long) const
{
    return 0;
}

int HeadlessForm::ShownRowsLimit() const
{
    // Open needs a row more than its records: 2147483646 records take 2147483647 rows, the largest
    // 32-bit count.
    return std::numeric_limits<std::int32_t>::max() - 1; // no view: as many as the row count holds
}

bool HeadlessForm::SetAsideForViews(std::uint64_t)
{
    // A false here would make Open throw EOutOfMemory.
    return true;
}

void HeadlessForm::MarkClean() {}

void HeadlessForm::StatementSaved() {}

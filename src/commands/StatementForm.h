#pragma once

#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "statement/PayRecord.h"

class GridModel;
class PayRecordFile;

// The two tables of the form: the statement (editable) and the selection.
enum class FormTable { Statement, Selection };

// One undo step of a command, from its making to its end, failures included.
// The command names, before it changes them, the cells it will write or the
// table it will replace. A step made while another records joins that one.
class TableStep
{
public:
    virtual ~TableStep() = default;
    // Columns firstCol to lastCol of rows firstRow to lastRow will be written.
    virtual void Cells(FormTable table, int firstCol, int lastCol, int firstRow, int lastRow) = 0;
    // The table's cells will all be replaced: the old ones go into the step,
    // and the table keeps only its header row.
    virtual void Replace(FormTable table) = 0;
    // Columns 1 to 4 of rows row + 1 to last will move up one row, over row.
    virtual void ShiftUp(FormTable table, int row, int last) = 0;
    // The pays of rows firstRow to lastRow will be set, as processing sets them.
    virtual void Pays(FormTable table, int firstRow, int lastRow) = 0;
};

// The progress of one long command over its records: past half a second it
// shows a dialog that keeps the form from input until the command ends. A
// command inside another shows in the outer one's.
class CommandSteps
{
public:
    virtual ~CommandSteps() = default;
    // Cheap enough for every record: whether Step is due.
    virtual bool Due(long long done) const = 0;
    // With `done` records finished and the tables showing them; may run the event loop.
    virtual void Step(long long done) = 0;
    // Runs `work` on a thread of its own, the dialog kept up to date from
    // `done`, until it ends; then rethrows what `work` threw.
    virtual void Await(const std::atomic<long long> &done, const std::function<void()> &work) = 0;
    // Takes the dialog away before the command's closing notice.
    virtual void Finish() = 0;
};

// What the form's commands see of the form: the tables through the core's
// grid, the two fields, the record count and the captions, the statement file,
// the dialogs, notices and progress. The window implements it over its
// controls; a test implements it without any widget.
class StatementForm
{
public:
    virtual ~StatementForm() = default;

    virtual GridModel &Grid(FormTable table) = 0;
    // Sets the table's row count as a command that may show many new rows
    // does: a large growth goes in pieces, `between` called between them.
    virtual void GrowRows(FormTable table, int rows, const std::function<void()> &between) = 0;
    // The statement table's selected cells (grid columns and rows), the current cell when none is selected.
    virtual QRect SelectedCells() const = 0;
    // Whole rows of the statement table are selected by their row headers.
    virtual bool WholeRowsSelected() const = 0;
    // Types `text` into a statement cell as its editor would.
    virtual void TypeCell(int col, int row, const QString &text) = 0;

    // Edit1 and Edit2: the base amount and the threshold, as Windows-1251 bytes.
    virtual std::string BaseAmountText() const = 0;
    virtual std::string ThresholdText() const = 0;

    virtual std::int32_t &RecordCount() = 0;
    // Label4 and Label7.
    virtual void SetRecordCountCaption(std::string_view caption) = 0;
    virtual void SetSelectedCountCaption(std::string_view caption) = 0;

    // The file of the last Open or Save, and the last record read or written.
    virtual PayRecordFile &StatementFile() = 0;
    virtual TPayRecord &LastRecord() = 0;
    // For the printout's title: the statement's file (empty for a new table)
    // and the threshold text of the last selection.
    virtual void SetStatementName(const QString &fileName) = 0;
    virtual void SetSelectionThreshold(const QString &threshold) = 0;

    // The Open and Save dialogs: the confirmed name, nullopt when cancelled.
    virtual std::optional<QString> AskOpenName() = 0;
    virtual std::optional<QString> AskSaveName() = 0;
    // The export dialog: a spreadsheet file to write the statement to.
    virtual std::optional<QString> AskExportName() = 0;
    // Shows a notice once the views show what the command has done so far.
    virtual void ShowNotice(const QString &text) = 0;
    virtual std::unique_ptr<CommandSteps> StartProgress(const QString &text, long long total) = 0;
    virtual std::unique_ptr<TableStep> BeginStep(const QString &text) = 0;

    // The most data rows a table's view can show.
    virtual int ShownRowsLimit() const = 0;
    // What the views take to show `rows` rows, and setting it aside for the
    // command (false: it cannot be had).
    virtual std::uint64_t ViewBytes(long long rows) const = 0;
    virtual bool SetAsideForViews(std::uint64_t bytes) = 0;
    // The tables are what a file holds: an Open (its step included) or a Save.
    virtual void MarkClean() = 0;
    // A Save wrote every row: kept copies of unsaved work may go.
    virtual void StatementSaved() = 0;
};

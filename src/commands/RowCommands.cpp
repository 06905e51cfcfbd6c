// Start state and the row commands: add row, delete row, clear tables.
#include "commands/RowCommands.h"

#include <array>
#include <string>

#include "commands/Cp1251.h"
#include "commands/StatementForm.h"
#include "statement/GridModel.h"
#include "statement/TextConversions.h"

namespace {
const std::array<std::string, GridModel::ColCount> &headerTexts()
{
    static const std::array<std::string, GridModel::ColCount> texts = {
        Cp1251::FromUnicode(QStringLiteral("  №")),        Cp1251::FromUnicode(QStringLiteral("  ФИО")),
        Cp1251::FromUnicode(QStringLiteral(" Разряд")),    Cp1251::FromUnicode(QStringLiteral(" Коэф. ставки")),
        Cp1251::FromUnicode(QStringLiteral(" Начислено")),
    };
    return texts;
}

void showRecordCount(StatementForm &form)
{
    form.SetRecordCountCaption(IntToText(form.RecordCount()));
}
} // namespace

namespace Commands {

void SetUpTables(StatementForm &form)
{
    for (const FormTable table : {FormTable::Statement, FormTable::Selection}) {
        GridModel &grid = form.Grid(table);
        grid.SetRowCount(2);
        for (int col = 0; col < GridModel::ColCount; ++col)
            grid.SetCells(col, 0, headerTexts()[static_cast<std::size_t>(col)]);
        grid.SetCells(0, 1, "1");
    }
    form.RecordCount() = 1;
    showRecordCount(form);
}

void AppendRow(StatementForm &form)
{
    AppendRows(form, 1);
}

void AppendRows(StatementForm &form, int count)
{
    GridModel &grid = form.Grid(FormTable::Statement);
    std::int32_t &records = form.RecordCount();
    if (count <= 0)
        return;
    if (grid.RowCount() - 1 > form.ShownRowsLimit() - count) {
        form.ShowNotice(QStringLiteral("Строка не добавлена: таблица окна показывает не более %1 строк.")
                            .arg(form.ShownRowsLimit()));
        return;
    }
    const int first = grid.RowCount();
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Добавить строку"));
    step->Cells(FormTable::Statement, 0, GridModel::ColCount - 1, first, first + count - 1);
    step->Cells(FormTable::Statement, 0, 0, records + 1, records + count);
    // One growth for all the rows: the views hear of it once, not once a row.
    grid.SetRowCount(first + count);
    for (int added = first; added < first + count; ++added) {
        ++records;
        grid.SetCells(0, records, IntToText(records));
        // A row shown again must not bring back the data of a row deleted or cleared before.
        for (int col = 1; col < GridModel::ColCount; ++col)
            grid.SetCells(col, added, {});
    }
    showRecordCount(form);
    // Grown back from the header alone: the header is a header again, out of
    // reach of editing and of Delete row, and the cursor is on the new row.
    if (grid.FixedRows() == 0) {
        grid.SetFixedRows(1);
        grid.SetCursor(1, first);
    }
}

void AddRow(StatementForm &form)
{
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Добавить строку"));
    AppendRow(form);
    // The next text typed goes into the new row's name, not over the row the cursor was on.
    GridModel &grid = form.Grid(FormTable::Statement);
    grid.SetCursor(1, grid.RowCount() - 1);
}

void DeleteRow(StatementForm &form)
{
    GridModel &grid = form.Grid(FormTable::Statement);
    const int n = grid.RowCount();
    if (n <= 1 || form.RecordCount() <= 0)
        return; // no data row left to delete
    const int r = grid.CursorRow();
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Удалить строку"));
    step->ShiftUp(FormTable::Statement, r, n - 1);
    const std::unique_ptr<CommandSteps> progress = form.StartProgress(QStringLiteral("Удаление строки..."), n - 1 - r);
    for (int k = r; k <= n - 2; ++k) {
        for (int col = 1; col < GridModel::ColCount; ++col)
            grid.SetCells(col, k, grid.Cells(col, k + 1));
        if (progress->Due(k - r))
            progress->Step(k - r);
    }
    grid.SetRowCount(n - 1);
    --form.RecordCount();
    showRecordCount(form);
}

void CellTyped(StatementForm &form, int /*col*/, int row)
{
    // A row typed into beyond the count (the blank row an empty Open shows)
    // becomes a record, so that processing and Save see it.
    if (row >= 1 && row > form.RecordCount()) {
        form.RecordCount() = row;
        showRecordCount(form);
    }
}

void EmptyTable(GridModel &grid)
{
    grid.ClearRows(1, grid.RowCount() - 1);
    grid.SetRowCount(2);
    grid.SetCells(0, 1, "1");
}

void ClearTables(StatementForm &form)
{
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Очистить таблицы"));
    step->Replace(FormTable::Statement);
    step->Replace(FormTable::Selection);
    EmptyTable(form.Grid(FormTable::Statement));
    EmptyTable(form.Grid(FormTable::Selection));
    form.SetStatementName({}); // a new table, until it is opened or saved
    form.RecordCount() = 1;
    showRecordCount(form);
    form.SetSelectedCountCaption("...");
}

void ClearSelectedCells(StatementForm &form)
{
    GridModel &grid = form.Grid(FormTable::Statement);
    const QRect cells =
        form.SelectedCells().intersected(QRect(QPoint(1, 1), QPoint(GridModel::ColCount - 1, grid.RowCount() - 1)));
    if (cells.isEmpty() || grid.FixedRows() == 0)
        return;
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Очистить ячейки"));
    step->Cells(FormTable::Statement, cells.left(), cells.right(), cells.top(), cells.bottom());
    for (int row = cells.top(); row <= cells.bottom(); ++row)
        for (int col = cells.left(); col <= cells.right(); ++col)
            grid.SetCells(col, row, {});
    CellTyped(form, cells.right(), cells.bottom()); // as typing into the cells would count them
}

} // namespace Commands

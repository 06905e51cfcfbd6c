#pragma once

class GridModel;
class StatementForm;

// The start state and the commands over the statement table's rows.
namespace Commands {

// Both tables with their header row and one numbered blank row.
void SetUpTables(StatementForm &form);
// Adds a numbered blank row at the end and puts the cursor on its name.
void AddRow(StatementForm &form);
// Adds the row as AddRow does, the cursor left where it is (a paste's rows).
void AppendRow(StatementForm &form);
// Adds `count` rows as as many AppendRow calls would, in one growth of the table.
void AppendRows(StatementForm &form, int count);
// Deletes the row of the statement table's cursor; the numbers stay in place.
void DeleteRow(StatementForm &form);
void ClearTables(StatementForm &form);
// A table back to its header and one numbered blank row.
void EmptyTable(GridModel &grid);
// Empties the selected editable cells of the statement table.
void ClearSelectedCells(StatementForm &form);
// The user changed the text of statement cell (col, row).
void CellTyped(StatementForm &form, int col, int row);

} // namespace Commands

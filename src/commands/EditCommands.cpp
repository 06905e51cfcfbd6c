// Undo and redo of the tables' changes, and the clearing of selected cells.
#include "window/Unit1.h"

#include "window/TableHistory.h"

void TForm1::UndoClick()
{
    if (StringGrid1->IsEditing())
        return;
    try {
        History->Stack().undo();
    } catch (...) {
        History->Clear(); // the tables are part way back: no step fits them any more
        throw;
    }
}

void TForm1::RedoClick()
{
    if (StringGrid1->IsEditing())
        return;
    try {
        History->Stack().redo();
    } catch (...) {
        History->Clear();
        throw;
    }
}

void TForm1::ClearSelectedCells()
{
    const QRect cells = StringGrid1->SelectedCells().intersected(
        QRect(QPoint(1, 1), QPoint(GridModel::ColCount - 1, StringGrid1->RowCount() - 1)));
    if (cells.isEmpty() || StringGrid1->FixedRows() == 0)
        return;
    TableChange change(*this, QStringLiteral("Очистить ячейки"));
    change.Cells(StringGrid1, cells.left(), cells.right(), cells.top(), cells.bottom());
    for (int row = cells.top(); row <= cells.bottom(); ++row)
        for (int col = cells.left(); col <= cells.right(); ++col)
            StringGrid1->SetCells(col, row, {});
    StringGrid1SetEditText(cells.right(), cells.bottom()); // as typing into the cells would count them
}

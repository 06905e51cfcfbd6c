// Start state and the row commands: add row, delete row, clear tables.
#include "window/Unit1.h"

#include <array>
#include <string>

#include "statement/TextConversions.h"
#include "window/Cp1251.h"
#include "window/TableHistory.h"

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
} // namespace

void TForm1::FormCreate()
{
    for (TStringGrid *grid : {StringGrid1, StringGrid2}) {
        grid->SetRowCount(2);
        for (int col = 0; col < GridModel::ColCount; ++col)
            grid->SetCells(col, 0, headerTexts()[static_cast<std::size_t>(col)]);
        grid->SetCells(0, 1, "1");
    }
    RecordCount = 1;
    Label4->SetCaption(IntToText(RecordCount));
}

void TForm1::Button1Click()
{
    TableChange change(*this, QStringLiteral("Добавить строку"));
    change.Cells(StringGrid1, 0, GridModel::ColCount - 1, StringGrid1->RowCount(), StringGrid1->RowCount());
    change.Cells(StringGrid1, 0, 0, RecordCount + 1, RecordCount + 1);
    StringGrid1->SetRowCount(StringGrid1->RowCount() + 1);
    ++RecordCount;
    Label4->SetCaption(IntToText(RecordCount));
    StringGrid1->SetCells(0, RecordCount, IntToText(RecordCount));
    // A row shown again must not bring back the data of a row deleted or cleared before.
    const int added = StringGrid1->RowCount() - 1;
    for (int col = 1; col < GridModel::ColCount; ++col)
        StringGrid1->SetCells(col, added, {});
    // Grown back from the header alone: the header is a header again, out of
    // reach of editing and of Delete row, and the cursor is on the new row.
    if (StringGrid1->FixedRows() == 0) {
        StringGrid1->Model().SetFixedRows(1);
        StringGrid1->Model().SetCursor(1, added);
    }
}

void TForm1::Button2Click()
{
    const int n = StringGrid1->RowCount();
    if (n <= 1 || RecordCount <= 0)
        return; // no data row left to delete
    const int r = StringGrid1->CursorRow();
    TableChange change(*this, QStringLiteral("Удалить строку"));
    change.ShiftUp(StringGrid1, r, n - 1);
    for (int k = r; k <= n - 2; ++k)
        for (int col = 1; col < GridModel::ColCount; ++col)
            StringGrid1->SetCells(col, k, StringGrid1->Cells(col, k + 1));
    StringGrid1->SetRowCount(n - 1);
    --RecordCount;
    Label4->SetCaption(IntToText(RecordCount));
}

void TForm1::StringGrid1SetEditText(int /*col*/, int row)
{
    // A row typed into beyond the count (the blank row an empty Open shows)
    // becomes a record, so that processing and Save see it.
    if (row >= 1 && row > RecordCount) {
        RecordCount = row;
        Label4->SetCaption(IntToText(RecordCount));
    }
}

void TForm1::clearTable(TStringGrid *grid)
{
    grid->Model().ClearRows(1, grid->RowCount() - 1);
    grid->SetRowCount(2);
    grid->SetCells(0, 1, "1");
}

void TForm1::Button3Click()
{
    TableChange change(*this, QStringLiteral("Очистить таблицы"));
    change.Replace(StringGrid1);
    change.Replace(StringGrid2);
    clearTable(StringGrid1);
    clearTable(StringGrid2);
    StatementName.clear(); // a new table, until it is opened or saved
    RecordCount = 1;
    Label4->SetCaption(IntToText(RecordCount));
    Label7->SetCaption("...");
}

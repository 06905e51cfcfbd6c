// Paste into the statement table, and Open of a file dropped on the window.
#include "window/Unit1.h"

#include <algorithm>

#include "window/Cp1251.h"
#include "window/FileDropTarget.h"
#include "window/GridClipboard.h"
#include "window/GridItemModel.h"

void TForm1::wireClipboardAndDrop()
{
    new GridClipboard(
        StringGrid1, [this](const QString &text) { PasteIntoStatement(text); }, this);
    new GridClipboard(StringGrid2, {}, this);
    new FileDropTarget(this, [this](const QString &fileName) { OpenDroppedFile(fileName); });
}

void TForm1::PasteIntoStatement(const QString &text)
{
    // As a command, so that the views hear of it once and a failure is reported.
    m_pasteText = text;
    Run(&TForm1::pasteCells);
    m_pasteText.clear();
}

void TForm1::pasteCells()
{
    const std::vector<std::vector<QString>> rows = GridClipboard::Rows(m_pasteText);
    // Checked as typing checks each text, all before the first cell changes.
    for (const auto &row : rows)
        for (const QString &cell : row)
            if (!Cp1251::CanEncode(cell)) {
                showNotice(QStringLiteral("Вставка отменена: в тексте есть знаки, которых не может быть в таблице."));
                return;
            }
    // Never into the number column or the header row.
    const int firstCol = std::max(StringGrid1->Model().CursorCol(), 1);
    const int firstRow = std::max(StringGrid1->CursorRow(), 1);
    GridItemModel &items = *StringGrid1->ItemModel();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = firstRow + static_cast<int>(i);
        while (StringGrid1->RowCount() <= row)
            Button1Click();
        const int cells = std::min(static_cast<int>(rows[i].size()), GridModel::ColCount - firstCol);
        for (int k = 0; k < cells; ++k)
            items.setData(items.IndexOf(firstCol + k, row), rows[i][static_cast<std::size_t>(k)], Qt::EditRole);
    }
}

void TForm1::OpenDroppedFile(const QString &fileName)
{
    OpenDialog1.PresetFileName(fileName);
    Run(&TForm1::Button4Click);
}

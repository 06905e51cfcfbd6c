/*
 * Turns a grid's selection into tab-separated text, and such text back into rows of cells. A
 * filter on the grid's events answers the copy key by putting SelectedText on the clipboard, and
 * the paste key by handing the raw clipboard text to the callback. Nothing here writes to the
 * grid; a receiver of pasted text can split it with Rows.
 */
#include "window/GridClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>
#include <string>

#include "statement/DelimitedText.h"
#include "statement/Windows1251.h"
#include "window/GridItemModel.h"
#include "window/TStringGrid.h"

GridClipboard::GridClipboard(TStringGrid *grid, Paste paste, QObject *parent)
    : QObject(parent), m_grid(grid), m_paste(std::move(paste))
{
    grid->installEventFilter(this);
}

QString GridClipboard::SelectedText(const TStringGrid &grid)
{
    const GridItemModel &items = *grid.ItemModel();
    QModelIndexList cells = grid.selectionModel()->selectedIndexes();
    if (cells.isEmpty() && grid.currentIndex().isValid())
        cells << grid.currentIndex();
    if (cells.isEmpty())
        return {};
    // The copy is the rectangle around the selection, gaps included: cells (row 1, column 2) and
    // (row 3, column 0) give rows 1 to 3 of columns 0 to 2.
    int top = cells.front().row(), bottom = top, left = cells.front().column(), right = left;
    for (const QModelIndex &index : cells) {
        top = std::min(top, index.row());
        bottom = std::max(bottom, index.row());
        left = std::min(left, index.column());
        right = std::max(right, index.column());
    }
    // Whole rows carry their number too, first, as the tool's export writes a row.
    const bool wholeRows = grid.WholeRowsSelected();
    std::string text;
    std::string utf8;
    for (int row = top; row <= bottom; ++row) {
        if (row > top)
            text.push_back('\n');
        // Column -1 stands for the number column, which the model shows as a header and has no
        // index for.
        for (int column = wholeRows ? -1 : left; column <= right; ++column) {
            if (column > (wholeRows ? -1 : left))
                text.push_back('\t');
            // For column -1 the index of column 0 serves just to find the grid row; the text then
            // comes from grid column 0.
            const QModelIndex index = items.index(row, std::max(column, 0));
            utf8.clear();
            Windows1251::AppendUtf8(grid.Cells(column < 0 ? 0 : items.GridCol(index), items.GridRow(index)), utf8);
            AppendDelimitedField(text, utf8, '\t');
        }
    }
    return QString::fromStdString(text);
}

std::vector<std::vector<QString>> GridClipboard::Rows(const QString &text)
{
    const std::string utf8 = text.toStdString();
    std::vector<std::vector<QString>> rows;
    DelimitedReader reader(utf8, '\t');
    DelimitedRecord record;
    while (reader.Next(record)) {
        if (!record.error.empty()) {
            // Not spreadsheet quoting after all (a lone quote in a cell): the text as it stands.
            rows.clear();
            // Starts over from the whole text, so rows read before the error are not doubled.
            for (const QString &line : text.split(QLatin1Char('\n'))) {
                QString cells = line;
                if (cells.endsWith(QLatin1Char('\r')))
                    cells.chop(1);
                rows.emplace_back();
                for (const QString &cell : cells.split(QLatin1Char('\t')))
                    rows.back().push_back(cell);
            }
            // split leaves an empty piece after a final line break: "a\n" gives "a" and "", and
            // the second is no row.
            if (text.endsWith(QLatin1Char('\n')))
                rows.pop_back();
            return rows;
        }
        std::vector<QString> &row = rows.emplace_back();
        for (std::size_t k = 0; k < record.count; ++k)
            row.push_back(QString::fromUtf8(record.fields[k].data(), qsizetype(record.fields[k].size())));
    }
    return rows;
}

bool GridClipboard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(SelectedText(*m_grid));
            return true;
        }
        // Without a callback the key goes on to the base filter, unhandled here.
        if (key->matches(QKeySequence::Paste) && m_paste) {
            m_paste(QGuiApplication::clipboard()->text());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

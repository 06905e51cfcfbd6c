#pragma once

#include <QTableView>

#include <array>
#include <functional>
#include <string_view>

#include "statement/GridModel.h"

class CellEditDelegate;
class GridItemModel;

// A string grid: the core grid model, shown and edited through a table view.
// The commands reach the data through the forwarding members below.
class TStringGrid : public QTableView
{
    Q_OBJECT

public:
    TStringGrid(bool editable, QWidget *parent = nullptr);
    ~TStringGrid() override;

    GridModel &Model() { return m_grid; }
    const GridModel &Model() const { return m_grid; }
    GridItemModel *ItemModel() const { return m_items; }

    int RowCount() const { return m_grid.RowCount(); }
    void SetRowCount(int rowCount) { m_grid.SetRowCount(rowCount); }
    // SetRowCount for a command that may show many new rows: a growth of more
    // than PieceRows goes in pieces of that many, with `between` called after
    // each piece but the last, so that the event loop can run while the view
    // takes the rows (a view lays out a million rows in some 10 ms).
    // std::bad_alloc, before anything changes, when the view's share for all
    // the rows cannot be had; a failure of a later piece leaves the rows of
    // the pieces made.
    static constexpr int PieceRows = 1 << 20;
    void GrowRows(int rowCount, const std::function<void()> &between);
    // The most data rows a view can show: their height in pixels must fit Qt's
    // int with room to spare, or the view no longer scrolls or paints them.
    static int ShownRowsLimit();
    // Test seam: a lower limit (0 puts back the view's own).
    static void SetShownRowsLimit(int rows);
    int FixedRows() const { return m_grid.FixedRows(); }
    std::string_view Cells(int col, int row) const { return m_grid.Cells(col, row); }
    void SetCells(int col, int row, std::string_view text) { m_grid.SetCells(col, row, text); }
    int CursorRow() const { return m_grid.CursorRow(); }
    bool IsEditing() const { return state() == EditingState; }
    // The selected cells in grid columns and rows, the current cell when none is selected.
    QRect SelectedCells() const;
    // Whole rows are selected by their row headers (not every column by its cells).
    bool WholeRowsSelected() const;

    void SetColWidths(const std::array<int, GridModel::ColCount> &widths);
    int ColWidth(int col) const;

signals:
    // A cell editor may open on grid cell (col, row); editorClosed follows, whether it opened or not.
    void editorOpened(int col, int row);
    void editorClosed();
    // Tab closed the editor of the last row's last cell: a row is wanted to go
    // on to, before editorClosed.
    void rowWanted();

protected:
    using QTableView::edit;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rowsReset();
    void showCursor();
    void applyColWidths();
    bool sizeNumberColumn(QWidget &corner, const QMouseEvent &event);

    GridModel m_grid;
    GridItemModel *m_items;
    CellEditDelegate *m_delegate = nullptr;
    std::array<int, GridModel::ColCount> m_colWidths{64, 64, 64, 64, 64};
    std::array<int, GridModel::ColCount> m_widthsBeforeReset{};
    bool m_editable;
    bool m_rowsByHeader = false; // the selection was last made on the row headers
    int m_numberGrip = -1;       // while the number column is dragged: its width less the mouse's x
};

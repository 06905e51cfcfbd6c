#pragma once

#include <QAbstractTableModel>

#include "statement/GridModel.h"

// Qt's view of one grid: the fixed row and the number column become the
// headers, everything else the table. It keeps no data of its own, and it is
// the one place that tells Qt of the grid's changes: a change of rows is
// announced before the grid makes it and ended once it is made; cell writes
// are announced once, when the event loop next runs, however many there were.
// A change that adds rows throws std::bad_alloc, before anything changes, when
// the memory the views will take for them cannot be had.
class GridItemModel : public QAbstractTableModel, private GridObserver
{
    Q_OBJECT

public:
    // Becomes the grid's observer; the grid must outlive it or drop it first.
    GridItemModel(GridModel &grid, bool editable, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Grid coordinates of a model index, and back.
    int GridCol(const QModelIndex &index) const { return index.column() + m_grid.FixedCols(); }
    int GridRow(const QModelIndex &index) const { return index.row() + m_grid.FixedRows(); }
    QModelIndex IndexOf(int col, int row) const;

    // True between the announcement of a change of rows and its end: what a
    // view does to its current index then is not the user's doing.
    bool ChangingRows() const { return m_change != Change::None; }
    // Tells Qt now of the cells written so far, rather than when the event loop next runs.
    void AnnounceWrittenCells();

signals:
    // The grid moved its current cell (a change of rows took the old one away).
    void cursorMoved();
    // The user's edit (not a command's) wrote cell (col, row) of the grid.
    void cellEdited(int col, int row);
    // Rows first to last of the grid were written (told with Qt's own notice of them).
    void rowsWritten(int first, int last);

private:
    enum class Change { None, Insert, Remove, Reset };

    void RowsAboutToChange(int rowCount, int fixedRows) override;
    void RowsChanged() override;
    void CellsWritten() override;
    void CursorMoved() override;
    bool inRange(const QModelIndex &index) const;

    GridModel &m_grid;
    bool m_editable;
    Change m_change = Change::None;
};

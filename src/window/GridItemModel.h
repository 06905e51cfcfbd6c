#pragma once

#include <QAbstractTableModel>

#include "statement/GridModel.h"

// Qt's view of one grid: the fixed row and the number column become the
// headers, everything else the table. It keeps no data of its own.
class GridItemModel : public QAbstractTableModel
{
    Q_OBJECT

public:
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

    // Applies what the grid reports; one call per command.
    void GridChanged(const GridChange &change);

signals:
    // The user's edit (not a command's) wrote cell (col, row) of the grid.
    void CellEdited(int col, int row);

private:
    bool inRange(const QModelIndex &index) const;

    GridModel &m_grid;
    bool m_editable;
};

#include "window/GridItemModel.h"

#include <algorithm>
#include <new>

#include "commands/Cp1251.h"
#include "window/MemoryReserve.h"

namespace {
// A view lays out a reset about three times as fast as the same rows
// inserted: its header makes the sections of a reset in one sweep and those
// of an insert one copy at a time. Beyond this many new rows, where that cost
// shows, the rows are announced as a reset; below it an insert keeps the
// selection and any open editor.
constexpr int LeastResetRows = 1 << 16;
} // namespace

GridItemModel::GridItemModel(GridModel &grid, bool editable, QObject *parent)
    : QAbstractTableModel(parent), m_grid(grid), m_editable(editable)
{
    m_grid.SetObserver(this);
}

int GridItemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_grid.RowCount() - m_grid.FixedRows();
}

int GridItemModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : GridModel::ColCount - m_grid.FixedCols();
}

QVariant GridItemModel::data(const QModelIndex &index, int role) const
{
    if (!inRange(index) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return Cp1251::ToUnicode(m_grid.Cells(GridCol(index), GridRow(index)));
}

bool GridItemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!inRange(index) || role != Qt::EditRole || !m_editable)
        return false;
    const QString text = value.toString();
    if (!Cp1251::CanEncode(text))
        return false;
    m_grid.SetCells(GridCol(index), GridRow(index), Cp1251::FromUnicode(text));
    emit cellEdited(GridCol(index), GridRow(index));
    return true;
}

Qt::ItemFlags GridItemModel::flags(const QModelIndex &index) const
{
    if (!inRange(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_editable)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant GridItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const bool spoken = role == Qt::AccessibleTextRole;
    if ((role != Qt::DisplayRole && !spoken) || section < 0)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section >= columnCount() || m_grid.FixedRows() == 0)
            return {};
        // The designed titles start with blanks that set them off on screen; read out, they are noise.
        const QString title = Cp1251::ToUnicode(m_grid.Cells(section + m_grid.FixedCols(), 0));
        return spoken ? title.trimmed() : title;
    }
    if (spoken)
        return {};
    if (section >= rowCount())
        return {};
    return Cp1251::ToUnicode(m_grid.Cells(0, section + m_grid.FixedRows()));
}

bool GridItemModel::inRange(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() < rowCount() && index.column() < columnCount();
}

QModelIndex GridItemModel::IndexOf(int col, int row) const
{
    return index(row - m_grid.FixedRows(), col - m_grid.FixedCols());
}

void GridItemModel::RowsAboutToChange(int rowCount, int fixedRows)
{
    const int shown = m_grid.RowCount() - m_grid.FixedRows();
    const int toShow = rowCount - fixedRows;
    // The views' headers grow with the rows, and Qt does not survive running out
    // of memory meanwhile: the grid stays as it is unless their share can be had.
    if ((toShow > shown || fixedRows != m_grid.FixedRows()) && !MemoryReserve::MakeRoom(MemoryReserve::ForRows(toShow)))
        throw std::bad_alloc();
    if (fixedRows != m_grid.FixedRows() || toShow - shown >= LeastResetRows) {
        // The header row turns into a data row (every row moves), or many rows come at once.
        m_change = Change::Reset;
        beginResetModel();
    } else if (toShow > shown) {
        m_change = Change::Insert;
        beginInsertRows({}, shown, toShow - 1);
    } else {
        m_change = Change::Remove;
        beginRemoveRows({}, toShow, shown - 1);
    }
}

void GridItemModel::RowsChanged()
{
    const Change change = m_change;
    m_change = Change::None;
    switch (change) {
    case Change::Insert:
        endInsertRows();
        break;
    case Change::Remove:
        endRemoveRows();
        break;
    case Change::Reset:
        // The views read every cell again: the writes so far need no announcement of their own.
        if (const RowRange rows = m_grid.TakeWrittenRows(); !rows.Empty()) {
            endResetModel();
            emit rowsWritten(rows.first, rows.last);
        } else
            endResetModel();
        break;
    case Change::None:
        break;
    }
    if (change != Change::Remove)
        MemoryReserve::Rearm(); // for the next view that grows in this command
}

void GridItemModel::CellsWritten()
{
    QMetaObject::invokeMethod(this, &GridItemModel::AnnounceWrittenCells, Qt::QueuedConnection);
}

void GridItemModel::CursorMoved()
{
    emit cursorMoved();
}

void GridItemModel::AnnounceWrittenCells()
{
    const RowRange rows = m_grid.TakeWrittenRows();
    if (rows.Empty())
        return;
    emit rowsWritten(rows.first, rows.last);
    // Rows are the grid's as they are now, whatever changed since the writes.
    const int fixedRows = m_grid.FixedRows();
    if (rows.first == 0)
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    const int first = std::max(rows.first, fixedRows) - fixedRows;
    const int last = std::min(rows.last, m_grid.RowCount() - 1) - fixedRows;
    if (first > last)
        return;
    emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::DisplayRole, Qt::EditRole});
    emit headerDataChanged(Qt::Vertical, first, last);
}

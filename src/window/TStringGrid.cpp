#include "window/TStringGrid.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionHeader>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "window/CellEditDelegate.h"
#include "commands/Cp1251.h"
#include "window/GridItemModel.h"
#include "window/MemoryReserve.h"

namespace {
constexpr int RowHeight = 24;
// A round figure below what fits: the header's length, the viewport's height
// and the scroll offsets are all ints of pixels.
constexpr int ViewRowsLimit = 89'000'000;
static_assert(std::int64_t{ViewRowsLimit} * RowHeight + (1 << 23) < std::numeric_limits<int>::max());
int shownRowsLimit = ViewRowsLimit;
} // namespace

int TStringGrid::ShownRowsLimit()
{
    return shownRowsLimit;
}

void TStringGrid::SetShownRowsLimit(int rows)
{
    shownRowsLimit = rows > 0 ? rows : ViewRowsLimit;
}

TStringGrid::TStringGrid(bool editable, QWidget *parent)
    : QTableView(parent), m_items(new GridItemModel(m_grid, editable, this)), m_editable(editable)
{
    setModel(m_items);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    // Scroll bars in both directions, each shown only while the contents overflow that way.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // Fixed sizes: nothing is ever measured from the contents, whatever the row count.
    QHeaderView *rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(RowHeight);
    rows->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QHeaderView *columns = horizontalHeader();
    columns->setMinimumSectionSize(1);
    columns->setDefaultSectionSize(64);
    columns->setFixedHeight(RowHeight);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    rows->setHighlightSections(false);
    connect(rows, &QHeaderView::sectionPressed, this, [this] { m_rowsByHeader = true; });
    columns->setSectionResizeMode(editable ? QHeaderView::Interactive : QHeaderView::Fixed);
    connect(columns, &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { m_colWidths[section + 1] = size; });

    if (editable) {
        m_delegate = new CellEditDelegate(this);
        setItemDelegate(m_delegate);
        setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
    } else {
        setEditTriggers(QAbstractItemView::NoEditTriggers);
    }

    // The corner shows cell (0, 0), as the other fixed cells show theirs, and
    // its right border sizes the number column where columns can be sized.
    if (auto *corner = findChild<QAbstractButton *>()) {
        corner->installEventFilter(this);
        corner->setMouseTracking(editable);
    }

    // A reset forgets the sections' sizes: they are taken before and put back after.
    connect(m_items, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_widthsBeforeReset = m_colWidths; });
    connect(m_items, &QAbstractItemModel::modelReset, this, &TStringGrid::rowsReset);
    connect(m_items, &QAbstractItemModel::rowsInserted, this, &TStringGrid::showCursor);
    connect(m_items, &QAbstractItemModel::rowsRemoved, this, &TStringGrid::showCursor);
    connect(m_items, &GridItemModel::cursorMoved, this, &TStringGrid::showCursor);
    connect(m_items, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation orientation) {
        if (orientation == Qt::Horizontal)
            if (auto *corner = findChild<QAbstractButton *>())
                corner->update();
    });
    applyColWidths();
}

TStringGrid::~TStringGrid()
{
    // Before the grid it observes goes with the members.
    m_grid.SetObserver(nullptr);
    delete m_items;
    m_items = nullptr;
}

void TStringGrid::GrowRows(int rowCount, const std::function<void()> &between)
{
    // As one growth would: the view's share for all the rows, or nothing changes.
    // A first piece that fits where the rest cannot would leave Qt to paint in
    // the little memory left between the pieces.
    if (rowCount - PieceRows > m_grid.RowCount() &&
        !MemoryReserve::MakeRoom(MemoryReserve::ForRows(rowCount - m_grid.FixedRows())))
        throw std::bad_alloc();
    while (m_grid.RowCount() < rowCount - PieceRows) {
        m_grid.SetRowCount(m_grid.RowCount() + PieceRows);
        between();
    }
    m_grid.SetRowCount(rowCount);
}

QRect TStringGrid::SelectedCells() const
{
    QRect cells;
    for (const QItemSelectionRange &range : selectionModel()->selection())
        cells |= QRect(QPoint(range.left(), range.top()), QPoint(range.right(), range.bottom()));
    if (cells.isEmpty() && currentIndex().isValid())
        cells = QRect(currentIndex().column(), currentIndex().row(), 1, 1);
    if (!cells.isEmpty())
        return cells.translated(m_grid.FixedCols(), m_grid.FixedRows());
    // A view not yet shown has no current index: the grid's cursor is the current cell.
    return {m_grid.CursorCol(), m_grid.CursorRow(), 1, 1};
}

bool TStringGrid::WholeRowsSelected() const
{
    const QItemSelection selection = selectionModel()->selection();
    return m_rowsByHeader && !selection.isEmpty() &&
           std::all_of(selection.begin(), selection.end(), [this](const QItemSelectionRange &range) {
               return range.left() == 0 && range.right() == m_items->columnCount() - 1;
           });
}

void TStringGrid::SetColWidths(const std::array<int, GridModel::ColCount> &widths)
{
    m_colWidths = widths;
    applyColWidths();
}

int TStringGrid::ColWidth(int col) const
{
    return m_colWidths.at(static_cast<std::size_t>(col));
}

void TStringGrid::applyColWidths()
{
    verticalHeader()->setFixedWidth(m_colWidths[0]);
    for (int col = 1; col < GridModel::ColCount; ++col)
        horizontalHeader()->resizeSection(col - 1, m_colWidths[static_cast<std::size_t>(col)]);
    // The view lays out its headers and corner only when told: at once, so
    // that a dragged number column's border is where the mouse is.
    updateGeometries();
}

void TStringGrid::rowsReset()
{
    m_colWidths = m_widthsBeforeReset;
    applyColWidths();
    horizontalHeader()->setVisible(m_grid.FixedRows() > 0);
    showCursor();
}

void TStringGrid::showCursor()
{
    const QModelIndex index = m_items->IndexOf(m_grid.CursorCol(), m_grid.CursorRow());
    if (index.isValid() && index != currentIndex())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void TStringGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // While rows change, Qt moves the current index on its own; the grid's rules decide.
    if (current.isValid() && m_items && !m_items->ChangingRows())
        m_grid.SetCursor(m_items->GridCol(current), m_items->GridRow(current));
}

void TStringGrid::mousePressEvent(QMouseEvent *event)
{
    m_rowsByHeader = false;
    QTableView::mousePressEvent(event);
}

void TStringGrid::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
        m_rowsByHeader = false;
    if (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && state() != EditingState) {
        // The other key for the context menu, where the Menu key would put it: at the current cell.
        const QPoint at = inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at), event->modifiers());
        QCoreApplication::sendEvent(this, &menu);
        return;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && m_editable && state() != EditingState && currentIndex().isValid()) {
        edit(currentIndex());
        return;
    }
    QTableView::keyPressEvent(event);
}

bool TStringGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Qt asks at every move of the current cell, with a trigger that opens nothing here.
    const bool mayOpen = trigger == AllEditTriggers || (editTriggers() & trigger);
    if (state() == EditingState || !m_editable || !index.isValid() || !mayOpen)
        return QTableView::edit(index, trigger, event);
    // Told before the editor opens: a key that opens it is typed into the cell at once.
    emit editorOpened(m_items->GridCol(index), m_items->GridRow(index));
    const bool opened = QTableView::edit(index, trigger, event);
    if (state() != EditingState)
        emit editorClosed();
    return opened;
}

void TStringGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // As spreadsheets do: Enter goes down a row (none past the last), Tab right
    // and Shift+Tab left, within the table.
    int down = 0;
    int right = 0;
    switch (hint) {
    case QAbstractItemDelegate::RevertModelCache:
        if (m_delegate)
            m_delegate->Revert();
        break;
    case QAbstractItemDelegate::SubmitModelCache:
        down = 1;
        break;
    case QAbstractItemDelegate::EditNextItem:
        right = 1;
        break;
    case QAbstractItemDelegate::EditPreviousItem:
        right = -1;
        break;
    default:
        break;
    }
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (down != 0 || right != 0) {
        const QModelIndex current = currentIndex();
        QModelIndex next = m_items->index(current.row() + down, current.column() + right);
        // Tab from a row's last cell goes on to the next row's first, as data-entry grids do.
        if (right == 1 && current.column() == m_items->columnCount() - 1) {
            if (current.row() == m_items->rowCount() - 1)
                emit rowWanted();
            next = m_items->index(current.row() + 1, 0);
        }
        if (next.isValid())
            setCurrentIndex(next);
    }
    emit editorClosed(); // once the cursor has moved on: a redo of the edit puts it there again
}

bool TStringGrid::eventFilter(QObject *watched, QEvent *event)
{
    auto *corner = qobject_cast<QAbstractButton *>(watched);
    if (corner && event->type() == QEvent::Paint) {
        QPainter painter(corner);
        QStyleOptionHeader option;
        option.initFrom(corner);
        option.rect = corner->rect();
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.text = Cp1251::ToUnicode(m_grid.Cells(0, 0));
        style()->drawControl(QStyle::CE_Header, &option, &painter, corner);
        return true;
    }
    if (corner && m_editable) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            if (sizeNumberColumn(*corner, *static_cast<QMouseEvent *>(event)))
                return true;
            break;
        default:
            break;
        }
    }
    return QTableView::eventFilter(watched, event);
}

// The number column is the row header: its border in the header row is the
// corner's right edge, dragged as the header's own section borders are.
bool TStringGrid::sizeNumberColumn(QWidget &corner, const QMouseEvent &event)
{
    const int x = int(event.position().x());
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const bool onBorder = x >= m_colWidths[0] - grip;
    switch (event.type()) {
    case QEvent::MouseButtonPress:
        if (event.button() != Qt::LeftButton || !onBorder)
            return false;
        m_numberGrip = m_colWidths[0] - x;
        return true;
    case QEvent::MouseButtonDblClick:
        return onBorder; // not a click on the corner, which would select every cell
    case QEvent::MouseMove:
        if (m_numberGrip < 0) {
            if (onBorder)
                corner.setCursor(Qt::SplitHCursor);
            else
                corner.unsetCursor();
            return false;
        }
        m_colWidths[0] = std::max(1, x + m_numberGrip);
        applyColWidths();
        return true;
    case QEvent::MouseButtonRelease:
        if (m_numberGrip < 0 || event.button() != Qt::LeftButton)
            return false;
        m_numberGrip = -1;
        return true;
    default:
        return false;
    }
}

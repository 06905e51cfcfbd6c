#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// One cell's text: bytes in the ANSI code page, held inline up to 23 bytes so
// that typical cells need no heap node of their own.
class CellText
{
public:
    CellText() noexcept { m_bytes[TagByte] = 0; }
    ~CellText() { release(); }
    CellText(const CellText &) = delete;
    CellText &operator=(const CellText &) = delete;

    std::string_view View() const noexcept
    {
        if (tag() != HeapTag)
            return {m_bytes, tag()};
        Heap heap;
        std::memcpy(&heap, m_bytes, sizeof heap);
        return {heap.data, heap.size};
    }
    // Safe when `text` points into this cell's own storage.
    void Assign(std::string_view text);

private:
    // The last byte tells the inline length, or HeapTag when the first bytes hold a Heap.
    static constexpr std::size_t TagByte = 23;
    static constexpr std::size_t InlineCapacity = TagByte;
    static constexpr unsigned char HeapTag = 0xFF;
    struct Heap
    {
        char *data;
        std::uint32_t size;
    };
    unsigned char tag() const noexcept { return static_cast<unsigned char>(m_bytes[TagByte]); }
    void release() noexcept;

    alignas(8) char m_bytes[24];
};
static_assert(sizeof(CellText) == 24);

// What changed in a grid since the last notification. Rows are those whose
// cells were written; a view ignores the ones it does not show.
struct GridChange
{
    bool rowCount = false;
    bool fixedRows = false;
    bool cursor = false;
    int firstRow = -1; // -1: no cell written
    int lastRow = -1;

    bool Empty() const { return !rowCount && !fixedRows && !cursor && firstRow < 0; }
};

// The data of one string grid: ColCount columns, RowCount rows of which the
// first FixedRows and FixedCols are fixed, and sparse cell storage that does
// not depend on RowCount (hidden rows keep their cells; a cell can be written
// beyond RowCount and shows once RowCount grows past it).
class GridModel
{
public:
    static constexpr int ColCount = 5;

    explicit GridModel(int rowCount = 2);
    ~GridModel();
    GridModel(const GridModel &) = delete;
    GridModel &operator=(const GridModel &) = delete;

    int RowCount() const { return m_rowCount; }
    // Below 1 is taken as 1; FixedRows drops to the new count minus 1 when it would not fit.
    void SetRowCount(int rowCount);
    int FixedRows() const { return m_fixedRows; }
    void SetFixedRows(int fixedRows);
    int FixedCols() const { return 1; }

    // Cells never written read as empty. Out-of-range columns read empty and ignore writes.
    std::string_view Cells(int col, int row) const;
    void SetCells(int col, int row, std::string_view text);

    // The current cell, which the user moves; kept out of the fixed area.
    int CursorCol() const { return m_cursorCol; }
    int CursorRow() const { return m_cursorRow; }
    void SetCursor(int col, int row);

    // A view listens here. Inside BeginUpdate/EndUpdate changes are gathered
    // and reported once when the outermost EndUpdate runs.
    using Listener = std::function<void(const GridChange &)>;
    void SetListener(Listener listener) { m_listener = std::move(listener); }
    void BeginUpdate() { ++m_updateDepth; }
    void EndUpdate();
    // Reports what is gathered now, even inside an update (before a modal box shows).
    void Flush();

    // Rows with storage behind them: a measure of memory, not of content.
    std::size_t StoredRows() const { return m_chunks.size() * ChunkRows; }
    // The least memory the cells of `rows` filled rows take.
    static constexpr std::uint64_t BytesForRows(std::uint64_t rows) { return rows * sizeof(Row); }

private:
    static constexpr int ChunkRows = 4096;
    struct Row
    {
        CellText cells[ColCount];
    };
    using Chunk = std::unique_ptr<Row[]>;

    void cellWritten(int row);
    void deliverIfIdle();

    std::vector<Chunk> m_chunks;
    int m_rowCount;
    int m_fixedRows = 1;
    int m_cursorCol = 1;
    int m_cursorRow = 1;
    int m_updateDepth = 0;
    GridChange m_pending;
    Listener m_listener;
};

// Holds a grid's notifications for one scope.
class GridUpdate
{
public:
    explicit GridUpdate(GridModel &grid) : m_grid(grid) { m_grid.BeginUpdate(); }
    ~GridUpdate() { m_grid.EndUpdate(); }
    GridUpdate(const GridUpdate &) = delete;
    GridUpdate &operator=(const GridUpdate &) = delete;

private:
    GridModel &m_grid;
};

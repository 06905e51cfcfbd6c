#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The one listener of a grid, told of every change: a structural change before
// it is made and once it is made, so that a view can keep Qt's model contract;
// cell writes once per batch, so that a million writes cost one notification.
class GridObserver
{
public:
    virtual ~GridObserver() = default;
    // RowCount (and with it perhaps FixedRows) is about to take these values.
    virtual void RowsAboutToChange(int rowCount, int fixedRows) = 0;
    virtual void RowsChanged() = 0;
    // The first cell written since the last TakeWrittenRows.
    virtual void CellsWritten() = 0;
    // The current cell moved by a rule of the grid, not by the view.
    virtual void CursorMoved() = 0;
};

// Rows whose cells were written, first to last; first < 0 when none.
struct RowRange
{
    int first = -1;
    int last = -1;
    bool Empty() const { return first < 0; }
};

// The data of one string grid: ColCount columns, RowCount rows of which the
// first FixedRows and FixedCols are fixed, and sparse cell storage that does
// not depend on RowCount (hidden rows keep their cells; a cell can be written
// beyond RowCount and shows once RowCount grows past it).
//
// Cells live in chunks of ChunkRows rows, each cell an 8-byte slot that holds
// a text of up to 7 bytes itself and points into the chunk's packed byte
// arena for a longer one.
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
    // Taken into 0 to RowCount - 1; the cursor is kept out of the fixed rows.
    void SetFixedRows(int fixedRows);
    int FixedCols() const { return 1; }

    // Cells never written read as empty. Out-of-range columns read empty and
    // ignore writes. A text read stays valid until the next write to the grid.
    std::string_view Cells(int col, int row) const;
    void SetCells(int col, int row, std::string_view text);
    // A whole row at once, as Cells or SetCells on each column in turn.
    using RowTexts = std::array<std::string_view, ColCount>;
    RowTexts Row(int row) const;
    void SetRow(int row, const RowTexts &texts);
    // Filling rows on several threads: ReserveRows makes the storage of rows
    // first to last; FillRow and FillCell, SetRow and SetCells without the
    // notice, may then run on any
    // thread, each chunk of ChunkRows rows on one thread at a time, with texts
    // that are not the grid's own; RowsFilled, on the grid's thread, makes the
    // rows known as written.
    static constexpr int ChunkRows = 49152; // 40 bytes a row: the slots fill one 2 MiB page
    void ReserveRows(int first, int last);
    void FillRow(int row, const RowTexts &texts);
    void FillCell(int col, int row, std::string_view text);
    void RowsFilled(int first, int last) { written(first, last); }
    // Makes room, in the storage of the chunk of `row`, for `bytes` bytes of
    // texts longer than a slot holds, so that FillCell and FillRow of texts of
    // that many bytes in all take no memory more and cannot fail. False when
    // the chunk has no storage or could not hold them; std::bad_alloc when
    // memory runs out. Room already there counts.
    bool ReserveTextBytes(int row, std::size_t bytes);

    // Empties every cell of rows first to last, as writing "" to each would.
    void ClearRows(int first, int last);
    // Trades every cell, hidden ones too, with `other` without copying a text;
    // RowCount, FixedRows, the cursor and the observer stay with each grid.
    // Each grid's rows count as written.
    void SwapCells(GridModel &other);

    // The current cell, which the user moves; kept out of the fixed area.
    int CursorCol() const { return m_cursorCol; }
    int CursorRow() const { return m_cursorRow; }
    void SetCursor(int col, int row);

    void SetObserver(GridObserver *observer) { m_observer = observer; }
    // The rows written since the last call, which starts a new batch.
    RowRange TakeWrittenRows();

    // Test seam: asked before the storage of chunk `chunk` (rows from
    // chunk * ChunkRows) takes `bytes` more from the system, on the thread that
    // fills it; false makes that fail as memory running out does. Null: always yes.
    using StorageCheck = bool (*)(std::size_t chunk, std::size_t bytes);
    static void SetStorageCheck(StorageCheck check);
    // Test seam: the most bytes a chunk's arena spans (4 GiB - 1, what a slot's
    // offset holds, by default and for 0); texts that do not fit are held on their own.
    static void SetArenaLimit(std::uint32_t bytes);

    // Rows with storage behind them: a measure of memory, not of content.
    std::size_t StoredRows() const;
    // The memory the cells take: their slots and the bytes of their longer texts.
    std::uint64_t StoredBytes() const;
    // The least memory the cells of `rows` filled rows take: the slots of their chunks.
    static constexpr std::uint64_t BytesForRows(std::uint64_t rows)
    {
        return (rows + ChunkRows - 1) / ChunkRows * (std::uint64_t{2} << 20);
    }

private:
    struct Chunk;

    Chunk *chunkFor(int row);
    void written(int first, int last);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    int m_rowCount;
    int m_fixedRows = 1;
    int m_cursorCol = 1;
    int m_cursorRow = 1;
    RowRange m_written;
    GridObserver *m_observer = nullptr;
};

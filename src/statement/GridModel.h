#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "statement/PayRecord.h"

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
// A cell shows either a text written to it or a field of its row's record:
// an opened statement keeps its records, and a cell nobody has written since
// shows its field formatted as the statement table shows it (the number, the
// name, the grade, the coefficient with 1 digit and the pay with 0 digits
// after the separator the record was put with) whenever it is read. Storage
// comes in chunks of ChunkRows rows: the records' fields column by column
// (grades and coefficients as indexes into the chunk's tables of the values
// it holds), a byte of shown fields and one of separator a row, and, once a
// text is written to the chunk, an 8-byte slot
// a cell that holds a text of up to 7 bytes itself and points into the chunk's
// packed byte arena for a longer one.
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
    // ignore writes. A text read stays valid until the next write to the grid;
    // one formatted from a record, until RecentTexts more such texts have been
    // read on the same thread. Reading is safe on several threads at once
    // while nothing writes.
    static constexpr int RecentTexts = 64;
    std::string_view Cells(int col, int row) const;
    void SetCells(int col, int row, std::string_view text);
    // A whole row at once, as Cells or SetCells on each column in turn.
    using RowTexts = std::array<std::string_view, ColCount>;
    RowTexts Row(int row) const;
    void SetRow(int row, const RowTexts &texts);

    // The columns of a record: bit c stands for column c.
    static constexpr std::uint8_t AllFields = 0x1F;
    // Makes the record storage of rows first to last, so that FillRecord on
    // those rows takes no memory and cannot fail; on several threads for
    // several chunks. std::bad_alloc when memory runs out, the chunks before
    // the failing one made, none after it.
    void ReserveRows(int first, int last);
    // Row `row` shows the `fields` of `record`, formatted with `separator`;
    // its other cells read empty. After ReserveRows, on any thread, each chunk
    // of ChunkRows rows on one thread at a time, without the notice that cells
    // were written: RowsFilled, on the grid's thread, gives it.
    static constexpr int ChunkRows = 49152;
    void FillRecord(int row, const TPayRecord &record, std::uint8_t fields, char separator);
    // FillRecord of each of `count` records with all their fields into rows
    // first, first + 1, ..., which lie in one chunk.
    void FillRecords(int first, const TPayRecord *records, int count, char separator);
    void RowsFilled(int first, int last) { written(first, last); }
    // The record behind row `row`: its fields, which of its cells show them
    // (bit c for column c; 0 and not stored where none do) and the separator its reals
    // are shown with. Reading such a cell's text gives FormatInt or FormatFixed
    // of its field; the fields of other cells mean nothing.
    struct RecordView
    {
        bool stored = false; // the row has record storage
        std::uint8_t fields = 0;
        char separator = '.';
        std::int32_t number = 0;
        std::int32_t grade = 0;
        double rateCoef = 0;
        double accrued = 0;
    };
    RecordView RecordOf(int row) const;
    // The record behind row `row`, which has record storage, as a record put
    // with FillRecord would give: the name's length and bytes, the number, the
    // grade and the reals; bytes of `record` no field sets stay as they were.
    void RecordAt(int row, TPayRecord &record) const;
    // Cell (col, row), col the coefficient's or the pay's, shows `value` as a
    // cell of a record put with `separator` does: what writing that text would
    // show. EInvalidOp for a signalling NaN, which no text shows; std::bad_alloc
    // when memory runs out; either changes nothing.
    void SetReal(int col, int row, double value, char separator);
    // SetReal would set the field in place, taking no memory and unable to
    // fail; FillReal then does so without the notice, touching nothing of other
    // rows, on any thread while others do the same on other rows (RowsFilled
    // gives the notice). A text the cell held stays stored until the cell is
    // written or cleared.
    bool TakesReal(int col, int row, char separator) const;
    void FillReal(int col, int row, double value, char separator);
    // Undoes a FillReal of (col, row) with nothing written to the row since:
    // `before` is what RecordOf(row) told of it then, `value` its field then.
    void UnfillReal(int col, int row, double value, const RecordView &before);
    // Frees the texts that cells of column `col` in rows first to last still
    // hold behind the field they show (FillReal leaves them for UnfillReal),
    // and gives back a chunk's text storage that no cell uses any more. On the
    // grid's thread; a compaction that cannot be had is left undone.
    void DropHiddenTexts(int col, int first, int last);
    // Row `toRow` shows what row `fromRow` of `from` shows, each field of a
    // record kept as such.
    void CopyRow(const GridModel &from, int fromRow, int toRow);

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
    // chunk * ChunkRows) takes `bytes` more from the system; false makes that
    // fail as memory running out does. Null: always yes.
    using StorageCheck = bool (*)(std::size_t chunk, std::size_t bytes);
    static void SetStorageCheck(StorageCheck check);
    // Test seam: the most bytes a chunk's arena spans (4 GiB - 1, what a slot's
    // offset holds, by default and for 0); texts that do not fit are held on their own.
    static void SetArenaLimit(std::uint32_t bytes);

    // Rows with storage behind them: a measure of memory, not of content.
    std::size_t StoredRows() const;
    // The memory the cells take: records, slots and the bytes of longer texts.
    std::uint64_t StoredBytes() const;
    // The record storage of one chunk, in whole pages: 37 bytes a row, 12 more
    // a row kept for grades and coefficients too varied for the chunk's tables
    // (written only then), and a page for those tables.
    static constexpr std::uint64_t RecordBytes = (std::uint64_t{ChunkRows} * (37 + 12) + 4096 + 4095) / 4096 * 4096;
    // The least memory `rows` rows of records take: the record storage of their chunks.
    static constexpr std::uint64_t BytesForRows(std::uint64_t rows)
    {
        return (rows + ChunkRows - 1) / ChunkRows * RecordBytes;
    }

private:
    struct Chunk;

    Chunk *chunkFor(int row);
    const Chunk *chunkAt(int row) const; // null where the row has no storage
    void written(int first, int last)
    {
        if (m_written.first >= 0) {
            m_written.first = first < m_written.first ? first : m_written.first;
            m_written.last = last > m_written.last ? last : m_written.last;
            return;
        }
        firstWritten(first, last);
    }
    void firstWritten(int first, int last);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    int m_rowCount;
    int m_fixedRows = 1;
    int m_cursorCol = 1;
    int m_cursorRow = 1;
    RowRange m_written;
    GridObserver *m_observer = nullptr;
};

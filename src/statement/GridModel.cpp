/*
 * Stores the cells of a grid in chunks of rows, each with optional record columns and optional
 * texts. A bit per cell in the records' `shown` byte decides which of the two a read gets: a set
 * bit formats the field, a clear one falls back to the text. Writing a text clears the bit,
 * putting a record or a real sets it. The Fill methods need record storage made beforehand and
 * give no notice, while the other writes end in written(), which widens the pending row range and
 * tells the observer only when a new batch starts.
 */
#include "statement/GridModel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "statement/CellTexts.h"
#include "statement/Exceptions.h"
#include "statement/PageMemory.h"
#include "statement/Parallel.h"
#include "statement/RecordColumns.h"
#include "statement/TextConversions.h"

namespace {
// Texts formatted from records, a ring of them a thread: what Cells hands out
// for a field, valid until the ring comes round again.
constexpr std::size_t FormattedCapacity = 24;
// A ring entry must hold the longest integer and the longest one-digit real, since field() formats
// into it without passing a size.
static_assert(FormattedCapacity >= IntTextCapacity && FormattedCapacity >= FixedTextCapacity(1));
struct FormattedTexts
{
    char texts[GridModel::RecentTexts][FormattedCapacity];
    unsigned next = 0;
    // RecentTexts is 64, a power of two, so the ring keeps its order even when the unsigned
    // counter wraps to 0.
    char *Next() { return texts[next++ % GridModel::RecentTexts]; }
};
// One ring per thread lets several threads read cells at once without overwriting each other's
// texts.
thread_local FormattedTexts formatted;
} // namespace

// One chunk of ChunkRows rows: the records behind them, column by column, and
// the texts written to their cells; each made only once needed.
struct GridModel::Chunk
{
    // The object alone holds neither records nor cell texts; makeRecords and texts.Make() add
    // those separately.
    explicit Chunk(std::size_t index) : index(index), texts(index) {}
    ~Chunk() { dropRecords(); }
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;

    // The pages of rows first to last (of this chunk; none where first > last)
    // are touched at once, on the thread that makes them, which may be one of
    // those sharing a fill.
    void makeRecords(std::size_t first = 1, std::size_t last = 0)
    {
        // Repeated calls are harmless: records already there are kept and no pages are touched.
        // `records` stays null when the storage cannot be had, which is how ReserveRows finds the
        // chunks that failed.
        if (records)
            return;
        CheckPages(index, RecordBytes);
        records = static_cast<RecordColumns *>(MapPages(RecordBytes));
        if (first <= last)
            TouchRows(records, first, last);
    }
    void dropRecords() noexcept
    {
        UnmapPages(records, RecordBytes);
        records = nullptr;
    }
    // A real field can be set in place: the records are there and the row's
    // other real, if a field, is shown with the same separator.
    bool takesReal(int col, int row, char separator) const
    {
        // The shift picks the other real's bit: for column 3 it tests bit 4, for column 4 bit 3.
        // With the pay shown using '.', a coefficient with ',' is refused, but the pay itself
        // could still be replaced using ',' if the coefficient is not shown.
        const std::size_t i = rowIn(row);
        return records && (!(records->shown[i] >> (col == 3 ? 4 : 3) & 1) || records->separators[i] == separator);
    }

    // Needs `records` to exist. The separator belongs to the whole row, so callers check takesReal
    // first, or the other real would change its look. With `releaseText` false, a text the cell
    // held stays stored behind the field, and clearing the bit brings it back.
    void putReal(int col, int row, double value, char separator, bool releaseText = true) noexcept
    {
        const std::size_t i = rowIn(row);
        if (col == 3)
            records->SetCoefficient(i, value);
        else
            records->pays[i] = value;
        records->separators[i] = separator;
        records->shown[i] |= static_cast<std::uint8_t>(1u << col);
        if (texts.Made() && releaseText)
            texts.Release(cell(row, col));
    }

    // Row 100000 lies in chunk 2, which starts at row 98304, and is row 1696 there.
    static std::size_t rowIn(int row) { return static_cast<std::size_t>(row % ChunkRows); }
    // Slots run row by row: row 49153, column 2 is slot 1 * 5 + 2 = 7 of chunk 1.
    static std::size_t cell(int row, int col) { return rowIn(row) * ColCount + static_cast<std::size_t>(col); }
    std::uint8_t fields(int row) const { return records ? records->shown[rowIn(row)] : 0; }

    std::string_view text(int col, int row) const
    {
        // The field wins over any text still stored for the cell. A shown byte of 0x12 means that
        // columns 1 and 4 come from the record and the rest from texts.
        if (fields(row) >> col & 1)
            return field(col, rowIn(row));
        return texts.Made() ? texts.Text(cell(row, col)) : std::string_view();
    }
    std::string_view field(int col, std::size_t i) const
    {
        // The name is viewed where it is stored; the other columns are formatted into the ring and
        // so expire as it comes round.
        if (col == 1)
            return records->Name(i);
        char *out = formatted.Next();
        switch (col) {
        case 0:
            return {out, FormatInt(out, records->numbers[i])};
        case 2:
            return {out, FormatInt(out, records->Grade(i))};
        case 3:
            return {out, FormatFixed(out, records->Coefficient(i), 1, records->separators[i])};
        default:
            return {out, FormatFixed(out, records->pays[i], 0, records->separators[i])};
        }
    }

    // Writes a text over whatever the cell showed; on a failure it shows that still.
    void write(int col, int row, std::string_view text)
    {
        // With no text storage there is nothing to overwrite, so clearing the field's bit is
        // enough and takes no memory.
        if (!texts.Made() && text.empty()) {
            hide(col, row);
            return;
        }
        texts.Make();
        texts.Assign(cell(row, col), text);
        // Hiding comes last because Make and Assign may throw; until then the set bit keeps the
        // field in view.
        hide(col, row);
    }
    void hide(int col, int row)
    {
        if (records)
            records->shown[rowIn(row)] &= static_cast<std::uint8_t>(~(1u << col));
    }
    // Empties every cell of `row`.
    void clearRow(int row) noexcept
    {
        // Both sources must go: clearing only the shown byte would uncover texts left behind the
        // fields.
        if (records)
            records->shown[rowIn(row)] = 0;
        if (texts.Made())
            for (int col = 0; col < ColCount; ++col)
                texts.Release(cell(row, col));
    }

    std::size_t index; // of the chunk in its grid
    CellTexts texts;
    RecordColumns *records = nullptr;
};

GridModel::GridModel(int rowCount) : m_rowCount(std::max(rowCount, 1))
{
    // The fixed rows stay below RowCount and the cursor within it. A grid of one row therefore
    // starts with no fixed row and its cursor on row 0.
    m_fixedRows = std::min(m_fixedRows, m_rowCount - 1);
    m_cursorRow = std::min(m_cursorRow, m_rowCount - 1);
}

// Defined here, where Chunk is complete, because the unique_ptrs in m_chunks need its destructor.
GridModel::~GridModel() = default;

void GridModel::SetRowCount(int rowCount)
{
    rowCount = std::max(rowCount, 1);
    if (rowCount == m_rowCount)
        return;
    const int fixedRows = std::min(m_fixedRows, rowCount - 1);
    // The observer hears the coming values while the old ones can still be read, so nothing may be
    // changed above this call.
    if (m_observer)
        m_observer->RowsAboutToChange(rowCount, fixedRows);
    const int cursorCol = m_cursorCol;
    const int cursorRow = m_cursorRow;
    m_rowCount = rowCount;
    if (fixedRows != m_fixedRows) {
        m_fixedRows = fixedRows;
        // Happens when a grid with fixed rows shrinks to one row; the cursor goes to column 1, row
        // 0, wherever it was.
        if (fixedRows == 0) {
            m_cursorCol = 1;
            m_cursorRow = 0;
        }
    }
    // This also keeps the cursor out of the fixed rows: shrinking to 3 rows leaves at most 2
    // fixed, and the cursor at most on row 2.
    m_cursorRow = std::min(m_cursorRow, rowCount - 1);
    if (m_observer) {
        m_observer->RowsChanged();
        if (m_cursorCol != cursorCol || m_cursorRow != cursorRow)
            m_observer->CursorMoved();
    }
}

void GridModel::SetFixedRows(int fixedRows)
{
    fixedRows = std::clamp(fixedRows, 0, m_rowCount - 1);
    if (fixedRows == m_fixedRows)
        return;
    if (m_observer)
        m_observer->RowsAboutToChange(m_rowCount, fixedRows);
    const int cursorRow = m_cursorRow;
    m_fixedRows = fixedRows;
    // Raising the fixed rows from 1 to 3 moves a cursor on row 1 to row 3, the first free one.
    m_cursorRow = std::max(m_cursorRow, fixedRows);
    if (m_observer) {
        m_observer->RowsChanged();
        if (m_cursorRow != cursorRow)
            m_observer->CursorMoved();
    }
}

// Makes the chunk if need be; `row` must not be negative. Growing the vector moves the owning
// pointers but not the chunks, so Chunk pointers held by callers stay valid.
GridModel::Chunk *GridModel::chunkFor(int row)
{
    const std::size_t index = static_cast<std::size_t>(row) / ChunkRows;
    if (index < m_chunks.size() && m_chunks[index])
        return m_chunks[index].get();
    if (index >= m_chunks.size())
        m_chunks.resize(index + 1);
    if (!m_chunks[index])
        m_chunks[index] = std::make_unique<Chunk>(index);
    return m_chunks[index].get();
}

const GridModel::Chunk *GridModel::chunkAt(int row) const
{
    const std::size_t index = static_cast<std::size_t>(row) / ChunkRows;
    // A negative row would turn into a huge or wrong index in the cast, so it is ruled out before
    // the lookup.
    return row >= 0 && index < m_chunks.size() ? m_chunks[index].get() : nullptr;
}

std::string_view GridModel::Cells(int col, int row) const
{
    if (col < 0 || col >= ColCount)
        return {};
    const Chunk *chunk = chunkAt(row);
    return chunk ? chunk->text(col, row) : std::string_view();
}

void GridModel::SetCells(int col, int row, std::string_view text)
{
    if (col < 0 || col >= ColCount || row < 0)
        return;
    if (text.empty() && !chunkAt(row))
        return; // an unwritten cell already reads empty: no storage for it
    chunkFor(row)->write(col, row, text);
    // Reached only if the write did not throw, so a failed write gives no notice.
    written(row, row);
}

GridModel::RowTexts GridModel::Row(int row) const
{
    RowTexts texts;
    if (const Chunk *chunk = chunkAt(row))
        for (int col = 0; col < ColCount; ++col)
            texts[static_cast<std::size_t>(col)] = chunk->text(col, row);
    return texts;
}

void GridModel::SetRow(int row, const RowTexts &texts)
{
    if (row < 0)
        return;
    // Blank rows with no chunk take no storage, as in SetCells; with a chunk, the empty texts must
    // be written to replace what is there.
    if (!chunkAt(row) && std::all_of(texts.begin(), texts.end(), [](std::string_view text) { return text.empty(); }))
        return;
    Chunk &chunk = *chunkFor(row);
    for (const std::string_view text : texts) {
        if (!text.empty() && chunk.texts.Holds(text)) {
            // Writing one column could move the text of another: cell by cell, each copied out first.
            const std::array<std::string, ColCount> copies = {std::string(texts[0]), std::string(texts[1]),
                                                              std::string(texts[2]), std::string(texts[3]),
                                                              std::string(texts[4])};
            for (int col = 0; col < ColCount; ++col)
                chunk.write(col, row, copies[static_cast<std::size_t>(col)]);
            written(row, row);
            return;
        }
    }
    for (int col = 0; col < ColCount; ++col)
        chunk.write(col, row, texts[static_cast<std::size_t>(col)]);
    written(row, row);
}

void GridModel::ReserveRows(int first, int last)
{
    first = std::max(first, 0);
    if (first > last)
        return;
    // For rows 40000 to 100000 this gives chunks 0 to 2: the first is touched from its row 40000,
    // the second whole, the third up to its row 1696.
    const std::size_t firstChunk = static_cast<std::size_t>(first) / ChunkRows;
    const std::size_t chunks = static_cast<std::size_t>(last) / ChunkRows - firstChunk + 1;
    std::vector<Chunk *> made;
    made.reserve(chunks);
    for (std::size_t k = 0; k < chunks; ++k) {
        // The chunk objects are made here on the calling thread, since chunkFor may resize
        // m_chunks; the parallel part only adds records to chunks that exist.
        Chunk *chunk = chunkFor(static_cast<int>((firstChunk + k) * ChunkRows));
        if (!chunk->records)
            made.push_back(chunk);
    }
    try {
        RunParts(made.size(), [&](std::size_t k) {
            const int chunkFirst = static_cast<int>(made[k]->index) * ChunkRows;
            made[k]->makeRecords(Chunk::rowIn(std::max(first, chunkFirst)),
                                 Chunk::rowIn(std::min(last, chunkFirst + (ChunkRows - 1))));
        });
    } catch (...) {
        // As if made one by one: nothing after the first that failed.
        bool failed = false;
        // `made` lists only chunks that had no records before the call, so records that rows
        // already used are not dropped.
        for (Chunk *chunk : made) {
            failed = failed || !chunk->records;
            if (failed)
                chunk->dropRecords();
        }
        throw;
    }
}

namespace {
// The fields of `record` that a text can show: a signalling NaN has none.
std::uint8_t showable(const TPayRecord &record, std::uint8_t fields)
{
    // Dropping the bit makes the cell read empty instead of formatting a value that no text can
    // show.
    if (IsSignallingNaN(record.RateCoef))
        fields &= static_cast<std::uint8_t>(~(1u << 3));
    if (IsSignallingNaN(record.Accrued))
        fields &= static_cast<std::uint8_t>(~(1u << 4));
    return fields & GridModel::AllFields;
}
} // namespace

void GridModel::FillRecord(int row, const TPayRecord &record, std::uint8_t fields, char separator)
{
    // No chunkFor here: ReserveRows must have made the chunk and its records, so that threads
    // filling different chunks leave the vector alone.
    Chunk &chunk = *m_chunks[static_cast<std::size_t>(row) / ChunkRows];
    chunk.clearRow(row);
    chunk.records->Put(Chunk::rowIn(row), record, showable(record, fields), separator);
}

void GridModel::FillRecords(int first, const TPayRecord *records, int count, char separator)
{
    if (count <= 0)
        return;
    Chunk &chunk = *m_chunks[static_cast<std::size_t>(first) / ChunkRows];
    const std::size_t i = Chunk::rowIn(first);
    // Put is given the shown fields of each row, so rows need clearing first only where texts may
    // lie behind them. The test is made once for the whole run to keep the usual fill quick.
    if (chunk.texts.Made())
        for (int row = first; row < first + count; ++row)
            chunk.clearRow(row);
    for (int k = 0; k < count; ++k)
        chunk.records->Put(i + static_cast<std::size_t>(k), records[k], showable(records[k], AllFields), separator);
}

void GridModel::SetReal(int col, int row, double value, char separator)
{
    if ((col != 3 && col != 4) || row < 0)
        return;
    // Thrown before any chunk is made, so the grid is unchanged.
    if (IsSignallingNaN(value))
        throw EInvalidOp();
    Chunk &chunk = *chunkFor(row);
    // If the row shows its pay with '.', setting the coefficient to 1.5 with ',' stores the text
    // "1,5" and leaves the pay's look alone. A chunk without records has no such conflict and gets
    // its records below.
    if (chunk.records && !chunk.takesReal(col, row, separator)) {
        // A row shows its reals with one separator: this one as the text it shows.
        char text[FixedTextCapacity(1)];
        chunk.write(col, row, {text, FormatFixed(text, value, col == 3 ? 1 : 0, separator)});
        written(row, row);
        return;
    }
    chunk.makeRecords();
    chunk.putReal(col, row, value, separator);
    written(row, row);
}

bool GridModel::TakesReal(int col, int row, char separator) const
{
    const Chunk *chunk = chunkAt(row);
    if ((col != 3 && col != 4) || !chunk || !chunk->takesReal(col, row, separator))
        return false;
    // A coefficient met for the first time would go into the chunk's table, which other rows share.
    return col == 4 || chunk->records->coefficientsWide;
}

// Requires a true TakesReal for the same cell and separator, which guarantees the chunk and its
// records.
void GridModel::FillReal(int col, int row, double value, char separator)
{
    // The cell's slot is left as it is: releasing a long text would touch the chunk's arena.
    m_chunks[static_cast<std::size_t>(row) / ChunkRows]->putReal(col, row, value, separator, false);
}

void GridModel::CopyRow(const GridModel &from, int fromRow, int toRow)
{
    const Chunk *source = from.chunkAt(fromRow);
    const std::uint8_t fields = source ? source->fields(fromRow) : 0;
    // With no field to carry over, the row is copied as texts; SetRow also ignores a negative
    // `toRow`.
    if (fields == 0 || toRow < 0) {
        SetRow(toRow, from.Row(fromRow));
        return;
    }
    Chunk &chunk = *chunkFor(toRow);
    chunk.makeRecords();
    // Cells that show no field are copied as texts. Each is copied out first because, when both
    // rows share a chunk, the write could move the bytes being read.
    for (int col = 0; col < ColCount; ++col)
        if (!(fields >> col & 1))
            chunk.write(col, toRow, std::string(source->text(col, fromRow)));
    chunk.records->CopyFrom(Chunk::rowIn(toRow), *source->records, Chunk::rowIn(fromRow));
    // Cells that now show a field no longer need the text they held before.
    if (chunk.texts.Made())
        for (int col = 0; col < ColCount; ++col)
            if (fields >> col & 1)
                chunk.texts.Release(Chunk::cell(toRow, col));
    written(toRow, toRow);
}

void GridModel::UnfillReal(int col, int row, double value, const RecordView &before)
{
    Chunk &chunk = *m_chunks[static_cast<std::size_t>(row) / ChunkRows];
    // putReal sets the cell's bit, so the old shown byte is restored after it. If that bit was
    // clear before, the text FillReal left in place shows again.
    chunk.putReal(col, row, value, before.separator, false);
    chunk.records->shown[Chunk::rowIn(row)] = before.fields;
}

void GridModel::DropHiddenTexts(int col, int first, int last)
{
    if (col < 0 || col >= ColCount)
        return;
    // A negative `last` gives an end of 0 and so no work; otherwise the end is cut to the chunks
    // that exist.
    const std::size_t end = last < 0 ? 0 : std::min(static_cast<std::size_t>(last) / ChunkRows + 1, m_chunks.size());
    for (std::size_t index = static_cast<std::size_t>(std::max(first, 0)) / ChunkRows; index < end; ++index) {
        Chunk *chunk = m_chunks[index].get();
        if (!chunk || !chunk->texts.Made() || !chunk->records)
            continue;
        const int chunkFirst = static_cast<int>(index) * ChunkRows;
        // Only texts behind a shown field are freed; a cell whose bit is clear is showing its
        // text.
        for (int row = std::max(first, chunkFirst); row <= std::min(last, chunkFirst + (ChunkRows - 1)); ++row)
            if (chunk->records->shown[Chunk::rowIn(row)] >> col & 1)
                chunk->texts.Release(Chunk::cell(row, col));
        chunk->texts.Trim();
    }
}

void GridModel::RecordAt(int row, TPayRecord &record) const
{
    const RecordColumns &records = *m_chunks[static_cast<std::size_t>(row) / ChunkRows]->records;
    const std::size_t i = Chunk::rowIn(row);
    record.Number = records.numbers[i];
    // Byte 0 of a stored name is its length and the characters follow, so the copy starts at byte
    // 1.
    record.FullNameLength = static_cast<std::uint8_t>(records.names[i][0]);
    std::memcpy(record.FullNameChars, records.names[i] + 1, TPayRecord::FullNameCapacity);
    record.Grade = records.Grade(i);
    record.RateCoef = records.Coefficient(i);
    record.Accrued = records.pays[i];
}

GridModel::RecordView GridModel::RecordOf(int row) const
{
    const Chunk *chunk = chunkAt(row);
    // A view with `stored` false and no fields stands for a row without record storage, so callers
    // need not check the row first.
    if (!chunk || !chunk->records)
        return {};
    const RecordColumns &records = *chunk->records;
    const std::size_t i = Chunk::rowIn(row);
    return {true,
            records.shown[i],
            records.separators[i],
            records.numbers[i],
            records.Grade(i),
            records.Coefficient(i),
            records.pays[i]};
}

void GridModel::ClearRows(int first, int last)
{
    first = std::max(first, 0);
    if (first > last)
        return;
    // Without a chunk in the range every cell already reads empty, and no notice is given.
    bool any = false;
    const std::size_t end = std::min(static_cast<std::size_t>(last) / ChunkRows + 1, m_chunks.size());
    for (std::size_t index = static_cast<std::size_t>(first) / ChunkRows; index < end; ++index) {
        std::unique_ptr<Chunk> &chunk = m_chunks[index];
        if (!chunk)
            continue;
        any = true;
        const int chunkFirst = static_cast<int>(index) * ChunkRows;
        const int chunkLast = chunkFirst + (ChunkRows - 1);
        // Clearing rows 0 to 60000 frees chunk 0 whole and clears rows 49152 to 60000 one by one
        // in chunk 1.
        if (first <= chunkFirst && chunkLast <= last) {
            chunk.reset(); // a whole chunk emptied gives its memory back
            continue;
        }
        for (int row = std::max(first, chunkFirst); row <= std::min(last, chunkLast); ++row)
            chunk->clearRow(row);
    }
    if (any)
        written(first, last);
}

void GridModel::SwapCells(GridModel &other)
{
    // Only the vectors trade places; the chunks stay where they are in memory. Both grids are then
    // marked over their own row counts, which may differ.
    m_chunks.swap(other.m_chunks);
    written(0, m_rowCount - 1);
    other.written(0, other.m_rowCount - 1);
}

void GridModel::SetArenaLimit(std::uint32_t bytes)
{
    CellTexts::SetArenaLimit(bytes);
}

void GridModel::SetStorageCheck(StorageCheck check)
{
    SetPageCheck(check);
}

void GridModel::SetCursor(int col, int row)
{
    // std::clamp needs its lower bound not above its upper one; this holds because the constructor
    // and both row setters keep m_fixedRows at most m_rowCount - 1.
    col = std::clamp(col, FixedCols(), ColCount - 1);
    row = std::clamp(row, m_fixedRows, m_rowCount - 1);
    if (col == m_cursorCol && row == m_cursorRow)
        return;
    m_cursorCol = col;
    m_cursorRow = row;
    if (m_observer)
        m_observer->CursorMoved();
}

RowRange GridModel::TakeWrittenRows()
{
    const RowRange rows = m_written;
    // The emptied range makes the next write call firstWritten again and so notify the observer;
    // until it is taken, further writes only widen the range.
    m_written = RowRange();
    return rows;
}

std::size_t GridModel::StoredRows() const
{
    // Counts whole chunks: a single written cell adds 49152 rows.
    return static_cast<std::size_t>(std::count_if(
               m_chunks.begin(), m_chunks.end(),
               [](const std::unique_ptr<Chunk> &chunk) { return chunk && (chunk->texts.Made() || chunk->records); })) *
           ChunkRows;
}

std::uint64_t GridModel::StoredBytes() const
{
    std::uint64_t bytes = 0;
    // Record storage counts in full once made, however few of its rows are filled.
    for (const std::unique_ptr<Chunk> &chunk : m_chunks)
        if (chunk)
            bytes += (chunk->records ? RecordBytes : 0) + chunk->texts.StoredBytes();
    return bytes;
}

void GridModel::firstWritten(int first, int last)
{
    // The range is stored before the observer is called, so that it can already take it with
    // TakeWrittenRows from inside CellsWritten.
    m_written = {first, last};
    if (m_observer)
        m_observer->CellsWritten();
}

#include "statement/GridModel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>

#include <sys/mman.h>

#include "statement/Exceptions.h"
#include "statement/Parallel.h"
#include "statement/TextConversions.h"

namespace {
// A cell's slot: its last byte is the tag. Tags 0 to 7 are the length of a
// text held in the slot's first bytes; ArenaTag means bytes 0-3 hold the
// text's offset in the chunk's arena and bytes 4-6 its length; BigTag means
// bytes 0-3 index a text held on its own.
struct Slot
{
    unsigned char bytes[8];
};
static_assert(sizeof(Slot) == 8);

constexpr std::size_t InlineCapacity = 7;
constexpr unsigned char ArenaTag = 0x80;
constexpr unsigned char BigTag = 0x81;
constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t ArenaTextLimit = (std::size_t{1} << 24) - 1; // what 3 length bytes hold

std::uint32_t load32(const unsigned char *p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void store32(unsigned char *p, std::uint32_t value)
{
    std::memcpy(p, &value, sizeof value);
}

std::uint32_t arenaLength(const Slot &slot)
{
    return std::uint32_t{slot.bytes[4]} | std::uint32_t{slot.bytes[5]} << 8 | std::uint32_t{slot.bytes[6]} << 16;
}

void setArena(Slot &slot, std::uint32_t offset, std::size_t length)
{
    store32(slot.bytes, offset);
    slot.bytes[4] = static_cast<unsigned char>(length);
    slot.bytes[5] = static_cast<unsigned char>(length >> 8);
    slot.bytes[6] = static_cast<unsigned char>(length >> 16);
    slot.bytes[7] = ArenaTag;
}

// Arena bytes come straight from the system, in whole pages, and grow in place
// where they can: never from malloc, which on a filling thread would set up a
// heap of its own and reserve 64 MiB of address space for it.
constexpr std::size_t PageBytes = 4096;

std::size_t wholePages(std::size_t bytes)
{
    return (bytes + PageBytes - 1) / PageBytes * PageBytes;
}

char *growBytes(char *bytes, std::size_t capacity, std::size_t grown)
{
    void *moved = bytes ? ::mremap(bytes, capacity, grown, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<char *>(moved);
}

void freeBytes(char *bytes, std::size_t capacity) noexcept
{
    if (bytes)
        ::munmap(bytes, capacity);
}

std::atomic<GridModel::StorageCheck> storageCheck{nullptr};
std::atomic<std::size_t> arenaLimit{UINT32_MAX};

void checkStorage(std::size_t chunk, std::size_t bytes)
{
    if (const GridModel::StorageCheck check = storageCheck.load(std::memory_order_relaxed);
        check && !check(chunk, bytes))
        throw std::bad_alloc();
}

bool within(const char *p, const char *begin, std::size_t size)
{
    const std::less_equal<const char *> le;
    return begin && le(begin, p) && std::less<const char *>()(p, begin + size);
}

// Texts formatted from records, a ring of them a thread: what Cells hands out
// for a field, valid until the ring comes round again.
constexpr std::size_t FormattedCapacity = 24;
static_assert(FormattedCapacity >= IntTextCapacity && FormattedCapacity >= FixedTextCapacity(1));
struct FormattedTexts
{
    char texts[GridModel::RecentTexts][FormattedCapacity];
    unsigned next = 0;
    char *Next() { return texts[next++ % GridModel::RecentTexts]; }
};
thread_local FormattedTexts formatted;

// Fresh zero pages; a page costs memory once written.
void *mapPages(std::size_t bytes)
{
    void *pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return pages;
}

// A chunk's records, column by column, in fresh zero pages: zeros are a chunk
// that has met no values. Grades and coefficients are kept as indexes into
// tables of the values the chunk has met, since a statement holds few of them.
// A column that meets more values than its table holds is widened, once, into
// space behind the others that is kept for it and touched only then, so that
// storing a record never asks for memory.
constexpr std::size_t TableValues = 255;
constexpr std::size_t TableSlots = 512; // an open-addressed index of a table, never over half full
constexpr std::size_t NameBytes = 1 + TPayRecord::FullNameCapacity; // the length, then the bytes

struct Records
{
    static constexpr std::size_t Rows = GridModel::ChunkRows;

    double pays[Rows];
    std::int32_t numbers[Rows];
    char names[Rows][NameBytes];
    std::uint8_t grades[Rows];
    std::uint8_t coefficients[Rows];
    std::uint8_t shown[Rows]; // bit c: cell c of the row shows its record's field
    char separators[Rows];    // the separator each row's reals are shown with
    std::uint32_t gradeValues[TableValues];
    std::uint64_t coefficientValues[TableValues]; // bit patterns: every NaN and -0 as read
    std::uint8_t gradeSlots[TableSlots];          // 1 + the index of a value; 0: none
    std::uint8_t coefficientSlots[TableSlots];
    std::uint16_t gradeCount;
    std::uint16_t coefficientCount;
    bool gradesWide;
    bool coefficientsWide;
    std::int32_t wideGrades[Rows];
    double wideCoefficients[Rows];

    std::int32_t Grade(std::size_t i) const
    {
        return gradesWide ? wideGrades[i] : static_cast<std::int32_t>(gradeValues[grades[i]]);
    }
    double Coefficient(std::size_t i) const
    {
        return coefficientsWide ? wideCoefficients[i] : std::bit_cast<double>(coefficientValues[coefficients[i]]);
    }
    std::string_view Name(std::size_t i) const { return {names[i] + 1, static_cast<unsigned char>(names[i][0])}; }
    void SetGrade(std::size_t i, std::int32_t value)
    {
        if (!gradesWide) {
            if (const int index = indexOf(static_cast<std::uint32_t>(value), gradeValues, gradeSlots, gradeCount);
                index >= 0) {
                grades[i] = static_cast<std::uint8_t>(index);
                return;
            }
            for (std::size_t r = 0; r < Rows; ++r)
                wideGrades[r] = static_cast<std::int32_t>(gradeValues[grades[r]]);
            gradesWide = true;
        }
        wideGrades[i] = value;
    }
    void SetCoefficient(std::size_t i, double value)
    {
        if (!coefficientsWide) {
            if (const int index =
                    indexOf(std::bit_cast<std::uint64_t>(value), coefficientValues, coefficientSlots, coefficientCount);
                index >= 0) {
                coefficients[i] = static_cast<std::uint8_t>(index);
                return;
            }
            for (std::size_t r = 0; r < Rows; ++r)
                wideCoefficients[r] = std::bit_cast<double>(coefficientValues[coefficients[r]]);
            coefficientsWide = true;
        }
        wideCoefficients[i] = value;
    }
    void Put(std::size_t i, const TPayRecord &record, std::uint8_t fields, char separator)
    {
        numbers[i] = record.Number;
        names[i][0] = static_cast<char>(std::min<std::size_t>(record.FullNameLength, TPayRecord::FullNameCapacity));
        std::memcpy(names[i] + 1, record.FullNameChars, TPayRecord::FullNameCapacity);
        SetGrade(i, record.Grade);
        SetCoefficient(i, record.RateCoef);
        pays[i] = record.Accrued;
        separators[i] = separator;
        shown[i] = fields;
    }
    void CopyFrom(std::size_t i, const Records &from, std::size_t j)
    {
        numbers[i] = from.numbers[j];
        std::memcpy(names[i], from.names[j], NameBytes);
        SetGrade(i, from.Grade(j));
        SetCoefficient(i, from.Coefficient(j));
        pays[i] = from.pays[j];
        separators[i] = from.separators[j];
        shown[i] = from.shown[j];
    }

private:
    // The index of `value` in a table, added there if new; -1 when the table is full.
    template <class T> static int indexOf(T value, T *values, std::uint8_t *slots, std::uint16_t &count)
    {
        const std::uint64_t hash = (std::uint64_t{value} ^ std::uint64_t{value} >> 32) * 0x9E3779B97F4A7C15u;
        for (std::size_t s = hash >> 55;; s = (s + 1) % TableSlots) {
            const std::uint8_t held = slots[s];
            if (held == 0) {
                if (count == TableValues)
                    return -1;
                values[count] = value;
                slots[s] = static_cast<std::uint8_t>(++count);
                return count - 1;
            }
            if (values[held - 1] == value)
                return held - 1;
        }
    }
};
static_assert(std::is_trivial_v<Records> && sizeof(Records) <= GridModel::RecordBytes &&
              sizeof(Records) + PageBytes > GridModel::RecordBytes);

// Touches the pages of rows first to last of each column kept for every record:
// the system's zeroing of them then runs on the thread that does it.
void touchRows(Records *records, std::size_t first, std::size_t last)
{
    auto touch = [](void *column, std::size_t size, std::size_t from, std::size_t to) {
        auto *bytes = static_cast<volatile char *>(column);
        for (std::size_t offset = from * size / PageBytes * PageBytes; offset < (to + 1) * size; offset += PageBytes)
            bytes[offset] = 0;
    };
    touch(records->pays, sizeof(double), first, last);
    touch(records->numbers, sizeof(std::int32_t), first, last);
    touch(records->names, NameBytes, first, last);
    touch(records->grades, 1, first, last);
    touch(records->coefficients, 1, first, last);
    touch(records->shown, 1, first, last);
    touch(records->separators, 1, first, last);
}
} // namespace

struct GridModel::Chunk
{
    static constexpr std::size_t Cells = std::size_t{ChunkRows} * ColCount;
    static constexpr std::size_t SlotBytes = Cells * sizeof(Slot);
    static_assert(SlotBytes <= HugePage);

    explicit Chunk(std::size_t index) : index(index) {}
    ~Chunk()
    {
        if (slots)
            ::munmap(slots, HugePage);
        dropRecords();
        freeBytes(arena, arenaCapacity);
    }
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;

    // Slots of zeros, a slot of zeros being an empty text: in ordinary pages,
    // since most chunks that have slots have few cells written (the header row).
    void makeSlots()
    {
        if (slots)
            return;
        checkStorage(index, HugePage);
        slots = static_cast<Slot *>(mapPages(HugePage));
    }
    // The pages of rows first to last (of this chunk; none where first > last)
    // are touched at once, on the thread that makes them, which may be one of
    // those sharing a fill.
    void makeRecords(std::size_t first = 1, std::size_t last = 0)
    {
        if (records)
            return;
        checkStorage(index, RecordBytes);
        records = static_cast<Records *>(mapPages(RecordBytes));
        if (first <= last)
            touchRows(records, first, last);
    }
    void dropRecords() noexcept
    {
        if (records)
            ::munmap(records, RecordBytes);
        records = nullptr;
    }
    // A real field can be set in place: the records are there and the row's
    // other real, if a field, is shown with the same separator.
    bool takesReal(int col, int row, char separator) const
    {
        const std::size_t i = rowIn(row);
        return records && (!(records->shown[i] >> (col == 3 ? 4 : 3) & 1) || records->separators[i] == separator);
    }

    void putReal(int col, int row, double value, char separator, bool releaseText = true) noexcept
    {
        const std::size_t i = rowIn(row);
        if (col == 3)
            records->SetCoefficient(i, value);
        else
            records->pays[i] = value;
        records->separators[i] = separator;
        records->shown[i] |= static_cast<std::uint8_t>(1u << col);
        if (slots && releaseText)
            release(at(row, col));
    }

    static std::size_t rowIn(int row) { return static_cast<std::size_t>(row % ChunkRows); }
    Slot &at(int row, int col) { return slots[rowIn(row) * ColCount + static_cast<std::size_t>(col)]; }
    const Slot &at(int row, int col) const { return slots[rowIn(row) * ColCount + static_cast<std::size_t>(col)]; }
    std::uint8_t fields(int row) const { return records ? records->shown[rowIn(row)] : 0; }

    std::string_view text(int col, int row) const
    {
        if (fields(row) >> col & 1)
            return field(col, rowIn(row));
        return slots ? view(at(row, col)) : std::string_view();
    }
    std::string_view field(int col, std::size_t i) const
    {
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

    std::string_view view(const Slot &slot) const
    {
        const unsigned char tag = slot.bytes[7];
        if (tag <= InlineCapacity)
            return {reinterpret_cast<const char *>(slot.bytes), tag};
        if (tag == ArenaTag)
            return {arena + load32(slot.bytes), arenaLength(slot)};
        return big[load32(slot.bytes)];
    }

    // Writes a text over whatever the cell showed; on a failure it shows that still.
    void write(int col, int row, std::string_view text)
    {
        if (!slots && text.empty()) {
            hide(col, row);
            return;
        }
        makeSlots();
        assign(at(row, col), text);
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
        if (records)
            records->shown[rowIn(row)] = 0;
        if (slots)
            for (int col = 0; col < ColCount; ++col)
                release(at(row, col));
    }

    void assign(Slot &slot, std::string_view text)
    {
        if (text.size() <= InlineCapacity && slot.bytes[7] <= InlineCapacity) {
            // Inline over inline, the common case: nothing to release.
            Slot fresh{};
            for (std::size_t i = 0; i < text.size(); ++i)
                fresh.bytes[i] = static_cast<unsigned char>(text[i]);
            fresh.bytes[7] = static_cast<unsigned char>(text.size());
            slot = fresh;
            return;
        }
        assignSlow(slot, text);
    }
    void assignSlow(Slot &slot, std::string_view text);
    void release(Slot &slot) noexcept;
    bool aliases(std::string_view text) const;
    bool inSlots(const char *p) const { return within(p, reinterpret_cast<const char *>(slots), SlotBytes); }
    void reserve(std::size_t extra);
    void compact(std::size_t capacity);
    void assignBig(Slot &slot, std::string_view text);

    std::size_t index; // of the chunk in its grid
    Slot *slots = nullptr;
    Records *records = nullptr;
    char *arena = nullptr;
    std::size_t arenaSize = 0;
    std::size_t arenaCapacity = 0;
    std::size_t garbage = 0; // arena bytes no slot points at any more
    std::vector<std::string> big;
    std::vector<std::uint32_t> freeBig;
};

bool GridModel::Chunk::aliases(std::string_view text) const
{
    if (within(text.data(), arena, arenaSize))
        return true;
    for (const std::string &held : big)
        if (within(text.data(), held.data(), held.size()))
            return true;
    return false;
}

void GridModel::Chunk::release(Slot &slot) noexcept
{
    const unsigned char tag = slot.bytes[7];
    if (tag == 0)
        return; // not written: its page may never have been
    if (tag == ArenaTag) {
        garbage += arenaLength(slot);
    } else if (tag == BigTag) {
        const std::uint32_t index = load32(slot.bytes);
        std::string().swap(big[index]);
        freeBig.push_back(index); // reserved when the text was stored: cannot throw
    }
    slot.bytes[7] = 0;
}

void GridModel::Chunk::assignSlow(Slot &slot, std::string_view text)
{
    if (text.size() > InlineCapacity && aliases(text)) {
        // The text may move or go while this slot is written: take it out first.
        const std::string copy(text);
        assign(slot, copy);
        return;
    }
    if (text.size() <= InlineCapacity) {
        unsigned char bytes[InlineCapacity];
        if (!text.empty()) // an empty view may hold no pointer at all
            std::memcpy(bytes, text.data(), text.size());
        release(slot);
        std::memcpy(slot.bytes, bytes, InlineCapacity);
        slot.bytes[7] = static_cast<unsigned char>(text.size());
        return;
    }
    if (slot.bytes[7] == ArenaTag && text.size() <= arenaLength(slot)) {
        // Shorter or the same: in place, the rest of the old text left as garbage.
        const std::uint32_t offset = load32(slot.bytes);
        garbage += arenaLength(slot) - text.size();
        std::memcpy(arena + offset, text.data(), text.size());
        setArena(slot, offset, text.size());
        return;
    }
    // The arena keeps a text only where the offset stored and the text's end fit
    // the slot's 32 bits: the check is on the arena's size, garbage included.
    const std::size_t limit = arenaLimit.load(std::memory_order_relaxed);
    if (text.size() > std::min(ArenaTextLimit, limit)) {
        assignBig(slot, text);
        return;
    }
    if (arenaSize + text.size() > limit && garbage > 0)
        compact(arenaSize - garbage + text.size());
    if (arenaSize + text.size() > limit) {
        assignBig(slot, text);
        return;
    }
    reserve(text.size());
    release(slot);
    if (arenaSize + text.size() > limit)
        std::abort(); // not reached: a slot would show other bytes
    std::memcpy(arena + arenaSize, text.data(), text.size());
    setArena(slot, static_cast<std::uint32_t>(arenaSize), text.size());
    arenaSize += text.size();
}

void GridModel::Chunk::assignBig(Slot &slot, std::string_view text)
{
    std::string held(text);
    if (freeBig.empty()) {
        big.emplace_back();
        freeBig.reserve(big.size()); // so that release never allocates
        freeBig.push_back(static_cast<std::uint32_t>(big.size() - 1));
    }
    const std::uint32_t index = freeBig.back();
    freeBig.pop_back();
    big[index] = std::move(held);
    release(slot);
    store32(slot.bytes, index);
    slot.bytes[7] = BigTag;
}

void GridModel::Chunk::reserve(std::size_t extra)
{
    const std::size_t needed = arenaSize + extra;
    if (needed <= arenaCapacity)
        return;
    const std::size_t live = arenaSize - garbage;
    if (garbage >= 4096 && garbage >= live) {
        compact(std::max(live + extra, live + live / 2));
        return;
    }
    const std::size_t capacity = wholePages(std::max({needed, arenaCapacity * 2, std::size_t{16384}}));
    checkStorage(index, capacity - arenaCapacity);
    arena = growBytes(arena, arenaCapacity, capacity);
    arenaCapacity = capacity;
}

void GridModel::Chunk::compact(std::size_t capacity)
{
    capacity = wholePages(capacity);
    checkStorage(index, capacity);
    char *packed = growBytes(nullptr, 0, capacity);
    std::size_t size = 0;
    for (std::size_t i = 0; i < Cells; ++i) {
        Slot &slot = slots[i];
        if (slot.bytes[7] != ArenaTag)
            continue;
        const std::uint32_t length = arenaLength(slot);
        std::memcpy(packed + size, arena + load32(slot.bytes), length);
        setArena(slot, static_cast<std::uint32_t>(size), length);
        size += length;
    }
    freeBytes(arena, arenaCapacity);
    arena = packed;
    arenaSize = size;
    arenaCapacity = capacity;
    garbage = 0;
}

GridModel::GridModel(int rowCount) : m_rowCount(std::max(rowCount, 1))
{
    m_fixedRows = std::min(m_fixedRows, m_rowCount - 1);
    m_cursorRow = std::min(m_cursorRow, m_rowCount - 1);
}

GridModel::~GridModel() = default;

void GridModel::SetRowCount(int rowCount)
{
    rowCount = std::max(rowCount, 1);
    if (rowCount == m_rowCount)
        return;
    const int fixedRows = std::min(m_fixedRows, rowCount - 1);
    if (m_observer)
        m_observer->RowsAboutToChange(rowCount, fixedRows);
    const int cursorCol = m_cursorCol;
    const int cursorRow = m_cursorRow;
    m_rowCount = rowCount;
    if (fixedRows != m_fixedRows) {
        m_fixedRows = fixedRows;
        if (fixedRows == 0) {
            m_cursorCol = 1;
            m_cursorRow = 0;
        }
    }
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
    m_cursorRow = std::max(m_cursorRow, fixedRows);
    if (m_observer) {
        m_observer->RowsChanged();
        if (m_cursorRow != cursorRow)
            m_observer->CursorMoved();
    }
}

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
    if (!chunkAt(row) && std::all_of(texts.begin(), texts.end(), [](std::string_view text) { return text.empty(); }))
        return;
    Chunk &chunk = *chunkFor(row);
    for (const std::string_view text : texts) {
        if (!text.empty() && (chunk.inSlots(text.data()) || chunk.aliases(text))) {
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
    const std::size_t firstChunk = static_cast<std::size_t>(first) / ChunkRows;
    const std::size_t chunks = static_cast<std::size_t>(last) / ChunkRows - firstChunk + 1;
    std::vector<Chunk *> made;
    made.reserve(chunks);
    for (std::size_t k = 0; k < chunks; ++k) {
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
    if (IsSignallingNaN(record.RateCoef))
        fields &= static_cast<std::uint8_t>(~(1u << 3));
    if (IsSignallingNaN(record.Accrued))
        fields &= static_cast<std::uint8_t>(~(1u << 4));
    return fields & GridModel::AllFields;
}
} // namespace

void GridModel::FillRecord(int row, const TPayRecord &record, std::uint8_t fields, char separator)
{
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
    if (chunk.slots)
        for (int row = first; row < first + count; ++row)
            chunk.clearRow(row);
    for (int k = 0; k < count; ++k)
        chunk.records->Put(i + static_cast<std::size_t>(k), records[k], showable(records[k], AllFields), separator);
}

void GridModel::SetReal(int col, int row, double value, char separator)
{
    if ((col != 3 && col != 4) || row < 0)
        return;
    if (IsSignallingNaN(value))
        throw EInvalidOp();
    Chunk &chunk = *chunkFor(row);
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

void GridModel::FillReal(int col, int row, double value, char separator)
{
    // The cell's slot is left as it is: releasing a long text would touch the chunk's arena.
    m_chunks[static_cast<std::size_t>(row) / ChunkRows]->putReal(col, row, value, separator, false);
}

void GridModel::CopyRow(const GridModel &from, int fromRow, int toRow)
{
    const Chunk *source = from.chunkAt(fromRow);
    const std::uint8_t fields = source ? source->fields(fromRow) : 0;
    if (fields == 0 || toRow < 0) {
        SetRow(toRow, from.Row(fromRow));
        return;
    }
    Chunk &chunk = *chunkFor(toRow);
    chunk.makeRecords();
    for (int col = 0; col < ColCount; ++col)
        if (!(fields >> col & 1))
            chunk.write(col, toRow, std::string(source->text(col, fromRow)));
    chunk.records->CopyFrom(Chunk::rowIn(toRow), *source->records, Chunk::rowIn(fromRow));
    if (chunk.slots)
        for (int col = 0; col < ColCount; ++col)
            if (fields >> col & 1)
                chunk.release(chunk.at(toRow, col));
    written(toRow, toRow);
}

void GridModel::UnfillReal(int col, int row, double value, const RecordView &before)
{
    Chunk &chunk = *m_chunks[static_cast<std::size_t>(row) / ChunkRows];
    chunk.putReal(col, row, value, before.separator, false);
    chunk.records->shown[Chunk::rowIn(row)] = before.fields;
}

void GridModel::DropHiddenTexts(int col, int first, int last)
{
    if (col < 0 || col >= ColCount)
        return;
    const std::size_t end = last < 0 ? 0 : std::min(static_cast<std::size_t>(last) / ChunkRows + 1, m_chunks.size());
    for (std::size_t index = static_cast<std::size_t>(std::max(first, 0)) / ChunkRows; index < end; ++index) {
        Chunk *chunk = m_chunks[index].get();
        if (!chunk || !chunk->slots || !chunk->records)
            continue;
        const int chunkFirst = static_cast<int>(index) * ChunkRows;
        for (int row = std::max(first, chunkFirst); row <= std::min(last, chunkFirst + (ChunkRows - 1)); ++row)
            if (chunk->fields(row) >> col & 1)
                chunk->release(chunk->at(row, col));
        // An arena no cell uses goes; else, as a growth of it would, it is packed once most of it is garbage.
        const std::size_t live = chunk->arenaSize - chunk->garbage;
        if (chunk->arena && live == 0) {
            freeBytes(chunk->arena, chunk->arenaCapacity);
            chunk->arena = nullptr;
            chunk->arenaSize = chunk->arenaCapacity = chunk->garbage = 0;
            continue;
        }
        if (chunk->garbage < 4096 || chunk->garbage < live)
            continue;
        try {
            chunk->compact(live);
        } catch (const std::bad_alloc &) {
            // The garbage stays until the arena next grows.
        }
    }
}

void GridModel::RecordAt(int row, TPayRecord &record) const
{
    const Records &records = *m_chunks[static_cast<std::size_t>(row) / ChunkRows]->records;
    const std::size_t i = Chunk::rowIn(row);
    record.Number = records.numbers[i];
    record.FullNameLength = static_cast<std::uint8_t>(records.names[i][0]);
    std::memcpy(record.FullNameChars, records.names[i] + 1, TPayRecord::FullNameCapacity);
    record.Grade = records.Grade(i);
    record.RateCoef = records.Coefficient(i);
    record.Accrued = records.pays[i];
}

GridModel::RecordView GridModel::RecordOf(int row) const
{
    const Chunk *chunk = chunkAt(row);
    if (!chunk || !chunk->records)
        return {};
    const Records &records = *chunk->records;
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
    bool any = false;
    const std::size_t end = std::min(static_cast<std::size_t>(last) / ChunkRows + 1, m_chunks.size());
    for (std::size_t index = static_cast<std::size_t>(first) / ChunkRows; index < end; ++index) {
        std::unique_ptr<Chunk> &chunk = m_chunks[index];
        if (!chunk)
            continue;
        any = true;
        const int chunkFirst = static_cast<int>(index) * ChunkRows;
        const int chunkLast = chunkFirst + (ChunkRows - 1);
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
    m_chunks.swap(other.m_chunks);
    written(0, m_rowCount - 1);
    other.written(0, other.m_rowCount - 1);
}

void GridModel::SetArenaLimit(std::uint32_t bytes)
{
    arenaLimit.store(bytes ? bytes : UINT32_MAX, std::memory_order_relaxed);
}

void GridModel::SetStorageCheck(StorageCheck check)
{
    storageCheck.store(check, std::memory_order_relaxed);
}

void GridModel::SetCursor(int col, int row)
{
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
    m_written = RowRange();
    return rows;
}

std::size_t GridModel::StoredRows() const
{
    return static_cast<std::size_t>(std::count_if(
               m_chunks.begin(), m_chunks.end(),
               [](const std::unique_ptr<Chunk> &chunk) { return chunk && (chunk->slots || chunk->records); })) *
           ChunkRows;
}

std::uint64_t GridModel::StoredBytes() const
{
    std::uint64_t bytes = 0;
    for (const std::unique_ptr<Chunk> &chunk : m_chunks)
        if (chunk) {
            bytes += (chunk->slots ? HugePage : 0) + (chunk->records ? RecordBytes : 0) + chunk->arenaCapacity;
            for (const std::string &text : chunk->big)
                bytes += text.capacity();
        }
    return bytes;
}

void GridModel::firstWritten(int first, int last)
{
    m_written = {first, last};
    if (m_observer)
        m_observer->CellsWritten();
}

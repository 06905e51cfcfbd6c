/*
 * Turns the two tables, their shapes and the form's texts into bytes and back.
 * RecoverySnapshot::Append gives the full copy in portions and RecoveryRecord one framed change;
 * both use the append helpers, whose order and encoding Input and the read helpers mirror, so a
 * change on one side needs its match on the other. RecoveryCopyReader::Step walks its State
 * through the magic, each table's shape and rows, the texts and the records. It stores cells as
 * they are decoded, but sets the grids' shapes only at the end.
 */
#include "statement/RecoveryCopy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/PayRecordFile.h"
#include "statement/RecoveryFiles.h"

namespace {
using namespace RecoveryFiles;

// Both magics must keep the same length: the reader takes Magic.size() bytes once and compares
// them with each.
constexpr std::string_view MagicV1 = "payroll recovery copy 1\n";
constexpr std::string_view Magic = "payroll recovery copy 2\n";
// Then per table its row count, fixed rows and cursor (8-byte integers) and
// every cell of its rows, row by row, as a length and the bytes; then
// RecordCount and the two captions (all a copy of the first format holds);
// then the two fields' texts, the statement's name and the threshold. Then
// records, each its payload's size and check (4 bytes each) and the payload:
// the shapes, counts and texts as above, then runs of rows, each the grid (a
// byte), the first row and the count (8 bytes each) and their cells.
[[noreturn]] void notWhole()
{
    throw EInOutError(100, "Not a whole recovery copy");
}

// The bytes go out in the machine's own order and Input::Int copies them back the same way, so a
// copy reads correctly only where the byte order is the same.
void appendInt(std::string &out, std::int64_t value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

void appendWord(std::string &out, std::uint32_t value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

// A length in 7-bit groups, low first: most cells are short, and take one byte for it.
void appendText(std::string &out, std::string_view text)
{
    std::uint64_t size = text.size();
    // The top bit says that another group follows: 300 becomes 0xAC 0x02. The body runs at least
    // once, so an empty text still takes one zero byte and keeps its place in the row.
    do {
        out.push_back(static_cast<char>((size & 0x7F) | (size >= 0x80 ? 0x80 : 0)));
        size >>= 7;
    } while (size != 0);
    out.append(text);
}

void appendShape(std::string &out, int rows, int fixed, int cursorCol, int cursorRow)
{
    appendInt(out, rows);
    appendInt(out, fixed);
    appendInt(out, cursorCol);
    appendInt(out, cursorRow);
}

void appendShape(std::string &out, const GridModel &grid)
{
    appendShape(out, grid.RowCount(), grid.FixedRows(), grid.CursorCol(), grid.CursorRow());
}

void appendTexts(std::string &out, const RecoveryTables &tables)
{
    appendInt(out, tables.recordCount);
    appendText(out, tables.label4);
    appendText(out, tables.label7);
    appendText(out, tables.edit1);
    appendText(out, tables.edit2);
    appendText(out, tables.statementName);
    appendText(out, tables.selectionThreshold);
}

// FNV-1a: tells a record cut short or half written from a whole one.
std::uint32_t check(std::string_view bytes)
{
    std::uint32_t hash = 2166136261u;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

// Both grids must be non-null and outlive the snapshot, which copies the texts but only points to
// the grids.
RecoverySnapshot::RecoverySnapshot(const RecoveryTables &tables) : m_tables(tables)
{
    for (std::size_t i = 0; i < 2; ++i) {
        const GridModel &grid = *tables.grids[i];
        m_shapes[i] = {grid.RowCount(), grid.FixedRows(), grid.CursorCol(), grid.CursorRow()};
    }
}

// m_grid and m_row hold the place between calls. With tables of 5 and 3 rows and `rows` 4, the
// first call gives the magic, a shape and rows 0 to 3 and returns true; the second gives row 4,
// the other shape, its 3 rows and the texts, and returns false. The call that returns false can
// thus have appended bytes too, which the caller must still write.
bool RecoverySnapshot::Append(std::string &out, int rows)
{
    if (m_grid < 0) {
        out.append(Magic);
        m_grid = 0;
        m_row = -1;
    }
    while (m_grid < 2) {
        const GridModel &grid = *m_tables.grids[m_grid];
        if (m_row < 0) {
            const Shape &shape = m_shapes[m_grid];
            appendShape(out, shape.rows, shape.fixed, shape.cursorCol, shape.cursorRow);
            m_row = 0;
        }
        // Bounded by the count already written in the shape, not the grid's present one: the
        // reader expects exactly that many rows and would take later bytes for cells if the two
        // differed.
        for (; m_row < m_shapes[m_grid].rows; ++m_row) {
            if (rows-- <= 0)
                return true;
            for (const std::string_view text : grid.Row(m_row))
                appendText(out, text);
        }
        ++m_grid;
        m_row = -1;
    }
    if (m_grid == 2) {
        appendTexts(out, m_tables);
        ++m_grid;
    }
    return false;
}

// Both grids must be non-null, and each run needs first <= last, since the reader refuses a count
// below 1. The shapes written here replace the earlier ones on reading, so a record that changes
// the row count carries that change itself.
std::string RecoveryRecord(const RecoveryTables &tables, const std::vector<RecoveryRows> &rows)
{
    std::string payload;
    for (const GridModel *grid : tables.grids)
        appendShape(payload, *grid);
    appendTexts(payload, tables);
    for (const RecoveryRows &run : rows) {
        payload.push_back(static_cast<char>(run.grid));
        appendInt(payload, run.first);
        appendInt(payload, run.last - run.first + 1);
        for (int row = run.first; row <= run.last; ++row)
            for (const std::string_view text : tables.grids[run.grid]->Row(row))
                appendText(payload, text);
    }
    std::string record;
    record.reserve(payload.size() + 8);
    // Size and check go ahead of the payload, so the reader can tell whether the record is whole
    // before it applies any of it.
    appendWord(record, static_cast<std::uint32_t>(payload.size()));
    appendWord(record, check(payload));
    record += payload;
    return record;
}

namespace {
// Reads what the writers made, from a descriptor or from bytes in memory;
// a short or malformed copy throws.
class Input
{
public:
    // The descriptor is borrowed and not closed here. The other constructor copies its bytes and
    // sets -1, which makes TryBytes stop at the end of the buffer instead of reading on.
    explicit Input(int fd) : m_fd(fd) {}
    explicit Input(std::string_view bytes) : m_fd(-1), m_buffer(bytes) {}
    // Nullopt at the end of the file before `count` bytes.
    std::optional<std::string_view> TryBytes(std::size_t count)
    {
        // m_at never passes the buffer's size, so the unsigned difference cannot wrap. The view
        // returned points into m_buffer and holds only until the next read, which may erase or
        // reallocate it. When Nullopt is returned, the bytes that were left stay unconsumed.
        while (m_buffer.size() - m_at < count) {
            if (m_fd < 0)
                return std::nullopt;
            m_buffer.erase(0, m_at);
            // Keeps Position right after the erase, which moves the unread bytes to the front.
            m_dropped += m_at;
            m_at = 0;
            const std::size_t old = m_buffer.size();
            m_buffer.resize(old + std::max(count, BufferBytes));
            const ssize_t got = ::read(m_fd, m_buffer.data() + old, m_buffer.size() - old);
            if (got < 0 && errno == EINTR) {
                // Takes off the space just added, or its zeros would count as data on the next
                // round.
                m_buffer.resize(old);
                continue;
            }
            if (got < 0)
                Fail(errno);
            // Cut to what arrived before the end is tested; a short read just goes round the loop
            // again.
            m_buffer.resize(old + static_cast<std::size_t>(got));
            if (got == 0)
                return std::nullopt;
        }
        const std::string_view bytes(m_buffer.data() + m_at, count);
        m_at += count;
        return bytes;
    }
    std::string_view Bytes(std::size_t count)
    {
        const std::optional<std::string_view> bytes = TryBytes(count);
        if (!bytes)
            notWhole();
        return *bytes;
    }
    // Counts the bytes handed out, not those read ahead into the buffer.
    std::uint64_t Position() const { return m_dropped + m_at; }
    bool AtEnd()
    {
        if (m_at < m_buffer.size())
            return false;
        if (!TryBytes(1))
            return true;
        // Gives back the byte taken to find out; it is still in the buffer, as TryBytes has only
        // just moved past it.
        --m_at;
        return false;
    }
    std::int64_t Int()
    {
        std::int64_t value;
        std::memcpy(&value, Bytes(sizeof value).data(), sizeof value);
        return value;
    }
    std::int64_t Int(std::int64_t least, std::int64_t most)
    {
        const std::int64_t value = Int();
        if (value < least || value > most)
            notWhole();
        return value;
    }
    std::string_view Text()
    {
        std::uint64_t size = 0;
        // Reverses appendText: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. Shifts of 0 to 28 are
        // accepted, so a length has at most five bytes and a sixth makes the copy malformed.
        for (int shift = 0;; shift += 7) {
            if (shift > 31)
                notWhole();
            const auto byte = static_cast<unsigned char>(Bytes(1)[0]);
            size |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        return Bytes(static_cast<std::size_t>(size));
    }

private:
    int m_fd;
    std::string m_buffer;
    std::size_t m_at = 0;
    std::uint64_t m_dropped = 0; // bytes read and gone from the buffer
};

// 64-bit as in the file; readShape checks the ranges before anything is narrowed to int.
struct Shape
{
    std::int64_t rows, fixed, col, row;
};

// The reads follow appendShape's order. The fixed rows and the cursor row are checked against the
// row count just read, so at least one row is not fixed and the cursor lies within the table.
Shape readShape(Input &in)
{
    Shape shape;
    shape.rows = in.Int(1, INT32_MAX);
    shape.fixed = in.Int(0, shape.rows - 1);
    shape.col = in.Int(0, GridModel::ColCount - 1);
    shape.row = in.Int(0, shape.rows - 1);
    return shape;
}

void readRows(Input &in, GridModel *grid, std::int64_t first, std::int64_t count)
{
    for (std::int64_t row = first; row < first + count; ++row)
        for (int col = 0; col < GridModel::ColCount; ++col) {
            // Decoded even for a null grid, because only reading a text moves past it to the next.
            const std::string_view text = in.Text();
            if (grid)
                grid->SetCells(col, static_cast<int>(row), text);
        }
}

void readTexts(Input &in, RecoveryTables &tables, bool second)
{
    tables.recordCount = static_cast<std::int32_t>(in.Int(INT32_MIN, INT32_MAX));
    tables.label4 = std::string(in.Text());
    tables.label7 = std::string(in.Text());
    if (!second)
        return;
    tables.edit1 = std::string(in.Text());
    tables.edit2 = std::string(in.Text());
    tables.statementName = std::string(in.Text());
    tables.selectionThreshold = std::string(in.Text());
}

// Applies one whole record's payload.
void readRecord(std::string_view payload, RecoveryTables &tables, Shape (&shapes)[2])
{
    // A second Input over the payload alone, so that a wrong length inside the record cannot run
    // on into the next one.
    Input in(payload);
    for (Shape &shape : shapes)
        shape = readShape(in);
    readTexts(in, tables, true);
    while (!in.AtEnd()) {
        const auto grid = static_cast<unsigned char>(in.Bytes(1)[0]);
        if (grid > 1)
            notWhole();
        const std::int64_t first = in.Int(0, INT32_MAX);
        // Keeps first + count within INT32_MAX, so the rows readRows narrows to int fit: from
        // first 10, at most 2147483637 rows.
        const std::int64_t count = in.Int(1, INT32_MAX - first);
        readRows(in, tables.grids[grid], first, count);
    }
}

// Opens a copy that is a regular file of this user's, never through a link.
int openCopy(const std::string &path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, which the check for a
    // regular file then refuses.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        Fail(errno);
    struct stat status;
    // Asks about the open descriptor rather than the path, so the answer is about the very file
    // that will be read.
    if (::fstat(file.Get(), &status) != 0)
        Fail(errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        throw EInOutError(100, "Not a regular file of yours: " + path);
    return file.Release();
}
} // namespace

// What lasts from one Step to the next. `file` owns the descriptor and `in` reads through it.
// Shape and Rows are passed once per table, with `grid` as the index; Records comes only in the
// second format.
struct RecoveryCopyReader::State
{
    enum class Part { Magic, Shape, Rows, Texts, Records, Done };
    explicit State(int fd) : file(fd), in(fd) {}
    Descriptor file;
    Input in;
    std::uint64_t size = 0;
    Part part = Part::Magic;
    bool second = false;
    std::size_t grid = 0;
    std::int64_t row = 0;
    Shape shapes[2]{};
};

RecoveryCopyReader::RecoveryCopyReader(const std::string &path, RecoveryTables &tables)
    : m_state(std::make_unique<State>(openCopy(path))), m_tables(tables)
{
    struct stat status;
    if (::fstat(m_state->file.Get(), &status) != 0)
        Fail(errno);
    m_state->size = static_cast<std::uint64_t>(status.st_size);
}

RecoveryCopyReader::~RecoveryCopyReader() = default;

std::uint64_t RecoveryCopyReader::Size() const
{
    return m_state->size;
}

std::uint64_t RecoveryCopyReader::BytesRead() const
{
    return m_state->in.Position();
}

// Zero until the first shape is read. A later record can replace it, so the figure is final only
// once Step has returned false.
int RecoveryCopyReader::Rows() const
{
    return static_cast<int>(m_state->shapes[0].rows);
}

// The clock is first looked at after 256 parts, so even a zero slice makes progress and a small
// copy may finish in one call. An exception leaves the grids and texts with whatever was read
// before it.
bool RecoveryCopyReader::Step(std::chrono::microseconds slice)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + slice;
    State &state = *m_state;
    Input &in = state.in;
    // The clock is looked at every few rows: a row takes well under a microsecond or two.
    constexpr int RowsBetweenLooks = 256;
    for (int sinceLook = 0;; ++sinceLook) {
        if (sinceLook == RowsBetweenLooks) {
            sinceLook = 0;
            if (Clock::now() >= end)
                return true;
        }
        switch (state.part) {
        case State::Part::Magic: {
            const std::string_view magic = in.Bytes(Magic.size());
            state.second = magic == Magic;
            if (!state.second && magic != MagicV1)
                notWhole();
            state.part = State::Part::Shape;
            break;
        }
        case State::Part::Shape:
            state.shapes[state.grid] = readShape(in);
            state.row = 0;
            state.part = State::Part::Rows;
            break;
        case State::Part::Rows:
            if (state.row < state.shapes[state.grid].rows) {
                readRows(in, m_tables.grids[state.grid], state.row, 1);
                ++state.row;
            } else if (++state.grid < 2)
                state.part = State::Part::Shape;
            else
                state.part = State::Part::Texts;
            break;
        case State::Part::Texts:
            readTexts(in, m_tables, state.second);
            // The first format has no journal, so bytes after its texts make the copy malformed.
            if (!state.second && !in.AtEnd())
                notWhole();
            state.part = state.second ? State::Part::Records : State::Part::Done;
            break;
        case State::Part::Records: {
            // Records to the first that is cut short: the program ended while writing it.
            state.part = State::Part::Done;
            // With Done already set, each break below ends the journal, and only a record applied
            // in full sets Records again. A file that ends exactly after a record leaves here too.
            const std::optional<std::string_view> head = in.TryBytes(8);
            if (!head)
                break;
            std::uint32_t size, sum;
            // Copied out before the next TryBytes, which may move the buffer that `head` points
            // into.
            std::memcpy(&size, head->data(), sizeof size);
            std::memcpy(&sum, head->data() + 4, sizeof sum);
            // Tested before TryBytes, which would enlarge the buffer by that size.
            if (size > state.size)
                break; // a size no whole record of this file has
            const std::optional<std::string_view> payload = in.TryBytes(size);
            if (!payload || check(*payload) != sum)
                break;
            // The check has matched by now, so a payload that still does not parse throws instead
            // of ending the journal quietly.
            readRecord(*payload, m_tables, state.shapes);
            state.part = State::Part::Records;
            // The loop's increment makes this 256, so the clock is looked at straight after the
            // record.
            sinceLook = RowsBetweenLooks - 1; // a record is many rows
            break;
        }
        case State::Part::Done:
            for (std::size_t i = 0; i < 2; ++i) {
                GridModel *grid = m_tables.grids[i];
                if (!grid)
                    continue;
                // The last shape read wins: a snapshot of 10 rows followed by a record with 12
                // ends at 12. The row count goes first, since the fixed rows and cursor were
                // checked against it.
                grid->SetRowCount(static_cast<int>(state.shapes[i].rows));
                grid->SetFixedRows(static_cast<int>(state.shapes[i].fixed));
                grid->SetCursor(static_cast<int>(state.shapes[i].col), static_cast<int>(state.shapes[i].row));
            }
            return false;
        }
    }
}

int ReadRecoveryCopy(const std::string &path, RecoveryTables &tables)
{
    RecoveryCopyReader reader(path, tables);
    // The slice is only a bound on each call; a longer read just goes round again.
    while (reader.Step(std::chrono::hours(1))) {
    }
    return reader.Rows();
}

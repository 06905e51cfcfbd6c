#include "statement/RecoveryCopy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/PayRecordFile.h"

namespace {
constexpr std::string_view MagicV1 = "payroll recovery copy 1\n";
constexpr std::string_view Magic = "payroll recovery copy 2\n";
// Then per table its row count, fixed rows and cursor (8-byte integers) and
// every cell of its rows, row by row, as a length and the bytes; then
// RecordCount and the two captions (all a copy of the first format holds);
// then the two fields' texts, the statement's name and the threshold. Then
// records, each its payload's size and check (4 bytes each) and the payload:
// the shapes, counts and texts as above, then runs of rows, each the grid (a
// byte), the first row and the count (8 bytes each) and their cells.
constexpr std::string_view Suffix = ".recovery";
constexpr std::string_view TemporaryPrefix = ".payroll-recovery-";
constexpr std::string_view LockPrefix = ".payroll-lock-";
constexpr std::size_t BufferBytes = std::size_t{1} << 20;

// The system's own words for the failure: a message names each folder tried with them.
[[noreturn]] void fail(int error)
{
    throw EInOutError(InOutErrorFromErrno(error).ErrorCode, std::strerror(error));
}

[[noreturn]] void notWhole()
{
    throw EInOutError(100, "Not a whole recovery copy");
}

int defaultSync(int fd)
{
    return ::fdatasync(fd);
}
RecoverySync syncFunction = defaultSync;

void syncOrFail(int fd)
{
    if (syncFunction(fd) != 0 && errno != EINVAL) // a device with nothing to sync
        fail(errno);
}

// Writes all of `bytes` to a descriptor; every failure throws.
void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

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

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

void closeOrFail(int fd)
{
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno);
}
} // namespace

RecoverySnapshot::RecoverySnapshot(const RecoveryTables &tables) : m_tables(tables)
{
    for (std::size_t i = 0; i < 2; ++i) {
        const GridModel &grid = *tables.grids[i];
        m_shapes[i] = {grid.RowCount(), grid.FixedRows(), grid.CursorCol(), grid.CursorRow()};
    }
}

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
    explicit Input(int fd) : m_fd(fd) {}
    explicit Input(std::string_view bytes) : m_fd(-1), m_buffer(bytes) {}
    // Nullopt at the end of the file before `count` bytes.
    std::optional<std::string_view> TryBytes(std::size_t count)
    {
        while (m_buffer.size() - m_at < count) {
            if (m_fd < 0)
                return std::nullopt;
            m_buffer.erase(0, m_at);
            m_dropped += m_at;
            m_at = 0;
            const std::size_t old = m_buffer.size();
            m_buffer.resize(old + std::max(count, BufferBytes));
            const ssize_t got = ::read(m_fd, m_buffer.data() + old, m_buffer.size() - old);
            if (got < 0 && errno == EINTR) {
                m_buffer.resize(old);
                continue;
            }
            if (got < 0)
                fail(errno);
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
    std::uint64_t Position() const { return m_dropped + m_at; }
    bool AtEnd()
    {
        if (m_at < m_buffer.size())
            return false;
        if (!TryBytes(1))
            return true;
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

struct Shape
{
    std::int64_t rows, fixed, col, row;
};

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
    Input in(payload);
    for (Shape &shape : shapes)
        shape = readShape(in);
    readTexts(in, tables, true);
    while (!in.AtEnd()) {
        const auto grid = static_cast<unsigned char>(in.Bytes(1)[0]);
        if (grid > 1)
            notWhole();
        const std::int64_t first = in.Int(0, INT32_MAX);
        const std::int64_t count = in.Int(1, INT32_MAX - first);
        readRows(in, tables.grids[grid], first, count);
    }
}

// Opens a copy that is a regular file of this user's, never through a link.
int openCopy(const std::string &path)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        fail(errno);
    struct stat status;
    if (::fstat(file.Get(), &status) != 0)
        fail(errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        throw EInOutError(100, "Not a regular file of yours: " + path);
    return file.Release();
}
} // namespace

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
        fail(errno);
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

int RecoveryCopyReader::Rows() const
{
    return static_cast<int>(m_state->shapes[0].rows);
}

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
            if (!state.second && !in.AtEnd())
                notWhole();
            state.part = state.second ? State::Part::Records : State::Part::Done;
            break;
        case State::Part::Records: {
            // Records to the first that is cut short: the program ended while writing it.
            state.part = State::Part::Done;
            const std::optional<std::string_view> head = in.TryBytes(8);
            if (!head)
                break;
            std::uint32_t size, sum;
            std::memcpy(&size, head->data(), sizeof size);
            std::memcpy(&sum, head->data() + 4, sizeof sum);
            if (size > state.size)
                break; // a size no whole record of this file has
            const std::optional<std::string_view> payload = in.TryBytes(size);
            if (!payload || check(*payload) != sum)
                break;
            readRecord(*payload, m_tables, state.shapes);
            state.part = State::Part::Records;
            sinceLook = RowsBetweenLooks - 1; // a record is many rows
            break;
        }
        case State::Part::Done:
            for (std::size_t i = 0; i < 2; ++i) {
                GridModel *grid = m_tables.grids[i];
                if (!grid)
                    continue;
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
    while (reader.Step(std::chrono::hours(1))) {
    }
    return reader.Rows();
}

std::vector<std::string> RecoveryFolders()
{
    std::vector<std::string> folders;
    const auto add = [&folders](const char *base, const char *below) {
        if (!base || base[0] != '/')
            return;
        const std::string folder = std::string(base) + below;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    add(std::getenv("XDG_STATE_HOME"), "/payroll");
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/')
        if (const passwd *user = ::getpwuid(::geteuid()))
            home = user->pw_dir;
    add(home, "/.local/state/payroll");
    add(std::getenv("XDG_RUNTIME_DIR"), "/payroll");
    return folders;
}

void MakeRecoveryFolder(const std::string &folder)
{
    if (folder.empty())
        fail(ENOENT);
    // The folders above are made as the user's umask makes them; only the
    // copies' own folder is kept private.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (::mkdir(folder.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            fail(errno);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail(errno);
    struct stat status;
    if (::lstat(folder.c_str(), &status) != 0)
        fail(errno);
    if (!S_ISDIR(status.st_mode))
        fail(ENOTDIR);
    if (status.st_uid != ::geteuid())
        throw EInOutError(13, "The folder is not yours");
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        fail(errno);
}

void SetRecoverySync(RecoverySync sync)
{
    syncFunction = sync ? sync : defaultSync;
}

namespace {
// A file for a copy in `folder`, 0600 whatever the umask: unnamed where the
// file system allows (a kill leaves nothing), else hidden, named after this
// process so that a later start can tell it is left over.
int createTemporary(const std::string &folder, std::string &hiddenName)
{
    MakeRecoveryFolder(folder);
    hiddenName.clear();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        fail(errno);
    if (fd < 0) {
        hiddenName = folder + "/" + std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-XXXXXX";
        fd = ::mkstemp(hiddenName.data());
        if (fd < 0) {
            hiddenName.clear();
            fail(errno);
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        if (!hiddenName.empty())
            ::unlink(hiddenName.c_str());
        fail(error);
    }
    return fd;
}

void syncFolderOf(const std::string &path)
{
    const Descriptor directory(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0)
        ::fsync(directory.Get()); // the rename itself onto the disk; a folder that cannot say is no failure
}

// Puts the synced file in place of `path`: an unnamed one takes a hidden name
// first, since a link is never made over an existing name.
void putInPlace(int fd, std::string &hiddenName, const std::string &path)
{
    if (hiddenName.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0;; ++attempt) {
            std::string name = parentOf(path) + "/" + std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-" +
                               std::to_string(attempt) + "-" + nameOf(path);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                hiddenName = std::move(name);
                break;
            }
            if (errno != EEXIST || attempt > 100)
                fail(errno);
        }
    }
    if (::rename(hiddenName.c_str(), path.c_str()) != 0)
        fail(errno);
    hiddenName.clear();
    syncFolderOf(path);
}

constexpr int RowsAtOnce = 16384; // some 0.5 MiB of a statement's cells
} // namespace

void WriteRecoveryCopy(const std::string &path, const RecoveryTables &tables)
{
    std::string hiddenName;
    Descriptor file(createTemporary(parentOf(path), hiddenName));
    try {
        RecoverySnapshot bytes(tables);
        std::string buffer;
        buffer.reserve(BufferBytes);
        for (bool more = true; more;) {
            more = bytes.Append(buffer, RowsAtOnce);
            writeAll(file.Get(), buffer);
            buffer.clear();
        }
        syncOrFail(file.Get());
        putInPlace(file.Get(), hiddenName, path);
        closeOrFail(file.Release());
    } catch (...) {
        if (!hiddenName.empty())
            ::unlink(hiddenName.c_str());
        throw;
    }
}

struct RecoveryCopyWriter::Operation
{
    enum class Kind { Begin, Bytes, End, Abandon, Append, Remove } kind;
    std::string text; // the path, or the bytes
};

RecoveryCopyWriter::RecoveryCopyWriter()
{
    m_thread = std::thread([this] { run(); });
}

RecoveryCopyWriter::~RecoveryCopyWriter()
{
    AbandonCopy();
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (m_current >= 0)
        ::close(m_current);
}

namespace {
std::string failureOf(const std::string &path, const std::exception &failure)
{
    return path + ": " + failure.what();
}
} // namespace

void RecoveryCopyWriter::BeginCopy(const std::string &path)
{
    const std::lock_guard lock(m_mutex);
    m_queue.push_back({Operation::Kind::Begin, path});
    m_settled = false;
    m_wake.notify_one();
}

void RecoveryCopyWriter::CopyBytes(std::string bytes)
{
    const std::lock_guard lock(m_mutex);
    m_queuedBytes += bytes.size();
    m_queue.push_back({Operation::Kind::Bytes, std::move(bytes)});
    m_settled = false;
    m_wake.notify_one();
}

void RecoveryCopyWriter::EndCopy()
{
    const std::lock_guard lock(m_mutex);
    m_queue.push_back({Operation::Kind::End, {}});
    m_settled = false;
    m_wake.notify_one();
}

void RecoveryCopyWriter::AbandonCopy()
{
    const std::lock_guard lock(m_mutex);
    // What the snapshot still had queued goes unwritten.
    for (auto operation = m_queue.begin(); operation != m_queue.end();)
        if (operation->kind == Operation::Kind::Bytes) {
            m_queuedBytes -= operation->text.size();
            operation = m_queue.erase(operation);
        } else
            ++operation;
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [](const Operation &operation) { return operation.kind == Operation::Kind::End; }),
                  m_queue.end());
    m_queue.push_back({Operation::Kind::Abandon, {}});
    m_settled = false;
    m_wake.notify_one();
}

void RecoveryCopyWriter::Append(std::string record)
{
    const std::lock_guard lock(m_mutex);
    m_queuedBytes += record.size();
    m_queue.push_back({Operation::Kind::Append, std::move(record)});
    m_settled = false;
    m_wake.notify_one();
}

void RecoveryCopyWriter::Remove(const std::string &path)
{
    const std::lock_guard lock(m_mutex);
    m_queue.push_back({Operation::Kind::Remove, path});
    m_settled = false;
    m_wake.notify_one();
}

std::size_t RecoveryCopyWriter::QueuedBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

void RecoveryCopyWriter::Wait()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_settled; });
}

bool RecoveryCopyWriter::Settled() const
{
    const std::lock_guard lock(m_mutex);
    return m_settled;
}

unsigned long long RecoveryCopyWriter::Placed() const
{
    const std::lock_guard lock(m_mutex);
    return m_placed;
}

std::string RecoveryCopyWriter::TakeFailure()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_failure, {});
}

// The lock guards the queue alone: no write, sync or rename is made under it,
// so a caller's call never waits on the disk.
void RecoveryCopyWriter::run() noexcept
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point firstUnsynced{};
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            if (m_unsynced) {
                lock.unlock();
                syncCurrent();
                lock.lock();
                continue;
            }
            m_settled = true;
            m_done.notify_all();
            if (m_ending)
                break;
            m_wake.wait(lock);
            continue;
        }
        Operation operation = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        const bool wasUnsynced = m_unsynced;
        perform(operation);
        if (m_unsynced && !wasUnsynced)
            firstUnsynced = Clock::now();
        // Records are synced together, but never later than SyncDelayMs behind a long snapshot.
        if (m_unsynced && Clock::now() - firstUnsynced > std::chrono::milliseconds(SyncDelayMs))
            syncCurrent();
        lock.lock();
        if (operation.kind == Operation::Kind::Bytes || operation.kind == Operation::Kind::Append)
            m_queuedBytes -= operation.text.size();
    }
}

void RecoveryCopyWriter::syncCurrent()
{
    m_unsynced = false;
    if (m_current < 0)
        return;
    try {
        syncOrFail(m_current);
    } catch (const std::exception &failure) {
        const std::lock_guard lock(m_mutex);
        if (m_failure.empty())
            m_failure = failureOf(m_snapshotPath.empty() ? std::string("the recovery copy") : m_snapshotPath, failure);
    }
}

void RecoveryCopyWriter::perform(Operation &operation)
{
    const auto failed = [this](const std::string &path, const std::exception &failure) {
        const std::lock_guard lock(m_mutex);
        if (m_failure.empty())
            m_failure = failureOf(path, failure);
    };
    const auto dropSnapshot = [this] {
        if (m_snapshot >= 0)
            ::close(m_snapshot);
        m_snapshot = -1;
        if (!m_snapshotName.empty())
            ::unlink(m_snapshotName.c_str());
        m_snapshotName.clear();
    };
    try {
        switch (operation.kind) {
        case Operation::Kind::Begin:
            dropSnapshot();
            m_snapshotPath = operation.text;
            m_snapshotFailed = false;
            m_snapshot = createTemporary(parentOf(m_snapshotPath), m_snapshotName);
            break;
        case Operation::Kind::Bytes:
            if (m_snapshot >= 0)
                writeAll(m_snapshot, operation.text);
            break;
        case Operation::Kind::End:
            if (m_snapshot < 0)
                break;
            syncOrFail(m_snapshot);
            putInPlace(m_snapshot, m_snapshotName, m_snapshotPath);
            if (m_current >= 0)
                ::close(m_current);
            m_current = std::exchange(m_snapshot, -1);
            m_unsynced = false;
            {
                const std::lock_guard lock(m_mutex);
                ++m_placed;
            }
            break;
        case Operation::Kind::Abandon:
            dropSnapshot();
            break;
        case Operation::Kind::Append:
            if (m_current >= 0) {
                writeAll(m_current, operation.text);
                m_unsynced = true;
            }
            break;
        case Operation::Kind::Remove:
            ::unlink(operation.text.c_str());
            if (m_current >= 0)
                ::close(m_current);
            m_current = -1;
            m_unsynced = false;
            break;
        }
    } catch (const std::bad_alloc &) {
        dropSnapshot();
        failed(m_snapshotPath, EOutOfMemory());
    } catch (const std::exception &failure) {
        if (operation.kind == Operation::Kind::Append) {
            // The copy in place no longer follows the tables: it takes no more records.
            ::close(m_current);
            m_current = -1;
            m_unsynced = false;
        } else
            dropSnapshot();
        failed(m_snapshotPath, failure);
    }
}

std::vector<RecoveryCopyFile> RecoveryCopies(const std::string &folder)
{
    std::vector<RecoveryCopyFile> copies;
    DIR *directory = ::opendir(folder.c_str());
    if (!directory)
        return copies;
    while (const dirent *entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.' || !endsWith(name, Suffix))
            continue;
        const std::string path = folder + "/" + std::string(name);
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        copies.push_back({path, status.st_mtim});
    }
    ::closedir(directory);
    return copies;
}

std::optional<std::string> LatestRecoveryCopy(const std::vector<std::string> &folders)
{
    std::optional<RecoveryCopyFile> latest;
    for (const std::string &folder : folders)
        for (const RecoveryCopyFile &copy : RecoveryCopies(folder)) {
            if (RecoveryClaim::Held(copy.path))
                continue;
            if (!latest || copy.written.tv_sec > latest->written.tv_sec ||
                (copy.written.tv_sec == latest->written.tv_sec && copy.written.tv_nsec > latest->written.tv_nsec))
                latest = copy;
        }
    if (!latest)
        return std::nullopt;
    return latest->path;
}

namespace {
std::string lockPathOf(const std::string &copyPath)
{
    return parentOf(copyPath) + "/" + std::string(LockPrefix) + nameOf(copyPath) + ".lock";
}
} // namespace

std::unique_ptr<RecoveryClaim> RecoveryClaim::Take(const std::string &copyPath)
{
    std::string lockPath = lockPathOf(copyPath);
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<RecoveryClaim>(new RecoveryClaim(fd, std::move(lockPath)));
}

bool RecoveryClaim::Held(const std::string &copyPath)
{
    const int fd = ::open(lockPathOf(copyPath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

RecoveryClaim::~RecoveryClaim()
{
    ::unlink(m_lockPath.c_str());
    ::close(m_fd);
}

void RemoveRecoveryLeftovers(const std::string &folder)
{
    DIR *directory = ::opendir(folder.c_str());
    if (!directory)
        return;
    std::vector<std::string> leftovers;
    const auto now = std::time(nullptr);
    while (const dirent *entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        if (name.starts_with(TemporaryPrefix)) {
            // Named after its writer; a name without one comes from a program
            // before this one, and counts as left over once long untouched.
            const std::string rest = name.substr(TemporaryPrefix.size());
            const std::size_t dash = rest.find('-');
            char *end = nullptr;
            const long pid = dash == std::string::npos ? 0 : std::strtol(rest.c_str(), &end, 10);
            const bool named = pid > 0 && end == rest.c_str() + dash;
            if (named ? ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH : now - status.st_mtime > 600)
                leftovers.push_back(path);
        } else if (name.starts_with(LockPrefix)) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(path.c_str()); // while held, so that no window takes it meanwhile
            ::close(fd);
        }
    }
    ::closedir(directory);
    for (const std::string &path : leftovers)
        ::unlink(path.c_str());
}

/*
 * Saves two grids, a count and two captions to one file, and reads them back. RecoveryCopyBytes
 * turns the tables into a byte stream in resumable pieces. WriteRecoveryCopy writes those pieces
 * itself, while RecoveryCopyWriter makes them on the caller's thread and passes them through a
 * mutex-guarded queue to its own thread. Both write a hidden temporary file, sync it, rename it
 * over the target and then sync the folder, in that order. ReadRecoveryCopy takes the stream apart
 * through Input, which must mirror the order and encoding of RecoveryCopyBytes exactly, so the two
 * change together.
 */
#include "statement/RecoveryCopy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/PayRecordFile.h"

namespace {
// ReadRecoveryCopy compares these bytes before it touches a grid. A changed layout needs a changed
// text here, or copies in the former layout would be read as the new one.
constexpr std::string_view Magic = "payroll recovery copy 1\n";
// Then per table its row count, fixed rows and cursor (8-byte integers) and
// every cell of its rows, row by row, as a length and the bytes; last
// RecordCount and the two captions.
constexpr std::string_view Suffix = ".recovery";
constexpr std::size_t BufferBytes = std::size_t{1} << 20;

[[noreturn]] void fail(int error)
{
    throw InOutErrorFromErrno(error);
}

// Writes all of `bytes` to a descriptor; every failure throws.
void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno and would keep this loop going for ever, so it
        // counts as a full disk.
        if (written <= 0)
            fail(written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The bytes go out in the machine's own order, and Input::Int copies them back the same way.
void appendInt(std::string &out, std::int64_t value)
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
        // The high bit says that another group follows. 300 becomes AC 02: its low seven bits 2C
        // with the high bit set, then 300 >> 7 = 2. An empty text still gets one zero byte,
        // because the test comes after the first group.
        out.push_back(static_cast<char>((size & 0x7F) | (size >= 0x80 ? 0x80 : 0)));
        size >>= 7;
    } while (size != 0);
    out.append(text);
}

} // namespace

// The bytes of a copy in order, a few rows at a time: the magic, then per
// table its shape and its rows, last the counts. The tables are read as the
// bytes are made.
class RecoveryCopyBytes
{
public:
    // The struct is copied, so the count and captions are fixed here, but the grids are only
    // pointed to and must outlive this object.
    explicit RecoveryCopyBytes(const RecoveryTables &tables) : m_tables(tables) {}
    // Appends the next bytes, at most `rows` rows of cells; false once there are no more.
    bool Append(std::string &out, int rows)
    {
        if (m_grid < 0) {
            out.append(Magic);
            m_grid = 0;
            m_row = -1;
        }
        while (m_grid < 2) {
            const GridModel &grid = *m_tables.grids[m_grid];
            if (m_row < 0) {
                appendInt(out, grid.RowCount());
                appendInt(out, grid.FixedRows());
                appendInt(out, grid.CursorCol());
                appendInt(out, grid.CursorRow());
                m_row = 0;
            }
            for (; m_row < grid.RowCount(); ++m_row) {
                // The row at which the budget runs out stays in m_row and starts the next call.
                // Budget left over passes on to the second table: with 2 rows allowed and a first
                // table of 2, the call also appends the second table's shape and stops before its
                // row 0.
                if (rows-- <= 0)
                    return true;
                for (const std::string_view text : grid.Row(m_row))
                    appendText(out, text);
            }
            ++m_grid;
            m_row = -1;
        }
        if (m_grid == 2) {
            appendInt(out, m_tables.recordCount);
            appendText(out, m_tables.label4);
            appendText(out, m_tables.label7);
            ++m_grid;
        }
        return false;
    }

private:
    RecoveryTables m_tables;
    int m_grid = -1; // the table being read; 2: the counts are next; 3: done
    int m_row = -1;  // its next row; -1: its shape is next
};

namespace {
// Reads what RecoveryCopyBytes made; a short or malformed copy throws.
class Input
{
public:
    explicit Input(int fd) : m_fd(fd) {}
    // The view points into m_buffer and holds only until the next call, which may move or
    // overwrite the bytes; callers use or copy it at once.
    std::string_view Bytes(std::size_t count)
    {
        while (m_buffer.size() - m_at < count) {
            m_buffer.erase(0, m_at);
            m_at = 0;
            const std::size_t old = m_buffer.size();
            m_buffer.resize(old + std::max(count, BufferBytes));
            const ssize_t got = ::read(m_fd, m_buffer.data() + old, m_buffer.size() - old);
            if (got < 0 && errno == EINTR) {
                // Drops the space just added, or its zero bytes would pass for data on the next
                // round.
                m_buffer.resize(old);
                continue;
            }
            if (got < 0)
                fail(errno);
            m_buffer.resize(old + static_cast<std::size_t>(got));
            // The file ended before `count` bytes were there, so the copy was cut short. A count
            // of 0 never gets here, so an empty last caption is fine.
            if (got == 0)
                throw EInOutError(100, "Not a whole recovery copy");
        }
        const std::string_view bytes(m_buffer.data() + m_at, count);
        m_at += count;
        return bytes;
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
            throw EInOutError(100, "Not a whole recovery copy");
        return value;
    }
    std::string_view Text()
    {
        std::uint64_t size = 0;
        for (int shift = 0;; shift += 7) {
            // The shifts allowed are 0, 7, 14, 21 and 28, so a length has at most five groups; a
            // fifth that announces another is refused.
            if (shift > 31)
                throw EInOutError(100, "Not a whole recovery copy");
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
};

// Owns a descriptor and closes it on every way out. The destructor ignores errors, so a writer
// that must know of them calls Close first.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return m_fd; }
    void Close()
    {
        const int fd = m_fd;
        // Given up before the close, so the destructor cannot close the same number again after a
        // failure, when it may already belong to another file.
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            fail(errno);
    }

private:
    int m_fd;
};

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool endsWith(std::string_view text, std::string_view end)
{
    // The sizes are compared first; with a shorter text the subtraction would wrap and substr
    // would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}
} // namespace

std::string RecoveryFolder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/payroll";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/payroll";
    return {};
}

// For /home/u/.local/state/payroll this tries /home, /home/u, /home/u/.local and
// /home/u/.local/state, then the folder itself; one that exists already is no failure. The search
// starts at 1 to pass over the root's slash.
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
    // mkdir leaves the mode of an existing folder alone, so it is set here in either case.
    if (::chmod(folder.c_str(), 0700) != 0)
        fail(errno);
}

namespace {
// The hidden file a copy is written into, beside `path`, 0600 whatever the umask.
int createTemporary(const std::string &path, std::string &temporary)
{
    const std::string folder = parentOf(path);
    // This sets the folder holding `path` to 0700, so `path` must lie in a folder meant for copies
    // alone.
    MakeRecoveryFolder(folder);
    // Being in the same folder keeps the rename within one file system, and the leading dot makes
    // LatestRecoveryCopy pass over a half-written file.
    temporary = folder + "/.payroll-recovery-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        // An empty name tells RecoveryCopyWriter::write that there is no file to remove.
        temporary.clear();
        fail(errno);
    }
    if (::fchmod(fd, 0600) != 0) {
        // Kept because close and unlink may change errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        temporary.clear();
        fail(error);
    }
    return fd;
}

// Forces the written copy onto the disk and closes it; throws with the file left for the caller to remove.
void syncAndClose(Descriptor &file)
{
    // Must come before the rename, or a crash could leave the final name on a file whose data
    // never reached the disk.
    if (::fsync(file.Get()) != 0)
        fail(errno);
    file.Close();
}

void putInPlace(const std::string &temporary, const std::string &path)
{
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail(errno);
}

void syncFolderOf(const std::string &path)
{
    Descriptor directory(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0)
        ::fsync(directory.Get()); // the rename itself onto the disk; a folder that cannot say is no failure
}

constexpr int RowsAtOnce = 16384; // some 0.5 MiB of a statement's cells
} // namespace

void WriteRecoveryCopy(const std::string &path, const RecoveryTables &tables)
{
    std::string temporary;
    Descriptor file(createTemporary(path, temporary));
    try {
        RecoveryCopyBytes bytes(tables);
        std::string buffer;
        buffer.reserve(BufferBytes);
        for (bool more = true; more;) {
            more = bytes.Append(buffer, RowsAtOnce);
            // The piece that comes with `more` false still holds bytes, the captions among them,
            // so it is written before the loop ends.
            writeAll(file.Get(), buffer);
            buffer.clear();
        }
        syncAndClose(file);
        putInPlace(temporary, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolderOf(path);
}

RecoveryCopyWriter::RecoveryCopyWriter(const std::string &path, const RecoveryTables &tables)
    : m_path(path), m_bytes(std::make_unique<RecoveryCopyBytes>(tables))
{
    // Started in the body, when every member the thread uses has been made.
    m_thread = std::thread([this] { write(); });
}

RecoveryCopyWriter::~RecoveryCopyWriter()
{
    Abandon();
    m_thread.join();
}

RecoveryCopyWriter::Progress RecoveryCopyWriter::Step(int rows)
{
    // m_bytes is used by the caller's thread alone and so needs no lock; what the two threads
    // share is guarded by m_mutex.
    if (!m_bytes)
        return Progress::AllRead;
    std::unique_lock lock(m_mutex);
    if (m_abandoned || m_failure)
        return Progress::AllRead; // nothing more goes out
    // Tested before reading, so the queue can pass the limit by one piece.
    if (m_queuedBytes >= QueuedBytes)
        return Progress::Behind;
    // The rows are read without the lock, so the thread can go on taking pieces meanwhile.
    lock.unlock();
    std::string piece;
    const bool more = m_bytes->Append(piece, rows);
    if (!more)
        m_bytes.reset();
    lock.lock();
    m_queuedBytes += piece.size();
    m_queue.push_back(std::move(piece));
    // Set under the same lock as the last piece is queued, so the thread cannot take the queue for
    // finished without that piece.
    m_allQueued = !more;
    lock.unlock();
    m_wake.notify_one();
    return more ? Progress::Read : Progress::AllRead;
}

bool RecoveryCopyWriter::Finished() const
{
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

// An abandoned copy records no failure, so a return without a throw does not prove that the copy
// is in place.
void RecoveryCopyWriter::Result() const
{
    const std::lock_guard lock(m_mutex);
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void RecoveryCopyWriter::Abandon() noexcept
{
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_wake.notify_one();
}

// Nothing may escape a thread's function, so whatever is thrown is kept and handed over through
// m_failure.
void RecoveryCopyWriter::write() noexcept
{
    std::string temporary;
    std::exception_ptr failure;
    try {
        Descriptor file(createTemporary(m_path, temporary));
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_abandoned || !m_queue.empty() || m_allQueued; });
            // Tested before the queue, so pieces still waiting are dropped.
            if (m_abandoned)
                break;
            if (m_queue.empty()) {
                // Every byte is out: onto the disk, then in place, unless abandoned meanwhile.
                lock.unlock();
                // Done without the lock, since a sync may take long and Step, Finished and Abandon
                // would wait for it. That is why m_abandoned is tested again afterwards.
                syncAndClose(file);
                lock.lock();
                if (!m_abandoned) {
                    putInPlace(temporary, m_path); // under the lock: no rename follows an Abandon
                    // The file now bears its final name. On the other ways out the name is still
                    // set, and the file is removed below.
                    temporary.clear();
                    lock.unlock();
                    syncFolderOf(m_path);
                }
                break;
            }
            std::string piece = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            writeAll(file.Get(), piece);
            lock.lock();
            // Counted off only after the write, so the limit in Step covers the piece being
            // written too.
            m_queuedBytes -= piece.size();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    const std::lock_guard lock(m_mutex);
    // Set together with m_finished under one lock, so a caller that sees Finished also sees the
    // failure.
    m_failure = failure;
    m_finished = true;
}

// Cells go into the grids as they are read, so a copy that proves malformed halfway throws with
// the earlier cells already replaced.
void ReadRecoveryCopy(const std::string &path, RecoveryTables &tables)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        fail(errno);
    Input in(file.Get());
    if (in.Bytes(Magic.size()) != Magic)
        throw EInOutError(100, "Not a whole recovery copy");
    struct Shape
    {
        std::int64_t rows, fixed, col, row;
    } shapes[2];
    for (std::size_t i = 0; i < 2; ++i) {
        GridModel &grid = *tables.grids[i];
        Shape &shape = shapes[i];
        shape.rows = in.Int(1, INT32_MAX);
        // At least one row is not fixed: with 1 row, both this and the cursor's row must be 0. The
        // limits also make the later casts to int lossless.
        shape.fixed = in.Int(0, shape.rows - 1);
        shape.col = in.Int(0, GridModel::ColCount - 1);
        shape.row = in.Int(0, shape.rows - 1);
        for (int row = 0; row < shape.rows; ++row)
            for (int col = 0; col < GridModel::ColCount; ++col)
                grid.SetCells(col, row, in.Text());
    }
    tables.recordCount = static_cast<std::int32_t>(in.Int(INT32_MIN, INT32_MAX));
    tables.label4 = std::string(in.Text());
    tables.label7 = std::string(in.Text());
    for (std::size_t i = 0; i < 2; ++i) {
        GridModel &grid = *tables.grids[i];
        grid.SetRowCount(static_cast<int>(shapes[i].rows));
        grid.SetFixedRows(static_cast<int>(shapes[i].fixed));
        grid.SetCursor(static_cast<int>(shapes[i].col), static_cast<int>(shapes[i].row));
    }
}

std::optional<std::string> LatestRecoveryCopy(const std::string &folder)
{
    DIR *directory = ::opendir(folder.c_str());
    if (!directory)
        return std::nullopt;
    std::optional<std::string> latest;
    struct timespec latestTime
    {
    };
    while (const dirent *entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.' || !endsWith(name, Suffix))
            continue;
        const std::string path = folder + "/" + std::string(name);
        struct stat status;
        // An entry that has vanished since it was listed, or is no regular file, is passed over.
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const struct timespec time = status.st_mtim;
        // Nanoseconds count only within the same second: 11 s 5 ns is newer than 10 s 900 ns. On
        // an exact tie the first one met stays.
        if (!latest || time.tv_sec > latestTime.tv_sec ||
            (time.tv_sec == latestTime.tv_sec && time.tv_nsec > latestTime.tv_nsec)) {
            latest = path;
            latestTime = time;
        }
    }
    ::closedir(directory);
    return latest;
}

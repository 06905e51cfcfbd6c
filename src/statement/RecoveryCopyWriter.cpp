// The recovery copy written: whole at once, or a queue of snapshot pieces and
// records on a thread of its own.
#include "statement/RecoveryCopy.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/RecoveryFiles.h"

using namespace RecoveryFiles;

// A null `sync` puts DefaultSync back, so SyncOrFail can call RecoverySyncCall without testing it.
void SetRecoverySync(RecoverySync sync)
{
    RecoverySyncCall = sync ? sync : DefaultSync;
}

namespace {
// A file for a copy in `folder`, 0600 whatever the umask: unnamed where the
// file system allows (a kill leaves nothing), else hidden, named after this
// process so that a later start can tell it is left over.
int createTemporary(const std::string &folder, std::string &hiddenName)
{
    MakeRecoveryFolder(folder);
    hiddenName.clear();
    // O_TMPFILE takes the folder's path, not a file's: the new file has no name until putInPlace
    // links one to it.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // These errors mean that unnamed files cannot be had here, and lead to mkstemp below. Others,
    // such as EACCES or ENOSPC, would stop a named file as well and are reported at once.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        Fail(errno);
    if (fd < 0) {
        // mkstemp overwrites the six X's in this very string. For process 4321 the name starts
        // with ".payroll-recovery-4321-", and RemoveRecoveryLeftovers reads the number up to that
        // dash, so the two must change together.
        hiddenName = folder + "/" + std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-XXXXXX";
        fd = ::mkstemp(hiddenName.data());
        if (fd < 0) {
            // No file was made, so no name may be left for a caller's cleanup to unlink.
            hiddenName.clear();
            Fail(errno);
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // The umask can take bits away from the mode given to open: under 0277 the file would start as
    // 0400.
    if (::fchmod(fd, 0600) != 0) {
        // close and unlink may overwrite errno before it is reported.
        const int error = errno;
        ::close(fd);
        if (!hiddenName.empty())
            ::unlink(hiddenName.c_str());
        Fail(error);
    }
    // The caller now owns the descriptor and, if `hiddenName` is not empty, the name to unlink on
    // failure.
    return fd;
}

void syncFolderOf(const std::string &path)
{
    const Descriptor directory(::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0)
        ::fsync(directory.Get()); // the rename itself onto the disk; a folder that cannot say is no failure
}

// Puts the synced file in place of `path`: an unnamed one takes a hidden name
// first, since a link is never made over an existing name.
void putInPlace(int fd, std::string &hiddenName, const std::string &path)
{
    if (hiddenName.empty()) {
        // Linking through /proc needs no privilege, and AT_SYMLINK_FOLLOW makes linkat take the
        // open file instead of the /proc link itself.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0;; ++attempt) {
            // The name lies in the target's own folder because neither link nor rename crosses
            // file systems. For "/a/b.recovery" and process 4321 the first try is
            // "/a/.payroll-recovery-4321-0-b.recovery"; its leading dot keeps RecoveryCopies from
            // listing it despite the suffix.
            std::string name = ParentOf(path) + "/" + std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-" +
                               std::to_string(attempt) + "-" + NameOf(path);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                // Handed to the caller as soon as the name exists, so that a failing rename still
                // lets it be unlinked.
                hiddenName = std::move(name);
                break;
            }
            if (errno != EEXIST || attempt > 100)
                Fail(errno);
        }
    }
    // The rename swaps the whole file in one step: whoever opens `path` gets the old copy or the
    // new one, never a part.
    if (::rename(hiddenName.c_str(), path.c_str()) != 0)
        Fail(errno);
    hiddenName.clear();
    syncFolderOf(path);
}

constexpr int RowsAtOnce = 16384; // some 0.5 MiB of a statement's cells
} // namespace

// An earlier copy at `path` stays as it was until putInPlace. The sync comes before the rename, so
// that the name never leads to data that has not reached the disk.
void WriteRecoveryCopy(const std::string &path, const RecoveryTables &tables)
{
    std::string hiddenName;
    Descriptor file(createTemporary(ParentOf(path), hiddenName));
    try {
        RecoverySnapshot bytes(tables);
        std::string buffer;
        buffer.reserve(BufferBytes);
        for (bool more = true; more;) {
            // The piece is written before `more` is tested, so the last one, returned with false,
            // is not lost.
            more = bytes.Append(buffer, RowsAtOnce);
            WriteAll(file.Get(), buffer);
            buffer.clear();
        }
        SyncOrFail(file.Get());
        putInPlace(file.Get(), hiddenName, path);
        // Release keeps the Descriptor from closing the same number twice; closing here lets an
        // error that shows only at close be thrown.
        CloseOrFail(file.Release());
    } catch (...) {
        if (!hiddenName.empty())
            ::unlink(hiddenName.c_str());
        throw;
    }
}

struct RecoveryCopyWriter::Operation
{
    // Begin, Bytes, End and Abandon deal with the snapshot being built, Append and Remove with the
    // copy already in place.
    enum class Kind { Begin, Bytes, End, Abandon, Append, Remove } kind;
    std::string text; // the path, or the bytes
};

RecoveryCopyWriter::RecoveryCopyWriter()
{
    m_thread = std::thread([this] { run(); });
}

RecoveryCopyWriter::~RecoveryCopyWriter()
{
    // Only the unfinished snapshot is dropped. Records already queued are still written and
    // synced, since run() looks at m_ending only once the queue is empty. After the join no other
    // thread uses m_current.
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

// This only queues the work, as do the calls below; an error in opening the file shows up later in
// TakeFailure.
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
    // Counted until run() has written the piece, so QueuedBytes includes the one being written.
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
    // An End left behind without its Bytes would put a truncated snapshot in place. Begin, Bytes,
    // Append, End becomes Begin, Append, Abandon: the records keep their order.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [](const Operation &operation) { return operation.kind == Operation::Kind::End; }),
                  m_queue.end());
    m_queue.push_back({Operation::Kind::Abandon, {}});
    m_settled = false;
    m_wake.notify_one();
}

// The record goes to whichever copy is in place when its turn comes: queued before an End it lands
// in the old copy, after it in the new one.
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
    // m_settled turns true only with the queue empty and the records synced; each queuing call
    // sets it back to false.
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
    // Only the first failure since the last call is kept, and taking it makes room for the next.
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
                // Calls may have queued more during the sync, so the queue is looked at again
                // before anything is declared settled.
                continue;
            }
            m_settled = true;
            m_done.notify_all();
            if (m_ending)
                break;
            // No predicate is needed: the loop tests the queue again after every wake-up, spurious
            // ones included.
            m_wake.wait(lock);
            continue;
        }
        // Moved out so that it can be performed unlocked; AbandonCopy reaches only what is still
        // queued.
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
    // Cleared even if the sync then fails; otherwise run() would repeat it endlessly on an empty
    // queue.
    m_unsynced = false;
    if (m_current < 0)
        return;
    try {
        SyncOrFail(m_current);
    } catch (const std::exception &failure) {
        const std::lock_guard lock(m_mutex);
        if (m_failure.empty())
            m_failure = failureOf(m_snapshotPath.empty() ? std::string("the recovery copy") : m_snapshotPath, failure);
    }
}

void RecoveryCopyWriter::perform(Operation &operation)
{
    // Takes the mutex itself, so perform must be called without it.
    const auto failed = [this](const std::string &path, const std::exception &failure) {
        const std::lock_guard lock(m_mutex);
        if (m_failure.empty())
            m_failure = failureOf(path, failure);
    };
    // Leaves -1 and an empty name behind, so calling it again does nothing.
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
            m_snapshot = createTemporary(ParentOf(m_snapshotPath), m_snapshotName);
            break;
        case Operation::Kind::Bytes:
            // After a failed Begin or write the descriptor is -1, and the remaining Bytes and End
            // pass without effect.
            if (m_snapshot >= 0)
                WriteAll(m_snapshot, operation.text);
            break;
        case Operation::Kind::End:
            if (m_snapshot < 0)
                break;
            SyncOrFail(m_snapshot);
            putInPlace(m_snapshot, m_snapshotName, m_snapshotPath);
            if (m_current >= 0)
                ::close(m_current);
            // The descriptor stays open with its offset behind the snapshot's last byte, which is
            // where the next records go. What was unsynced belonged to the replaced file.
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
                WriteAll(m_current, operation.text);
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
        // A snapshot under way is left alone here: its End can still bring a fresh copy that takes
        // records again.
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

#include "statement/PayRecordFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/FileCalls.h"
#include "statement/KeptVersions.h"
#include "statement/SafeReplace.h"

namespace {
std::atomic<std::size_t> writeRecords{0}; // 0: a whole buffer
std::atomic<PayRecordFile::StageFunction> stageFunction{nullptr};

void reachStage(PayRecordFile::WriteStage stage)
{
    if (const PayRecordFile::StageFunction reached = stageFunction.load(std::memory_order_relaxed))
        reached(stage);
}
} // namespace

PayRecordFile::PayRecordFile() : m_buffer(new TPayRecord[BufferRecords])
{
    static_assert(BufferRecords * sizeof(TPayRecord) % 4096 == 0);
}

PayRecordFile::~PayRecordFile()
{
    closeQuietly();
    delete[] m_buffer;
}

void PayRecordFile::SetWriteFunction(WriteFunction write)
{
    CurrentFileCalls().write = write ? write : SystemFileCalls().write;
}

void PayRecordFile::SetReadFunction(ReadFunction read)
{
    CurrentFileCalls().read = read ? read : SystemFileCalls().read;
}

void PayRecordFile::SetSyncFunction(SyncFunction sync)
{
    CurrentFileCalls().sync = sync ? sync : SystemFileCalls().sync;
}

void PayRecordFile::SetRenameFunction(RenameFunction rename)
{
    CurrentFileCalls().rename = rename ? rename : SystemFileCalls().rename;
}

void PayRecordFile::SetOpenFunction(OpenFunction open)
{
    CurrentFileCalls().open = open ? open : SystemFileCalls().open;
}

void PayRecordFile::SetReadLinkFunction(ReadLinkFunction readLink)
{
    CurrentFileCalls().readLink = readLink ? readLink : SystemFileCalls().readLink;
}

void PayRecordFile::SetWriteRecords(std::size_t records)
{
    writeRecords.store(records > BufferRecords ? 0 : records, std::memory_order_relaxed);
}

void PayRecordFile::SetStageFunction(StageFunction reached)
{
    stageFunction.store(reached, std::memory_order_relaxed);
}

void PayRecordFile::Assign(std::string name)
{
    m_name = std::move(name);
}

void PayRecordFile::checkName() const
{
    if (m_name.empty() || m_name.find('\0') != std::string::npos)
        RaiseInOutError(FileError::InvalidFilename);
}

void PayRecordFile::OpenExisting()
{
    closeQuietly();
    checkName();
    const int fd = OpenRetrying(m_name.c_str(), O_RDWR); // a folder is refused here, with EISDIR
    if (fd < 0)
        RaiseErrno();
    m_fd = fd;
    m_writing = false;
    m_position = 0;
    m_buffered = m_next = 0;
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        m_seen = IdentityOf(info);
        m_seenName = m_name;
    }
}

void PayRecordFile::Create()
{
    closeQuietly();
    checkName();
    // The target as a plain create would open it, but neither made nor cut:
    // what may not be written (a folder among it) is refused here, before anything changes.
    int fd = OpenRetrying(m_name.c_str(), O_RDWR);
    if (fd < 0 && errno != ENOENT)
        RaiseErrno();
    const bool exists = fd >= 0;
    struct stat old
    {
    };
    std::string temporary;
    bool unnamed = false;
    try {
        if (exists && ::fstat(fd, &old) != 0)
            RaiseErrno();
        const std::string target = FollowLinks(m_name);
        const std::string folder = FolderOf(target);
        bool inPlace = false;
        if (exists) {
            // Renaming would split hard links, and cannot replace a device or a mount point;
            // nor a file the followed name no longer reaches (a deleted file under /proc/self/fd).
            struct stat parent, named;
            inPlace = !S_ISREG(old.st_mode) || old.st_nlink > 1 ||
                      (::stat(folder.c_str(), &parent) == 0 && parent.st_dev != old.st_dev) ||
                      ::stat(target.c_str(), &named) != 0 || named.st_dev != old.st_dev || named.st_ino != old.st_ino;
        }
        if (!inPlace) {
            RemoveStaleTemporaries(folder);
            // A new file gets the mode a plain create gives; a replacement starts
            // private and takes the old file's mode before it holds anything.
            const int created = CreateReplacement(folder, exists ? 0600 : 0666, temporary, unnamed);
            if (created >= 0 && exists && !KeepAttributes(created, fd, old)) {
                // Who may use the file would change: it is written in place instead.
                ::close(created);
                if (!temporary.empty())
                    ::unlink(temporary.c_str());
                temporary.clear();
                inPlace = true;
            } else if (created >= 0) {
                if (exists)
                    ::close(fd);
                fd = created;
            } else if (exists && (errno == EACCES || errno == EPERM)) {
                inPlace = true; // the folder takes no new file, but the file itself may be written
            } else {
                RaiseErrno();
            }
        }
        if (inPlace && S_ISREG(old.st_mode))
            keepBackup(fd, old, target);
        m_target = target;
        m_temporary = temporary;
        m_replacing = !inPlace;
        m_unnamed = unnamed;
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        throw;
    }
    m_fd = fd;
    m_writing = true;
    const std::size_t set = writeRecords.load(std::memory_order_relaxed);
    m_writeRecords = set ? set : BufferRecords;
    m_position = 0;
    m_buffered = m_next = 0;
    if (!m_backup.empty()) {
        if (::ftruncate(m_fd, 0) != 0)
            throw failedWrite(InOutErrorFromErrno(errno));
        reachStage(WriteStage::TargetCut);
    }
}

// Copies the target's old bytes aside before an in-place write: beside it, or
// where the folder refuses that, in the user's private folder. The copy takes
// its complete name only once it is synced whole, and stays locked while the
// write runs, so that the next command can tell an interrupted write from a
// running one. Nothing has changed when this fails.
void PayRecordFile::keepBackup(int fd, const struct stat &old, const std::string &target)
{
    const std::string prefix = '.' + BaseOf(target) + BackupInfix;
    std::string part;
    int backup = CreateNamed(FolderOf(target), prefix, PartSuffix, 0600, part, true);
    if (backup < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int refused = errno;
        const std::string own = PrivateFolder();
        if (own.empty())
            throw InOutErrorFromErrno(refused);
        backup = CreateNamed(own, prefix, PartSuffix, 0600, part, true);
    }
    if (backup < 0)
        RaiseErrno();
    const std::string name = part.substr(0, part.size() - (sizeof PartSuffix - 1));
    struct stat copied;
    bool done = CopyBytes(fd, backup, reinterpret_cast<char *>(m_buffer), BufferRecords * sizeof(TPayRecord)) &&
                ::fstat(backup, &copied) == 0;
    if (done)
        reachStage(WriteStage::BackupCopied);
    done = done && AppendBackupTrailer(backup, copied.st_size, old, target) && SyncedPlainly(backup);
    if (done)
        reachStage(WriteStage::BackupSynced);
    int renamed = -1;
    if (done) {
        do
            renamed = ::rename(part.c_str(), name.c_str());
        while (renamed != 0 && errno == EINTR);
    }
    if (renamed != 0 || !SyncFolder(FolderOf(name))) {
        const int error = errno;
        ::close(backup);
        ::unlink(renamed == 0 ? name.c_str() : part.c_str());
        throw InOutErrorFromErrno(error);
    }
    m_backupFd = backup;
    m_backup = name;
    m_backupSize = copied.st_size;
    reachStage(WriteStage::BackupComplete);
}

// Puts the kept bytes back into the target; false with the copy still kept.
bool PayRecordFile::restoreBackup() noexcept
{
    return ::ftruncate(m_fd, 0) == 0 &&
           CopyBytes(m_backupFd, m_fd, reinterpret_cast<char *>(m_buffer), BufferRecords * sizeof(TPayRecord),
                     m_backupSize) &&
           SyncedPlainly(m_fd);
}

void PayRecordFile::dropBackup() noexcept
{
    // Removed before its lock goes, so that no other command takes it for an interrupted write's.
    if (m_backupFd >= 0) {
        ::unlink(m_backup.c_str());
        ::close(m_backupFd);
    }
    m_backupFd = -1;
    m_backup.clear();
    m_backupSize = -1;
}

// Ends a write that failed, and says where the old bytes are if not in the target.
EInOutError PayRecordFile::failedWrite(EInOutError failure) noexcept
{
    const std::string kept = closeQuietly();
    if (kept.empty())
        return failure;
    return EInOutError(failure.ErrorCode, failure.Message(), kept);
}

void PayRecordFile::remember(const struct stat *written) noexcept
{
    m_seen.reset();
    if (written)
        m_seen = IdentityOf(*written);
    m_seenName = m_name;
}

long long PayRecordFile::RecordsInFile()
{
    if (!IsOpen())
        RaiseInOutError(FileError::FileNotOpen);
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        RaiseErrno();
    return static_cast<long long>(info.st_size) / static_cast<long long>(sizeof(TPayRecord));
}

bool PayRecordFile::AtEnd()
{
    if (!IsOpen())
        RaiseInOutError(FileError::FileNotOpen);
    if (m_writing)
        RaiseInOutError(FileError::NotOpenForInput);
    if (m_next < m_buffered)
        return false;
    return m_position + static_cast<long long>(m_next) >= RecordsInFile();
}

void PayRecordFile::fill()
{
    m_position += static_cast<long long>(m_buffered);
    m_buffered = m_next = 0;
    const long long left = RecordsInFile() - m_position;
    if (left <= 0)
        RaiseInOutError(FileError::ReadBeyondEnd);
    const std::size_t want =
        left < static_cast<long long>(ReadRecordsAtOnce) ? static_cast<std::size_t>(left) : ReadRecordsAtOnce;
    char *bytes = reinterpret_cast<char *>(m_buffer);
    std::size_t got = 0;
    while (got < want * sizeof(TPayRecord)) {
        const ssize_t n = CurrentFileCalls().read(
            m_fd, bytes + got, want * sizeof(TPayRecord) - got,
            static_cast<off_t>(m_position) * static_cast<off_t>(sizeof(TPayRecord)) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseErrno();
        if (n == 0)
            break; // the file shrank since its size was taken
        got += static_cast<std::size_t>(n);
    }
    m_buffered = got / sizeof(TPayRecord);
    if (m_buffered == 0)
        RaiseInOutError(FileError::ReadBeyondEnd);
}

void PayRecordFile::ReadNext(TPayRecord &record)
{
    if (!IsOpen())
        RaiseInOutError(FileError::FileNotOpen);
    if (m_writing)
        RaiseInOutError(FileError::NotOpenForInput);
    if (m_next == m_buffered)
        fill();
    record = m_buffer[m_next++];
}

std::size_t PayRecordFile::ReadRecords(TPayRecord *records, std::size_t most)
{
    if (most == 0 || AtEnd())
        return 0;
    if (m_next == m_buffered)
        fill();
    const std::size_t taken = std::min(most, m_buffered - m_next);
    std::copy(m_buffer + m_next, m_buffer + m_next + taken, records);
    m_next += taken;
    return taken;
}

void PayRecordFile::WriteNext(const TPayRecord &record)
{
    if (!IsOpen())
        RaiseInOutError(FileError::FileNotOpen);
    if (!m_writing)
        RaiseInOutError(FileError::NotOpenForOutput);
    m_buffer[m_buffered++] = record;
    if (m_buffered == m_writeRecords)
        flush();
}

void PayRecordFile::flush()
{
    const char *bytes = reinterpret_cast<const char *>(m_buffer);
    const std::size_t size = m_buffered * sizeof(TPayRecord);
    m_buffered = 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = CurrentFileCalls().write(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write with a gap in it is no statement: the whole write ends here.
            const int error = errno; // before the clean-up, which may set its own
            throw failedWrite(n == 0 ? EInOutError(FileError::DiskFull, InOutErrorMessage(FileError::DiskFull))
                                     : InOutErrorFromErrno(error));
        }
        done += static_cast<std::size_t>(n);
    }
}

void PayRecordFile::commit()
{
    flush();
    if (!Synced(m_fd))
        throw failedWrite(InOutErrorFromErrno(errno));
    struct stat written;
    const bool known = ::fstat(m_fd, &written) == 0;
    if (!m_replacing) {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            // What the close reports cannot be undone through a handle that is gone.
            const int error = errno;
            ::close(m_backupFd);
            m_backupFd = -1;
            const std::string kept = m_backup;
            m_backup.clear();
            if (kept.empty())
                throw InOutErrorFromErrno(error);
            throw EInOutError(InOutErrorFromErrno(error).ErrorCode, InOutErrorFromErrno(error).Message(), kept);
        }
        remember(known ? &written : nullptr);
        if (m_backupFd >= 0)
            reachStage(WriteStage::TargetSynced);
        dropBackup();
        return;
    }
    if (m_unnamed && !NameUnnamed(m_fd, FolderOf(m_target), m_temporary))
        throw failedWrite(InOutErrorFromErrno(errno));
    m_unnamed = false;
    if (RenameRetrying(m_temporary.c_str(), m_target.c_str()) != 0)
        throw failedWrite(InOutErrorFromErrno(errno));
    // From here the new statement is the target: no failure may undo that.
    m_temporary.clear();
    m_replacing = false;
    remember(known ? &written : nullptr);
    // Held until the rename, so that no other Save took the file for a stale one;
    // its bytes were synced above, and what close says now changes nothing.
    ::close(m_fd);
    m_fd = -1;
    // The new name itself reaches the disk only with its folder.
    if (!SyncFolder(FolderOf(m_target)))
        RaiseErrno();
}

void PayRecordFile::Close()
{
    if (!IsOpen())
        RaiseInOutError(FileError::FileNotOpen);
    if (m_writing) {
        try {
            commit();
        } catch (...) {
            closeQuietly();
            throw;
        }
        return;
    }
    const int fd = m_fd;
    m_fd = -1;
    m_buffered = m_next = 0;
    if (::close(fd) != 0 && errno != EINTR)
        RaiseErrno();
}

std::string PayRecordFile::closeQuietly() noexcept
{
    std::string kept;
    if (m_fd >= 0) {
        if (m_writing && m_backupFd >= 0 && !restoreBackup())
            kept = m_backup;
        ::close(m_fd);
    }
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    if (kept.empty()) {
        dropBackup();
    } else {
        ::close(m_backupFd);
        m_backupFd = -1;
        m_backup.clear();
    }
    m_temporary.clear();
    m_replacing = m_unnamed = false;
    m_fd = -1;
    m_buffered = m_next = 0;
    return kept;
}

#include "statement/PayRecordFile.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/Exceptions.h"

namespace {

constexpr int FileNotOpen = 103;
constexpr int NotOpenForInput = 104;
constexpr int NotOpenForOutput = 105;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
constexpr int InvalidFilename = 3;

PayRecordFile::WriteFunction writeFunction = ::write;
PayRecordFile::ReadFunction readFunction = ::pread;
PayRecordFile::SyncFunction syncFunction = ::fsync;
PayRecordFile::RenameFunction renameFunction = ::rename;

[[noreturn]] void raise(int code)
{
    throw EInOutError(code, InOutErrorMessage(code));
}

[[noreturn]] void raiseErrno()
{
    throw InOutErrorFromErrno(errno);
}

int openRetrying(const char *name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name stands for once symbolic links in its last part are
// followed; it need not exist (a link may point to a file not made yet).
std::string followLinks(std::string path)
{
    for (int hops = 0;; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT)
                return path; // not a link, or nothing there yet
            raiseErrno();
        }
        if (hops == 40)
            throw InOutErrorFromErrno(ELOOP);
        if (static_cast<std::size_t>(n) == sizeof target)
            throw InOutErrorFromErrno(ENAMETOOLONG);
        const std::string link(target, static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : folderOf(path) + '/' + link;
    }
}

// A hidden name no statement would have: a dot, and no ".dat" at the end.
std::string temporaryName(const std::string &folder)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[8];
    if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
        static unsigned counter = 0;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
        for (unsigned char &c : noise) {
            c = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string name = folder + "/.payroll-save-";
    for (const unsigned char c : noise)
        name += Letters[c % (sizeof Letters - 1)];
    return name + ".tmp";
}

// Creates a new file beside the target, never one that exists; -1 with errno on failure.
int createTemporary(const std::string &folder, mode_t mode, std::string &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(folder);
        const int fd = openRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    name.clear(); // never someone else's file to remove
    return -1;
}

// Gives the new file what the old one had; what the process may not set stays its own.
void keepOwnerAndMode(int fd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // neither may be set: the file becomes this user's
        }
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        // the new file keeps its own, narrower mode
    }
}

// A device with nothing to sync says EINVAL: nothing is lost there.
bool synced(int fd)
{
    return syncFunction(fd) == 0 || errno == EINVAL;
}

} // namespace

EInOutError InOutErrorFromErrno(int error)
{
    int code;
    switch (error) {
    case ENOENT:
        code = 2;
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        code = InvalidFilename;
        break;
    case EMFILE:
    case ENFILE:
        code = 4;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        code = 5;
        break;
    case ENOSPC:
    case EDQUOT:
        code = DiskFull;
        break;
    default:
        return EInOutError(error, "I/O error " + std::to_string(error));
    }
    return EInOutError(code, InOutErrorMessage(code));
}

std::string InOutErrorMessage(int code)
{
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

PayRecordFile::PayRecordFile() : m_buffer(new TPayRecord[BufferRecords]) {}

PayRecordFile::~PayRecordFile()
{
    closeQuietly();
    delete[] m_buffer;
}

void PayRecordFile::SetWriteFunction(WriteFunction write)
{
    writeFunction = write ? write : ::write;
}

void PayRecordFile::SetReadFunction(ReadFunction read)
{
    readFunction = read ? read : ::pread;
}

void PayRecordFile::SetSyncFunction(SyncFunction sync)
{
    syncFunction = sync ? sync : ::fsync;
}

void PayRecordFile::SetRenameFunction(RenameFunction rename)
{
    renameFunction = rename ? rename : ::rename;
}

void PayRecordFile::Assign(std::string name)
{
    m_name = std::move(name);
}

void PayRecordFile::checkName() const
{
    if (m_name.empty() || m_name.find('\0') != std::string::npos)
        raise(InvalidFilename);
}

void PayRecordFile::OpenExisting()
{
    closeQuietly();
    checkName();
    const int fd = openRetrying(m_name.c_str(), O_RDWR);
    if (fd < 0)
        raiseErrno();
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        raise(5);
    }
    m_fd = fd;
    m_writing = false;
    m_position = 0;
    m_buffered = m_next = 0;
}

void PayRecordFile::Create()
{
    closeQuietly();
    checkName();
    // The target as a plain create would open it, but neither made nor cut:
    // what may not be written is refused here, before anything changes.
    int fd = openRetrying(m_name.c_str(), O_RDWR);
    if (fd < 0 && errno != ENOENT)
        raiseErrno();
    const bool exists = fd >= 0;
    struct stat old
    {
    };
    std::string temporary;
    try {
        if (exists && ::fstat(fd, &old) != 0)
            raiseErrno();
        if (exists && S_ISDIR(old.st_mode))
            raise(5);
        const std::string target = followLinks(m_name);
        const std::string folder = folderOf(target);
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
            // A new file gets the mode a plain create gives; a replacement starts
            // private and takes the old file's mode before it holds anything.
            const int created = createTemporary(folder, exists ? 0600 : 0666, temporary);
            if (created >= 0) {
                if (exists) {
                    keepOwnerAndMode(created, old);
                    ::close(fd);
                }
                fd = created;
            } else if (exists && (errno == EACCES || errno == EPERM)) {
                inPlace = true; // the folder takes no new file, but the file itself may be written
                temporary.clear();
            } else {
                raiseErrno();
            }
        }
        if (inPlace && S_ISREG(old.st_mode) && ::ftruncate(fd, 0) != 0)
            raiseErrno();
        m_target = target;
        m_temporary = temporary;
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        throw;
    }
    m_fd = fd;
    m_writing = true;
    m_position = 0;
    m_buffered = m_next = 0;
}

long long PayRecordFile::RecordsInFile()
{
    if (!IsOpen())
        raise(FileNotOpen);
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        raiseErrno();
    return static_cast<long long>(info.st_size) / static_cast<long long>(sizeof(TPayRecord));
}

bool PayRecordFile::AtEnd()
{
    if (!IsOpen())
        raise(FileNotOpen);
    if (m_writing)
        raise(NotOpenForInput);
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
        raise(ReadBeyondEnd);
    const std::size_t want =
        left < static_cast<long long>(BufferRecords) ? static_cast<std::size_t>(left) : BufferRecords;
    char *bytes = reinterpret_cast<char *>(m_buffer);
    std::size_t got = 0;
    while (got < want * sizeof(TPayRecord)) {
        const ssize_t n = readFunction(m_fd, bytes + got, want * sizeof(TPayRecord) - got,
                                       static_cast<off_t>(m_position) * static_cast<off_t>(sizeof(TPayRecord)) +
                                           static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raiseErrno();
        if (n == 0)
            break; // the file shrank since its size was taken
        got += static_cast<std::size_t>(n);
    }
    m_buffered = got / sizeof(TPayRecord);
    if (m_buffered == 0)
        raise(ReadBeyondEnd);
}

void PayRecordFile::ReadNext(TPayRecord &record)
{
    if (!IsOpen())
        raise(FileNotOpen);
    if (m_writing)
        raise(NotOpenForInput);
    if (m_next == m_buffered)
        fill();
    record = m_buffer[m_next++];
}

void PayRecordFile::WriteNext(const TPayRecord &record)
{
    if (!IsOpen())
        raise(FileNotOpen);
    if (!m_writing)
        raise(NotOpenForOutput);
    m_buffer[m_buffered++] = record;
    if (m_buffered == BufferRecords)
        flush();
}

void PayRecordFile::flush()
{
    const char *bytes = reinterpret_cast<const char *>(m_buffer);
    const std::size_t size = m_buffered * sizeof(TPayRecord);
    m_buffered = 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = writeFunction(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write with a gap in it is no statement: the whole write ends here.
            const int error = errno; // before the clean-up, which may set its own
            closeQuietly();
            if (n == 0)
                raise(DiskFull);
            throw InOutErrorFromErrno(error);
        }
        done += static_cast<std::size_t>(n);
    }
}

void PayRecordFile::commit()
{
    flush();
    if (!synced(m_fd))
        raiseErrno();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        raiseErrno();
    if (m_temporary.empty())
        return;
    if (renameFunction(m_temporary.c_str(), m_target.c_str()) != 0)
        raiseErrno();
    m_temporary.clear();
    // The new name itself reaches the disk only with its folder.
    const int folder = openRetrying(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        raiseErrno();
    const bool folderSynced = synced(folder);
    const int error = errno;
    ::close(folder);
    if (!folderSynced)
        throw InOutErrorFromErrno(error);
}

void PayRecordFile::Close()
{
    if (!IsOpen())
        raise(FileNotOpen);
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
        raiseErrno();
}

void PayRecordFile::closeQuietly() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
    m_fd = -1;
    m_buffered = m_next = 0;
}

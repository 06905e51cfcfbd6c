#include "statement/PayRecordFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FileNotOpen = 103;
constexpr int NotOpenForInput = 104;
constexpr int NotOpenForOutput = 105;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
constexpr int InvalidFilename = 3;

int plainOpen(const char *name, int flags, mode_t mode)
{
    return ::open(name, flags, mode);
}

PayRecordFile::WriteFunction writeFunction = ::write;
PayRecordFile::ReadFunction readFunction = ::pread;
PayRecordFile::SyncFunction syncFunction = ::fsync;
PayRecordFile::RenameFunction renameFunction = ::rename;
PayRecordFile::OpenFunction openFunction = plainOpen;

constexpr char TemporaryPrefix[] = ".payroll-save-";
constexpr char TemporarySuffix[] = ".tmp";
constexpr std::size_t NoiseLetters = 8;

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
        fd = openFunction(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A device with nothing to sync says EINVAL: nothing is lost there.
bool synced(int fd)
{
    int result;
    do
        result = syncFunction(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL;
}

// The sync of the kept copy, which the seams do not reach.
bool syncedPlainly(int fd)
{
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL;
}

bool syncFolder(const std::string &folder)
{
    const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool done = synced(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
}

int renameRetrying(const char *from, const char *to)
{
    int result;
    do
        result = renameFunction(from, to);
    while (result != 0 && errno == EINTR);
    return result;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::string noise()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[NoiseLetters];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
        for (unsigned char &c : bytes) {
            c = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string text;
    for (const unsigned char c : bytes)
        text += Letters[c % (sizeof Letters - 1)];
    return text;
}

// A hidden name no statement would have: a dot, and no ".dat" at the end.
std::string temporaryName(const std::string &folder)
{
    return folder + '/' + TemporaryPrefix + noise() + TemporarySuffix;
}

bool isTemporaryName(const char *name)
{
    const std::size_t prefix = sizeof TemporaryPrefix - 1;
    const std::size_t suffix = sizeof TemporarySuffix - 1;
    if (std::strlen(name) != prefix + NoiseLetters + suffix || std::strncmp(name, TemporaryPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + NoiseLetters, TemporarySuffix) != 0)
        return false;
    for (std::size_t i = prefix; i < prefix + NoiseLetters; ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9')))
            return false;
    return true;
}

// A running write holds a lock on its new file; what nobody holds was left by
// a write that died. Only this user's own such files are removed.
void removeStaleTemporaries(const std::string &folder) noexcept
{
    DIR *listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    const int at = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat named;
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            ::unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

// Takes the lock that tells other Saves the file is in use, and checks that
// the name still leads to it (one of them may have removed it before the lock).
bool lockedUnderName(int fd, const std::string &name)
{
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    struct stat opened, named;
    return locked == 0 && ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::stat(name.c_str(), &named) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Creates a new file in `folder`, never one that exists; -1 with errno on failure.
int createNamed(const std::string &folder, const std::string &prefix, const char *suffix, mode_t mode,
                std::string &name, bool locked)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + '/' + prefix + noise() + suffix;
        const int fd = openRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            if (!locked || lockedUnderName(fd, name))
                return fd;
            ::close(fd);
            continue;
        }
        if (errno != EEXIST)
            break;
    }
    name.clear(); // never someone else's file to remove
    return -1;
}

// An unnamed file needs /proc to be given a name without privileges.
bool canNameUnnamedFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool unsupportedUnnamed(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// The new file of a replacing write: unnamed where the file system allows,
// else named (`name`) and locked. -1 with errno on failure.
int createReplacement(const std::string &folder, mode_t mode, std::string &name, bool &unnamed)
{
    unnamed = false;
    name.clear();
    if (canNameUnnamedFiles()) {
        const int fd = openRetrying(folder.c_str(), O_TMPFILE | O_RDWR, mode);
        if (fd >= 0) {
            int locked;
            do
                locked = ::flock(fd, LOCK_EX);
            while (locked != 0 && errno == EINTR);
            unnamed = true;
            return fd;
        }
        if (!unsupportedUnnamed(errno))
            return -1;
    }
    return createNamed(folder, TemporaryPrefix, TemporarySuffix, mode, name, true);
}

// Gives an unnamed file a hidden name in `folder`.
bool nameUnnamed(int fd, const std::string &folder, std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(folder);
        int result;
        do
            result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        while (result != 0 && errno == EINTR);
        if (result == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return false;
}

std::vector<std::string> attributeNames(int fd)
{
    std::vector<std::string> names;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return names;
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew meanwhile
        for (ssize_t i = 0; i < got;) {
            names.emplace_back(list.data() + i);
            i += static_cast<ssize_t>(names.back().size()) + 1;
        }
        return names;
    }
}

// Labels are the system's to give a new file: one it will not copy loses nothing of the user's.
bool systemsOwn(const std::string &attribute)
{
    return attribute.compare(0, 9, "security.") == 0;
}

// Gives the new file everything of the old one's that a rename would lose:
// owner, group, mode, extended attributes (ACLs among them). False when the
// process may not, and a rename would then change who may use the file.
bool keepAttributes(int fd, int oldFd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return false;
    const std::vector<std::string> kept = attributeNames(oldFd);
    for (const std::string &inherited : attributeNames(fd)) // a folder's default ACL, say
        if (!systemsOwn(inherited) && std::find(kept.begin(), kept.end(), inherited) == kept.end() &&
            ::fremovexattr(fd, inherited.c_str()) != 0)
            return false;
    std::vector<char> value;
    for (const std::string &attribute : kept) {
        ssize_t size;
        for (;;) {
            size = ::fgetxattr(oldFd, attribute.c_str(), nullptr, 0);
            if (size < 0)
                break;
            value.resize(static_cast<std::size_t>(size) + 1);
            size = ::fgetxattr(oldFd, attribute.c_str(), value.data(), value.size());
            if (size >= 0 || errno != ERANGE)
                break;
        }
        if (size < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return false;
        }
        if (::fsetxattr(fd, attribute.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0 &&
            !systemsOwn(attribute))
            return false;
    }
    return true;
}

// Copies every byte of `from` over the start of `to`, through `buffer`; false with errno.
bool copyBytes(int from, int to, char *buffer, std::size_t size)
{
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(from, buffer, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer + done, static_cast<std::size_t>(n - done), offset + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = ENOSPC;
                return false;
            }
            done += w;
        }
        offset += n;
    }
}

// A folder only this user may enter, made if need be.
bool isPrivateFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

// The user's state folder for this program, else its cache folder; empty when neither can be had.
std::string privateFolder()
{
    const char *home = std::getenv("HOME");
    const auto base = [&](const char *variable, const char *fallback) -> std::string {
        const char *set = std::getenv(variable);
        if (set && set[0] == '/')
            return set;
        if (home && home[0] == '/')
            return std::string(home) + fallback;
        return {};
    };
    for (const std::string &root : {base("XDG_STATE_HOME", "/.local/state"), base("XDG_CACHE_HOME", "/.cache")}) {
        if (root.empty())
            continue;
        // Its parents may be shared; only the program's own folder must be private.
        for (std::size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1))
            ::mkdir(root.substr(0, slash).c_str(), 0700);
        ::mkdir(root.c_str(), 0700);
        const std::string folder = root + "/payroll";
        if (isPrivateFolder(folder))
            return folder;
    }
    return {};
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

void PayRecordFile::SetOpenFunction(OpenFunction open)
{
    openFunction = open ? open : plainOpen;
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
    const int fd = openRetrying(m_name.c_str(), O_RDWR); // a folder is refused here, with EISDIR
    if (fd < 0)
        raiseErrno();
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
    // what may not be written (a folder among it) is refused here, before anything changes.
    int fd = openRetrying(m_name.c_str(), O_RDWR);
    if (fd < 0 && errno != ENOENT)
        raiseErrno();
    const bool exists = fd >= 0;
    struct stat old
    {
    };
    std::string temporary;
    bool unnamed = false;
    try {
        if (exists && ::fstat(fd, &old) != 0)
            raiseErrno();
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
            removeStaleTemporaries(folder);
            // A new file gets the mode a plain create gives; a replacement starts
            // private and takes the old file's mode before it holds anything.
            const int created = createReplacement(folder, exists ? 0600 : 0666, temporary, unnamed);
            if (created >= 0 && exists && !keepAttributes(created, fd, old)) {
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
                raiseErrno();
            }
        }
        if (inPlace && S_ISREG(old.st_mode))
            keepBackup(fd, target);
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
    m_position = 0;
    m_buffered = m_next = 0;
    if (!m_backup.empty() && ::ftruncate(m_fd, 0) != 0)
        throw failedWrite(InOutErrorFromErrno(errno));
}

// Copies the target's old bytes aside before an in-place write: beside it, or
// where the folder refuses that, in the user's private folder. Nothing has
// changed when this fails.
void PayRecordFile::keepBackup(int fd, const std::string &target)
{
    const std::string prefix = '.' + baseOf(target) + ".payroll-backup-";
    std::string name;
    int backup = createNamed(folderOf(target), prefix, "", 0600, name, false);
    if (backup < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int refused = errno;
        const std::string own = privateFolder();
        if (own.empty())
            throw InOutErrorFromErrno(refused);
        backup = createNamed(own, prefix, "", 0600, name, false);
    }
    if (backup < 0)
        raiseErrno();
    if (!copyBytes(fd, backup, reinterpret_cast<char *>(m_buffer), BufferRecords * sizeof(TPayRecord)) ||
        !syncedPlainly(backup) || !syncFolder(folderOf(name))) {
        const int error = errno;
        ::close(backup);
        ::unlink(name.c_str());
        throw InOutErrorFromErrno(error);
    }
    m_backupFd = backup;
    m_backup = name;
}

// Puts the kept bytes back into the target; false with the copy still kept.
bool PayRecordFile::restoreBackup() noexcept
{
    return ::ftruncate(m_fd, 0) == 0 &&
           copyBytes(m_backupFd, m_fd, reinterpret_cast<char *>(m_buffer), BufferRecords * sizeof(TPayRecord)) &&
           syncedPlainly(m_fd);
}

void PayRecordFile::dropBackup() noexcept
{
    if (m_backupFd >= 0) {
        ::close(m_backupFd);
        ::unlink(m_backup.c_str());
    }
    m_backupFd = -1;
    m_backup.clear();
}

// Ends a write that failed, and says where the old bytes are if not in the target.
EInOutError PayRecordFile::failedWrite(EInOutError failure) noexcept
{
    const std::string kept = closeQuietly();
    if (kept.empty())
        return failure;
    return EInOutError(failure.ErrorCode, failure.Message(), kept);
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
        left < static_cast<long long>(ReadRecordsAtOnce) ? static_cast<std::size_t>(left) : ReadRecordsAtOnce;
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
            throw failedWrite(n == 0 ? EInOutError(DiskFull, InOutErrorMessage(DiskFull)) : InOutErrorFromErrno(error));
        }
        done += static_cast<std::size_t>(n);
    }
}

void PayRecordFile::commit()
{
    flush();
    if (!synced(m_fd))
        throw failedWrite(InOutErrorFromErrno(errno));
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
        dropBackup();
        return;
    }
    if (m_unnamed && !nameUnnamed(m_fd, folderOf(m_target), m_temporary))
        throw failedWrite(InOutErrorFromErrno(errno));
    m_unnamed = false;
    if (renameRetrying(m_temporary.c_str(), m_target.c_str()) != 0)
        throw failedWrite(InOutErrorFromErrno(errno));
    // From here the new statement is the target: no failure may undo that.
    m_temporary.clear();
    m_replacing = false;
    // Held until the rename, so that no other Save took the file for a stale one;
    // its bytes were synced above, and what close says now changes nothing.
    ::close(m_fd);
    m_fd = -1;
    // The new name itself reaches the disk only with its folder.
    if (!syncFolder(folderOf(m_target)))
        raiseErrno();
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

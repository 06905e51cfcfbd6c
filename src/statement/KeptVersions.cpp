#include "statement/KeptVersions.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "statement/Exceptions.h"
#include "statement/FileCalls.h"
#include "statement/FileErrors.h"
#include "statement/SafeReplace.h"

namespace {
constexpr char TrailerMark[8] = {'P', 'A', 'Y', 'B', 'A', 'K', '0', '1'};

// Last in a whole backup copy, after the target's name.
struct Trailer
{
    char mark[8];
    std::uint64_t size; // old bytes, from the start of the copy
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t nameLength;
};

constexpr std::size_t CopyBuffer = 1 << 20;

bool endsWith(const std::string &text, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool readAt(int fd, void *data, std::size_t size, off_t offset)
{
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// The old size and target a whole copy names; false for anything else
// (a copy of an older program, which carries no trailer, among them).
bool readTrailer(int fd, off_t fileSize, Trailer &trailer, std::string &targetName)
{
    if (fileSize < static_cast<off_t>(sizeof trailer) ||
        !readAt(fd, &trailer, sizeof trailer, fileSize - static_cast<off_t>(sizeof trailer)) ||
        std::memcmp(trailer.mark, TrailerMark, sizeof TrailerMark) != 0 ||
        trailer.nameLength > static_cast<std::uint64_t>(fileSize) ||
        trailer.size != static_cast<std::uint64_t>(fileSize) - sizeof trailer - trailer.nameLength)
        return false;
    targetName.resize(trailer.nameLength);
    return readAt(fd, targetName.data(), targetName.size(), static_cast<off_t>(trailer.size));
}

bool sameBytes(int a, int b, off_t size)
{
    std::vector<char> left(CopyBuffer), right(CopyBuffer);
    for (off_t offset = 0; offset < size;) {
        const auto n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(CopyBuffer), size - offset));
        if (!readAt(a, left.data(), n, offset) || !readAt(b, right.data(), n, offset) ||
            std::memcmp(left.data(), right.data(), n) != 0)
            return false;
        offset += static_cast<off_t>(n);
    }
    return true;
}

// A new file beside `target` under the first of `names` (each a suffix of the
// target's name) that nothing has, or, where the folder refuses new files, in
// the user's private folder. -1 with errno when neither can be had.
int createKept(const std::string &target, const std::function<std::string(int)> &suffix, std::string &name)
{
    const std::string base = BaseOf(target);
    std::string folder = FolderOf(target);
    for (bool own = false;; own = true) {
        for (int k = 0; k < 1000; ++k) {
            name = folder + '/' + base + suffix(k);
            const int fd = OpenRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (fd >= 0)
                return fd;
            if (errno != EEXIST)
                break;
        }
        const int refused = errno;
        if (own || (refused != EACCES && refused != EPERM && refused != EROFS))
            break;
        folder = PrivateFolder();
        if (folder.empty()) {
            errno = refused;
            break;
        }
    }
    name.clear();
    return -1;
}

// Copies `length` bytes of `from` into the new file `to` named `name`, with
// `mode`, syncs it and its folder; closes `to`, and removes it on failure.
void fillKept(int from, int to, const std::string &name, off_t length, mode_t mode)
{
    std::vector<char> buffer(CopyBuffer);
    if (!CopyBytes(from, to, buffer.data(), buffer.size(), length) || ::fchmod(to, mode & 0666) != 0 ||
        !SyncedPlainly(to) || !SyncFolder(FolderOf(name))) {
        const int error = errno;
        ::close(to);
        ::unlink(name.c_str());
        throw InOutErrorFromErrno(error);
    }
    ::close(to);
}

std::string timeSuffix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, ".interrupted-%Y%m%d-%H%M%S", &local);
    return text;
}

// Takes the lock that a running write holds on its copy; false while it runs,
// or when the name no longer leads to the file opened.
bool lockedIdle(int fd, int at, const char *entry)
{
    struct stat named, opened;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
           ::fstatat(at, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// In `folder`: removes the copies being made that no running write holds any
// more, and returns the whole copy of `target`'s old bytes that no write holds
// (locked, its name and trailer given), or -1.
int findBackup(const std::string &folder, const struct stat &target, const std::string &targetName, std::string &name,
               Trailer &trailer)
{
    DIR *listing = ::opendir(folder.c_str());
    if (!listing)
        return -1;
    const int at = ::dirfd(listing);
    int found = -1;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string entryName = entry->d_name;
        if (entryName[0] != '.' || entryName.find(BackupInfix) == std::string::npos)
            continue;
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            !lockedIdle(fd, at, entry->d_name)) {
            ::close(fd);
            continue;
        }
        if (endsWith(entryName, PartSuffix)) {
            ::unlinkat(at, entry->d_name, 0);
            ::close(fd);
            continue;
        }
        std::string named;
        if (found < 0 && readTrailer(fd, info.st_size, trailer, named) && trailer.device == target.st_dev &&
            trailer.inode == target.st_ino && (named == targetName || target.st_nlink > 1)) {
            found = fd;
            name = folder + '/' + entryName;
            continue;
        }
        ::close(fd);
    }
    ::closedir(listing);
    return found;
}
} // namespace

FileIdentity IdentityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
}

std::optional<FileIdentity> IdentityOf(const std::string &name)
{
    struct stat info;
    if (::stat(name.c_str(), &info) != 0)
        return std::nullopt;
    return IdentityOf(info);
}

bool SameTarget(const std::string &a, const std::string &b) noexcept
{
    try {
        return FollowLinks(a) == FollowLinks(b);
    } catch (const EInOutError &) {
        return false;
    }
}

std::string KeepChangedVersion(const std::string &name, const FileIdentity &seen)
{
    const std::string target = FollowLinks(name);
    const int fd = OpenRetrying(target.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        RaiseErrno();
    }
    struct stat now;
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || IdentityOf(now) == seen) {
        ::close(fd);
        return {};
    }
    std::string kept;
    const int copy = createKept(
        target, [](int k) { return k == 0 ? std::string("~") : ".~" + std::to_string(k) + '~'; }, kept);
    if (copy < 0) {
        const int error = errno;
        ::close(fd);
        throw InOutErrorFromErrno(error);
    }
    try {
        fillKept(fd, copy, kept, -1, now.st_mode);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return kept;
}

bool AppendBackupTrailer(int fd, off_t size, const struct stat &target, const std::string &targetName)
{
    Trailer trailer{};
    std::memcpy(trailer.mark, TrailerMark, sizeof TrailerMark);
    trailer.size = static_cast<std::uint64_t>(size);
    trailer.device = target.st_dev;
    trailer.inode = target.st_ino;
    trailer.nameLength = targetName.size();
    std::string tail = targetName;
    tail.append(reinterpret_cast<const char *>(&trailer), sizeof trailer);
    return WroteAllAt(fd, tail.data(), tail.size(), size);
}

std::optional<MendedWrite> MendInterruptedWrite(const std::string &name)
{
    const std::string target = FollowLinks(name);
    struct stat now;
    if (::stat(target.c_str(), &now) != 0 || !S_ISREG(now.st_mode))
        return std::nullopt;
    std::string backupName;
    Trailer trailer{};
    int backup = findBackup(FolderOf(target), now, target, backupName, trailer);
    if (backup < 0) {
        const std::string own = PrivateFolder(false);
        if (!own.empty() && own != FolderOf(target))
            backup = findBackup(own, now, target, backupName, trailer);
    }
    if (backup < 0)
        return std::nullopt;
    const auto oldSize = static_cast<off_t>(trailer.size);
    const int fd = OpenRetrying(target.c_str(), O_RDWR);
    if (fd < 0) {
        const int error = errno;
        ::close(backup);
        throw InOutErrorFromErrno(error);
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != now.st_dev || opened.st_ino != now.st_ino) {
        ::close(fd); // replaced meanwhile: the next command looks again
        ::close(backup);
        return std::nullopt;
    }
    // A write killed before it cut the file left nothing to mend.
    if (opened.st_size == oldSize && sameBytes(fd, backup, oldSize)) {
        ::unlink(backupName.c_str());
        ::close(backup);
        ::close(fd);
        return std::nullopt;
    }
    MendedWrite mended{name, {}};
    try {
        const std::string suffix = timeSuffix();
        const int kept = createKept(
            target, [&](int k) { return k == 0 ? suffix : suffix + '-' + std::to_string(k + 1); }, mended.Interrupted);
        if (kept < 0)
            RaiseErrno();
        fillKept(fd, kept, mended.Interrupted, -1, opened.st_mode);
    } catch (...) {
        ::close(fd);
        ::close(backup);
        throw;
    }
    // Both versions are on the disk now: the copy goes only once the old bytes are back.
    std::vector<char> buffer(CopyBuffer);
    if (::ftruncate(fd, 0) != 0 || !CopyBytes(backup, fd, buffer.data(), buffer.size(), oldSize) ||
        !SyncedPlainly(fd)) {
        const EInOutError failure = InOutErrorFromErrno(errno);
        ::close(fd);
        ::close(backup);
        throw EInOutError(failure.ErrorCode, failure.Message(), backupName);
    }
    ::close(fd);
    ::unlink(backupName.c_str());
    ::close(backup);
    static_cast<void>(SyncFolder(FolderOf(backupName)));
    return mended;
}

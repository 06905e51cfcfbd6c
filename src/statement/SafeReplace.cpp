/*
 * Supplies the steps for replacing a file with a new one written beside it: links are followed to
 * the real file, a temporary is made in a folder, bytes and attributes are copied over, and the
 * temporary gets a name. CreateReplacement prefers a file without a name, which NameUnnamed must
 * link into the folder before it can be renamed; where that is not supported it falls back on
 * CreateNamed. Replacements are locked with flock while they are written, and
 * RemoveStaleTemporaries relies on that lock to tell a running write from a dead one. The final
 * rename is left to the caller.
 */
#include "statement/SafeReplace.h"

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
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "statement/FileCalls.h"
#include "statement/FileErrors.h"

namespace {
// These three fix the shape of the name for temporaryName, CreateReplacement and isTemporaryName
// alike. A changed shape leaves files of the old one unrecognised by RemoveStaleTemporaries.
constexpr char TemporaryPrefix[] = ".payroll-save-";
constexpr char TemporarySuffix[] = ".tmp";
constexpr std::size_t NoiseLetters = 8;

std::string noise()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[NoiseLetters];
    // GRND_NONBLOCK fails instead of waiting while the system has no randomness ready; clock,
    // process id and counter then stand in.
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The counter sets apart two calls that read the same clock value.
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
        for (unsigned char &c : bytes) {
            c = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string text;
    // The remainder picks one of 36 characters: byte 37 gives index 1, 'b'. The slight unevenness
    // does no harm, since a name already taken only leads to another try.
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
    // The length is compared first, 14 + 8 + 4 = 26 characters, so the tests after it stay inside
    // the name.
    if (std::strlen(name) != prefix + NoiseLetters + suffix || std::strncmp(name, TemporaryPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + NoiseLetters, TemporarySuffix) != 0)
        return false;
    for (std::size_t i = prefix; i < prefix + NoiseLetters; ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9')))
            return false;
    return true;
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
    // A link count of 0 means that the file was removed. Device and inode must match as well,
    // since another file may have taken the name meanwhile.
    return locked == 0 && ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::stat(name.c_str(), &named) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// An unnamed file needs /proc to be given a name without privileges.
bool canNameUnnamedFiles()
{
    // Asked once per process; the answer is kept.
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool unsupportedUnnamed(int error)
{
    // With these errors CreateReplacement goes on to a named file; any other is the caller's to
    // report.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

std::vector<std::string> attributeNames(int fd)
{
    std::vector<std::string> names;
    for (;;) {
        // A null buffer asks for the size only; the list may grow before the second call, which
        // then fails with ERANGE and starts over.
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return names;
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew meanwhile
        for (ssize_t i = 0; i < got;) {
            names.emplace_back(list.data() + i);
            // The names stand one after another, each ended by a zero byte: "user.a" and "user.b"
            // fill 14 bytes and start at 0 and 7.
            i += static_cast<ssize_t>(names.back().size()) + 1;
        }
        return names;
    }
}

// Labels are the system's to give a new file: one it will not copy loses nothing of the user's.
bool systemsOwn(const std::string &attribute)
{
    // 9 is the length of "security.", so this tests the beginning of the name.
    return attribute.compare(0, 9, "security.") == 0;
}

// A folder only this user may enter, made if need be (`make`).
bool isPrivateFolder(const std::string &folder, bool make)
{
    if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    // An existing folder is judged, not altered: 0750 leaves 050 under the mask and is refused.
    // lstat refuses a link too.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}
} // namespace

std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a/b" gives "/a" and "/b" gives "/"; a bare "b" gives "." above.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renaming over a link would replace the link and leave its target as it was, so the path is
// followed until it is no longer a link.
std::string FollowLinks(std::string path)
{
    for (int hops = 0;; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = CurrentFileCalls().readLink(path.c_str(), target, sizeof target);
        if (n < 0) {
            // EINVAL says that the path exists but is not a link, ENOENT that the file is still to
            // be made; both end the search well.
            if (errno == EINVAL || errno == ENOENT)
                return path; // not a link, or nothing there yet
            RaiseErrno();
        }
        // 40 links are followed and the 41st throws, which also ends links that lead to each other
        // in a circle.
        if (hops == 40)
            throw InOutErrorFromErrno(ELOOP);
        // readlink cuts a long target without saying so; a full buffer is therefore taken as too
        // long.
        if (static_cast<std::size_t>(n) == sizeof target)
            throw InOutErrorFromErrno(ENAMETOOLONG);
        const std::string link(target, static_cast<std::size_t>(n));
        // A relative target counts from the link's folder, not the working directory: "/a/b"
        // leading to "../c" becomes "/a/../c".
        path = link.front() == '/' ? link : FolderOf(path) + '/' + link;
    }
}

// A running write holds a lock on its new file; what nobody holds was left by
// a write that died. Only this user's own such files are removed.
void RemoveStaleTemporaries(const std::string &folder) noexcept
{
    DIR *listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    // Working from the listing's descriptor keeps all the calls in the same folder even if its
    // path is renamed meanwhile.
    const int at = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat named;
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        // O_NONBLOCK keeps the open from hanging if a pipe has taken the name since the check, and
        // O_NOFOLLOW refuses a link.
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened;
        // The lock shows that no write is using the file; the comparison shows that the file
        // opened is the one whose type and owner were checked.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            ::unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

int CreateNamed(const std::string &folder, const std::string &prefix, const char *suffix, mode_t mode,
                std::string &name, bool locked)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + '/' + prefix + noise() + suffix;
        // O_EXCL makes a name already taken fail with EEXIST, so an existing file is never opened
        // here.
        const int fd = OpenRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            // Between creation and lock, another process's RemoveStaleTemporaries can take the new
            // file for a dead one and remove it. The next attempt then starts with a new name.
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

// With `unnamed` true, `name` is empty and NameUnnamed has to run before any rename. On -1 errno
// tells the reason.
int CreateReplacement(const std::string &folder, mode_t mode, std::string &name, bool &unnamed)
{
    unnamed = false;
    name.clear();
    if (canNameUnnamedFiles()) {
        const int fd = OpenRetrying(folder.c_str(), O_TMPFILE | O_RDWR, mode);
        if (fd >= 0) {
            // The lock belongs to the open file, not to a name, so it already holds when
            // NameUnnamed makes the file visible to RemoveStaleTemporaries.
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
    return CreateNamed(folder, TemporaryPrefix, TemporarySuffix, mode, name, true);
}

bool NameUnnamed(int fd, const std::string &folder, std::string &name)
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
        // Only a name already taken is worth another try; linkat never replaces an existing file.
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return false;
}

// False when the process may not: a rename would then change who may use the file.
bool KeepAttributes(int fd, int oldFd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    // fchown is called only if owner or group differ, so a user without privileges can still keep
    // a file of their own.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return false;
    const std::vector<std::string> kept = attributeNames(oldFd);
    // Attributes the new file got on creation but the old one lacks are removed, or they could
    // grant access that the old file did not.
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
            // The extra byte matters for an empty value: a size of 0 would make fgetxattr report
            // the size again instead of reading.
            value.resize(static_cast<std::size_t>(size) + 1);
            size = ::fgetxattr(oldFd, attribute.c_str(), value.data(), value.size());
            // ERANGE means that the value grew between the two calls, so the size is asked anew.
            if (size >= 0 || errno != ERANGE)
                break;
        }
        if (size < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return false;
        }
        // `size` is what the second call read, not the buffer's length, which is larger.
        if (::fsetxattr(fd, attribute.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0 &&
            !systemsOwn(attribute))
            return false;
    }
    return true;
}

// Copies `length` bytes, or up to the end of the file if `length` is negative. Reading by explicit
// offset leaves the file position of `from` where it was.
bool CopyBytes(int from, int to, char *buffer, std::size_t size, off_t length)
{
    for (off_t offset = 0;;) {
        if (length >= 0 && offset >= length)
            return true;
        // The last piece is cut to what remains: a buffer of 4096 and a length of 10000 ask for
        // 4096, 4096 and 1808 bytes.
        const std::size_t want =
            length >= 0 ? static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(size), length - offset)) : size;
        const ssize_t n = ::pread(from, buffer, want, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A source that ends before `length` still counts as copied.
        if (n == 0)
            return true;
        if (!WroteAllAt(to, buffer, static_cast<std::size_t>(n), offset))
            return false;
        // A short read moves on by what came, and the next round asks for the rest.
        offset += n;
    }
}

// Tries the state folder, then the cache folder, and returns an empty string if neither has a
// private "payroll" folder. Without `make` nothing is created.
std::string PrivateFolder(bool make)
{
    const char *home = std::getenv("HOME");
    const auto base = [&](const char *variable, const char *fallback) -> std::string {
        const char *set = std::getenv(variable);
        // A relative value is treated as unset, and the fallback below HOME is used.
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
        if (make) {
            // Results are ignored, since most parents exist already; isPrivateFolder below decides
            // whether the folder can be used.
            for (std::size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1))
                ::mkdir(root.substr(0, slash).c_str(), 0700);
            ::mkdir(root.c_str(), 0700);
        }
        const std::string folder = root + "/payroll";
        if (isPrivateFolder(folder, make))
            return folder;
    }
    return {};
}

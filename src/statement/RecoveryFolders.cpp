// Where recovery copies are kept and found, who holds them, and what ended
// writers left behind.
#include "statement/RecoveryCopy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/RecoveryFiles.h"

using namespace RecoveryFiles;

// The order is one of preference. A folder reached two ways is listed once:
// XDG_STATE_HOME=/home/u/.local/state and HOME=/home/u give the same path.
std::vector<std::string> RecoveryFolders()
{
    std::vector<std::string> folders;
    const auto add = [&folders](const char *base, const char *below) {
        // Unset or relative values are passed over; a relative one would change with the working
        // directory.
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
        Fail(ENOENT);
    // The folders above are made as the user's umask makes them; only the
    // copies' own folder is kept private.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (::mkdir(folder.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            Fail(errno);
    // The mode counts only for a folder made now; one that already exists goes through the checks
    // below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        Fail(errno);
    struct stat status;
    // lstat does not follow a link, so a link in the folder's place is refused with ENOTDIR,
    // wherever it leads.
    if (::lstat(folder.c_str(), &status) != 0)
        Fail(errno);
    if (!S_ISDIR(status.st_mode))
        Fail(ENOTDIR);
    if (status.st_uid != ::geteuid())
        throw EInOutError(13, "The folder is not yours");
    // The mask covers the set-id and sticky bits too, so 02700 is put back to 0700 just as 0755
    // is.
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        Fail(errno);
}

std::vector<RecoveryCopyFile> RecoveryCopies(const std::string &folder)
{
    std::vector<RecoveryCopyFile> copies;
    DIR *directory = ::opendir(folder.c_str());
    // A folder that is missing or cannot be read counts as having no copies, so every candidate
    // folder can be asked.
    if (!directory)
        return copies;
    while (const dirent *entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        // The dot test leaves out temporaries on their way into place, whose names may end in the
        // suffix as well.
        if (name.empty() || name[0] == '.' || !EndsWith(name, Suffix))
            continue;
        const std::string path = folder + "/" + std::string(name);
        struct stat status;
        // The file may have gone since it was listed; it is skipped, not reported.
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
            // A held copy belongs to a program still running, and is not offered.
            if (RecoveryClaim::Held(copy.path))
                continue;
            // Nanoseconds decide only between equal seconds: 100 s 7 ns beats 100 s 5 ns, which
            // beats 99 s 900 ns. On a full tie the copy met first stays.
            if (!latest || copy.written.tv_sec > latest->written.tv_sec ||
                (copy.written.tv_sec == latest->written.tv_sec && copy.written.tv_nsec > latest->written.tv_nsec))
                latest = copy;
        }
    if (!latest)
        return std::nullopt;
    return latest->path;
}

namespace {
// The lock has a file of its own because each new snapshot replaces the copy, and a lock on the
// copy would stay with the old file. "/a/b.recovery" gives "/a/.payroll-lock-b.recovery.lock".
std::string lockPathOf(const std::string &copyPath)
{
    return ParentOf(copyPath) + "/" + std::string(LockPrefix) + NameOf(copyPath) + ".lock";
}
} // namespace

// Null means either that the lock file could not be opened or that another holds it. The system
// drops the lock when the process ends, so a crash leaves only the file, which
// RemoveRecoveryLeftovers clears.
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
    // Opened without O_CREAT, so that asking never makes a lock file; no file means no holder.
    const int fd = ::open(lockPathOf(copyPath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock keeps two askers from taking each other for the holder. errno is read before
    // close can change it.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The name goes while the lock is still held; closing the descriptor then releases it.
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
        // Only regular files of this user are considered; links and other users' files stay.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        if (name.starts_with(TemporaryPrefix)) {
            // Named after its writer; a name without one comes from a program
            // before this one, and counts as left over once long untouched.
            const std::string rest = name.substr(TemporaryPrefix.size());
            const std::size_t dash = rest.find('-');
            char *end = nullptr;
            const long pid = dash == std::string::npos ? 0 : std::strtol(rest.c_str(), &end, 10);
            // The number must reach right up to the dash: "4321-ab" names process 4321, while
            // "43x-ab" stops short and is judged by age.
            const bool named = pid > 0 && end == rest.c_str() + dash;
            // Signal 0 only asks whether the process exists. EPERM means that it does, so only
            // ESRCH marks the file as left over.
            if (named ? ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH : now - status.st_mtime > 600)
                leftovers.push_back(path);
        } else if (name.starts_with(LockPrefix)) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Getting the exclusive lock shows that no running program holds the claim.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(path.c_str()); // while held, so that no window takes it meanwhile
            ::close(fd);
        }
    }
    ::closedir(directory);
    for (const std::string &path : leftovers)
        ::unlink(path.c_str());
}

/*
 * Runs file system calls again when a signal cuts them short, and lets the open, sync and rename
 * among them be redirected through the shared table `current`. OpenRetrying, Synced and
 * RenameRetrying call through that table, and SyncFolder builds on the first two. SyncedPlainly
 * and WroteAllAt go straight to the system, so a changed table does not affect them.
 */
#include "statement/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// ::open is variadic, so its address does not fit OpenFunction, which has a fixed mode parameter.
int plainOpen(const char *name, int flags, mode_t mode)
{
    return ::open(name, flags, mode);
}

constexpr FileCalls SystemCalls{::write, ::pread, ::fsync, ::rename, plainOpen, ::readlink};
FileCalls current = SystemCalls;
} // namespace

FileCalls &CurrentFileCalls()
{
    return current;
}

const FileCalls &SystemFileCalls()
{
    return SystemCalls;
}

int OpenRetrying(const char *name, int flags, mode_t mode)
{
    int fd;
    do
        fd = current.open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A device with nothing to sync says EINVAL: nothing is lost there.
bool Synced(int fd)
{
    int result;
    do
        result = current.sync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL;
}

bool SyncedPlainly(int fd)
{
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL;
}

bool SyncFolder(const std::string &folder)
{
    const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool done = Synced(fd);
    // ::close may overwrite errno, and the caller needs the cause of a failed sync.
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
}

int RenameRetrying(const char *from, const char *to)
{
    int result;
    do
        result = current.rename(from, to);
    while (result != 0 && errno == EINTR);
    return result;
}

bool WroteAllAt(int fd, const char *data, std::size_t size, off_t offset)
{
    // A write may take fewer bytes than asked: if 60 of 100 go out at offset 500, the next round
    // writes 40 at 560.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

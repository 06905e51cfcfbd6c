#include "statement/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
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

/*
 * Moves whole texts through POSIX descriptors: one function gathers a file or an already open
 * descriptor into a single string, the other pushes a text out until nothing is left of it. Both
 * loop because one call may move fewer bytes than asked or be interrupted by a signal. Failures
 * leave as exceptions, and a descriptor opened here is closed on the way out, while one passed in
 * stays open for its owner.
 */
#include "statement/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/FileErrors.h"
#include "statement/PayRecordFile.h"

namespace {
[[noreturn]] void raiseErrno()
{
    throw InOutErrorFromErrno(errno);
}
} // namespace

std::string ReadWholeFile(const std::string &name, int in)
{
    int fd = in;
    const bool own = name != "-";
    if (own) {
        if (name.empty())
            throw EInOutError(3, InOutErrorMessage(3));
        do
            fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            raiseErrno();
    }
    std::string bytes;
    try {
        struct stat info;
        if (::fstat(fd, &info) != 0)
            raiseErrno();
        if (S_ISDIR(info.st_mode))
            throw EInOutError(5, InOutErrorMessage(5));
        std::size_t size = 0;
        // The spare byte lets a 100-byte file be read into 101 bytes, so that the read that finds
        // the end still has room and the buffer need not double. The size is a first guess: a pipe
        // has none, and a file may grow meanwhile.
        bytes.resize(S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
        for (;;) {
            if (size == bytes.size())
                bytes.resize(bytes.size() * 2);
            const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                raiseErrno();
            if (n == 0)
                break;
            size += static_cast<std::size_t>(n);
        }
        bytes.resize(size);
    } catch (...) {
        if (own)
            ::close(fd);
        throw;
    }
    if (own)
        ::close(fd);
    return bytes;
}

void WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseErrno();
        if (n == 0)
            RaiseInOutError(FileError::DiskFull);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

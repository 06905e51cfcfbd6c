#pragma once

// What the recovery copy's reader, writer and folders share: the names its
// files take and the system calls that fail through EInOutError with the
// system's own words.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/FileErrors.h"
#include "statement/RecoveryCopy.h"

namespace RecoveryFiles {
inline constexpr std::string_view Suffix = ".recovery";
inline constexpr std::string_view TemporaryPrefix = ".payroll-recovery-";
inline constexpr std::string_view LockPrefix = ".payroll-lock-";
inline constexpr std::size_t BufferBytes = std::size_t{1} << 20;

// The system's own words for the failure: a message names each folder tried with them.
[[noreturn]] inline void Fail(int error)
{
    throw EInOutError(InOutErrorFromErrno(error).ErrorCode, std::strerror(error));
}

inline int DefaultSync(int fd)
{
    return ::fdatasync(fd);
}
inline RecoverySync RecoverySyncCall = DefaultSync; // SetRecoverySync's seam

inline void SyncOrFail(int fd)
{
    if (RecoverySyncCall(fd) != 0 && errno != EINVAL) // a device with nothing to sync
        Fail(errno);
}

// Writes all of `bytes` to a descriptor; every failure throws.
inline void WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Fail(written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

inline std::string ParentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

inline std::string NameOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

inline void CloseOrFail(int fd)
{
    if (::close(fd) != 0 && errno != EINTR)
        Fail(errno);
}
} // namespace RecoveryFiles

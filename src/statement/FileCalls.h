#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The system calls a record file goes through: ::write, ::pread, ::fsync,
// ::rename, ::open and ::readlink unless a test put its own in their place
// (PayRecordFile's seams). The kept copy of an in-place write goes around them.
using WriteFunction = ssize_t (*)(int fd, const void *data, std::size_t size);
using ReadFunction = ssize_t (*)(int fd, void *data, std::size_t size, off_t offset);
using SyncFunction = int (*)(int fd);
using RenameFunction = int (*)(const char *from, const char *to);
using OpenFunction = int (*)(const char *name, int flags, mode_t mode);
using ReadLinkFunction = ssize_t (*)(const char *name, char *target, std::size_t size);

struct FileCalls
{
    WriteFunction write;
    ReadFunction read;
    SyncFunction sync;
    RenameFunction rename;
    OpenFunction open;
    ReadLinkFunction readLink;
};
// The calls in use, which the seams change, and the system's own.
FileCalls &CurrentFileCalls();
const FileCalls &SystemFileCalls();

// Each retried while interrupted (EINTR); -1 or false with errno on failure.
// Every open is close-on-exec.
[[nodiscard]] int OpenRetrying(const char *name, int flags, mode_t mode = 0);
// A sync through the seam; a device with nothing to sync (EINVAL) counts as synced.
[[nodiscard]] bool Synced(int fd);
// The same around the seam, for the kept copy.
[[nodiscard]] bool SyncedPlainly(int fd);
// Syncs a folder, so that a name made or changed in it reaches the disk.
[[nodiscard]] bool SyncFolder(const std::string &folder);
[[nodiscard]] int RenameRetrying(const char *from, const char *to);
// All of `data` at `offset` through ::pwrite itself, around the seam; a write
// that takes nothing fails with ENOSPC.
[[nodiscard]] bool WroteAllAt(int fd, const char *data, std::size_t size, off_t offset);

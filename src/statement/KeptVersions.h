#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The other bytes of a statement file that are kept rather than lost: the old
// bytes of a write into the file itself that a kill interrupted, and a version
// another program wrote after this one last read or wrote the file. Functions
// that write throw EInOutError; names are native bytes.

// What tells whether a file is still the one read or written: a rewrite in
// place changes its size or modification time, a replacement its inode.
struct FileIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    long long Seconds = 0; // of the modification time
    long Nanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;
};
FileIdentity IdentityOf(const struct stat &info);
// Of the file `name` leads to; nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const std::string &name);

// Whether two names lead to one place once symbolic links are followed;
// false when either cannot be followed.
bool SameTarget(const std::string &a, const std::string &b) noexcept;

// When `name` is no longer the file `seen`, copies its bytes beside it, to
// NAME~, or NAME.~1~, NAME.~2~... when that exists, and returns that name;
// empty when it is unchanged or gone.
std::string KeepChangedVersion(const std::string &name, const FileIdentity &seen);

// The copy of the old bytes that a write into the file itself keeps is named
// '.' + the file's name + BackupInfix + noise, with PartSuffix while it is
// made; it holds the old bytes, then the target's name and a trailer with the
// target's device, inode and the old size. Only once all of it is synced does
// the copy lose PartSuffix, so a copy of the complete name is whole.
inline constexpr char BackupInfix[] = ".payroll-backup-";
inline constexpr char PartSuffix[] = ".part";
// Appends the trailer to `fd`, which holds `size` old bytes of `target`.
[[nodiscard]] bool AppendBackupTrailer(int fd, off_t size, const struct stat &target, const std::string &targetName);

struct MendedWrite
{
    std::string Statement;   // the file, its old bytes back
    std::string Interrupted; // what the interrupted write had left in it
};
// Finds, beside the file `name` leads to and in the user's private state
// folder, a whole copy of its old bytes that a write into it left behind when
// it was killed; puts those bytes back, keeps what the file held under a name
// that says it was interrupted, and removes the copy. Copies being made that
// nobody writes any more are removed, and a copy that a running write holds is
// left alone. nullopt when nothing was interrupted (a copy of bytes the file
// still holds is removed).
std::optional<MendedWrite> MendInterruptedWrite(const std::string &name);

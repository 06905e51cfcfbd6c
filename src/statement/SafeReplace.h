#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The parts of replacing a file safely: a new file beside the target (unnamed
// where the file system allows it, else hidden, named and locked), which takes
// what a rename would lose of the old one, and the copy of the old bytes that
// an in-place write keeps. Functions returning int or bool fail with -1 or
// false and errno set; those returning a path throw EInOutError.

std::string FolderOf(const std::string &path);
std::string BaseOf(const std::string &path);
// The file a name stands for once symbolic links in its last part are
// followed; it need not exist (a link may point to a file not made yet).
std::string FollowLinks(std::string path);

// Removes the hidden new files of this user's writes that died in `folder`.
void RemoveStaleTemporaries(const std::string &folder) noexcept;
// Creates a new file named `folder`/`prefix`, noise, `suffix`, never one that
// exists; with `locked`, holds the lock that tells other Saves it is in use.
[[nodiscard]] int CreateNamed(const std::string &folder, const std::string &prefix, const char *suffix, mode_t mode,
                              std::string &name, bool locked);
// The new file of a replacing write: unnamed where the file system allows
// (`unnamed` set), else named (`name`) and locked.
[[nodiscard]] int CreateReplacement(const std::string &folder, mode_t mode, std::string &name, bool &unnamed);
// Gives an unnamed file a hidden name in `folder`.
[[nodiscard]] bool NameUnnamed(int fd, const std::string &folder, std::string &name);
// Gives the new file `fd` the owner, group, mode and extended attributes (ACLs
// among them) of `oldFd`; false when the process may not.
[[nodiscard]] bool KeepAttributes(int fd, int oldFd, const struct stat &old);
// Copies the bytes of `from` over the start of `to`, through `buffer`: all of
// them, or the first `length` when it is not negative.
[[nodiscard]] bool CopyBytes(int from, int to, char *buffer, std::size_t size, off_t length = -1);
// The user's private state folder for this program (else its cache folder),
// made if need be (`make`) or only if it exists; empty when neither can be had.
std::string PrivateFolder(bool make = true);

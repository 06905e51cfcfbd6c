#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "statement/GridModel.h"

// A copy of the window's work kept against a close without Save: both tables'
// cells as texts (so an invalid text survives too), their shapes, RecordCount
// and the two counts' captions. Copies live in the user's state folder,
// private to the user, one file per window.
struct RecoveryTables
{
    GridModel *grids[2];
    std::int32_t recordCount = 0;
    std::string label4;
    std::string label7;
};

// $XDG_STATE_HOME/payroll when that is an absolute path, else
// $HOME/.local/state/payroll; empty when neither can be told.
std::string RecoveryFolder();
// Makes the folder (and those above it) where missing, and keeps it 0700.
// Throws EInOutError.
void MakeRecoveryFolder(const std::string &folder);

// Writes the copy whole or not at all: into a hidden file beside `path`,
// forced onto the disk, then renamed over it. The file is 0600 whatever the
// umask. Throws EInOutError (the old copy, if any, stays).
void WriteRecoveryCopy(const std::string &path, const RecoveryTables &tables);
class RecoveryCopyBytes;

// Writes the copy WriteRecoveryCopy writes, byte for byte, for a caller that
// must go back to its event loop meanwhile: Step reads a few rows of the
// tables into the copy on the caller's thread, and a thread of the writer's
// own writes them out, then syncs the file and renames it over `path`. The
// tables must not change from the first Step to the last; a caller whose
// tables change abandons the copy. The counts and captions are taken at once.
class RecoveryCopyWriter
{
public:
    RecoveryCopyWriter(const std::string &path, const RecoveryTables &tables);
    // Abandons a copy not yet in place, and waits for the thread.
    ~RecoveryCopyWriter();
    RecoveryCopyWriter(const RecoveryCopyWriter &) = delete;
    RecoveryCopyWriter &operator=(const RecoveryCopyWriter &) = delete;

    // Reads up to `rows` more rows, or nothing while the thread is some MiB
    // behind the reading (Behind).
    enum class Progress { Read, Behind, AllRead };
    Progress Step(int rows);
    // The copy is in place, or it failed or was abandoned.
    bool Finished() const;
    // Once finished: throws what the writing threw (EInOutError, std::bad_alloc).
    void Result() const;
    // No rename follows once this returns; one made already stays.
    void Abandon() noexcept;

private:
    static constexpr std::size_t QueuedBytes = std::size_t{8} << 20;
    void write() noexcept;

    std::string m_path;
    std::unique_ptr<RecoveryCopyBytes> m_bytes; // null once every row is read
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_allQueued = false;
    bool m_abandoned = false;
    bool m_finished = false;
    std::exception_ptr m_failure;
    std::thread m_thread; // last: it starts once the rest is made
};

// Reads a copy into the tables' grids, which it fills before it sets their
// shapes. Throws EInOutError for a file that cannot be read or is not a whole copy.
void ReadRecoveryCopy(const std::string &path, RecoveryTables &tables);
// The newest copy in the folder by time of writing, if any.
std::optional<std::string> LatestRecoveryCopy(const std::string &folder);

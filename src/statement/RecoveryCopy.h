#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "statement/GridModel.h"

// A copy of the window's work kept against a close without Save: both tables'
// cells as texts (so an invalid text survives too), their shapes, RecordCount,
// the two counts' captions, the two fields' texts, the statement's file name
// and the threshold of the selection. Copies live in a folder private to the
// user, one file per window: a snapshot of the tables, then a journal of the
// changes made since, each a record of the form's state and the rows it wrote.
struct RecoveryTables
{
    GridModel *grids[2] = {}; // null grids: a copy is read for its summary alone
    std::int32_t recordCount = 0;
    std::string label4{};
    std::string label7{};
    // Not in copies of the first format: reading one leaves these as they were.
    std::string edit1{}; // Windows-1251, as the fields hold them
    std::string edit2{};
    std::string statementName{}; // as the file system spells it
    std::string selectionThreshold{};
};

// Where copies are kept, in the order they are tried: $XDG_STATE_HOME/payroll
// (when an absolute path), ~/.local/state/payroll, then $XDG_RUNTIME_DIR/payroll;
// each once, those that cannot be told left out.
std::vector<std::string> RecoveryFolders();
// Makes the folder (and those above it) where missing, and keeps it 0700.
// Throws EInOutError, also for a folder that is not the user's own or not a folder.
void MakeRecoveryFolder(const std::string &folder);

// Test seam: what forces a copy's bytes onto the disk (fdatasync by default;
// null restores it). A failure returns -1 with errno set.
using RecoverySync = int (*)(int fd);
void SetRecoverySync(RecoverySync sync);

// Writes the copy whole or not at all: into an unnamed (or hidden) file in
// the folder of `path`, forced onto the disk, then put in place of the copy
// there. The file is 0600 whatever the umask. Throws EInOutError (the old
// copy, if any, stays).
void WriteRecoveryCopy(const std::string &path, const RecoveryTables &tables);

// The bytes of a snapshot in order, a few rows at a time. The tables' shapes,
// counts and texts are taken at once; the rows as they are read. Rows that
// change after they are read reach the copy through records.
class RecoverySnapshot
{
public:
    explicit RecoverySnapshot(const RecoveryTables &tables);
    // Appends the next bytes, at most `rows` rows of cells; false once there are no more.
    bool Append(std::string &out, int rows);

private:
    RecoveryTables m_tables;
    // Each table's shape as the snapshot began: rows read later must not
    // meet a cursor moved on to a row the snapshot does not hold.
    struct Shape
    {
        int rows, fixed, cursorCol, cursorRow;
    };
    Shape m_shapes[2];
    int m_grid = -1; // the table being read; 2: the counts are next; 3: done
    int m_row = -1;  // its next row; -1: its shape is next
};

// A journal record: the form's state now, and the rows first to last of the
// grids given (0: the statement, 1: the selection) as they are now.
struct RecoveryRows
{
    int grid;
    int first;
    int last;
};
std::string RecoveryRecord(const RecoveryTables &tables, const std::vector<RecoveryRows> &rows);

// One window's copy, written on a thread of the writer's own in the order
// asked: a snapshot (BeginCopy, CopyBytes..., EndCopy) takes the place of
// the copy at its path once synced, and records append to the copy last put
// in place, synced within SyncDelayMs. No call waits on the disk except Wait.
class RecoveryCopyWriter
{
public:
    static constexpr int SyncDelayMs = 200;
    RecoveryCopyWriter();
    // Writes what is queued (a snapshot not ended goes), and waits for it.
    ~RecoveryCopyWriter();
    RecoveryCopyWriter(const RecoveryCopyWriter &) = delete;
    RecoveryCopyWriter &operator=(const RecoveryCopyWriter &) = delete;

    void BeginCopy(const std::string &path);
    void CopyBytes(std::string bytes);
    void EndCopy();
    // A snapshot begun and not ended goes; one already in place stays.
    void AbandonCopy();
    void Append(std::string record);
    // Removes the file at `path` once what is queued before is done (a copy
    // put in place late goes too); records then go nowhere until a new copy.
    void Remove(const std::string &path);

    // Bytes queued and not yet written: a producer waits while there are many.
    std::size_t QueuedBytes() const;
    static constexpr std::size_t ManyBytes = std::size_t{8} << 20;
    // Until everything queued is written and synced.
    void Wait();
    // Everything queued is written and synced.
    bool Settled() const;
    // Copies put in place so far.
    unsigned long long Placed() const;
    // The first failure since last asked, as "path: reason"; empty when none.
    std::string TakeFailure();

private:
    struct Operation;
    void run() noexcept;
    void perform(Operation &operation);
    void syncCurrent();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Operation> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_settled = true; // nothing queued, nothing unsynced
    bool m_ending = false;
    unsigned long long m_placed = 0;
    std::string m_failure;
    // The thread's own: the copy in place and the snapshot being written.
    int m_current = -1;
    bool m_unsynced = false;
    int m_snapshot = -1;
    bool m_snapshotFailed = false;
    std::string m_snapshotPath;
    std::string m_snapshotName; // its hidden name, where it has one
    std::thread m_thread;       // last: it starts once the rest is made
};

// Reads a copy (its snapshot, then every whole record after it) into the
// tables' grids, which it fills before it sets their shapes. A record cut
// short by an end of the program is left out. Throws EInOutError for a file
// that cannot be read, is no regular file of the user's, or is not a whole copy.
// With null grids it reads the counts and texts and the statement's row
// count alone, which it returns.
int ReadRecoveryCopy(const std::string &path, RecoveryTables &tables);

// ReadRecoveryCopy a slice of time at a time, for a caller that must go back
// to its event loop meanwhile. The tables must not change until the last Step.
class RecoveryCopyReader
{
public:
    // Opens the copy; throws as ReadRecoveryCopy.
    RecoveryCopyReader(const std::string &path, RecoveryTables &tables);
    ~RecoveryCopyReader();
    RecoveryCopyReader(const RecoveryCopyReader &) = delete;
    RecoveryCopyReader &operator=(const RecoveryCopyReader &) = delete;

    // Reads on for about `slice` (a record at least); false once the copy is
    // read whole and the shapes are set. Throws as ReadRecoveryCopy.
    bool Step(std::chrono::microseconds slice);
    // The file's size in bytes, those read so far, and the statement's row count once read.
    std::uint64_t Size() const;
    std::uint64_t BytesRead() const;
    int Rows() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    RecoveryTables &m_tables;
};

// The copies in a folder (not hidden, named *.recovery), with when each was last written.
struct RecoveryCopyFile
{
    std::string path;
    std::timespec written;
};
std::vector<RecoveryCopyFile> RecoveryCopies(const std::string &folder);
// The newest copy in the folders by time of writing that no other window holds, if any.
std::optional<std::string> LatestRecoveryCopy(const std::vector<std::string> &folders);

// A copy held for one window, which others do not take while it lives (a lock
// on a hidden file beside the copy, which the system lets go with the process).
class RecoveryClaim
{
public:
    // Null when another window holds the copy at `copyPath`, or no lock can be made.
    static std::unique_ptr<RecoveryClaim> Take(const std::string &copyPath);
    // Another window of this user holds the copy.
    static bool Held(const std::string &copyPath);
    ~RecoveryClaim();
    RecoveryClaim(const RecoveryClaim &) = delete;
    RecoveryClaim &operator=(const RecoveryClaim &) = delete;

private:
    RecoveryClaim(int fd, std::string lockPath) : m_fd(fd), m_lockPath(std::move(lockPath)) {}
    int m_fd;
    std::string m_lockPath;
};

// Removes what killed writers left in the folder: hidden temporaries of
// processes no longer running, and locks no window holds.
void RemoveRecoveryLeftovers(const std::string &folder);

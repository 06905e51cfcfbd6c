#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "statement/Exceptions.h"
#include "statement/FileCalls.h"
#include "statement/FileErrors.h"
#include "statement/KeptVersions.h"
#include "statement/PayRecord.h"

// A file of payroll records, counted in whole 48-byte records; a trailing piece
// shorter than a record is never read. Every failure throws EInOutError. The
// destructor closes a file still open, so a handle never outlives its owner.
//
// Reads and writes go through a buffer of whole records: a statement of a
// million records costs a few hundred system calls, not a million.
//
// A write replaces the file whole. Create() refuses what a plain create would
// refuse (a file or mount that may not be written, a folder), then writes into
// a new file beside the target: unnamed where the file system allows it, so a
// kill leaves nothing, else a hidden one that the next Save into that folder
// removes. Close() syncs it and renames it over the target, so the target
// holds its old bytes or all of the new ones, whatever fails and whenever the
// process dies. The file a symbolic link points to is the one replaced; its
// permission bits, owner, group and extended attributes (ACLs among them) are
// kept.
//
// Where a rename would lose something (a file with other hard links, a mount
// point, a file whose owner, group or attributes the new file cannot take, a
// folder that refuses new files) the file is written in place, after a copy
// of its old bytes is made beside it (or, in a folder that refuses it, in the
// user's private state folder). A failed or abandoned write copies them back;
// a failure that cannot names the copy in its message. The copy is named whole
// only once it is synced, and goes only once the new bytes are, so a write
// killed in between leaves what MendInterruptedWrite needs to put the old
// bytes back. A device is written in place as it is.
class PayRecordFile
{
public:
    PayRecordFile();
    ~PayRecordFile();
    PayRecordFile(const PayRecordFile &) = delete;
    PayRecordFile &operator=(const PayRecordFile &) = delete;

    // Binds a file name (native bytes); nothing is opened.
    void Assign(std::string name);
    // Opens the existing file for reading at record 0, with write access requested too.
    void OpenExisting();
    // Starts replacing the file, or creating it; it is unchanged until Close().
    void Create();
    bool AtEnd();
    void ReadNext(TPayRecord &record);
    // The next records, up to `most` of them, into `records`: as many as the
    // buffer holds, and at least one unless the file is at its end (0). As
    // AtEnd and ReadNext for each in turn, failures included.
    [[nodiscard]] std::size_t ReadRecords(TPayRecord *records, std::size_t most);
    // A failed write ends the write as Abandon() does before it throws.
    void WriteNext(const TPayRecord &record);
    // Reading: closes. Writing: writes what is buffered, syncs it to the disk
    // and puts it in the target's place, then syncs the folder. The handle is
    // released and the unfinished new file removed even when that fails.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Drops a write not closed yet (the target keeps its old bytes) or closes a
    // read, without reporting: for a command that is already failing.
    void Abandon() noexcept { closeQuietly(); }
    // Whole records in the open file now.
    long long RecordsInFile();
    // Whether the open write goes straight into the target.
    bool WritesInPlace() const { return IsOpen() && m_writing && !m_replacing; }
    // Where the old bytes of an in-place write are kept meanwhile; empty otherwise.
    const std::string &BackupName() const { return m_backup; }
    // The file this handle last opened, or wrote whole, as it was then: its
    // name as assigned, and its identity (nullopt when it could not be had),
    // so that a later write can tell whether another program changed it.
    const std::optional<FileIdentity> &Seen() const { return m_seen; }
    const std::string &SeenName() const { return m_seenName; }

    // Test seams: the calls that move records (::write and ::pread by default),
    // so tests can fail the Nth write or change the file under a read, the
    // calls that commit a write (::fsync, for the file and for its folder, and
    // ::rename), every ::open of a file or folder, and the ::readlink that
    // follows a name's links. The copy kept for an in-place write goes around
    // them. Null restores the default.
    using WriteFunction = ::WriteFunction;
    using ReadFunction = ::ReadFunction;
    using SyncFunction = ::SyncFunction;
    using RenameFunction = ::RenameFunction;
    using OpenFunction = ::OpenFunction;
    using ReadLinkFunction = ::ReadLinkFunction;
    static void SetWriteFunction(WriteFunction write);
    static void SetReadFunction(ReadFunction read);
    static void SetSyncFunction(SyncFunction sync);
    static void SetRenameFunction(RenameFunction rename);
    static void SetOpenFunction(OpenFunction open);
    static void SetReadLinkFunction(ReadLinkFunction readLink);
    // Test seam: the records a write that Create starts hands to the system at
    // once, so that a small statement takes several; 0 (and more than the
    // buffer holds) is the buffer's BufferRecords.
    static void SetWriteRecords(std::size_t records);
    // Test seam: called as an in-place write passes each stage, in this order,
    // so that a test can end the process there as a kill would.
    enum class WriteStage { BackupCopied, BackupSynced, BackupComplete, TargetCut, TargetSynced };
    using StageFunction = void (*)(WriteStage stage);
    static void SetStageFunction(StageFunction reached);

private:
    // Writes of about a mebibyte, in whole pages: the system takes them much
    // faster than 64 KiB ones. Reads of just under 64 KiB, which stay in the
    // processor's cache while they are copied on.
    static constexpr std::size_t BufferRecords = 21760;
    static constexpr std::size_t ReadRecordsAtOnce = 1365;
    void checkName() const;
    void fill();
    void flush();
    void commit();
    void keepBackup(int fd, const struct stat &old, const std::string &target);
    void remember(const struct stat *written) noexcept;
    bool restoreBackup() noexcept;
    void dropBackup() noexcept;
    EInOutError failedWrite(EInOutError failure) noexcept;
    std::string closeQuietly() noexcept;

    std::string m_name;
    int m_fd = -1;
    bool m_writing = false;
    bool m_replacing = false; // the write goes into a new file, not into the target
    bool m_unnamed = false;   // that file has no name yet (O_TMPFILE)
    std::string m_temporary;  // its name once it has one
    int m_backupFd = -1;      // the copy of the target's old bytes during an in-place write
    std::string m_backup;
    off_t m_backupSize = -1;
    std::optional<FileIdentity> m_seen;
    std::string m_seenName;
    std::string m_target;       // the file it replaces: m_name with symbolic links followed
    long long m_position = 0;   // records before the buffer's first
    std::size_t m_buffered = 0; // records in the buffer
    std::size_t m_next = 0;     // next buffered record to read
    std::size_t m_writeRecords = BufferRecords;
    TPayRecord *m_buffer;
};

#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "statement/PayRecord.h"

// A file of payroll records, counted in whole 48-byte records; a trailing piece
// shorter than a record is never read. Every failure throws EInOutError. The
// destructor closes a file still open, so a handle never outlives its owner.
//
// Reads and writes go through a buffer of whole records: a statement of a
// million records costs a few hundred system calls, not a million.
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
    // Creates the file or truncates it to zero length.
    void Create();
    bool AtEnd();
    void ReadNext(TPayRecord &record);
    void WriteNext(const TPayRecord &record);
    // Writes what is buffered, then closes; the handle is released even when that fails.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Closes without writing what is buffered and without reporting: for a
    // command that is already failing.
    void Abandon() noexcept { closeQuietly(); }
    // Whole records in the open file now.
    long long RecordsInFile();

    // Test seams: the calls that move records (::write and ::pread by default),
    // so tests can fail the Nth write or change the file under a read.
    using WriteFunction = ssize_t (*)(int fd, const void *data, std::size_t size);
    using ReadFunction = ssize_t (*)(int fd, void *data, std::size_t size, off_t offset);
    static void SetWriteFunction(WriteFunction write);
    static void SetReadFunction(ReadFunction read);

private:
    static constexpr std::size_t BufferRecords = 1365; // just under 64 KiB
    void open(int flags);
    void fill();
    void flush();
    void dropPartialRecord(std::size_t done) noexcept;
    void closeQuietly() noexcept;

    std::string m_name;
    int m_fd = -1;
    bool m_writing = false;
    long long m_position = 0;   // records before the buffer's first
    off_t m_written = 0;        // bytes of whole records written so far
    std::size_t m_buffered = 0; // records in the buffer
    std::size_t m_next = 0;     // next buffered record to read
    TPayRecord *m_buffer;
};

class EInOutError;
// The failure for a system errno: causes that mean the same as a code of the
// file error table get that code and its message; any other is "I/O error N"
// with the system's own number (whose value may equal a table code).
EInOutError InOutErrorFromErrno(int error);
// The message of a code of the file error table.
std::string InOutErrorMessage(int code);

#include "statement/PayRecordFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/Exceptions.h"

namespace {

constexpr int FileNotOpen = 103;
constexpr int NotOpenForInput = 104;
constexpr int NotOpenForOutput = 105;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
constexpr int InvalidFilename = 3;

PayRecordFile::WriteFunction writeFunction = ::write;
PayRecordFile::ReadFunction readFunction = ::pread;

[[noreturn]] void raise(int code)
{
    throw EInOutError(code, InOutErrorMessage(code));
}

[[noreturn]] void raiseErrno()
{
    throw InOutErrorFromErrno(errno);
}

} // namespace

EInOutError InOutErrorFromErrno(int error)
{
    int code;
    switch (error) {
    case ENOENT:
        code = 2;
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        code = InvalidFilename;
        break;
    case EMFILE:
    case ENFILE:
        code = 4;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        code = 5;
        break;
    case ENOSPC:
    case EDQUOT:
        code = DiskFull;
        break;
    default:
        return EInOutError(error, "I/O error " + std::to_string(error));
    }
    return EInOutError(code, InOutErrorMessage(code));
}

std::string InOutErrorMessage(int code)
{
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

PayRecordFile::PayRecordFile() : m_buffer(new TPayRecord[BufferRecords]) {}

PayRecordFile::~PayRecordFile()
{
    closeQuietly();
    delete[] m_buffer;
}

void PayRecordFile::SetWriteFunction(WriteFunction write)
{
    writeFunction = write ? write : ::write;
}

void PayRecordFile::SetReadFunction(ReadFunction read)
{
    readFunction = read ? read : ::pread;
}

void PayRecordFile::Assign(std::string name)
{
    m_name = std::move(name);
}

void PayRecordFile::OpenExisting()
{
    open(O_RDWR);
    m_writing = false;
}

void PayRecordFile::Create()
{
    open(O_RDWR | O_CREAT | O_TRUNC);
    m_writing = true;
}

void PayRecordFile::open(int flags)
{
    closeQuietly();
    if (m_name.empty() || m_name.find('\0') != std::string::npos)
        raise(InvalidFilename);
    int fd;
    do
        fd = ::open(m_name.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        raiseErrno();
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        raise(5);
    }
    m_fd = fd;
    m_position = 0;
    m_written = 0;
    m_buffered = m_next = 0;
}

long long PayRecordFile::RecordsInFile()
{
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        raiseErrno();
    return static_cast<long long>(info.st_size) / static_cast<long long>(sizeof(TPayRecord));
}

bool PayRecordFile::AtEnd()
{
    if (!IsOpen())
        raise(FileNotOpen);
    if (m_writing)
        raise(NotOpenForInput);
    if (m_next < m_buffered)
        return false;
    return m_position + static_cast<long long>(m_next) >= RecordsInFile();
}

void PayRecordFile::fill()
{
    m_position += static_cast<long long>(m_buffered);
    m_buffered = m_next = 0;
    const long long left = RecordsInFile() - m_position;
    if (left <= 0)
        raise(ReadBeyondEnd);
    const std::size_t want =
        left < static_cast<long long>(BufferRecords) ? static_cast<std::size_t>(left) : BufferRecords;
    char *bytes = reinterpret_cast<char *>(m_buffer);
    std::size_t got = 0;
    while (got < want * sizeof(TPayRecord)) {
        const ssize_t n = readFunction(m_fd, bytes + got, want * sizeof(TPayRecord) - got,
                                       static_cast<off_t>(m_position) * static_cast<off_t>(sizeof(TPayRecord)) +
                                           static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raiseErrno();
        if (n == 0)
            break; // the file shrank since its size was taken
        got += static_cast<std::size_t>(n);
    }
    m_buffered = got / sizeof(TPayRecord);
    if (m_buffered == 0)
        raise(ReadBeyondEnd);
}

void PayRecordFile::ReadNext(TPayRecord &record)
{
    if (!IsOpen())
        raise(FileNotOpen);
    if (m_writing)
        raise(NotOpenForInput);
    if (m_next == m_buffered)
        fill();
    record = m_buffer[m_next++];
}

void PayRecordFile::WriteNext(const TPayRecord &record)
{
    if (!IsOpen())
        raise(FileNotOpen);
    if (!m_writing)
        raise(NotOpenForOutput);
    m_buffer[m_buffered++] = record;
    if (m_buffered == BufferRecords)
        flush();
}

void PayRecordFile::flush()
{
    const char *bytes = reinterpret_cast<const char *>(m_buffer);
    const std::size_t size = m_buffered * sizeof(TPayRecord);
    // Whatever happens, these records leave the buffer: a failed write is
    // reported once, not again on every later record.
    m_buffered = 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = writeFunction(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno; // before the cut, which may set its own
            dropPartialRecord(done);
            if (n == 0)
                raise(DiskFull);
            throw InOutErrorFromErrno(error);
        }
        done += static_cast<std::size_t>(n);
    }
    m_written += static_cast<off_t>(size);
}

void PayRecordFile::dropPartialRecord(std::size_t done) noexcept
{
    // Cut a piece of a record off the end, so that records written later
    // still start on a record boundary. Devices that cannot be cut keep it.
    m_written += static_cast<off_t>(done - done % sizeof(TPayRecord));
    if (done % sizeof(TPayRecord) != 0 && ::ftruncate(m_fd, m_written) == 0)
        ::lseek(m_fd, m_written, SEEK_SET);
}

void PayRecordFile::Close()
{
    if (!IsOpen())
        raise(FileNotOpen);
    try {
        if (m_writing)
            flush();
    } catch (...) {
        closeQuietly();
        throw;
    }
    const int fd = m_fd;
    m_fd = -1;
    m_buffered = m_next = 0;
    if (::close(fd) != 0 && errno != EINTR)
        raiseErrno();
}

void PayRecordFile::closeQuietly() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffered = m_next = 0;
}

/*
 * Takes records out of loaded bytes and writes text or whole statements, to a named file or, for
 * "-", to the caller's descriptor, which is not closed here. WriteStatement first refuses an
 * existing file unless forced, then keeps a changed version, and only then creates the file, so a
 * refusal leaves the old one untouched.
 */
#include "tool/ToolFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/FileErrors.h"
#include "statement/PayRecordFile.h"

namespace {
bool exists(const std::string &name)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link that leads nowhere still counts as existing.
    return ::lstat(name.c_str(), &info) == 0;
}
} // namespace

TPayRecord StatementBytes::Record(std::size_t index) const
{
    TPayRecord record;
    // Copied because the bytes carry no promise of a TPayRecord's alignment. The index is not
    // checked and must be below RecordCount().
    std::memcpy(&record, bytes.data() + index * sizeof record, sizeof record);
    return record;
}

void FdWriter::Flush()
{
    // Emptied first, so that a failure is reported once.
    const std::string pending = std::move(m_buffer);
    // A moved-from string has no promised content, and its room may have gone with the move, so
    // both are set anew.
    m_buffer.clear();
    m_buffer.reserve(Capacity);
    WriteAll(m_fd, pending);
}

OutputFile::OutputFile(const std::string &name, bool force, int out)
{
    if (name == "-") {
        m_fd = out;
        return;
    }
    if (name.empty())
        throw EInOutError(3, InOutErrorMessage(3));
    // O_EXCL makes the check and the creation one step, so no file can appear between them.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    do
        m_fd = ::open(name.c_str(), flags, 0666);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        if (errno == EEXIST)
            throw OutputExists{name};
        RaiseErrno();
    }
    m_own = true;
}

OutputFile::~OutputFile()
{
    if (m_own && m_fd >= 0)
        ::close(m_fd);
}

void OutputFile::Close()
{
    if (!m_own)
        return;
    const int fd = m_fd;
    // Cleared before the close, so the destructor does not close the same number again if
    // RaiseErrno throws.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        RaiseErrno();
}

std::string WriteStatement(const std::string &name, const std::vector<TPayRecord> &records, bool force, int out,
                           const std::optional<FileIdentity> &seen)
{
    return WriteStatement(name, std::vector<std::span<const TPayRecord>>{records}, force, out, seen);
}

std::string WriteStatement(const std::string &name, const std::vector<std::span<const TPayRecord>> &pieces, bool force,
                           int out, const std::optional<FileIdentity> &seen)
{
    if (name == "-") {
        for (const std::span<const TPayRecord> records : pieces)
            WriteAll(out, std::string_view(reinterpret_cast<const char *>(records.data()), records.size_bytes()));
        return {};
    }
    if (!force && exists(name))
        throw OutputExists{name};
    const std::string kept = seen ? KeepChangedVersion(name, *seen) : std::string();
    PayRecordFile file;
    file.Assign(name);
    file.Create();
    for (const std::span<const TPayRecord> records : pieces)
        for (const TPayRecord &record : records)
            file.WriteNext(record);
    file.Close();
    return kept;
}

#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "statement/KeptVersions.h"
#include "statement/PayRecord.h"
#include "statement/WholeFile.h"

// File access of the command-line tool. Every failure throws EInOutError with
// the message of the file error table; "-" names standard input or output.

// A statement file's records and the piece after the last whole record.
struct StatementBytes
{
    std::string bytes;
    // The file as it was before it was read; nullopt for standard input.
    std::optional<FileIdentity> seen;

    std::size_t RecordCount() const { return bytes.size() / sizeof(TPayRecord); }
    std::size_t TrailingBytes() const { return bytes.size() % sizeof(TPayRecord); }
    TPayRecord Record(std::size_t index) const;
};

// Writes to a descriptor through a buffer; Flush throws on a failed write.
class FdWriter
{
public:
    explicit FdWriter(int fd) : m_fd(fd) { m_buffer.reserve(Capacity); }
    FdWriter(const FdWriter &) = delete;
    FdWriter &operator=(const FdWriter &) = delete;

    std::string &Buffer() { return m_buffer; }
    // Writes the buffer out once it holds enough to be worth a system call.
    void Spill()
    {
        if (m_buffer.size() >= Capacity)
            Flush();
    }
    void Flush();

private:
    static constexpr std::size_t Capacity = 1 << 20;
    int m_fd;
    std::string m_buffer;
};

// An output file made for the tool: created new, or replaced when `force`;
// an existing file without `force` is refused before anything is written.
class OutputFile
{
public:
    OutputFile(const std::string &name, bool force, int out);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    int Fd() const { return m_fd; }
    void Close();

private:
    int m_fd = -1;
    bool m_own = false;
};

// Thrown when an output exists and --force was not given.
struct OutputExists
{
    std::string name;
};

// Writes records as a statement file the way the window's Save does: through
// the statement file's Create, WriteNext and Close. "-" writes them to `out`.
// A file that is no longer `seen` (the one read) is kept first, as the window
// keeps it; the name of that copy is returned, empty when none was made.
std::string WriteStatement(const std::string &name, const std::vector<TPayRecord> &records, bool force, int out,
                           const std::optional<FileIdentity> &seen = std::nullopt);
// The same for records kept in pieces, written one piece after another.
std::string WriteStatement(const std::string &name, const std::vector<std::span<const TPayRecord>> &pieces, bool force,
                           int out, const std::optional<FileIdentity> &seen = std::nullopt);

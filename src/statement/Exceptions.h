#pragma once

#include <exception>
#include <string>
#include <utility>

// The program's failures. Each carries the message the default error report shows.
class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &Message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// A text that is not a number of the expected kind.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A real whose magnitude is beyond the double range when it is stored.
class EOverflow : public Exception
{
public:
    EOverflow() : Exception("Floating point overflow") {}
};

// A signalling not-a-number met by a floating-point operation.
class EInvalidOp : public Exception
{
public:
    EInvalidOp() : Exception("Invalid floating point operation") {}
};

// Memory ran out: what a command that meets std::bad_alloc reports.
class EOutOfMemory : public Exception
{
public:
    EOutOfMemory() : Exception("Out of memory") {}
};

// A failed statement file operation; ErrorCode is the code of the file error table.
class EInOutError : public Exception
{
public:
    EInOutError(int errorCode, std::string message) : Exception(std::move(message)), ErrorCode(errorCode) {}
    // Where the old bytes of a file went when they could not be put back: the
    // message ends in this path, in the file system's encoding, not in the
    // cells' one the rest of the message is in.
    EInOutError(int errorCode, const std::string &message, std::string keptCopy)
        : Exception(message + "; the old file is kept in " + keptCopy), ErrorCode(errorCode),
          KeptCopy(std::move(keptCopy))
    {
    }
    int ErrorCode;
    std::string KeptCopy;
};

#pragma once

#include <string>

#include "statement/Exceptions.h"

// Codes of the file error table that the record file raises itself.
namespace FileError {
constexpr int FileNotFound = 2;
constexpr int InvalidFilename = 3;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
constexpr int FileNotOpen = 103;
constexpr int NotOpenForInput = 104;
constexpr int NotOpenForOutput = 105;
} // namespace FileError

// The failure for a system errno: causes that mean the same as a code of the
// file error table get that code and its message; any other is "I/O error N"
// with the system's own number (whose value may equal a table code).
[[nodiscard]] EInOutError InOutErrorFromErrno(int error);
// The message of a code of the file error table.
[[nodiscard]] std::string InOutErrorMessage(int code);
// EInOutError with the code's message.
[[noreturn]] void RaiseInOutError(int code);
// EInOutError for errno.
[[noreturn]] void RaiseErrno();

/*
 * Turns a system errno or a file error table code into an EInOutError with its message. Several
 * errno values share one code: EACCES and EROFS both become 5, "File access denied". RaiseErrno
 * and RaiseInOutError throw the result.
 */
#include "statement/FileErrors.h"

#include <cerrno>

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
        code = FileError::InvalidFilename;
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
        code = FileError::DiskFull;
        break;
    default:
        // The system's number is kept as ErrorCode here, so it can equal a table code: on Linux
        // EIO is 5, yet its message reads "I/O error 5".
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

void RaiseInOutError(int code)
{
    throw EInOutError(code, InOutErrorMessage(code));
}

void RaiseErrno()
{
    throw InOutErrorFromErrno(errno);
}

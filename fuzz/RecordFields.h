#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// A record read straight from a file's bytes, not through TPayRecord, so that
// the targets check the record type's layout as well as what is built on it.
struct RecordFields
{
    std::int32_t number;
    std::string name;
    std::int32_t grade;
    double rateCoef;
    double accrued;
};

inline RecordFields fieldsAt(const std::uint8_t *record)
{
    RecordFields fields;
    std::memcpy(&fields.number, record, 4);
    const std::size_t length = std::min<std::size_t>(record[4], 20);
    fields.name.assign(reinterpret_cast<const char *>(record) + 5, length);
    std::memcpy(&fields.grade, record + 28, 4);
    std::memcpy(&fields.rateCoef, record + 32, 8);
    std::memcpy(&fields.accrued, record + 40, 8);
    return fields;
}

inline bool isSignalling(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return std::isnan(x) && (bits & 0x0008000000000000u) == 0;
}

// The lowest descriptor number free now: an Open that leaves its file open
// moves it, at the cost of one call rather than a listing of /proc/self/fd.
inline int lowestFreeDescriptor()
{
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
        ::close(fd);
    return fd;
}

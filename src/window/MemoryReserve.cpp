#include "window/MemoryReserve.h"

#include <sys/mman.h>

namespace MemoryReserve {

namespace {
void *reserve = nullptr;
std::size_t reserved = 0;
std::size_t wanted = 0; // what the last Hold asked for
constexpr std::size_t ReportBytes = 2u << 20;
// A header section takes 8 bytes; while the header grows, the old sections and
// a new array of up to twice as many exist side by side.
constexpr std::size_t ViewBytesPerRow = 32;

void *mapUntouched(std::size_t bytes) noexcept
{
    void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
}

void unmapReserve() noexcept
{
    if (reserve)
        ::munmap(reserve, reserved);
    reserve = nullptr;
    reserved = 0;
}
} // namespace

std::size_t ForRows(long long rows)
{
    return ReportBytes + static_cast<std::size_t>(rows > 0 ? rows : 0) * ViewBytesPerRow;
}

bool Hold(std::size_t bytes)
{
    unmapReserve();
    wanted = bytes;
    // Goes back to the system whole when released.
    reserve = mapUntouched(bytes);
    if (!reserve)
        return false;
    reserved = bytes;
    return true;
}

void Release() noexcept
{
    unmapReserve();
    wanted = 0; // the command has ended: nothing to set aside again
}

bool MakeRoom(std::size_t bytes) noexcept
{
    unmapReserve();
    void *probe = mapUntouched(bytes);
    if (!probe)
        return false;
    ::munmap(probe, bytes);
    return true;
}

ForQt::ForQt() noexcept
{
    unmapReserve();
}

void Rearm() noexcept
{
    if (reserve || wanted == 0)
        return;
    for (std::size_t bytes = wanted; bytes >= ReportBytes; bytes /= 2)
        if ((reserve = mapUntouched(bytes))) {
            reserved = bytes;
            return;
        }
}

} // namespace MemoryReserve

#include "window/MemoryReserve.h"

#include <sys/mman.h>

namespace MemoryReserve {

namespace {
void *reserve = nullptr;
std::size_t reserved = 0;
constexpr std::size_t ReportBytes = 2u << 20;
constexpr std::size_t ViewBytesPerRow = 2 * 16; // a header section each, and its copy while the header resizes
} // namespace

std::size_t ForRows(long long rows)
{
    return ReportBytes + static_cast<std::size_t>(rows > 0 ? rows : 0) * ViewBytesPerRow;
}

bool Hold(std::size_t bytes)
{
    Release();
    // A mapping never written: it takes address space and commit charge, no
    // page, and goes back to the system whole when released.
    void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    reserve = mapped;
    reserved = bytes;
    return true;
}

void Release() noexcept
{
    if (reserve)
        ::munmap(reserve, reserved);
    reserve = nullptr;
    reserved = 0;
}

} // namespace MemoryReserve

#include "window/MemoryReserve.h"

#include <cstdlib>

namespace MemoryReserve {

namespace {
void *reserve = nullptr;
constexpr std::size_t ReportBytes = 8u << 20;
constexpr std::size_t ViewBytesPerRow = 2 * 16; // a header section each, and its copy while the header resizes
} // namespace

std::size_t ForRows(long long rows)
{
    return ReportBytes + static_cast<std::size_t>(rows > 0 ? rows : 0) * ViewBytesPerRow;
}

bool Hold(std::size_t bytes)
{
    Release();
    // Never written, so it costs address space and commit charge only.
    reserve = std::malloc(bytes);
    return reserve != nullptr;
}

void Release() noexcept
{
    std::free(reserve);
    reserve = nullptr;
}

} // namespace MemoryReserve

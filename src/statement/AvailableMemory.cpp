#include "statement/AvailableMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// MemAvailable + SwapFree of /proc/meminfo, in bytes.
std::optional<std::uint64_t> systemAvailable()
{
    std::FILE *file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return std::nullopt;
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kib += value;
            found = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &value) == 1) {
            kib += value;
        }
    }
    std::fclose(file);
    if (!found)
        return std::nullopt;
    return static_cast<std::uint64_t>(kib) * 1024;
}

// What RLIMIT_AS leaves above the address space in use now.
std::optional<std::uint64_t> addressSpaceLeft()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    std::FILE *file = std::fopen("/proc/self/statm", "re");
    if (!file)
        return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    if (!read)
        return std::nullopt;
    const std::uint64_t used = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t cap = limit.rlim_cur;
    return cap > used ? cap - used : 0;
}

} // namespace

std::optional<std::uint64_t> AvailableMemory()
{
    const std::optional<std::uint64_t> system = systemAvailable();
    const std::optional<std::uint64_t> address = addressSpaceLeft();
    if (system && address)
        return std::min(*system, *address);
    return system ? system : address;
}

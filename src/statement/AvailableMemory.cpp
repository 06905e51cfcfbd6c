/*
 * Works out how many bytes the process may still take by asking three independent sources and
 * keeping the smallest answer. AvailableMemory reads the system's figures, the address-space limit
 * and the control groups afresh on each call; a source that sets no limit or cannot be read gives
 * an empty optional and drops out of the minimum. The control group part parses a list of groups
 * and climbs from each memory group to the root of its mount. Its two paths are file-level strings
 * that SetControlGroupSources replaces for later calls.
 */
#include "statement/AvailableMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// MemAvailable + SwapFree of /proc/meminfo, in bytes.
std::optional<std::uint64_t> systemAvailable()
{
    // The "e" in the mode closes the descriptor on exec, so a child program does not inherit it.
    std::FILE *file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return std::nullopt;
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        // sscanf returns the number of conversions, so 1 means that the value was read; the blank
        // in the format matches a run of blanks of any length.
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kib += value;
            found = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &value) == 1) {
            kib += value;
        }
    }
    std::fclose(file);
    // Without MemAvailable the sum would be free swap alone, so no figure is given.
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
    // The first number of statm is the whole virtual size in pages, the quantity RLIMIT_AS caps:
    // 1000 pages of 4096 bytes are 4096000 bytes in use.
    const std::uint64_t used = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t cap = limit.rlim_cur;
    return cap > used ? cap - used : 0;
}

std::string cgroupFileRead = "/proc/self/cgroup";
std::string mountRootRead = "/sys/fs/cgroup";

// The first line of a control group file; empty when it cannot be read.
std::string firstLine(const std::string &name)
{
    std::ifstream file(name);
    std::string line;
    std::getline(file, line);
    return line;
}

// A number of bytes; "max" (v2) and v1's page-rounded LLONG_MAX are no limit.
std::optional<std::uint64_t> bytesIn(const std::string &name)
{
    const std::string text = firstLine(name);
    if (text.empty() || text == "max")
        return std::nullopt;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // With 4 KiB pages the v1 value is 9223372036854771712, above 2^62 = 4611686018427387904, and
    // a number too long for strtoull comes back as ULLONG_MAX, so both count as no limit.
    if (end == text.c_str() || value >= (1ULL << 62))
        return std::nullopt;
    return value;
}

// A counter of memory.stat, 0 when absent.
std::uint64_t statCounter(const std::string &name, const std::string &counter)
{
    std::ifstream file(name);
    std::string key;
    unsigned long long value = 0;
    // The key is compared whole, so inactive_file does not match the line of total_inactive_file.
    while (file >> key >> value)
        if (key == counter)
            return value;
    return 0;
}

// Walks from `group` up to the hierarchy's root: the least that any level's limit leaves.
std::optional<std::uint64_t> leftInHierarchy(const std::string &mount, std::string group, const char *limitFile,
                                             const char *usageFile, const char *inactiveCounter)
{
    std::optional<std::uint64_t> least;
    for (;;) {
        const std::string folder = mount + (group == "/" ? std::string() : group);
        if (const std::optional<std::uint64_t> limit = bytesIn(folder + '/' + limitFile)) {
            const std::uint64_t usage = bytesIn(folder + '/' + usageFile).value_or(0);
            const std::uint64_t cache = statCounter(folder + "/memory.stat", inactiveCounter);
            // With a limit of 1000, a usage of 700 and a cache of 200, 500 count as used and 500
            // are left. Both subtractions stop at 0, since the numbers are unsigned and the files
            // are read one after another.
            const std::uint64_t used = usage > cache ? usage - cache : 0;
            const std::uint64_t left = *limit > used ? *limit - used : 0;
            least = least ? std::min(*least, left) : left;
        }
        if (group.empty() || group == "/")
            return least;
        const std::size_t slash = group.rfind('/');
        // "/a/b" becomes "/a", then "/", whose folder is the mount itself; a path without a slash
        // goes straight to "/", so the loop ends.
        group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
}
} // namespace

std::optional<std::uint64_t> ControlGroupMemoryLeft(const std::string &cgroupFile, const std::string &mountRoot)
{
    std::ifstream file(cgroupFile);
    std::optional<std::uint64_t> least;
    const auto take = [&](std::optional<std::uint64_t> left) {
        if (left)
            least = least ? std::min(*least, *left) : *left;
    };
    std::string line;
    while (std::getline(file, line)) {
        // "ID:CONTROLLERS:PATH"; v2's unified hierarchy has ID 0 and no controllers.
        const std::size_t first = line.find(':');
        // In "4:memory:/a:b" the colons at 1 and 8 split the line, so a path may hold colons of
        // its own.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // Where v1 hierarchies are mounted too, the unified one lies in a folder of its own.
            for (const char *mount : {"", "/unified"})
                take(leftInHierarchy(mountRoot + mount, group, "memory.max", "memory.current", "inactive_file"));
            continue;
        }
        std::stringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == "memory")
                take(leftInHierarchy(mountRoot + "/memory", group, "memory.limit_in_bytes", "memory.usage_in_bytes",
                                     "total_inactive_file"));
    }
    return least;
}

void SetControlGroupSources(std::string cgroupFile, std::string mountRoot)
{
    cgroupFileRead = cgroupFile.empty() ? "/proc/self/cgroup" : std::move(cgroupFile);
    mountRootRead = mountRoot.empty() ? "/sys/fs/cgroup" : std::move(mountRoot);
}

std::optional<std::uint64_t> AvailableMemory()
{
    std::optional<std::uint64_t> least;
    for (const std::optional<std::uint64_t> &left :
         {systemAvailable(), addressSpaceLeft(), ControlGroupMemoryLeft(cgroupFileRead, mountRootRead)})
        if (left)
            least = least ? std::min(*least, *left) : *left;
    return least;
}

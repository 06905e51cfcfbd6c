#include "statement/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace {
std::size_t defaultWorkers()
{
    if (const char *text = std::getenv("PAYROLL_WORKERS")) {
        char *end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1 && n <= 64)
            return static_cast<std::size_t>(n);
    }
    // The processors this process may run on (taskset, cpusets), not all the
    // machine has. On two, a second thread was measured to gain nothing over one.
    cpu_set_t allowed;
    const long count =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : std::thread::hardware_concurrency();
    return count < 3 ? std::size_t{1} : static_cast<std::size_t>(std::min(count, 4L));
}

std::atomic<std::size_t> chosenWorkers{0};
} // namespace

std::size_t Workers()
{
    static const std::size_t fallback = defaultWorkers();
    const std::size_t chosen = chosenWorkers.load(std::memory_order_relaxed);
    return chosen ? chosen : fallback;
}

void SetWorkers(std::size_t workers)
{
    chosenWorkers.store(workers, std::memory_order_relaxed);
}

void RunParts(std::size_t parts, const std::function<void(std::size_t part)> &work)
{
    std::vector<std::exception_ptr> failures(parts);
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t part; (part = next.fetch_add(1)) < parts;) {
            try {
                work(part);
            } catch (...) {
                failures[part] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t threads = std::min(parts, Workers());
    try {
        helpers.reserve(threads);
        for (std::size_t i = 1; i < threads; ++i)
            helpers.emplace_back(run);
    } catch (...) {
        // No thread to be had: the ones there are, this one among them, do all parts.
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

RowWalkStop WalkRows(int first, int last, int partRows, const RowWalk &walk)
{
    if (first > last)
        return {first, nullptr};
    const long long firstPart = first / partRows;
    const std::size_t parts = static_cast<std::size_t>(last / partRows - firstPart + 1);
    std::vector<RowWalkStop> stops(parts, RowWalkStop{last + 1, nullptr});
    RunParts(parts, [&](std::size_t part) {
        const long long start = (firstPart + static_cast<long long>(part)) * partRows;
        const int begin = static_cast<int>(std::max<long long>(first, start));
        const int end = static_cast<int>(std::min<long long>(last, start + partRows - 1));
        int row = begin;
        try {
            walk(begin, end, row);
        } catch (...) {
            stops[part] = {row, std::current_exception()};
        }
    });
    for (const RowWalkStop &stop : stops)
        if (stop.failure)
            return stop;
    return {last + 1, nullptr};
}

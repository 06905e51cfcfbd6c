#include "statement/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include <sched.h>

std::size_t Workers()
{
    // The processors this process may run on (taskset, cpusets), not all the
    // machine has. On two, a second thread was measured to gain nothing over one.
    static const std::size_t workers = [] {
        cpu_set_t allowed;
        const long count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                               : std::thread::hardware_concurrency();
        return count < 3 ? std::size_t{1} : static_cast<std::size_t>(std::min(count, 4L));
    }();
    return workers;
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

#include "statement/Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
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

namespace {
// Threads kept waiting between walks: a walk of a few thousand rows costs less
// than starting a thread. One walk at a time; a walk asked for while another
// runs, or from inside one, runs on its caller alone.
class Helpers
{
public:
    static Helpers &Shared()
    {
        static Helpers *const helpers = [] {
            instance = new Helpers; // never destroyed: a helper may still be on its way out at the end
            // A fork keeps none of the helpers, and must not copy a lock one of them holds.
            ::pthread_atfork([] { instance->forking(); }, [] { instance->forked(false); },
                             [] { instance->forked(true); });
            return instance;
        }();
        return *helpers;
    }

    bool TryRun(std::size_t parts, std::size_t threads, const std::function<void(std::size_t part)> &work,
                std::vector<std::exception_ptr> &failures)
    {
        if (insideWalk)
            return false;
        std::unique_lock busy(m_busy, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        std::unique_lock lock(m_mutex);
        while (m_helpers + 1 < threads && startHelper())
            ++m_helpers; // where none is to be had, the ones there are do all parts
        m_work = &work;
        m_failures = &failures;
        m_parts = parts;
        m_next = 0;
        m_wanted = std::min(threads - 1, m_helpers);
        m_joined = 0;
        m_running = 0;
        ++m_generation;
        m_published.store(m_generation, std::memory_order_release);
        lock.unlock();
        m_wake.notify_all();
        runParts();
        lock.lock();
        m_wanted = 0; // helpers not yet woken stay out of this walk
        lock.unlock();
        // The helpers' last parts end within microseconds: sleeping on them would cost more.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (m_running.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        lock.lock();
        m_finished.wait(lock, [this] { return m_running.load(std::memory_order_acquire) == 0; });
        m_work = nullptr;
        return true;
    }

private:
    void forking()
    {
        m_busy.lock();
        m_mutex.lock();
    }
    void forked(bool child)
    {
        if (child) {
            // Only the forking thread goes on: the helpers and whatever waited are gone.
            m_helpers = 0;
            new (&m_wake) std::condition_variable;
            new (&m_finished) std::condition_variable;
        }
        m_mutex.unlock();
        m_busy.unlock();
    }

    // A helper has a small stack of its own and goes once no walk came for a
    // while: between commands the process holds no address space for them,
    // which a window short of memory needs for threads of its own.
    bool startHelper()
    {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0)
            return false;
        pthread_t thread;
        const bool started = ::pthread_attr_setstacksize(&attributes, std::size_t{256} << 10) == 0 &&
                             ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                             ::pthread_create(
                                 &thread, &attributes,
                                 [](void *helpers) -> void * {
                                     static_cast<Helpers *>(helpers)->serve();
                                     return nullptr;
                                 },
                                 this) == 0;
        ::pthread_attr_destroy(&attributes);
        return started;
    }

    void serve()
    {
        std::uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Walks come in quick succession in a long command: a helper that
            // has just served one looks out for the next a little while before
            // it sleeps, since waking it would cost more than a part.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (m_published.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.lock();
            if (!m_wake.wait_for(lock, std::chrono::milliseconds(50),
                                 [&] { return m_generation != seen && m_joined < m_wanted; })) {
                --m_helpers;
                return;
            }
            seen = m_generation;
            ++m_joined;
            ++m_running;
            lock.unlock();
            runParts();
            lock.lock();
            if (m_running.fetch_sub(1, std::memory_order_acq_rel) == 1)
                m_finished.notify_all();
        }
    }

    void runParts()
    {
        insideWalk = true;
        for (std::size_t part; (part = m_next.fetch_add(1)) < m_parts;) {
            try {
                (*m_work)(part);
            } catch (...) {
                (*m_failures)[part] = std::current_exception();
            }
        }
        insideWalk = false;
    }

    static thread_local bool insideWalk;
    static inline Helpers *instance = nullptr;
    std::mutex m_busy;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::size_t m_helpers = 0; // started and not gone
    const std::function<void(std::size_t part)> *m_work = nullptr;
    std::vector<std::exception_ptr> *m_failures = nullptr;
    std::size_t m_parts = 0;
    std::atomic<std::size_t> m_next{0};
    std::size_t m_wanted = 0;
    std::size_t m_joined = 0;
    std::atomic<std::size_t> m_running{0};
    std::uint64_t m_generation = 0;
    std::atomic<std::uint64_t> m_published{0}; // m_generation, for helpers looking out without the lock
};

thread_local bool Helpers::insideWalk = false;
} // namespace

void RunParts(std::size_t parts, const std::function<void(std::size_t part)> &work)
{
    std::vector<std::exception_ptr> failures(parts);
    const std::size_t threads = std::min(parts, Workers());
    if (threads <= 1 || !Helpers::Shared().TryRun(parts, threads, work, failures)) {
        for (std::size_t part = 0; part < parts; ++part) {
            try {
                work(part);
            } catch (...) {
                failures[part] = std::current_exception();
            }
        }
    }
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

RowWalkStop WalkRows(int first, int last, int partRows, const RowWalk &walk)
{
    if (first > last)
        return {first, nullptr};
    const std::size_t parts = static_cast<std::size_t>((static_cast<long long>(last) - first) / partRows + 1);
    std::vector<RowWalkStop> stops(parts, RowWalkStop{last + 1, nullptr});
    RunParts(parts, [&](std::size_t part) {
        const long long start = first + static_cast<long long>(part) * partRows;
        const int begin = static_cast<int>(start);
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

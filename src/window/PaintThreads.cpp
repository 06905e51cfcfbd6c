#include "window/PaintThreads.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace PaintThreads {

namespace {
// A fill's work is a loop over a few rows of pixels: a small stack does.
constexpr uint StackBytes = 512u << 10;
constexpr int StartWaitMs = 5000;
} // namespace

void KeepStarted()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setStackSize(StackBytes);
    pool->setExpiryTimeout(-1);
    // Each task holds its thread until all have one, so that the pool starts
    // as many threads as it may ever use, now.
    const int wanted = pool->maxThreadCount();
    auto running = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    for (int i = 0; i < wanted; ++i)
        pool->start([running, release] {
            running->release();
            release->acquire();
        });
    const int have = running->tryAcquire(wanted, StartWaitMs) ? wanted : running->available();
    release->release(wanted);
    // A thread that could not start is never asked for.
    if (have < wanted)
        pool->setMaxThreadCount(std::max(1, have));
}

} // namespace PaintThreads

#pragma once

// Qt's raster painting hands the fills of large areas to the threads of the
// global pool and waits for them; a pool thread that fails to start (address
// space or threads running short) leaves the window waiting forever. The
// pool's threads are therefore started while there is room, with small
// stacks, and kept for the life of the process.
namespace PaintThreads {

// Once per process, before the first window paints; later calls do nothing.
// A process forked after it has none of the threads the pool counts on.
void KeepStarted();

} // namespace PaintThreads

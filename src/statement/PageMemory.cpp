/*
 * Maps, grows and unmaps anonymous pages, turning a refused mapping into std::bad_alloc; MapPages
 * and GrowPages never consult the process-wide check, so a caller must ask CheckPages first.
 */
#include "statement/PageMemory.h"

#include <atomic>
#include <new>

#include <sys/mman.h>

namespace {
std::atomic<PageCheck> pageCheck{nullptr};
} // namespace

void *MapPages(std::size_t bytes)
{
    void *pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return pages;
}

char *GrowPages(char *pages, std::size_t capacity, std::size_t grown)
{
    if (!pages)
        return static_cast<char *>(MapPages(grown));
    // The block may move, so pointers into the old one must not be used after success.
    void *moved = ::mremap(pages, capacity, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<char *>(moved);
}

void UnmapPages(void *pages, std::size_t bytes) noexcept
{
    if (pages)
        ::munmap(pages, bytes);
}

void SetPageCheck(PageCheck check)
{
    pageCheck.store(check, std::memory_order_relaxed);
}

void CheckPages(std::size_t chunk, std::size_t bytes)
{
    // Loaded once, so another thread's SetPageCheck(nullptr) cannot null the pointer between test
    // and call.
    if (const PageCheck check = pageCheck.load(std::memory_order_relaxed); check && !check(chunk, bytes))
        throw std::bad_alloc();
}

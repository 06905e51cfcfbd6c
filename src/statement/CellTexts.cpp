/*
 * Stores the texts of a block of cells, each behind an 8-byte slot whose last byte tells where the
 * text is. Short texts sit in the slot itself, longer ones in a shared arena found by offset and
 * length, and those the arena cannot take in separate strings found by index. Replaced arena texts
 * are counted as garbage, which compact squeezes out for assignSlow, reserve and Trim. Memory for
 * a long text is obtained before the old text is released, so a failed allocation leaves the cell
 * as it was.
 */
#include "statement/CellTexts.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "statement/PageMemory.h"

namespace {
constexpr std::size_t SlotBytes = CellTexts::Cells * 8;
static_assert(SlotBytes <= HugePage);
constexpr std::size_t ArenaTextLimit = (std::size_t{1} << 24) - 1; // what 3 length bytes hold

std::atomic<std::size_t> arenaLimit{UINT32_MAX};

void store32(unsigned char *p, std::uint32_t value)
{
    std::memcpy(p, &value, sizeof value);
}

bool within(const char *p, const char *begin, std::size_t size)
{
    // The built-in < gives no dependable order for pointers into unrelated blocks; the std
    // function objects do.
    const std::less_equal<const char *> le;
    return begin && le(begin, p) && std::less<const char *>()(p, begin + size);
}
} // namespace

CellTexts::~CellTexts()
{
    UnmapPages(m_slots, HugePage);
    UnmapPages(m_arena, m_arenaCapacity);
}

void CellTexts::Make()
{
    if (m_slots)
        return;
    CheckPages(m_chunk, HugePage);
    m_slots = static_cast<Slot *>(MapPages(HugePage));
}

void CellTexts::SetArenaLimit(std::uint32_t bytes)
{
    arenaLimit.store(bytes ? bytes : UINT32_MAX, std::memory_order_relaxed);
}

bool CellTexts::Holds(std::string_view text) const
{
    return within(text.data(), reinterpret_cast<const char *>(m_slots), SlotBytes) || aliases(text);
}

std::uint64_t CellTexts::StoredBytes() const
{
    std::uint64_t bytes = (m_slots ? HugePage : 0) + m_arenaCapacity;
    for (const std::string &text : m_big)
        bytes += text.capacity();
    return bytes;
}

bool CellTexts::aliases(std::string_view text) const
{
    if (within(text.data(), m_arena, m_arenaSize))
        return true;
    for (const std::string &held : m_big)
        if (within(text.data(), held.data(), held.size()))
            return true;
    return false;
}

void CellTexts::release(Slot &slot) noexcept
{
    const unsigned char tag = slot.bytes[7];
    if (tag == 0)
        return; // not written: its page may never have been
    if (tag == ArenaTag) {
        m_garbage += arenaLength(slot);
    } else if (tag == BigTag) {
        const std::uint32_t index = load32(slot.bytes);
        std::string().swap(m_big[index]);
        m_freeBig.push_back(index); // reserved when the text was stored: cannot throw
    }
    slot.bytes[7] = 0;
}

void CellTexts::setArena(Slot &slot, std::uint32_t offset, std::size_t length)
{
    store32(slot.bytes, offset);
    // Lowest byte first: a length of 70000 is kept as 112, 17, 1.
    slot.bytes[4] = static_cast<unsigned char>(length);
    slot.bytes[5] = static_cast<unsigned char>(length >> 8);
    slot.bytes[6] = static_cast<unsigned char>(length >> 16);
    slot.bytes[7] = ArenaTag;
}

void CellTexts::assignSlow(Slot &slot, std::string_view text)
{
    if (text.size() > InlineCapacity && aliases(text)) {
        // The text may move or go while this slot is written: take it out first.
        const std::string copy(text);
        assignSlow(slot, copy);
        return;
    }
    if (text.size() <= InlineCapacity) {
        // The bytes are copied out before release, since the text may lie in this very slot or in
        // the string that release frees. The tag is the length itself, so an empty text has the
        // same tag as a slot not written.
        unsigned char bytes[InlineCapacity];
        if (!text.empty()) // an empty view may hold no pointer at all
            std::memcpy(bytes, text.data(), text.size());
        release(slot);
        std::memcpy(slot.bytes, bytes, InlineCapacity);
        slot.bytes[7] = static_cast<unsigned char>(text.size());
        return;
    }
    if (slot.bytes[7] == ArenaTag && text.size() <= arenaLength(slot)) {
        // Shorter or the same: in place, the rest of the old text left as garbage.
        const std::uint32_t offset = load32(slot.bytes);
        m_garbage += arenaLength(slot) - text.size();
        std::memcpy(m_arena + offset, text.data(), text.size());
        setArena(slot, offset, text.size());
        return;
    }
    // The arena keeps a text only where the offset stored and the text's end fit
    // the slot's 32 bits: the check is on the arena's size, garbage included.
    const std::size_t limit = arenaLimit.load(std::memory_order_relaxed);
    if (text.size() > std::min(ArenaTextLimit, limit)) {
        assignBig(slot, text);
        return;
    }
    // Packing is tried before the arena is given up, but only when there is garbage to win. The
    // size is tested again afterwards, as the live texts alone may still leave too little room.
    if (m_arenaSize + text.size() > limit && m_garbage > 0)
        compact(m_arenaSize - m_garbage + text.size());
    if (m_arenaSize + text.size() > limit) {
        assignBig(slot, text);
        return;
    }
    // reserve comes before release: it may throw, and it may pack the arena, where the old text
    // still has to count as live.
    reserve(text.size());
    release(slot);
    if (m_arenaSize + text.size() > limit)
        std::abort(); // not reached: a slot would show other bytes
    std::memcpy(m_arena + m_arenaSize, text.data(), text.size());
    setArena(slot, static_cast<std::uint32_t>(m_arenaSize), text.size());
    m_arenaSize += text.size();
}

void CellTexts::assignBig(Slot &slot, std::string_view text)
{
    std::string held(text);
    // The new index comes from the free list, extended by one when empty. The slot's old string is
    // released only after that, so a new text never lands in the string it replaces.
    if (m_freeBig.empty()) {
        m_big.emplace_back();
        m_freeBig.reserve(m_big.size()); // so that release never allocates
        m_freeBig.push_back(static_cast<std::uint32_t>(m_big.size() - 1));
    }
    const std::uint32_t index = m_freeBig.back();
    m_freeBig.pop_back();
    m_big[index] = std::move(held);
    release(slot);
    store32(slot.bytes, index);
    slot.bytes[7] = BigTag;
}

void CellTexts::reserve(std::size_t extra)
{
    const std::size_t needed = m_arenaSize + extra;
    if (needed <= m_arenaCapacity)
        return;
    const std::size_t live = m_arenaSize - m_garbage;
    // With 65000 bytes used, 40000 of them garbage, a capacity of 65536 and 1000 more wanted,
    // 25000 are live, so the arena is packed into max(26000, 37500) = 37500 bytes, rounded up to
    // pages, instead of being doubled.
    if (m_garbage >= 4096 && m_garbage >= live) {
        compact(std::max(live + extra, live + live / 2));
        return;
    }
    const std::size_t capacity = WholePages(std::max({needed, m_arenaCapacity * 2, std::size_t{16384}}));
    CheckPages(m_chunk, capacity - m_arenaCapacity);
    m_arena = GrowPages(m_arena, m_arenaCapacity, capacity);
    m_arenaCapacity = capacity;
}

// An arena without live text is unmapped whole, whatever its size; otherwise the thresholds are
// those of reserve, so that a small saving does not cost a copy.
void CellTexts::Trim() noexcept
{
    const std::size_t live = m_arenaSize - m_garbage;
    if (m_arena && live == 0) {
        UnmapPages(m_arena, m_arenaCapacity);
        m_arena = nullptr;
        m_arenaSize = m_arenaCapacity = m_garbage = 0;
        return;
    }
    if (m_garbage < 4096 || m_garbage < live)
        return;
    try {
        compact(live);
    } catch (const std::bad_alloc &) {
        // The garbage stays until the arena next grows.
    }
}

// `capacity` must cover the live bytes, as the copy loop does not check it. The new arena is
// obtained before the first slot changes, and both exist until the copy is done. Slots hold
// offsets and are rewritten here, but views into the old arena are dead afterwards.
void CellTexts::compact(std::size_t capacity)
{
    capacity = WholePages(capacity);
    CheckPages(m_chunk, capacity);
    char *packed = GrowPages(nullptr, 0, capacity);
    std::size_t size = 0;
    for (std::size_t i = 0; i < Cells; ++i) {
        Slot &slot = m_slots[i];
        if (slot.bytes[7] != ArenaTag)
            continue;
        const std::uint32_t length = arenaLength(slot);
        std::memcpy(packed + size, m_arena + load32(slot.bytes), length);
        setArena(slot, static_cast<std::uint32_t>(size), length);
        size += length;
    }
    UnmapPages(m_arena, m_arenaCapacity);
    m_arena = packed;
    m_arenaSize = size;
    m_arenaCapacity = capacity;
    m_garbage = 0;
}

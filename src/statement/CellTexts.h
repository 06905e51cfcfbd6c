#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "statement/GridModel.h"

// The texts written to the cells of one chunk of a grid. Each cell has an
// 8-byte slot, whose last byte is its tag: tags 0 to 7 are the length of a
// text held in the slot's first bytes; ArenaTag means bytes 0-3 hold the text's
// offset in the chunk's packed byte arena and bytes 4-6 its length; BigTag
// means bytes 0-3 index a text held on its own. Slots come in ordinary pages of
// zeros, a slot of zeros being an empty text, since most chunks that have slots
// have few cells written (the header row).
class CellTexts
{
public:
    static constexpr std::size_t Cells = std::size_t{GridModel::ChunkRows} * GridModel::ColCount;

    // `chunk` is the chunk's index in its grid, which the storage check is told.
    explicit CellTexts(std::size_t chunk) : m_chunk(chunk) {}
    ~CellTexts();
    CellTexts(const CellTexts &) = delete;
    CellTexts &operator=(const CellTexts &) = delete;

    bool Made() const { return m_slots != nullptr; }
    // The slots, all empty; std::bad_alloc when memory runs out.
    void Make();

    // Valid until the next Assign or Release; after Make.
    std::string_view Text(std::size_t cell) const
    {
        const Slot &slot = m_slots[cell];
        const unsigned char tag = slot.bytes[7];
        if (tag <= InlineCapacity)
            return {reinterpret_cast<const char *>(slot.bytes), tag};
        if (tag == ArenaTag)
            return {m_arena + load32(slot.bytes), arenaLength(slot)};
        return m_big[load32(slot.bytes)];
    }
    // After Make. On a failure (std::bad_alloc) the cell shows what it did.
    void Assign(std::size_t cell, std::string_view text)
    {
        Slot &slot = m_slots[cell];
        if (text.size() <= InlineCapacity && slot.bytes[7] <= InlineCapacity) {
            // Inline over inline, the common case: nothing to release.
            Slot fresh{};
            for (std::size_t i = 0; i < text.size(); ++i)
                fresh.bytes[i] = static_cast<unsigned char>(text[i]);
            fresh.bytes[7] = static_cast<unsigned char>(text.size());
            slot = fresh;
            return;
        }
        assignSlow(slot, text);
    }
    // Empties a cell; after Make.
    void Release(std::size_t cell) noexcept { release(m_slots[cell]); }
    // After texts were released: an arena no cell uses goes; else, as a growth
    // of it would, it is packed once most of it is garbage (where the memory
    // for that can be had).
    void Trim() noexcept;
    // Whether `text` lies in storage of this chunk's, which writing a cell may move.
    bool Holds(std::string_view text) const;
    // The memory the texts take: slots, arena and texts held on their own.
    std::uint64_t StoredBytes() const;

    // Test seam: the most bytes an arena spans (4 GiB - 1, what a slot's offset
    // holds, by default and for 0); texts that do not fit are held on their own.
    static void SetArenaLimit(std::uint32_t bytes);

private:
    struct Slot
    {
        unsigned char bytes[8];
    };
    static_assert(sizeof(Slot) == 8);
    static constexpr std::size_t InlineCapacity = 7;
    static constexpr unsigned char ArenaTag = 0x80;
    static constexpr unsigned char BigTag = 0x81;

    static std::uint32_t load32(const unsigned char *p)
    {
        std::uint32_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    static std::uint32_t arenaLength(const Slot &slot)
    {
        return std::uint32_t{slot.bytes[4]} | std::uint32_t{slot.bytes[5]} << 8 | std::uint32_t{slot.bytes[6]} << 16;
    }

    static void setArena(Slot &slot, std::uint32_t offset, std::size_t length);
    void assignSlow(Slot &slot, std::string_view text);
    void assignBig(Slot &slot, std::string_view text);
    void release(Slot &slot) noexcept;
    bool aliases(std::string_view text) const;
    void reserve(std::size_t extra);
    void compact(std::size_t capacity);

    std::size_t m_chunk;
    Slot *m_slots = nullptr;
    char *m_arena = nullptr;
    std::size_t m_arenaSize = 0;
    std::size_t m_arenaCapacity = 0;
    std::size_t m_garbage = 0; // arena bytes no slot points at any more
    std::vector<std::string> m_big;
    std::vector<std::uint32_t> m_freeBig;
};

#pragma once

#include <cstddef>
#include <cstdint>

// The console's memory as the game sees it: console address 0x80000000 + offset is
// g_arena + offset. The lower 2 MiB hold the game program and its data, loaded from the
// disc 1 executable; the upper 2 MiB are the game heap. Zero at program start.
inline constexpr uint32_t kArenaConsoleBase = 0x80000000u;
inline constexpr uint32_t kArenaSize = 0x400000u;
inline constexpr uint32_t kArenaRamSize = 0x200000u;

alignas(64) extern uint8_t g_arena[kArenaSize];

// Bytes right after the arena whose pages fault on access (see arena.cpp).
inline constexpr uint32_t kArenaGuardSize = 0x100000u;

// A game variable's host copy in pages of its own, followed by a page that faults on any
// access: a write run past the copy stops the program instead of reaching whatever the
// host keeps beside it (its pointers among them). The copy starts the pages, so the
// variable is the copy itself.
inline constexpr size_t kArenaPageSize = 4096;
template <typename T> struct ArenaGuardedCopy {
    T value;
    alignas(kArenaPageSize) unsigned char guard[kArenaPageSize];
};

// Makes the bytes from end (the end of a copy) to the end of guard fault, or, under
// AddressSanitizer, report on any access; before any initialiser may have run past them.
void arena_guard_after(const void* end, unsigned char (&guard)[kArenaPageSize]);
template <typename T> void arena_guard_copy(ArenaGuardedCopy<T>& copy)
{
    arena_guard_after(reinterpret_cast<const unsigned char*>(&copy.value) + sizeof(T), copy.guard);
}

// Console addresses and host pointers, translated in one place.
// The host byte of a console address, unchecked: for the game's own constants and for
// addresses already checked with arena_holds.
inline uint8_t* arena_at(uint32_t address) { return g_arena + (address - kArenaConsoleBase); }

// Whether the console range [address, address + length) lies inside the arena.
inline bool arena_holds(uint32_t address, uint64_t length)
{
    return address >= kArenaConsoleBase && uint64_t {address - kArenaConsoleBase} + length <= kArenaSize;
}

// Whether a host pointer, as the word a host copy or a plugin hands over, points into the
// arena.
inline bool arena_has_word(uint64_t word)
{
    const auto base = reinterpret_cast<uintptr_t>(g_arena);
    return word >= base && word - base < kArenaSize;
}

// The console address of a host pointer into the arena.
inline uint32_t arena_console_address(const uint8_t* host)
{
    return kArenaConsoleBase + static_cast<uint32_t>(host - g_arena);
}

// Whether [p + offset, p + offset + length) lies inside the arena, for a host pointer p
// into it (or just past its end). The offset is checked as a number first, so no pointer
// is ever formed outside the arena.
inline bool arena_span(const void* p, int64_t offset, int64_t length)
{
    const auto* b = static_cast<const uint8_t*>(p);
    if (b < g_arena || b > g_arena + kArenaSize || length < 0)
        return false;
    const int64_t at = (b - g_arena) + offset;
    return at >= 0 && at + length <= static_cast<int64_t>(kArenaSize);
}

// Bytes from host pointer p to the arena's end, or 0 when p is not inside the arena.
inline uint64_t arena_room(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= g_arena && b < g_arena + kArenaSize ? static_cast<uint64_t>(g_arena + kArenaSize - b) : 0;
}

// The host bytes of item index of a table of stride-byte items at console address table,
// for an index that console memory gave and so may be anything: the item's address wraps
// around console memory, as the console's own addressing wraps around its memory, and an
// item that would straddle the end is taken from the last size bytes. The size bytes
// returned always lie inside the arena.
inline uint8_t* arena_item(uint32_t table, int64_t index, uint32_t stride, uint32_t size)
{
    uint64_t offset = (uint64_t {table - kArenaConsoleBase} + static_cast<uint64_t>(index) * stride) % kArenaSize;
    if (offset > kArenaSize - size)
        offset = kArenaSize - size;
    return g_arena + offset;
}

// The game heap. Blocks form a doubly linked list in address order; a search for room
// starts at the rover and only goes forward, as the game's allocator did.
#include "base/log.h"
#include "game/system/heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/system/debug.h"
#include "game/system/game_memory.h"
#include "game/registry/arena_place.h"
#include "game/registry/console_ptr.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "base/env.h"

namespace {

// The area given to heap_init, inside the arena. Headers live in console memory, which
// scripts may write, so every header is input: its links hold console addresses (never a
// host pointer), and no link or size read from it is followed or written through before
// it is checked against the area and the blocks around it.
u8* s_area_begin;
u8* s_area_end;

s32& heap_used() { return game_var<s32>(VAR_g_heap_used); }
s32& heap_peak() { return game_var<s32>(VAR_g_heap_peak); }
s32& heap_size() { return game_var<s32>(VAR_g_heap_size); }

u32 read_u32(const u8* p, int offset)
{
    u32 v;
    memcpy(&v, p + offset, sizeof v);
    return v;
}
void write_u32(u8* p, int offset, u32 v) { memcpy(p + offset, &v, sizeof v); }
uint64_t read_u64(const u8* p, int offset)
{
    uint64_t v;
    memcpy(&v, p + offset, sizeof v);
    return v;
}

// A link field holds the linked header's console address, zero-extended, or 0 for none.
void write_link(u8* p, int offset, const u8* block)
{
    uint64_t v = block != nullptr ? arena_console_address(block) : 0;
    memcpy(p + offset, &v, sizeof v);
}

void set_magic(u8* b, u32 m) { write_u32(b, 0, m); }
void set_size(u8* b, u32 s) { write_u32(b, 4, s); }
void set_next(u8* b, const u8* n) { write_link(b, 8, n); }
void set_prev(u8* b, const u8* p) { write_link(b, 16, p); }

// A header that lies wholly inside the area, on the area's 4-byte grid.
bool header_in_area(const u8* b)
{
    if (b == nullptr || s_area_begin == nullptr || b < s_area_begin || b >= s_area_end)
        return false;
    if (static_cast<size_t>(s_area_end - b) < kHeapHeaderSize)
        return false;
    return (b - s_area_begin) % 4 == 0;
}

// The header a link value names wherever it lies in console memory, or null for 0 (no
// link) and for a value that names no header's room there.
u8* arena_link(uint64_t v)
{
    return v != 0 && v <= UINT32_MAX ? arena_host_ptr(static_cast<uint32_t>(v), kHeapHeaderSize) : nullptr;
}

// The header a link value names, or null when it names none inside the area (*bad is
// then set, unless the value is 0, the end of the list).
u8* link_target(uint64_t v, bool* bad)
{
    if (v == 0)
        return nullptr;
    u8* b = arena_link(v);
    if (!header_in_area(b)) {
        *bad = true;
        return nullptr;
    }
    return b;
}

u8* checked_next(const u8* b, bool* bad) { return link_target(read_u64(b, 8), bad); }
u8* checked_prev(const u8* b, bool* bad) { return link_target(read_u64(b, 16), bad); }

// A block of the list, as far as its header and its neighbours' show: inside the area,
// its payload reaching exactly to its next block (or to the area's end), and its
// neighbours linking back to it. A header forged inside a payload, one left behind by a
// merge, or one whose links or size were overwritten fails this, so whatever is written
// through a sound block's links lands on a header inside the area.
bool sound_block(const u8* b)
{
    if (!header_in_area(b))
        return false;
    u32 size = heap_block_size(b);
    if (size > static_cast<size_t>(s_area_end - b) - kHeapHeaderSize)
        return false;
    const u8* end = b + kHeapHeaderSize + size;
    bool bad = false;
    const u8* next = checked_next(b, &bad);
    const u8* prev = checked_prev(b, &bad);
    if (bad)
        return false;
    if (next == nullptr ? end != s_area_end : next != end || checked_prev(next, &bad) != b)
        return false;
    if (prev == nullptr)
        return b == g_heap_start;
    return prev < b && checked_next(prev, &bad) == b && !bad;
}

// The next block of a walk, or null at the end; *bad is set when the link leaves the
// area or goes backwards (which would make the walk loop).
u8* walk_next(const u8* b, bool* bad)
{
    u8* next = checked_next(b, bad);
    if (next != nullptr && next <= b) {
        *bad = true;
        return nullptr;
    }
    return next;
}

// A null rover counts as lying above every block.
bool below_rover(const u8* b) { return g_heap_rover == nullptr || b < g_heap_rover; }

void print_heap_map()
{
    bool bad = false;
    for (u8* b = header_in_area(g_heap_start) ? g_heap_start : nullptr; b; b = walk_next(b, &bad))
        vorl_say(stderr, "[heap]   %s %s %d\n", arena_place(b).text,
                 heap_block_magic(b) == kHeapMagicUsed ? "used" : "free", static_cast<int>(heap_block_size(b)));
}

void report_out_of_memory(u32 size)
{
    vorl_say(stderr, "[heap] out of memory: %u bytes requested, %d of %d in use\n", size, heap_used(), heap_size());
    if (env_on("VORL_HEAP_MAP"))
        print_heap_map();
}

// Takes the first n bytes of free block b, a sound block of at least n bytes, leaving
// the rest as a free block behind it when that rest can hold a header and some payload.
void take_block(u8* b, u32 n)
{
    u32 have = heap_block_size(b);
    if (have - n >= 32) {
        u8* rest = b + kHeapHeaderSize + n;
        bool bad = false;
        u8* after = checked_next(b, &bad);
        set_magic(rest, kHeapMagicFree);
        set_size(rest, have - n - kHeapHeaderSize);
        set_next(rest, after);
        set_prev(rest, b);
        if (after != nullptr)
            set_prev(after, rest);
        set_next(b, rest);
        set_size(b, n);
    }
    set_magic(b, kHeapMagicUsed);
    heap_used() += static_cast<s32>(heap_block_size(b) + kHeapHeaderSize);
    if (heap_used() > heap_peak())
        heap_peak() = heap_used();
    if (b == g_heap_rover) {
        bool bad = false;
        g_heap_rover = checked_next(b, &bad);
    }
}

// b takes over its next block; both are sound, so the links followed here were checked.
// The next block's header becomes payload.
void absorb_next(u8* b)
{
    bool bad = false;
    u8* next = checked_next(b, &bad);
    u8* after = checked_next(next, &bad);
    set_size(b, heap_block_size(b) + heap_block_size(next) + kHeapHeaderSize);
    set_next(b, after);
    if (after != nullptr)
        set_prev(after, b);
    set_magic(next, 0);
    heap_used() -= static_cast<s32>(kHeapHeaderSize);
}

} // namespace

u32 heap_block_magic(const u8* block) { return read_u32(block, 0); }
u32 heap_block_size(const u8* block) { return read_u32(block, 4); }

u8* heap_block_next(const u8* block) { return arena_link(read_u64(block, 8)); }
u8* heap_block_prev(const u8* block) { return arena_link(read_u64(block, 16)); }

const u8* heap_block_end_at(const u8* p)
{
    if (!header_in_area(g_heap_start) || p < g_heap_start + kHeapHeaderSize || p >= s_area_end)
        return nullptr;
    bool bad = false;
    for (const u8* b = g_heap_start; b != nullptr && b < p; b = walk_next(b, &bad)) {
        const u8* payload = b + kHeapHeaderSize;
        const uint64_t size = heap_block_size(b);
        if (p < payload || heap_block_magic(b) != kHeapMagicUsed)
            continue;
        const u8* end = size < static_cast<uint64_t>(s_area_end - payload) ? payload + size : s_area_end;
        if (p < end)
            return end;
    }
    return nullptr;
}

const u8* heap_payload_end(const u8* payload)
{
    if (s_area_begin == nullptr || payload < s_area_begin + kHeapHeaderSize)
        return nullptr;
    const u8* b = payload - kHeapHeaderSize;
    if (!sound_block(b) || heap_block_magic(b) != kHeapMagicUsed)
        return nullptr;
    return payload + heap_block_size(b);
}

s32 heap_init(void* area, u32 size)
{
    size &= ~3u;
    u8* b = static_cast<u8*>(area);
    // The links name blocks by console address, so the area lies in the arena.
    if (size < kHeapHeaderSize + 4 || arena_room(b) < size)
        return 0;
    s_area_begin = b;
    s_area_end = b + size;
    heap_size() = static_cast<s32>(size);
    heap_used() = 0;
    heap_peak() = 0;
    set_magic(b, kHeapMagicFree);
    set_size(b, size - kHeapHeaderSize);
    set_next(b, nullptr);
    set_prev(b, nullptr);
    g_heap_start = b;
    g_heap_rover = b;
    return 1;
}

void* heap_alloc_impl(u32 size)
{
    if (g_heap_start == nullptr) {
        vorl_say(stdout, "allocate fault");
        return nullptr;
    }
    if (size == 0)
        return nullptr;
    if (size > 0xFFFFFFFCu) {
        report_out_of_memory(size);
        return nullptr;
    }
    u32 n = (size + 3) & ~3u;
    bool bad = false;
    for (u8* b = g_heap_rover; b != nullptr; b = walk_next(b, &bad)) {
        u32 magic = heap_block_magic(b);
        if ((magic != kHeapMagicUsed && magic != kHeapMagicFree) || !sound_block(b)) {
            bad = true;
            break;
        }
        if (magic == kHeapMagicUsed || heap_block_size(b) < n)
            continue;
        take_block(b, n);
        return b + kHeapHeaderSize;
    }
    if (bad) {
        vorl_say(stdout, "malloc::magic field corrupt\n");
        return nullptr;
    }
    report_out_of_memory(n);
    return nullptr;
}

void heap_free_impl(void* payload)
{
    if (payload == nullptr)
        return;
    u8* b = static_cast<u8*>(payload) - kHeapHeaderSize;
    if (heap_payload_end(static_cast<u8*>(payload)) == nullptr) {
        debug_printf("free: not a block in use %s\n", arena_place(payload).text);
        return;
    }
    // Every block a merge writes through is checked before anything changes, so a
    // damaged neighbour leaves the heap as it was.
    bool bad = false;
    u8* next = checked_next(b, &bad);
    u8* prev = checked_prev(b, &bad);
    bool merge_next = next != nullptr && heap_block_magic(next) == kHeapMagicFree;
    bool merge_prev = prev != nullptr && heap_block_magic(prev) == kHeapMagicFree;
    if ((merge_next && !sound_block(next)) || (merge_prev && !sound_block(prev))) {
        debug_printf("free: neighbour damaged %s\n", arena_place(payload).text);
        return;
    }
    heap_used() -= static_cast<s32>(heap_block_size(b));
    if (merge_next)
        absorb_next(b);
    else if (next != nullptr && heap_block_magic(next) != kHeapMagicUsed)
        debug_printf("free: next block damaged %s\n", arena_place(next).text);
    if (merge_prev) {
        absorb_next(prev);
        if (below_rover(prev))
            g_heap_rover = prev;
    } else {
        set_magic(b, kHeapMagicFree);
        if (below_rover(b))
            g_heap_rover = b;
    }
}

s32 heap_get_free_impl(void) { return heap_size() - heap_used(); }

s32 heap_get_peak_impl(void) { return heap_peak(); }

namespace {

bool sound_magic(u32 m) { return m == kHeapMagicFree || m == kHeapMagicUsed; }

} // namespace

s32 heap_check_block_impl(void* links)
{
    u8* b = links != nullptr ? static_cast<u8*>(links) - 8 : nullptr;
    if (!header_in_area(b)) {
        vorl_say(stdout, "WARNING:This block may be damaged!\n");
        return -1;
    }
    s32 result = 0;
    if (!sound_magic(heap_block_magic(b))) {
        vorl_say(stdout, "WARNING:This block may be damaged!\n");
        result = -1;
    }
    bool bad_prev = false;
    u8* prev = checked_prev(b, &bad_prev);
    if (bad_prev || (prev != nullptr && !sound_magic(heap_block_magic(prev)))) {
        vorl_say(stdout, "WARNING:Before block may be damaged!\n");
        result = -1;
    }
    bool bad_next = false;
    u8* next = checked_next(b, &bad_next);
    if (bad_next || (next != nullptr && !sound_magic(heap_block_magic(next)))) {
        vorl_say(stdout, "WARNING:Next block may be damaged!\n");
        result = -1;
    }
    return result;
}

#pragma once

// The address space a mod's Lua state allocates from: a region of its own, placed at a
// random address of the user range away from the host's heap, libraries and stacks. Lua
// hashes a table, function or userdata key by its address, so the order `next` walks a
// table in tells a script the low bits of its objects' addresses: here they say where
// that state's region lies and nothing of the host's.
//
// One thread at a time uses an arena (its state's); nothing in it locks. Blocks up to
// 16 KiB come from slabs of one size class each, 64 KiB a slab, kept as free lists; larger
// ones are runs of whole slabs' worth of units. A freed run and an emptied slab go back to
// one pool that joins neighbours, and their pages are given back to the kernel.

#include <cstddef>
#include <cstdint>
#include <memory>

class ScriptArena {
public:
    // An arena over `bytes` of reserved address space (nothing resident until used); null
    // when no such range could be had.
    static std::unique_ptr<ScriptArena> reserve(size_t bytes);
    ~ScriptArena();
    ScriptArena(const ScriptArena&) = delete;
    ScriptArena& operator=(const ScriptArena&) = delete;

    // A block of `size` bytes (at least 1), aligned for any type; null when the region is
    // full.
    void* allocate(size_t size);
    // Gives back a block of this arena; null is nothing.
    void release(void* block);
    // The block (null: none yet) made `size` bytes long, at least 1, its first `old_size`
    // bytes kept (up to `size`): the same block or another. Null, with the block untouched,
    // only when it grows and the region is full: a block that shrinks always succeeds, as
    // Lua requires of its allocator.
    void* resize(void* block, size_t old_size, size_t size);

    // Lua's allocator function over an arena alone (`arena` is it), without a cap.
    static void* lua_allocate(void* arena, void* block, size_t old_size, size_t size);

    // The range blocks are given from.
    const char* begin() const { return data_; }
    const char* end() const { return data_ + data_bytes_; }
    bool holds(const void* p) const
    {
        const char* c = static_cast<const char*>(p);
        return c >= begin() && c < end();
    }

    // Freed memory kept resident for the next blocks, at most, and the length of a freed
    // run that gives its pages back at once: a script that makes and drops a long text
    // over and over doesn't have the kernel clear its pages each time.
    static constexpr size_t kResidentFreeMost = size_t {64} << 20;
    static constexpr size_t kGivenBackAtOnce = size_t {16} << 20;

    static constexpr size_t kSmallMost = 16384;
    static constexpr unsigned kUnitShift = 16;
    static constexpr size_t kUnitBytes = size_t {1} << kUnitShift;

private:
    struct Unit;
    static constexpr unsigned kClasses = 40;
    static constexpr unsigned kBins = 48;

    ScriptArena(char* base, size_t bytes, size_t meta_bytes);
    uint32_t unit_of(const void* block) const
    {
        return static_cast<uint32_t>((static_cast<const char*>(block) - data_) >> kUnitShift);
    }
    char* address_of(uint32_t unit) const { return data_ + (size_t {unit} << kUnitShift); }

    void* small_take(unsigned size_class);
    void small_give(void* block, uint32_t slab);
    uint32_t slab_new(unsigned size_class);
    bool large_grow(uint32_t span, uint32_t units);
    void large_shrink(uint32_t span, uint32_t units);

    uint32_t span_take(uint32_t units);
    uint32_t frontier_take(uint32_t units);
    void span_split(uint32_t span, uint32_t units);
    void span_free(uint32_t span);
    void free_insert(uint32_t span, uint32_t units, bool dirty);
    void free_remove(uint32_t span);
    void purge(uint32_t span);
    void purge_all();

    void list_push(uint32_t& head, uint32_t unit);
    void list_remove(uint32_t& head, uint32_t unit);

    char* base_; // the whole reservation: the units' records, then the data
    size_t bytes_;
    char* data_;
    size_t data_bytes_;
    Unit* units_;
    uint32_t unit_count_;
    uint32_t frontier_ = 0; // units from here on were never used
    size_t committed_ = 0; // data bytes given access so far
    uint32_t dirty_units_ = 0; // in free runs whose pages may still be resident
    uint32_t partial_[kClasses]; // per size class, its slabs with a free block
    uint32_t bins_[kBins]; // free runs by length
};

#include "port/mods/scripts/script_arena.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// ThreadSanitizer maps its shadow for a few ranges of the address space only: there the
// kernel places the region.
#if defined(__SANITIZE_THREAD__)
#define VORL_SCRIPT_ARENA_KERNEL_PLACED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORL_SCRIPT_ARENA_KERNEL_PLACED 1
#endif
#endif

namespace {

enum class SpanKind : uint8_t { kNone, kFree, kSlab, kLarge };

constexpr uint32_t kNoUnit = UINT32_MAX;
// Where a region may lie: below the libraries and stacks, and inside AddressSanitizer's
// high application range (above its shadow), below its own allocator's heap. The program
// and its heap may lie in it too; a place taken is tried again elsewhere.
constexpr uintptr_t kPlaceFrom = 0x110000000000;
constexpr uintptr_t kPlaceTo = 0x600000000000;
// Random places tried before giving up: one taken already is a rare chance.
constexpr int kPlaceTries = 16;
// Data is given access in steps this long, as the used part grows.
constexpr size_t kCommitStep = size_t {1} << 20;
constexpr uint32_t kPurgeNowUnits = ScriptArena::kGivenBackAtOnce >> ScriptArena::kUnitShift;
constexpr uint32_t kDirtyMostUnits = ScriptArena::kResidentFreeMost >> ScriptArena::kUnitShift;

// The size classes: every 16 bytes up to 256, then four a doubling up to kSmallMost.
constexpr unsigned kFineClasses = 16;
constexpr unsigned class_of(size_t size)
{
    if (size <= 256)
        return static_cast<unsigned>((size + 15) >> 4) - 1;
    const unsigned top = static_cast<unsigned>(std::bit_width(size - 1)) - 1;
    return kFineClasses + (top - 8) * 4 + static_cast<unsigned>(((size - 1) >> (top - 2)) & 3);
}
constexpr uint32_t class_bytes_of(unsigned size_class)
{
    if (size_class < kFineClasses)
        return (size_class + 1) * 16;
    const unsigned step = size_class - kFineClasses;
    return (5 + step % 4) << (8 + step / 4 - 2);
}
constexpr auto kClassBytes = [] {
    std::array<uint32_t, class_of(ScriptArena::kSmallMost) + 1> bytes {};
    for (unsigned c = 0; c < bytes.size(); c++)
        bytes[c] = class_bytes_of(c);
    return bytes;
}();
static_assert(kClassBytes.back() == ScriptArena::kSmallMost &&
              class_of(ScriptArena::kSmallMost + 1) == kClassBytes.size());
static_assert(class_of(1) == 0 && class_of(257) == kFineClasses && kClassBytes[kFineClasses] == 320);

// The free runs' bins: one a length below 16 units, then one a doubling.
unsigned bin_of(uint32_t units) { return units < 16 ? units : 16 + static_cast<unsigned>(std::bit_width(units)) - 5; }

size_t round_up(size_t n, size_t step) { return (n + step - 1) / step * step; }

char* region_at(uintptr_t place, size_t bytes, int flags)
{
    void* p = mmap(reinterpret_cast<void*>(place), bytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | flags, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

// Address space without access (which no limit on committed memory counts), at a random
// place of the range above, never where anything lies already.
char* region_reserve(size_t bytes)
{
#ifdef VORL_SCRIPT_ARENA_KERNEL_PLACED
    return region_at(0, bytes, 0);
#else
    if (bytes >= kPlaceTo - kPlaceFrom)
        return nullptr;
    // Any page: its low 32 bits, all a table's hash reads of an address, as random as can be.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t places = (kPlaceTo - kPlaceFrom - bytes) / page;
    for (int i = 0; i < kPlaceTries; i++) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return nullptr;
        const uintptr_t place = kPlaceFrom + random % places * page;
        char* region = region_at(place, bytes, MAP_FIXED_NOREPLACE);
        if (region == reinterpret_cast<char*>(place))
            return region;
        if (region != nullptr) // a kernel that took the place as a hint only
            munmap(region, bytes);
    }
    return nullptr;
#endif
}

} // namespace

// The record of one unit of the data; a span's first unit speaks for the span.
struct ScriptArena::Unit {
    uint32_t length; // of the span, at its first unit (and at a free run's last)
    SpanKind kind; // at a span's first unit (and at a free run's last); kNone elsewhere
    uint8_t size_class; // a slab's
    bool dirty; // a free run's: its pages may still be resident
    uint32_t used; // a slab's blocks given out
    uint32_t capacity; // a slab's blocks in all
    uint32_t prev; // in its slab list or its bin
    uint32_t next;
    void* free; // a slab's given-back blocks, each holding the next one's address
    char* carve; // a slab's first block never given
};

std::unique_ptr<ScriptArena> ScriptArena::reserve(size_t bytes)
{
    const size_t units = std::min<size_t>(bytes / (kUnitBytes + sizeof(Unit)), kNoUnit - 1);
    if (units == 0)
        return nullptr;
    const size_t meta = round_up(units * sizeof(Unit), kUnitBytes);
    const size_t total = meta + units * kUnitBytes;
    char* base = region_reserve(total);
    if (base == nullptr)
        return nullptr;
    if (mprotect(base, meta, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, total);
        return nullptr;
    }
    return std::unique_ptr<ScriptArena>(new ScriptArena(base, total, meta));
}

// The units' records start as zeros, as the kernel gives fresh pages: no span anywhere.
ScriptArena::ScriptArena(char* base, size_t bytes, size_t meta_bytes)
    : base_(base), bytes_(bytes), data_(base + meta_bytes), data_bytes_(bytes - meta_bytes),
      units_(reinterpret_cast<Unit*>(base)), unit_count_(static_cast<uint32_t>(data_bytes_ >> kUnitShift))
{
    static_assert(kClasses == kClassBytes.size());
    std::fill(std::begin(partial_), std::end(partial_), kNoUnit);
    std::fill(std::begin(bins_), std::end(bins_), kNoUnit);
}

ScriptArena::~ScriptArena() { munmap(base_, bytes_); }

void* ScriptArena::allocate(size_t size)
{
    if (size <= kSmallMost)
        return small_take(class_of(size));
    if (size > data_bytes_)
        return nullptr;
    const uint32_t span = span_take(static_cast<uint32_t>((size + kUnitBytes - 1) >> kUnitShift));
    if (span == kNoUnit)
        return nullptr;
    units_[span].kind = SpanKind::kLarge;
    return address_of(span);
}

void ScriptArena::release(void* block)
{
    if (block == nullptr)
        return;
    const uint32_t unit = unit_of(block);
    if (units_[unit].kind == SpanKind::kSlab)
        small_give(block, unit);
    else
        span_free(unit);
}

// What a block is, its size class or its run, is read from its unit, never from the sizes
// given: a block kept where it was on a shrink is given back as what it is.
void* ScriptArena::resize(void* block, size_t old_size, size_t size)
{
    if (block == nullptr)
        return allocate(size);
    const uint32_t unit = unit_of(block);
    const Unit& u = units_[unit];
    if (u.kind == SpanKind::kSlab) {
        if (size <= kSmallMost && class_of(size) == u.size_class)
            return block;
    } else if (size > kSmallMost && size <= data_bytes_) {
        const auto units = static_cast<uint32_t>((size + kUnitBytes - 1) >> kUnitShift);
        if (units <= u.length) {
            large_shrink(unit, units);
            return block;
        }
        if (large_grow(unit, units))
            return block;
    }
    void* moved = allocate(size);
    if (moved == nullptr)
        return size <= old_size ? block : nullptr;
    std::memcpy(moved, block, std::min(old_size, size));
    release(block);
    return moved;
}

void* ScriptArena::lua_allocate(void* arena, void* block, size_t old_size, size_t size)
{
    auto* self = static_cast<ScriptArena*>(arena);
    if (size == 0) {
        self->release(block);
        return nullptr;
    }
    return self->resize(block, block != nullptr ? old_size : 0, size);
}

void* ScriptArena::small_take(unsigned size_class)
{
    uint32_t slab = partial_[size_class];
    if (slab == kNoUnit) {
        slab = slab_new(size_class);
        if (slab == kNoUnit)
            return nullptr;
    }
    Unit& u = units_[slab];
    void* block = u.free;
    if (block != nullptr) {
        u.free = *static_cast<void**>(block);
    } else {
        block = u.carve;
        u.carve += kClassBytes[size_class];
    }
    if (++u.used == u.capacity)
        list_remove(partial_[size_class], slab);
    return block;
}

// A slab emptied goes back to the pool unless it is its class's last one with room: a
// block made and dropped over and over doesn't take and give a slab each time.
void ScriptArena::small_give(void* block, uint32_t slab)
{
    Unit& u = units_[slab];
    *static_cast<void**>(block) = u.free;
    u.free = block;
    uint32_t& list = partial_[u.size_class];
    if (u.used-- == u.capacity)
        list_push(list, slab);
    if (u.used == 0 && (list != slab || u.next != kNoUnit)) {
        list_remove(list, slab);
        span_free(slab);
    }
}

uint32_t ScriptArena::slab_new(unsigned size_class)
{
    const uint32_t slab = span_take(1);
    if (slab == kNoUnit)
        return kNoUnit;
    Unit& u = units_[slab];
    u.kind = SpanKind::kSlab;
    u.size_class = static_cast<uint8_t>(size_class);
    u.used = 0;
    u.capacity = static_cast<uint32_t>(kUnitBytes / kClassBytes[size_class]);
    u.free = nullptr;
    u.carve = address_of(slab);
    list_push(partial_[size_class], slab);
    return slab;
}

// A run grows in place into the free run or the never used units right after it.
bool ScriptArena::large_grow(uint32_t span, uint32_t units)
{
    const uint32_t after = span + units_[span].length;
    const uint32_t more = units - units_[span].length;
    if (after == frontier_) {
        if (frontier_take(more) == kNoUnit)
            return false;
    } else if (units_[after].kind == SpanKind::kFree && units_[after].length >= more) {
        free_remove(after);
        span_split(after, more);
    } else {
        return false;
    }
    units_[span].length = units;
    return true;
}

void ScriptArena::large_shrink(uint32_t span, uint32_t units)
{
    if (units == units_[span].length)
        return;
    const uint32_t rest = span + units;
    units_[rest].length = units_[span].length - units;
    units_[span].length = units;
    span_free(rest);
}

// The first free run that is long enough (its rest back to its bin), else new units.
uint32_t ScriptArena::span_take(uint32_t units)
{
    for (unsigned bin = bin_of(units); bin < kBins; bin++) {
        for (uint32_t span = bins_[bin]; span != kNoUnit; span = units_[span].next) {
            if (units_[span].length < units)
                continue;
            free_remove(span);
            span_split(span, units);
            return span;
        }
    }
    return frontier_take(units);
}

uint32_t ScriptArena::frontier_take(uint32_t units)
{
    if (units > unit_count_ - frontier_)
        return kNoUnit;
    const size_t end = size_t {frontier_ + units} << kUnitShift;
    if (end > committed_) {
        const size_t to = std::min(round_up(end, kCommitStep), data_bytes_);
        if (mprotect(data_ + committed_, to - committed_, PROT_READ | PROT_WRITE) != 0)
            return kNoUnit;
        committed_ = to;
    }
    const uint32_t span = frontier_;
    frontier_ += units;
    units_[span].length = units;
    return span;
}

// A run just taken from the pool keeps `units` of it; the rest goes back as it was.
void ScriptArena::span_split(uint32_t span, uint32_t units)
{
    const uint32_t rest = units_[span].length - units;
    units_[span].length = units;
    if (rest > 0)
        free_insert(span + units, rest, units_[span].dirty);
}

// A used span back to the pool, joined with the free runs on either side. Only a long
// block gives its pages back at once: slabs emptied side by side by a collection join into
// long runs that the next blocks take again.
void ScriptArena::span_free(uint32_t span)
{
    const uint32_t freed = units_[span].length;
    uint32_t length = freed;
    units_[span].kind = SpanKind::kNone;
    if (span > 0 && units_[span - 1].kind == SpanKind::kFree) {
        const uint32_t before = span - units_[span - 1].length;
        length += units_[before].length;
        free_remove(before);
        span = before;
    }
    const uint32_t after = span + length;
    if (after < frontier_ && units_[after].kind == SpanKind::kFree) {
        length += units_[after].length;
        free_remove(after);
    }
    free_insert(span, length, true);
    if (freed >= kPurgeNowUnits)
        purge(span);
    else if (dirty_units_ > kDirtyMostUnits)
        purge_all();
}

void ScriptArena::free_insert(uint32_t span, uint32_t units, bool dirty)
{
    Unit& head = units_[span];
    Unit& tail = units_[span + units - 1];
    head.kind = tail.kind = SpanKind::kFree;
    head.length = tail.length = units;
    head.dirty = dirty;
    if (dirty)
        dirty_units_ += units;
    list_push(bins_[bin_of(units)], span);
}

// Out of its bin: its first and last units no longer speak for a free run.
void ScriptArena::free_remove(uint32_t span)
{
    Unit& head = units_[span];
    list_remove(bins_[bin_of(head.length)], span);
    if (head.dirty)
        dirty_units_ -= head.length;
    units_[span + head.length - 1].kind = SpanKind::kNone;
    head.kind = SpanKind::kNone;
}

void ScriptArena::purge(uint32_t span)
{
    Unit& u = units_[span];
    if (!u.dirty)
        return;
    madvise(address_of(span), size_t {u.length} << kUnitShift, MADV_DONTNEED);
    u.dirty = false;
    dirty_units_ -= u.length;
}

void ScriptArena::purge_all()
{
    for (uint32_t bin : bins_)
        for (uint32_t span = bin; span != kNoUnit; span = units_[span].next)
            purge(span);
}

void ScriptArena::list_push(uint32_t& head, uint32_t unit)
{
    units_[unit].prev = kNoUnit;
    units_[unit].next = head;
    if (head != kNoUnit)
        units_[head].prev = unit;
    head = unit;
}

void ScriptArena::list_remove(uint32_t& head, uint32_t unit)
{
    const Unit& u = units_[unit];
    if (u.prev != kNoUnit)
        units_[u.prev].next = u.next;
    else
        head = u.next;
    if (u.next != kNoUnit)
        units_[u.next].prev = u.prev;
}

// The game heap: the allocator's cases, its messages, pointers that are not its blocks,
// and a long random run checked against the list's invariants after every step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "base/log.h"
#include "game/registry/arena.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/support/temp_dir.h"

using namespace gametest;

namespace {

s32 used() { return game_var<s32>(VAR_g_heap_used); }
s32 peak() { return game_var<s32>(VAR_g_heap_peak); }

u8* header_of(void* payload) { return static_cast<u8*>(payload) - kHeapHeaderSize; }

// Walks the list from the start and checks that the blocks tile [begin, end) exactly,
// that every back-link agrees, that no two free blocks touch, and that every payload is
// 4-aligned. Returns the number of blocks, or -1 after reporting a failure.
int check_list(u8* begin, u8* end)
{
    u8* expected = begin;
    u8* prev = nullptr;
    bool prev_free = false;
    int count = 0;
    for (u8* b = g_heap_start; b != nullptr; b = heap_block_next(b)) {
        EXPECT_EQ(b, expected) << "block " << count << " does not start where the last ended";
        EXPECT_EQ(heap_block_prev(b), prev) << "back-link of block " << count;
        u32 magic = heap_block_magic(b);
        EXPECT_TRUE(magic == kHeapMagicFree || magic == kHeapMagicUsed) << "magic of block " << count;
        bool is_free = magic == kHeapMagicFree;
        EXPECT_FALSE(is_free && prev_free) << "free blocks " << count - 1 << " and " << count << " touch";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b + kHeapHeaderSize) % 4, 0u);
        EXPECT_EQ(heap_block_size(b) % 4, 0u);
        if (::testing::Test::HasFailure())
            return -1;
        expected = b + kHeapHeaderSize + heap_block_size(b);
        EXPECT_LE(expected, end);
        prev = b;
        prev_free = is_free;
        count++;
    }
    EXPECT_EQ(expected, end) << "the blocks do not reach the area's end";
    return ::testing::Test::HasFailure() ? -1 : count;
}

class Heap : public ::testing::Test {
protected:
    void SetUp() override { init_game_heap(); }
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }

    // A heap of one free block with the given payload.
    void small_heap(u32 payload) { ASSERT_EQ(heap_init(heap_area(), kHeapHeaderSize + payload), 1); }
};

TEST_F(Heap, InitMakesOneFreeBlock)
{
    u8* b = g_heap_start;
    EXPECT_EQ(b, heap_area());
    EXPECT_EQ(g_heap_rover, b);
    EXPECT_EQ(heap_block_magic(b), kHeapMagicFree);
    EXPECT_EQ(memcmp(b, "eerF", 4), 0); // "Free" as a big-endian number stored little-endian
    EXPECT_EQ(heap_block_size(b), kHeapAreaSize - kHeapHeaderSize);
    EXPECT_EQ(heap_get_free(), static_cast<s32>(kHeapAreaSize));
    EXPECT_EQ(heap_init(nullptr, 4096), 0);
    EXPECT_EQ(heap_init(heap_area(), 20), 0);
}

TEST_F(Heap, RequestSizesRoundUpToWords)
{
    struct Case {
        u32 request;
        u32 payload; // 0: no block
    } cases[] = {{1, 4}, {3, 4}, {4, 4}, {5, 8}, {0, 0}, {1000, 1000}, {1001, 1004}};
    for (const Case& c : cases) {
        init_game_heap();
        void* p = heap_alloc(c.request);
        if (c.payload == 0) {
            EXPECT_EQ(p, nullptr) << c.request;
            EXPECT_EQ(used(), 0);
            continue;
        }
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(heap_block_magic(header_of(p)), kHeapMagicUsed);
        EXPECT_EQ(heap_block_size(header_of(p)), c.payload) << c.request;
        EXPECT_EQ(used(), static_cast<s32>(c.payload + kHeapHeaderSize));
        EXPECT_EQ(g_heap_rover, heap_block_next(header_of(p)));
        EXPECT_GT(check_list(heap_area(), heap_area() + kHeapAreaSize), 0);
    }
}

TEST_F(Heap, SplitsOnlyWhenThirtyTwoBytesOrMoreAreLeft)
{
    // A free block of 40 bytes: 12 leaves 28 (taken whole), 8 leaves 32 (split).
    small_heap(40);
    void* whole = heap_alloc(12);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(heap_block_size(header_of(whole)), 40u);
    EXPECT_EQ(heap_block_next(header_of(whole)), nullptr);
    EXPECT_EQ(g_heap_rover, nullptr);

    small_heap(40);
    void* part = heap_alloc(8);
    ASSERT_NE(part, nullptr);
    u8* rest = heap_block_next(header_of(part));
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(heap_block_size(header_of(part)), 8u);
    EXPECT_EQ(rest, header_of(part) + kHeapHeaderSize + 8);
    EXPECT_EQ(heap_block_magic(rest), kHeapMagicFree);
    EXPECT_EQ(heap_block_size(rest), 8u);
    EXPECT_EQ(heap_block_prev(rest), header_of(part));
    EXPECT_EQ(g_heap_rover, rest);
    EXPECT_EQ(check_list(heap_area(), heap_area() + kHeapHeaderSize + 40), 2);
}

TEST_F(Heap, SplittingKeepsTheNextBlocksBackLink)
{
    void* a = heap_alloc(100);
    void* b = heap_alloc(100);
    heap_alloc(100);
    heap_free(a);
    heap_free(b); // a and b now form one free block of 224 in front of a used one
    void* c = heap_alloc(40);
    ASSERT_EQ(c, a);
    EXPECT_EQ(check_list(heap_area(), heap_area() + kHeapAreaSize), 4);
}

TEST_F(Heap, FreeingNeighboursInEitherOrderMergesThem)
{
    for (bool first_a : {true, false}) {
        init_game_heap();
        void* a = heap_alloc(16);
        void* b = heap_alloc(32);
        void* c = heap_alloc(8);
        ASSERT_TRUE(a && b && c);
        heap_free(first_a ? a : b);
        heap_free(first_a ? b : a);
        u8* merged = header_of(a);
        EXPECT_EQ(heap_block_magic(merged), kHeapMagicFree);
        EXPECT_EQ(heap_block_size(merged), 16u + 32u + kHeapHeaderSize) << first_a;
        EXPECT_EQ(heap_block_next(merged), header_of(c));
        EXPECT_EQ(heap_block_prev(header_of(c)), merged);
        EXPECT_EQ(g_heap_rover, merged);
        EXPECT_EQ(check_list(heap_area(), heap_area() + kHeapAreaSize), 3);
    }
}

TEST_F(Heap, CountersFollowTheStepsEvenWhereTheyDrift)
{
    void* a = heap_alloc(16); // 40 in use
    void* b = heap_alloc(32); // 96
    EXPECT_EQ(used(), 96);
    EXPECT_EQ(peak(), 96);
    heap_free(b); // -32, then -24 for the free tail it absorbs
    EXPECT_EQ(used(), 40);
    heap_free(a); // -16, then -24 for the free block it absorbs
    EXPECT_EQ(used(), 0);
    EXPECT_EQ(peak(), 96);

    init_game_heap();
    a = heap_alloc(16);
    b = heap_alloc(16);
    void* c = heap_alloc(16);
    EXPECT_EQ(used(), 120);
    heap_free(b); // neighbours in use: only the payload comes off
    EXPECT_EQ(used(), 104);
    EXPECT_EQ(heap_get_free(), static_cast<s32>(kHeapAreaSize) - 104);
    EXPECT_EQ(heap_get_peak(), 120);
    (void)a;
    (void)c;
}

TEST_F(Heap, RoverFollowsFreedBlocksBelowIt)
{
    void* a = heap_alloc(64);
    void* b = heap_alloc(64);
    u8* tail = g_heap_rover;
    EXPECT_EQ(tail, header_of(b) + kHeapHeaderSize + 64);
    heap_free(b); // merges with the tail: the rover moves down to b
    EXPECT_EQ(g_heap_rover, header_of(b));
    heap_free(a);
    EXPECT_EQ(g_heap_rover, header_of(a));

    // Blocks freed above the rover leave it where it is, alone or merged into a free
    // block before them.
    init_game_heap();
    void* p[5];
    for (void*& q : p)
        q = heap_alloc(64);
    heap_free(p[0]);
    ASSERT_EQ(g_heap_rover, header_of(p[0]));
    heap_free(p[2]);
    EXPECT_EQ(g_heap_rover, header_of(p[0]));
    heap_free(p[3]); // merges into p[2]'s free block
    EXPECT_EQ(g_heap_rover, header_of(p[0]));

    // A whole-block allocation at the end leaves no rover; the next free sets it again.
    small_heap(40);
    void* only = heap_alloc(40);
    EXPECT_EQ(g_heap_rover, nullptr);
    EXPECT_EQ(heap_alloc(4), nullptr);
    heap_free(only);
    EXPECT_EQ(g_heap_rover, header_of(only));
    EXPECT_NE(heap_alloc(4), nullptr);
}

TEST_F(Heap, MessagesAndTheirStreams)
{
    g_heap_start = g_heap_rover = nullptr;
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(heap_alloc(16), nullptr); }), "allocate fault");

    small_heap(64);
    std::string err = stderr_of([] { EXPECT_EQ(heap_alloc(65), nullptr); });
    EXPECT_EQ(err, "[heap] out of memory: 68 bytes requested, 0 of 88 in use\n");

    setenv("VORL_HEAP_MAP", "1", 1);
    heap_alloc(16);
    err = stderr_of([] { EXPECT_EQ(heap_alloc(100), nullptr); });
    unsetenv("VORL_HEAP_MAP");
    char expected[256];
    snprintf(expected, sizeof expected,
             "[heap] out of memory: 100 bytes requested, 40 of 88 in use\n"
             "[heap]   at 0x%08X used 16\n[heap]   at 0x%08X free 24\n",
             arena_console_address(heap_area()), arena_console_address(heap_area() + 40));
    EXPECT_EQ(err, expected);

    init_game_heap();
    void* a = heap_alloc(16);
    heap_alloc(16);
    memcpy(heap_block_next(header_of(a)), "junk", 4);
    g_heap_rover = g_heap_start;
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(heap_alloc(8), nullptr); }), "malloc::magic field corrupt\n");
}

TEST_F(Heap, FreeIgnoresWhatIsNotABlockInUse)
{
    void* a = heap_alloc(64);
    void* b = heap_alloc(64);
    ASSERT_TRUE(a && b);
    // A forged header inside a payload: right magic, but no block links to it.
    u8* forged = static_cast<u8*>(a) + 8;
    memcpy(forged, &kHeapMagicUsed, 4);
    s32 before = used();
    u8 outside[64] = {};
    memcpy(outside + 8, &kHeapMagicUsed, 4);
    int stack_word = 0;
    void* bad[] = {
        outside + 8 + kHeapHeaderSize,   forged + kHeapHeaderSize, &stack_word, g_arena + 16, heap_area() + 4,
        heap_area() + kHeapAreaSize - 4, static_cast<u8*>(a) + 2};
    for (void* p : bad) {
        // The implementation: the dispatch entry stops a test run that hands it host memory.
        heap_free_impl(p);
        EXPECT_EQ(used(), before);
    }
    heap_free(nullptr);
    heap_free(b);
    s32 after_b = used();
    heap_free(b); // twice: the header now says "Free"
    EXPECT_EQ(used(), after_b);
    heap_free(a);
    heap_free(a); // absorbed into the start block: no longer linked
    EXPECT_EQ(check_list(heap_area(), heap_area() + kHeapAreaSize), 1);
}

TEST_F(Heap, CheckBlockReportsDamagedMagics)
{
    void* a = heap_alloc(16);
    void* b = heap_alloc(16);
    void* c = heap_alloc(16);
    auto links = [](void* p) { return header_of(p) + 8; };
    EXPECT_EQ(heap_check_block(links(b)), 0);

    memcpy(header_of(c), "bad!", 4);
    std::string out = stdout_of([&] { EXPECT_EQ(heap_check_block(links(b)), -1); });
    EXPECT_EQ(out, "WARNING:Next block may be damaged!\n");
    memcpy(header_of(a), "bad!", 4);
    memcpy(header_of(b), "bad!", 4);
    out = stdout_of([&] { EXPECT_EQ(heap_check_block(links(b)), -1); });
    EXPECT_EQ(out,
              "WARNING:This block may be damaged!\nWARNING:Before block may be damaged!\n"
              "WARNING:Next block may be damaged!\n");

    // Pointers outside the heap area are never read.
    u8 outside[32] = {};
    for (void* p : {static_cast<void*>(outside + 8), static_cast<void*>(g_arena + 8), static_cast<void*>(nullptr)}) {
        // The implementation: the dispatch entry stops a test run that hands it host memory.
        out = stdout_of([&] { EXPECT_EQ(heap_check_block_impl(p), -1); });
        EXPECT_EQ(out, "WARNING:This block may be damaged!\n");
    }
}

// The link fields hold console addresses, so reading a header tells a script nothing of
// where the host keeps the arena.
TEST_F(Heap, LinksHoldConsoleAddresses)
{
    void* a = heap_alloc(64);
    void* b = heap_alloc(64);
    ASSERT_TRUE(a && b);
    auto field = [](const void* payload, int offset) {
        uint64_t v;
        memcpy(&v, static_cast<const u8*>(payload) - kHeapHeaderSize + offset, sizeof v);
        return v;
    };
    EXPECT_EQ(field(a, 8), arena_console_address(header_of(b)));
    EXPECT_EQ(field(a, 16), 0u);
    EXPECT_EQ(field(b, 16), 0x80200000u);
    EXPECT_EQ(field(b, 8), arena_console_address(g_heap_rover));
    EXPECT_EQ(heap_block_next(header_of(a)), header_of(b));
    EXPECT_EQ(heap_block_prev(header_of(b)), header_of(a));
    // An area outside the arena could not be named that way.
    u8 outside[256];
    EXPECT_EQ(heap_init(outside, sizeof outside), 0);
    EXPECT_EQ(heap_init(g_arena + kArenaSize - 64, 128), 0);
}

namespace {

void put_u64(u8* header, int offset, uint64_t v) { memcpy(header + offset, &v, sizeof v); }
void put_u32(u8* header, int offset, u32 v) { memcpy(header + offset, &v, sizeof v); }

// A host buffer a forged link may aim at.
u8 g_victim[64];

} // namespace

// Scripts may write any header. Whatever a damaged header says, the heap writes nothing
// outside its area: allocation stops with its message, a free that would merge through
// the damage leaves the heap as it was, and the check names the damaged link.
TEST_F(Heap, DamagedHeadersNeverLeadOutsideTheArea)
{
    // A small area with guard bytes on both sides, all inside the arena's upper half.
    constexpr u32 kGuard = 4096, kSize = 0x4000;
    u8* area = heap_area() + kGuard;
    u8* area_end = area + kSize;
    enum Op { kAllocSplit, kAllocWhole, kFreeBefore, kFreeAfter, kCheck };
    struct Damage {
        const char* what;
        int block; // 1: the free block b, 2: the used block after it
        int offset;
        int width;
        uint64_t value; // 0: filled in below
        bool magic_only; // the links are sound: frees go ahead without merging
        const char* check; // heap_check_block on b
    };
    const u32 area_console = arena_console_address(area);
    const uint64_t host_victim = reinterpret_cast<uintptr_t>(g_victim) - 16;
    const Damage damages[] = {
        {"next: a host address", 1, 8, 8, host_victim, false, "WARNING:Next block may be damaged!\n"},
        {"next: far past 32 bits", 1, 8, 8, 0x414141414141ull - 16, false, "WARNING:Next block may be damaged!\n"},
        {"next: console memory below the area", 1, 8, 8, area_console - kGuard, false,
         "WARNING:Next block may be damaged!\n"},
        {"next: console memory past the area", 1, 8, 8, area_console + kSize, false,
         "WARNING:Next block may be damaged!\n"},
        {"next: the last header place of the area", 1, 8, 8, area_console + kSize - 4, false,
         "WARNING:Next block may be damaged!\n"},
        {"next: off the grid", 1, 8, 8, 2, false, "WARNING:Next block may be damaged!\n"},
        {"next: a block that does not link back", 1, 8, 8, 3, false, ""},
        {"prev: console memory below the area", 1, 16, 8, area_console - 64, false,
         "WARNING:Before block may be damaged!\n"},
        {"prev: a block that does not link forward", 1, 16, 8, 3, false, ""},
        {"size: past the area", 1, 4, 4, 0x100000, false, ""},
        {"size: all of 32 bits", 1, 4, 4, 0xFFFFFFFCu, false, ""},
        {"size: short of the next block", 1, 4, 4, 32, false, ""},
        {"size: beyond the next block", 1, 4, 4, 128, false, ""},
        {"back-link of the block after", 2, 16, 8, area_console, false, ""},
        {"magic", 1, 0, 4, 0x6B6E756A, true, "WARNING:This block may be damaged!\n"},
    };
    const Op ops[] = {kAllocSplit, kAllocWhole, kFreeBefore, kFreeAfter, kCheck};
    for (const Damage& d : damages) {
        for (Op op : ops) {
            SCOPED_TRACE(std::string(d.what) + ", op " + std::to_string(op));
            memset(heap_area(), 0x5A, kSize + 2 * kGuard);
            memset(g_victim, 0x5A, sizeof g_victim);
            ASSERT_EQ(heap_init(area, kSize), 1);
            // a (used), b (free, 64 bytes, the rover), c (used), d (used), the free tail.
            u8* a = static_cast<u8*>(heap_alloc(64));
            u8* b = static_cast<u8*>(heap_alloc(64));
            u8* c = static_cast<u8*>(heap_alloc(64));
            u8* e = static_cast<u8*>(heap_alloc(64));
            ASSERT_TRUE(a && b && c && e);
            heap_free(b);
            ASSERT_EQ(g_heap_rover, header_of(b));
            uint64_t value = d.value;
            if (value == 2)
                value = arena_console_address(header_of(c)) + 2;
            else if (value == 3)
                value = arena_console_address(header_of(e));
            u8* target = header_of(d.block == 1 ? b : c) + d.offset;
            if (d.width == 8)
                put_u64(target, 0, value);
            else
                put_u32(target, 0, static_cast<u32>(value));

            const s32 before = used();
            const u32 a_size = heap_block_size(header_of(a));
            const u32 c_size = heap_block_size(header_of(c));
            std::string out = stdout_of([&] {
                switch (op) {
                case kAllocSplit: EXPECT_EQ(heap_alloc(16), nullptr); break;
                case kAllocWhole: EXPECT_EQ(heap_alloc(64), nullptr); break;
                case kFreeBefore: heap_free(a); break;
                case kFreeAfter: heap_free(c); break;
                case kCheck: EXPECT_EQ(heap_check_block(header_of(b) + 8), *d.check ? -1 : 0); break;
                }
            });
            switch (op) {
            case kAllocSplit:
            case kAllocWhole: EXPECT_EQ(out, "malloc::magic field corrupt\n"); break;
            case kFreeBefore:
            case kFreeAfter: {
                u8* freed = header_of(op == kFreeBefore ? a : c);
                EXPECT_EQ(out, "");
                EXPECT_EQ(heap_block_magic(freed), d.magic_only ? kHeapMagicFree : kHeapMagicUsed);
                EXPECT_EQ(heap_block_size(freed), op == kFreeBefore ? a_size : c_size) << "no merge";
                EXPECT_EQ(used(), d.magic_only ? before - 64 : before);
                break;
            }
            case kCheck: EXPECT_EQ(out, d.check); break;
            }
            for (u32 i = 0; i < kGuard; i++) {
                ASSERT_EQ(heap_area()[i], 0x5A) << "written below the area at " << i;
                ASSERT_EQ(area_end[i], 0x5A) << "written past the area at " << i;
            }
            for (u8 v : g_victim)
                ASSERT_EQ(v, 0x5A) << "written into host memory";
        }
    }
}

// The arena's last bytes, too few for a header, are never taken for one, whichever link
// names them: neither the check nor a free nor an allocation reads past the arena.
TEST_F(Heap, NoHeaderIsReadPastTheArenasEnd)
{
    u8* a = header_of(heap_alloc(64));
    ASSERT_EQ(heap_area() + kHeapAreaSize, g_arena + kArenaSize) << "the game's heap ends with the arena";
    u8* last = g_arena + kArenaSize - 12;
    put_u32(last, 0, kHeapMagicUsed);
    put_u32(last, 4, 0);
    // a's size and next link name those 12 bytes as the block after it.
    put_u32(a, 4, static_cast<u32>(last - a - kHeapHeaderSize));
    put_u64(a, 8, arena_console_address(last));
    const s32 before = used();
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(heap_check_block(last + 8), -1); }), "WARNING:This block may be damaged!\n");
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(heap_check_block(a + 8), -1); }), "WARNING:Next block may be damaged!\n");
    EXPECT_EQ(stdout_of([&] { heap_free(a + kHeapHeaderSize); }), "");
    EXPECT_EQ(heap_block_magic(a), kHeapMagicUsed);
    EXPECT_EQ(used(), before);
    stdout_of([&] { EXPECT_EQ(heap_alloc(16), nullptr); });
}

// A header forged inside the last block's payload, reaching the area's end with no links:
// only the first block has no previous one, so it is no block, and freeing it frees
// nothing that a later allocation could hand out inside the block in use.
TEST_F(Heap, AForgedHeaderWithoutLinksIsNoBlock)
{
    small_heap(256);
    u8* whole = static_cast<u8*>(heap_alloc(256));
    ASSERT_NE(whole, nullptr);
    u8* forged = whole + 64;
    put_u32(forged, 0, kHeapMagicUsed);
    put_u32(forged, 4, 256 - 64 - kHeapHeaderSize);
    put_u64(forged, 8, 0);
    put_u64(forged, 16, 0);
    u8* rover = g_heap_rover;
    const s32 before = used();
    heap_free(forged + kHeapHeaderSize);
    EXPECT_EQ(heap_block_magic(forged), kHeapMagicUsed);
    EXPECT_EQ(used(), before);
    EXPECT_EQ(g_heap_rover, rover);
    void* more = nullptr;
    stdout_of([&] { more = heap_alloc(16); });
    EXPECT_EQ(more, nullptr) << "handed out memory inside the block in use";
}

TEST_F(Heap, RandomRunKeepsTheListSound)
{
    std::mt19937 rng(20261214);
    std::map<u8*, std::pair<u32, u8>> live; // payload -> size, fill byte
    u8* begin = heap_area();
    u8* end = begin + kHeapAreaSize;
    int failed = 0;
    for (int op = 0; op < 10000; op++) {
        bool allocate = live.empty() || (live.size() < 400 && rng() % 100 < 55);
        if (allocate) {
            u32 size = rng() % 4 == 0 ? 1 + rng() % 16 : 1 + rng() % 6000;
            u8* p = static_cast<u8*>(heap_alloc(size));
            if (p == nullptr) {
                failed++;
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
            ASSERT_GE(p, begin + kHeapHeaderSize);
            ASSERT_LE(p + size, end);
            ASSERT_GE(heap_block_size(header_of(p)), size);
            u8 fill = static_cast<u8>(rng());
            memset(p, fill, size);
            live[p] = {size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            const auto [size, fill] = it->second;
            for (u32 i = 0; i < size; i++)
                ASSERT_EQ(it->first[i], fill) << "payload overwritten at op " << op;
            heap_free(it->first);
            live.erase(it);
        }
        ASSERT_GT(check_list(begin, end), 0) << "after op " << op;
    }
    EXPECT_LT(failed, 100);
    for (auto& [p, info] : live)
        heap_free(p);
    EXPECT_EQ(check_list(begin, end), 1);
}

} // namespace

namespace {

// A player started from a desktop menu has no terminal: the heap's complaint must be in
// the log file as well as on standard error.
class HeapMessages : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        init_game_heap();
        ZazE_SetTitle("Quorvane");
    }
    void TearDown() override
    {
        g_heap_start = g_heap_rover = nullptr;
        WorkDirTest::TearDown();
    }
};

TEST_F(HeapMessages, FailedAllocationReachesStandardErrorAndTheLog)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZazE_Log_Initialise();
    EXPECT_EQ(heap_alloc(kHeapAreaSize * 2), nullptr);
    ZazE_Log_Finalise();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    const std::string line = "[heap] out of memory: " + std::to_string(kHeapAreaSize * 2) + " bytes requested, 0 of ";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_NE(read_file(dir_ / "Quorvane.log").find(line), std::string::npos);
}

} // namespace

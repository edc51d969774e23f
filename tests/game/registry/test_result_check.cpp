// A pointer result is of the kind its function returns: a function answering a heap block
// answers where the payload of a block in use begins, with room for what its caller
// reads. Blocks are found as the heap itself finds them, whatever console memory says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "game/system/heap.h"

namespace {

class ResultCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_arena + kArenaRamSize, 0, 0x2000);
        ASSERT_EQ(heap_init(g_arena + kArenaRamSize, 0x2000), 1);
    }
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }
};

uint64_t word_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A header written inside a payload, as a script could: the magic of a block in use and a
// size, with no link. No walk of the list reaches it.
u8* forge_block(u8* at, u32 size)
{
    const u32 magic = kHeapMagicUsed;
    std::memcpy(at, &magic, 4);
    std::memcpy(at + 4, &size, 4);
    std::memset(at + 8, 0, 16);
    return at + kHeapHeaderSize;
}

TEST_F(ResultCheck, AHeapBlockIsWhereTheHeapBeginsOneInUse)
{
    auto* big = static_cast<u8*>(heap_alloc(256));
    auto* small = static_cast<u8*>(heap_alloc(16));
    auto* freed = static_cast<u8*>(heap_alloc(64));
    auto* last = static_cast<u8*>(heap_alloc(64));
    ASSERT_TRUE(big && small && freed && last);
    heap_free(freed);
    u8* forged = forge_block(big + 64, 4096);
    static u8 foreign[64];
    u8* host_copy = nullptr;
    for (int i = 0; host_copy == nullptr && i < kGameVariableCount; i++)
        host_copy = static_cast<u8*>(g_game_variables[i].host);
    ASSERT_NE(host_copy, nullptr);
    const struct {
        const char* name;
        const void* result;
        const char* why; // null: it fits
    } cases[] = {
        {"null", nullptr, nullptr},
        {"a block's payload", big, nullptr},
        {"the last block in use", last, nullptr},
        {"inside a block", big + 4, "not a block of the game heap in use"},
        {"a block's last byte", big + 255, "not a block of the game heap in use"},
        {"a block's header", big - kHeapHeaderSize, "not a block of the game heap in use"},
        {"a freed block", freed, "not a block of the game heap in use"},
        {"a header forged in a payload", forged, "not a block of the game heap in use"},
        {"a block too small", small, "a heap block smaller than the size asked"},
        {"console memory below the heap", g_arena + 0x1000, "not a block of the game heap in use"},
        {"the arena's last bytes", g_arena + kArenaSize - 64, "not a block of the game heap in use"},
        {"a host copy", host_copy, "not a block of the game heap in use"},
        {"memory of the host's own", foreign, "not a block of the game heap in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t words[1] = {64};
        const char* why = nullptr;
        EXPECT_EQ(registry_result_fits(GFN_heap_alloc, words, word_of(c.result), &why), c.why == nullptr);
        EXPECT_STREQ(why, c.why);
    }
}

// A block is held to the whole size asked: one a word short, or a byte short of a size the
// heap rounds up, leaves the caller writing into the next block's header.
TEST_F(ResultCheck, ABlockHoldsAtLeastTheSizeAsked)
{
    const struct {
        u32 block; // the size heap_alloc was asked for the block
        uint64_t asked;
        bool fits;
    } cases[] = {
        {64, 64, true}, {60, 60, true}, {61, 64, true}, {64, 61, true}, {60, 64, false},
        {60, 61, false}, {32, 64, false}, {64, 65, false}, {64, 0x7FFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.block) + " asked " + std::to_string(c.asked));
        ASSERT_EQ(heap_init(g_arena + kArenaRamSize, 0x2000), 1);
        auto* block = static_cast<u8*>(heap_alloc(c.block));
        ASSERT_NE(block, nullptr);
        ASSERT_NE(heap_alloc(16), nullptr) << "a block in use right after it";
        const uint64_t words[1] = {c.asked};
        const char* why = nullptr;
        EXPECT_EQ(registry_result_fits(GFN_heap_alloc, words, word_of(block), &why), c.fits);
        EXPECT_STREQ(why, c.fits ? nullptr : "a heap block smaller than the size asked");
    }
}

// A size the caller reads the result by is held to the block the heap finds there.
TEST_F(ResultCheck, ASizeBesideTheResultIsHeldToItsBlock)
{
    auto* block = static_cast<u8*>(heap_alloc(32));
    ASSERT_NE(block, nullptr);
    auto* size = reinterpret_cast<s32*>(g_arena + 0x100);
    const struct {
        s32 size;
        bool fits;
    } cases[] = {{0, true}, {32, true}, {33, false}, {0x40000, false}, {-1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        *size = c.size;
        const uint64_t words[3] = {word_of(g_arena), word_of(size), word_of(g_arena + 0x110)};
        const char* why = nullptr;
        EXPECT_EQ(registry_result_fits(GFN_voice_synth_romaji, words, word_of(block), &why), c.fits);
        if (!c.fits) {
            EXPECT_STREQ(why, "its size says more bytes than its heap block holds");
        }
    }
}

// A block is one the heap's allocator would hand out and heap_free would take back: its
// header and its neighbours' agree. A link or size changed in console memory unmakes it,
// while damage elsewhere in the list leaves it the block it is.
TEST_F(ResultCheck, ABlockIsOneItsHeaderAndNeighboursAgreeOn)
{
    auto* a = static_cast<u8*>(heap_alloc(64));
    auto* b = static_cast<u8*>(heap_alloc(64));
    auto* c = static_cast<u8*>(heap_alloc(64));
    ASSERT_TRUE(a && b && c);
    const uint64_t words[1] = {64};
    const uint64_t backwards = arena_console_address(a - kHeapHeaderSize);
    const u32 raised = 128;
    u8 saved[kHeapHeaderSize];
    const struct {
        const char* name;
        u8* header;
        int offset;
        const void* value;
        size_t bytes;
        bool b_fits;
    } cases[] = {
        {"nothing changed", b - kHeapHeaderSize, 0, &raised, 0, true},
        {"its size raised", b - kHeapHeaderSize, 4, &raised, 4, false},
        {"its next link leading back", b - kHeapHeaderSize, 8, &backwards, 8, false},
        {"the block before it linking elsewhere", a - kHeapHeaderSize, 8, &backwards, 8, false},
        {"the block after it linking back elsewhere", c - kHeapHeaderSize, 16, &backwards, 8, false},
        {"its own magic made free", b - kHeapHeaderSize, 0, "Free", 4, false},
        {"the block before it no block any more", a - kHeapHeaderSize, 0, "????", 4, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::memcpy(saved, k.header, kHeapHeaderSize);
        std::memcpy(k.header + k.offset, k.value, k.bytes);
        EXPECT_EQ(registry_result_fits(GFN_heap_alloc, words, word_of(b), nullptr), k.b_fits);
        std::memcpy(k.header, saved, kHeapHeaderSize);
    }
    EXPECT_TRUE(registry_result_fits(GFN_heap_alloc, words, word_of(b), nullptr));
}

} // namespace

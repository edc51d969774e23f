// The room behind a pointer, over every kind of memory a walk may be handed: heap blocks,
// the arena, each host copy of a game variable, and memory nobody told it the size of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/host_fields.h"
#include "game/registry/variable_registry.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "tests/game/game_test_util.h"

using namespace gametest;

namespace {

// Checks how many bytes memory_room reports from a pointer to the end of the memory it lies in,
// and how the helpers built on it cut sizes and item counts. A pointer into a live heap block has
// room to the end of that block, other arena addresses to the arena's end, a host copy of a
// variable to the end of the copy, and anything else 0. The fixture sets up a new heap for each
// test, and the expected values come from arena_rest() and host_copy_bytes() or are written out by
// hand.
struct RoomCase {
    std::string name;
    const void* p;
    uint64_t room;
};

class MemoryRoom : public ::testing::Test {
protected:
    void SetUp() override { init_game_heap(); }
    // Both pointers are cleared so that no later test in the process finds this heap, which one
    // test leaves damaged.
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }
};

// Meant for pointers from the arena's start up to its end; one past the last byte gives 0, while a
// pointer further on would wrap to a huge unsigned value.
uint64_t arena_rest(const uint8_t* p) { return static_cast<uint64_t>(g_arena + kArenaSize - p); }

// The stride is widened before the multiplication, so the product is formed in 64 bits.
uint64_t host_copy_bytes(int i) { return uint64_t {g_host_copy_layouts[i].host_stride} * g_host_copy_layouts[i].count; }

TEST_F(MemoryRoom, EachKindOfMemoryEndsWhereItEnds)
{
    auto* a = static_cast<uint8_t*>(heap_alloc(100)); // rounded to 100
    auto* b = static_cast<uint8_t*>(heap_alloc(256));
    auto* c = static_cast<uint8_t*>(heap_alloc(64));
    ASSERT_TRUE(a && b && c);
    // After this, c no longer points into a live block, so its room is expected to run to the
    // arena's end instead of 64 bytes.
    heap_free(c); // c's bytes are a free block now, merged with the rest of the area
    uint8_t host_buffer[64];
    static int foreign;
    std::vector<RoomCase> cases = {
        {"first heap block, its start", a, 100},
        {"first heap block, its middle", a + 37, 63},
        {"first heap block, its last byte", a + 99, 1},
        {"second heap block, its start", b, 256},
        {"second heap block, its middle", b + 200, 56},
        {"second heap block, its last byte", b + 255, 1},
        {"a block's header (not a payload)", b - 4, arena_rest(b - 4)},
        {"a freed block", c, arena_rest(c)},
        {"console RAM below the heap", g_arena + 0x1000, arena_rest(g_arena + 0x1000)},
        {"the arena's first byte", g_arena, kArenaSize},
        {"the arena's last 256 bytes", g_arena + kArenaSize - 256, 256},
        {"the arena's last byte", g_arena + kArenaSize - 1, 1},
        {"just past the arena", g_arena + kArenaSize, 0},
        {"null", nullptr, 0},
        {"a buffer of the host's own", host_buffer, 0},
        {"a foreign pointer", &foreign, 0},
    };
    // The same index serves the variable table and the layout table, so the two must stay in step;
    // variables with no host copy are skipped.
    for (int i = 0; i < kGameVariableCount; i++) {
        auto* copy = static_cast<uint8_t*>(g_game_variables[i].host);
        if (copy == nullptr)
            continue;
        const uint64_t bytes = host_copy_bytes(i);
        const std::string name = g_game_variables[i].name;
        cases.push_back({name + "'s first byte", copy, bytes});
        cases.push_back({name + "'s last byte", copy + bytes - 1, 1});
    }
    for (const RoomCase& k : cases) {
        EXPECT_EQ(memory_room(k.p), k.room) << k.name;
        EXPECT_EQ(memory_bounded_size(k.p, UINT32_MAX), k.room < UINT32_MAX ? k.room : UINT32_MAX) << k.name;
        // Only whole items count: 37 bytes into the first block 63 bytes are left, which hold 31
        // items of 2 bytes.
        EXPECT_EQ(memory_items_within(k.p, UINT64_MAX, 2), k.room / 2) << k.name;
        EXPECT_EQ(memory_items_within(k.p, 3, 1), k.room < 3 ? k.room : 3) << k.name;
    }
    heap_free(a);
    heap_free(b);
}

// Headers lie in console memory, where scripts write: whatever they say, the room stays
// inside the arena.
TEST_F(MemoryRoom, ADamagedHeapNeverLeadsPastTheArena)
{
    auto* a = static_cast<uint8_t*>(heap_alloc(64));
    ASSERT_NE(a, nullptr);
    uint8_t* header = a - kHeapHeaderSize;
    const u32 huge = 0xFFFFFFF0u;
    // The header now claims almost 4 GB. That can't fit in the arena, so the room must fall back
    // to the arena's rest.
    std::memcpy(header + 4, &huge, 4);
    EXPECT_EQ(memory_room(a), arena_rest(a));
    const uint64_t link = 0x80000000u + kArenaSize - 8; // a next block near the arena's end
    std::memcpy(header + 8, &link, 8);
    // Only the upper limit is checked, since with a broken link the exact room matters less than
    // staying inside the arena.
    EXPECT_LE(memory_room(a + 8), arena_rest(a + 8));
    // Four bytes are too few for a header, so a heap walk has nothing it may read here.
    g_heap_start = g_arena + kArenaSize - 4; // the start itself no header's room
    EXPECT_EQ(memory_room(a), arena_rest(a));
}

TEST_F(MemoryRoom, APointerReadWithItsSizeIsCutToItsRoom)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(64));
    ASSERT_NE(block, nullptr);
    auto* copy = static_cast<uint8_t*>(g_game_variables[0].host);
    int index = 0;
    // Finds the first variable with a host copy and keeps its index, because the expected size
    // below comes from that variable's layout. If variable 0 has one, the loop doesn't run.
    for (int i = 0; copy == nullptr && i < kGameVariableCount; i++)
        copy = static_cast<uint8_t*>(g_game_variables[index = i].host);
    const struct {
        const char* name;
        uint8_t* data;
        // Signed and 64 bits wide, so a negative size reaches memory_sized as such and is expected
        // to become 0, not a huge count.
        int64_t size;
        uint32_t kept;
    } cases[] = {
        {"a block with a size within it", block, 40, 40},
        {"a block with a size past its end", block, 0x40000, 64},
        {"the arena's last bytes with a huge size", g_arena + kArenaSize - 256, INT32_MAX, 256},
        {"a host copy with a huge size", copy, 0x40000,
         static_cast<uint32_t>(std::min<uint64_t>(host_copy_bytes(index), 0x40000))},
        {"a negative size", block, -5, 0},
        {"null with a size", nullptr, 100, 0},
    };
    for (const auto& k : cases) {
        const SizedMemory<uint8_t> m = memory_sized(k.data, k.size);
        // The pointer comes back unchanged even when the size is cut to 0.
        EXPECT_EQ(m.data, k.data) << k.name;
        EXPECT_EQ(m.size, k.kept) << k.name;
    }
    heap_free(block);
}

} // namespace

// The arena's address rule at its last bytes: a range that ends exactly at the arena's
// end is inside, one byte more is not, whichever way the range is named.
#include <gtest/gtest.h>

#include "game/registry/arena.h"

namespace {

TEST(Arena, RangesAtTheLastBytes)
{
    // One past the last byte, so it may end a range but holds no byte itself.
    const uint8_t* end = g_arena + kArenaSize;
    // Only the sum of pointer and offset decides where a range starts: end with offset -1 is the
    // last byte and inside. A length of 0 is accepted even at the end, while a negative length is
    // refused although end - 4 is a good start.
    const struct {
        const char* what;
        const uint8_t* p;
        int64_t offset, length;
        bool inside;
    } spans[] = {
        {"the last byte", g_arena, kArenaSize - 1, 1, true},
        {"the last byte and one past", g_arena, kArenaSize - 1, 2, false},
        {"the last word from its start", end - 4, 0, 4, true},
        {"a word from the last word's start plus one", end - 4, 1, 4, false},
        {"five bytes from the last word", end - 4, 0, 5, false},
        {"nothing at the end", end - 4, 4, 0, true},
        {"one byte at the end", end - 4, 4, 1, false},
        {"back from just past the end", end, -1, 1, true},
        {"from just past the end", end, 0, 1, false},
        {"nothing from just past the end", end, 0, 0, true},
        {"before the start", g_arena, -1, 1, false},
        {"the whole arena", g_arena, 0, kArenaSize, true},
        {"the whole arena and a byte", g_arena, 0, int64_t {kArenaSize} + 1, false},
        {"a negative length", end - 4, 0, -1, false},
    };
    for (const auto& c : spans) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(arena_span(c.p, c.offset, c.length), c.inside);
    }

    // The same edges named by console address, with the arena starting at 0x80000000: 0x803FFFFC +
    // 4 gives 0x80400000, the first address past it, so that word fits, while from 0x803FFFFD it
    // runs one byte over.
    const struct {
        uint32_t address;
        uint64_t length;
        bool inside;
    } addresses[] = {
        {0x803FFFFFu, 1, true}, {0x803FFFFFu, 2, false}, {0x803FFFFCu, 4, true},
        {0x803FFFFDu, 4, false}, {0x80400000u, 0, true}, {0x80400000u, 1, false},
        {0x80000000u, kArenaSize, true}, {0x80000000u, uint64_t {kArenaSize} + 1, false},
        {0x7FFFFFFFu, 1, false},
    };
    for (const auto& c : addresses) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(arena_holds(c.address, c.length), c.inside);
    }
    // Room is counted from the pointer up to the end.
    EXPECT_EQ(arena_room(end - 1), 1u);
    EXPECT_EQ(arena_room(end), 0u);
}

} // namespace

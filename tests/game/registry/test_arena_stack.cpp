// The stacks of game locals at the top of console RAM: where a frame's bytes lie, that they
// come back when it ends, one piece per thread, given back when the thread ends, and the
// faults that stop the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/arena_stack.h"

namespace {

constexpr int kPieces = kArenaStackBytes / kArenaStackThreadBytes;

const uint8_t* stack_floor() { return arena_at(kArenaStackTop - kArenaStackBytes); }
const uint8_t* stack_top() { return arena_at(kArenaStackTop); }

// Whether [p, p + n) lies inside the stacks' console memory.
bool on_the_stacks(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= stack_floor() && b + n <= stack_top();
}

TEST(ArenaStack, BytesTakenAreZeroedAlignedAndInsideConsoleRam)
{
    ArenaFrame frame;
    for (size_t n : {size_t {1}, size_t {7}, size_t {8}, size_t {9}, size_t {100}}) {
        auto* p = frame.take<uint8_t>(n);
        EXPECT_TRUE(on_the_stacks(p, n)) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << n;
        EXPECT_EQ(std::vector<uint8_t>(p, p + n), std::vector<uint8_t>(n, 0)) << n;
        std::memset(p, 0xAB, n); // the next take must not see this
    }
}

TEST(ArenaStack, AFrameGivesItsBytesBackWhenItEnds)
{
    void* before = arena_stack_mark();
    uint8_t* first = nullptr;
    {
        ArenaFrame outer;
        first = outer.take<uint8_t>(40);
        {
            ArenaFrame inner;
            uint8_t* nested = inner.take<uint8_t>(16);
            EXPECT_LT(nested, first); // the stack grows down
        }
        EXPECT_EQ(arena_stack_mark(), first);
    }
    EXPECT_EQ(arena_stack_mark(), before);
    // A thread's whole piece is its own many times over.
    for (int i = 0; i < 1000; i++) {
        ArenaFrame f;
        f.take<uint8_t>(kArenaStackThreadBytes - 64);
    }
    EXPECT_EQ(arena_stack_mark(), before);
}

// A text copied into a frame ends within the room asked, whatever lies above it.
TEST(ArenaStack, ATextCopyIsEndedWhateverLiesAboveIt)
{
    const struct {
        const char* text;
        size_t room;
        size_t taken;
    } cases[] = {
        {"", 0, 1}, {"ABCDEFG", 0, 8}, {"ABCDEFGH", 0, 9}, {"ABCDEFGH", 9, 9}, {"YES", 5, 5}, {"LONGER", 3, 7},
    };
    for (const auto& c : cases) {
        ArenaFrame outer;
        char* above = outer.take<char>(64);
        std::memset(above, 'Z', 64); // data right above the copy
        ArenaFrame frame;
        char* copy = frame.text(c.text, c.room);
        EXPECT_EQ(std::string(copy), c.text) << c.text << " in " << c.room;
        EXPECT_GE(static_cast<size_t>(above - copy), c.taken) << c.text << " in " << c.room;
    }
}

// Pieces are claimed by the threads that run game code at once, and each ended thread gives
// its piece back: far more threads than pieces, one after another, all run.
TEST(ArenaStack, EachThreadHasAPieceOfItsOwnAndGivesItBack)
{
    // In a child, so that a piece never given back fails this case by name.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int round = 0; round < 8 * kPieces; round++) {
                void* seen = nullptr;
                std::thread([&] {
                    ArenaFrame frame;
                    seen = frame.take<uint8_t>(64);
                }).join();
                if (!on_the_stacks(seen, 64))
                    std::_Exit(2);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // All pieces at once, the main thread's among them: distinct, each inside console RAM.
    std::vector<std::thread> threads;
    std::vector<uint8_t*> tops(kPieces - 1);
    std::atomic<int> claimed {0};
    std::atomic<bool> go {false};
    for (int i = 0; i < kPieces - 1; i++)
        threads.emplace_back([&, i] {
            tops[static_cast<size_t>(i)] = static_cast<uint8_t*>(arena_stack_mark());
            claimed++;
            while (!go.load()) std::this_thread::yield();
        });
    while (claimed.load() < kPieces - 1)
        std::this_thread::yield();
    std::set<uint8_t*> distinct(tops.begin(), tops.end());
    distinct.insert(static_cast<uint8_t*>(arena_stack_mark()));
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kPieces));
    for (uint8_t* top : distinct)
        EXPECT_TRUE(on_the_stacks(top - kArenaStackThreadBytes, kArenaStackThreadBytes));
}

TEST(ArenaStackDeathTest, FaultsStopTheProgramAndSayWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ArenaFrame f;
            f.take<uint8_t>(kArenaStackThreadBytes + 8);
        },
        "the game's stack in console memory ran out");
    EXPECT_DEATH(
        {
            std::vector<std::thread> threads;
            std::atomic<bool> go {false};
            arena_stack_mark();
            for (int i = 0; i < kPieces; i++)
                threads.emplace_back([&] {
                    arena_stack_mark();
                    while (!go.load()) std::this_thread::yield();
                });
            for (std::thread& t : threads)
                t.join();
        },
        "has no piece left for another thread");
    EXPECT_DEATH(
        {
            void* mark = arena_stack_mark();
            arena_stack_take(8);
            arena_stack_release(static_cast<uint8_t*>(mark) + 8);
        },
        "was given back out of order");
}

} // namespace

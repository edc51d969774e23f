// What a script finds in and can do through the game heap's block headers, which lie in
// console memory: console addresses only, and a forged link written from a frame handler
// makes the game's own heap calls refuse, never write where it points.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/heap.h"
#include "tests/port/mods/script_test_util.h"

using script_test::GameFrames;
using script_test::Scripts;

namespace {

// A host buffer a forged link may aim at.
uint8_t g_victim[64];

const char* const kForger = "local function p64(v)\n"
                            "  local t = {}\n"
                            "  for i = 1, 8 do t[i] = string.char(v & 0xff); v = v >> 8 end\n"
                            "  return table.concat(t)\n"
                            "end\n"
                            "target = nil\n"
                            "vorl.on('frame', function()\n"
                            "  if not target then return end\n"
                            "  local rover = vorl.read32(vorl.sym('g_heap_rover'))\n"
                            "  vorl.write_bytes(rover + 8, p64(target))\n"
                            "  target = nil\n"
                            "end)\n";

} // namespace

// The links a script reads next to a block it allocated are console addresses.
TEST(VorlHeap, HeadersShowConsoleAddresses)
{
    GameFrames frames;
    Scripts s;
    s.mod("M", "-- empty");
    s.start();
    EXPECT_EQ(s.eval("M",
                     "(function()\n"
                     "  local p = vorl.call('heap_alloc', 64)\n"
                     "  local q = vorl.call('heap_alloc', 64)\n"
                     "  return p, string.unpack('<I8', vorl.read_bytes(p - 16, 8)) == q - 24,\n"
                     "    string.unpack('<I8', vorl.read_bytes(q - 8, 8)) == p - 24\n"
                     "end)()"),
              std::to_string(0x80200018u) + ",true,true");
}

// A frame handler writes a forged next link into the free block at the rover; then the
// game frees the block before it, which would merge the two, and allocates. Wherever the
// link points, neither call writes a byte anywhere: the free is dropped and the
// allocation stops with the heap's message.
TEST(VorlHeap, AForgedLinkFromAFrameHandlerIsNeverFollowed)
{
    const uint64_t targets[] = {
        reinterpret_cast<uintptr_t>(g_victim) - 16, // a host address, as the link once was
        0x414141414141ull - 16,
        0x80001000u - 16, // console memory below the heap
        0x80200018u + 8, // inside the payload before it: no block links to it
    };
    for (uint64_t target : targets) {
        SCOPED_TRACE(target);
        GameFrames frames;
        Scripts s;
        s.mod("M", kForger);
        s.start();
        auto* block = static_cast<uint8_t*>(heap_alloc(64));
        ASSERT_EQ(block, arena_at(0x80200018u));
        ASSERT_EQ(s.eval("M", "(function() target = " + std::to_string(target) + " end)()"), "");
        GameFrames::frame_hook();
        uint64_t written;
        std::memcpy(&written, g_heap_rover + 8, sizeof written);
        ASSERT_EQ(written, target) << "the handler did not run";

        std::memset(g_victim, 0x5A, sizeof g_victim);
        const std::vector<uint8_t> before(g_arena, g_arena + kArenaSize);
        heap_free(block);
        EXPECT_EQ(heap_block_magic(block - kHeapHeaderSize), kHeapMagicUsed);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(heap_alloc(16), nullptr);
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "malloc::magic field corrupt\n");
        EXPECT_TRUE(std::memcmp(before.data(), g_arena, kArenaSize) == 0) << "console memory changed";
        for (uint8_t v : g_victim)
            ASSERT_EQ(v, 0x5A) << "host memory written";
        EXPECT_TRUE(s.log("M").empty());
    }
}

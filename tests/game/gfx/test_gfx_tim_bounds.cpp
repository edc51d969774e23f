// Pictures the graphics core uploads and fades may come cut or damaged from a disc or a
// mod: placed so that they end where console memory ends (a poisoned guard follows it),
// mutated pictures are read no further than their last byte, whatever their lengths say.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/gpu/gpu.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/game/picture_bytes.h"
#include "tests/support/console_buffer.h"

using namespace gametest;
using picture_bytes::Bytes;

namespace {

// The picture's bytes moved to the very end of console memory; cleared by the caller.
u32* at_memory_end(const Bytes& b)
{
    u8* at = g_arena + kArenaSize - b.size();
    std::memcpy(at, b.data(), b.size());
    return reinterpret_cast<u32*>(at);
}

Bytes mutated(const std::vector<Bytes>& seeds, std::mt19937& rng)
{
    Bytes b = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && b.size() > 4; e++) {
        const size_t at = 4 + rng() % (b.size() - 4);
        switch (rng() % 4) {
        case 0: b[at] = static_cast<u8>(rng()); break;
        case 1: b.resize(at); break;
        case 2: b[at] = 0xFF; break;
        default: b[at] ^= static_cast<u8>(1u << (rng() % 8)); break;
        }
    }
    // Whole words, as a picture's start in console memory is.
    b.resize(b.size() & ~size_t {3});
    return b;
}

TEST(TimBounds, MutatedPicturesAtTheEndOfMemoryAreReadWithinIt)
{
    const std::vector<u16> colours(16, 0x1234);
    const std::vector<Bytes> seeds = {
        picture_bytes::tim(8, 0, 490, colours, 700, 300, 2, 2, std::vector<u16>(4, 0x4321)),
        picture_bytes::tim(9, 0, 491, std::vector<u16>(256, 0x0421), 700, 310, 2, 1, {1, 2}),
        picture_bytes::tim(2, 0, 0, {}, 700, 320, 3, 2, std::vector<u16>(6, 0x7FFF)),
    };
    std::mt19937 rng(0x6F1);
    vorl_test::ConsoleBuffers buffers(vorl_test::kBelowTheGameStack);
    u32* ref = reinterpret_cast<u32*>(buffers.copy(seeds[0]));
    std::string said = stdout_of([&] {
        for (int round = 0; round < 3000 && !testing::Test::HasFailure(); round++) {
            const Bytes b = mutated(seeds, rng);
            u32* tim = at_memory_end(b);
            RECT image, clut;
            if (tim_rects(tim, &image, &clut)) {
                ASSERT_GE(image.w, 0) << "round " << round;
                ASSERT_GE(image.h, 0) << "round " << round;
            }
            tim_upload(tim);
            tim_clut_fade_out(tim);
            tim_clut_fade_toward(tim, ref);
            std::memset(g_arena + kArenaSize - b.size(), 0, b.size());
        }
    });
    EXPECT_FALSE(said.empty()) << "some mutations were refused with a message";
}

} // namespace

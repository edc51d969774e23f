// Sizes, counts, indexes and pointers the game keeps in console memory, damaged by a
// script, then the game function that uses them called from the script. Console memory is
// the script's to write, so each such value is input: the function may do what the game
// would with it, but every walk it drives stops at the end of console memory (under the
// sanitizers a read or write past it ends the test with a report, in the plain build the
// guard pages after it do).
#include <cstring>
#include <string>

#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "tests/port/mods/script_test_util.h"

using script_test::GameFrames;
using script_test::Scripts;

namespace {

struct Started {
    Scripts s;
    Started()
    {
        s.mod("M", "-- empty");
        s.start();
    }
    std::string operator()(const std::string& chunk) const { return s.eval("M", chunk); }
};

int16_t sample_at(uint32_t address)
{
    int16_t v;
    std::memcpy(&v, arena_at(address), 2);
    return v;
}

} // namespace

// Each case: what the script damages, then its call, both from a frame handler's chunk.
// The call may end in a script error or run; either way nothing outside console memory is
// touched.
TEST(DamagedMemory, SizesCountsAndIndexesStopAtTheEndOfConsoleMemory)
{
    GameFrames frames;
    Started run;
    struct Case {
        const char* damage;
        const char* call;
    } cases[] = {
        // The joined clips' size, far larger than the buffer near the end of memory.
        {"vorl.write32(vorl.sym('g_voice_pcm_size'), 0x100000)", "vorl.call('voice_apply_envelope', 0x803FFF00)"},
        {"vorl.write32(vorl.sym('g_voice_pcm_size'), 0x7FFFFFFF)", "vorl.call('voice_apply_envelope', 0x803FFFFE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + "; " + c.call);
        const std::string damaged = run(c.damage);
        EXPECT_EQ(damaged.rfind("error: ", 0), std::string::npos) << damaged;
        run(c.call);
    }
}

// The envelope over a buffer at the end of memory with a size running past it: every
// sample up to the last one inside is still held under the envelope, none beyond is.
TEST(DamagedMemory, TheEnvelopeHoldsEverySampleUpToTheEndOfMemory)
{
    GameFrames frames;
    Started run;
    const uint32_t start = 0x803FFF00u;
    for (uint32_t a = start; a < kArenaConsoleBase + kArenaSize; a += 2) {
        const int16_t loud = 32767;
        std::memcpy(arena_at(a), &loud, 2);
    }
    const float levels[3] = {1000.0f, 1000.0f, 1000.0f};
    for (int k = 0; k < 3; k++)
        std::memcpy(arena_at(VAR_g_voice_envelope + 8 * k + 4), &levels[k], 4);
    EXPECT_EQ(run("vorl.write32(vorl.sym('g_voice_pcm_size'), 0x100000)"), "");
    EXPECT_EQ(run("vorl.call('voice_apply_envelope', 0x803FFF00)"), "");
    EXPECT_EQ(sample_at(start), 1000);
    EXPECT_EQ(sample_at(kArenaConsoleBase + kArenaSize - 2), 1000);
}
